#include "serial/comm_port.h"

#include "base/errors.h"
#include "serial/comm_driver.h"
#include "serial/comm_port_name.h"

#include <algorithm>
#include <new>

namespace vemra {

TApdComPort::TApdComPort(std::filesystem::path portDirectory, QObject* parent)
    : TApdComPort(makeSystemCommDriver(), portsIn(std::move(portDirectory)), parent) {}

TApdComPort::TApdComPort(std::unique_ptr<CommDriver> driver, PortResolver resolve, QObject* parent)
    : QObject(parent)
    , driver_(std::move(driver))
    , resolve_(std::move(resolve)) {
    readPause_.setSingleShot(true);
    readPause_.setTimerType(Qt::PreciseTimer);
    // At the end of a pause what gathered is read at once, without a round of the event loop.
    connect(&readPause_, &QTimer::timeout, this, &TApdComPort::CollectNow);
}

TApdComPort::~TApdComPort() {
    closePort(CloseReason::Released);
}

void TApdComPort::Loaded() {
    if (autoOpen_ && reader_ && !Open())
        openPort();
}

void TApdComPort::SetComNumber(std::uint16_t number) {
    if (number == comNumber_)
        return;
    comNumber_ = number;
    if (Open()) {
        closePort(CloseReason::NumberChanged);
        openPort();
    }
}

void TApdComPort::SetBaud(std::int32_t baud) {
    if (baud == baud_)
        return;
    // Stored before the hang-up check: if the device is gone, the port closes here and the next
    // opening applies the new speed.
    baud_ = baud;
    closeIfHungUp();
    if (!Open())
        return;
    driver_->setLine(baud_);
    if (observer_)
        observer_->portSpeedSet(*this, baud_);
}

bool TApdComPort::Open() const noexcept {
    return driver_->isOpen();
}

void TApdComPort::FlushOutBuffer() {
    if (openOnDemand())
        driver_->flushTransmit();
}

void TApdComPort::PutBlock(const void* data, std::uint16_t count) {
    // This comes before the zero test, so even an empty block opens the port or throws.
    if (!openOnDemand())
        throw EPutBlockFail();
    if (count == 0)
        return;
    // Checked before writing, so a block that does not fit queues nothing: with 4000 bytes
    // waiting, 96 more fit and 97 throw.
    if (freeRoom() < count)
        throw EOutputBufferTooSmall();
    const std::span bytes(static_cast<const std::uint8_t*>(data), count);
    if (driver_->write(bytes) != count)
        throw EPutBlockFail();
}

std::size_t TApdComPort::GetBlock(std::span<std::uint8_t> into) noexcept {
    // Repeated calls walk through the batch: of 700 bytes, a 512-byte span gets 512, the next call
    // 188, then 0.
    const std::size_t count = std::min(into.size(), InBuffUsed());
    std::copy_n(batch_.begin() + static_cast<std::ptrdiff_t>(taken_), count, into.begin());
    taken_ += count;
    return count;
}

bool TApdComPort::PutTypedChar(std::uint8_t byte) noexcept {
    if (!Open() || freeRoom() < 1)
        return false;
    if (driver_->write(std::span(&byte, 1)) != 1)
        return false;
    if (observer_)
        observer_->portTyped(*this, byte);
    return true;
}

void TApdComPort::openPort() {
    if (Open())
        return;
    if (batch_.empty()) {
        try {
            batch_.resize(kReceiveBatch);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    }
    const PortTarget target = Target();
    driver_->open(target);
    try {
        driver_->setLine(baud_);
        driver_->startWatching([this] { collectReceived(false); });
        // DTR first: to most devices it says "a terminal is here", RTS then "ready to receive".
        driver_->raiseModemLine(ModemLine::DTR);
        driver_->raiseModemLine(ModemLine::RTS);
    } catch (...) {
        driver_->close();
        throw;
    }
    if (observer_)
        observer_->portOpened(*this, target.description, driver_->lineText());
    if (reader_)
        reader_->readerLinked(*this);
}

void TApdComPort::closePort(CloseReason reason) noexcept {
    if (!Open())
        return;
    readPause_.stop();
    paused_ = false;
    hangUpCause_.clear();
    if (reason == CloseReason::HungUp) {
        try {
            hangUpCause_ = driver_->hangUpCause();
        } catch (...) {
            // Without its cause the closing is a plain hang-up.
        }
    }
    if (reader_)
        reader_->readerUnlinked(*this);
    try {
        driver_->flushTransmit();
    } catch (...) {
        // Refused, as on a device that has gone away: closing goes on all the same.
    }
    driver_->close();
    if (observer_)
        observer_->portClosed(*this, reason);
}

bool TApdComPort::openOnDemand() {
    // A vanished device still counts as open, so without this step the test below would skip the
    // reopening.
    closeIfHungUp();
    if (!Open() && autoOpen_)
        openPort();
    return Open();
}

void TApdComPort::closeIfHungUp() noexcept {
    if (Open() && driver_->hungUp())
        closePort(CloseReason::HungUp);
}

std::size_t TApdComPort::freeRoom() const noexcept {
    const std::size_t waiting = driver_->transmitQueued();
    // Guards the unsigned subtraction: 5000 bytes waiting gives 0, not a huge wrapped value.
    return waiting >= OutSize ? 0 : OutSize - waiting;
}

void TApdComPort::collectReceived(bool heldBack) noexcept {
    if (!Open())
        return;
    const ReadResult batch = driver_->read(batch_);
    const auto now = std::chrono::steady_clock::now();
    if (batch.count > 0) {
        // The batch gathered since the read before; a batch of kHoldBytes or more leaves no time
        // to hold. (Over longer than any hold the rate only needs to be low enough.)
        const std::chrono::nanoseconds gathered =
            std::min<std::chrono::nanoseconds>(now - lastRead_, kLongestHold);
        gatherTime_ = batch.count >= kHoldBytes ? std::chrono::nanoseconds(0)
                                                : gathered * static_cast<std::int64_t>(kHoldBytes) /
                                                      static_cast<std::int64_t>(batch.count);
        lastRead_ = now;
    }
    received_ = batch.count;
    taken_ = 0;
    heldFor_ = std::chrono::milliseconds(0);
    if (received_ > 0 && observer_)
        observer_->portReceived(*this, std::span<const std::uint8_t>(batch_.data(), received_));
    if (received_ > 0 && reader_) {
        inBatch_ = true;
        heldBack_ = heldBack;
        reader_->bytesWaiting(*this, received_);
        inBatch_ = heldBack_ = false;
    }
    received_ = taken_ = 0; // what nobody took is dropped
    if (batch.hungUp) {
        closePort(CloseReason::HungUp);
    } else if (heldFor_ > std::chrono::milliseconds(0)) {
        pauseReads(heldFor_);
    } else if (batch.count > 0 && batch.count < kSmallBatch && !eagerReads_ && Open()) {
        pauseReads(kReadPause);
    }
}

std::chrono::milliseconds TApdComPort::HoldReads(std::chrono::nanoseconds wait) noexcept {
    if (!Open() || eagerReads_)
        return std::chrono::milliseconds(0);
    const std::chrono::nanoseconds longest =
        observer_ && observer_->keepsBatchTimes() ? kReadPause : kLongestHold;
    const auto hold =
        std::chrono::floor<std::chrono::milliseconds>(std::min({wait, longest, gatherTime_}));
    if (hold < kShortestHold)
        return std::chrono::milliseconds(0);
    if (inBatch_)
        heldFor_ = hold; // once the reader has taken the batch
    else
        pauseReads(hold);
    return hold;
}

void TApdComPort::CollectNow() noexcept {
    if (!Open())
        return;
    readPause_.stop();
    const bool heldBack = paused_;
    paused_ = false;
    collectReceived(heldBack);
    if (!readPause_.isActive())
        resumeWatching();
}

void TApdComPort::pauseReads(std::chrono::milliseconds pause) noexcept {
    if (!Open())
        return;
    driver_->watchReceived(false);
    readPause_.start(pause);
    paused_ = true;
}

void TApdComPort::SetEagerReads(bool on) noexcept {
    eagerReads_ = on;
    if (on && readPause_.isActive()) {
        readPause_.stop();
        paused_ = false;
        resumeWatching();
    }
}

std::optional<LineCounts> TApdComPort::LineCountsSinceOpen() const noexcept {
    return Open() ? driver_->lineCounts() : std::nullopt;
}

std::optional<ModemInputs> TApdComPort::ModemInputState() const noexcept {
    return Open() ? driver_->modemInputs() : std::nullopt;
}

std::chrono::nanoseconds TApdComPort::TransmitTime(std::size_t bytes) const noexcept {
    return Open() ? driver_->transmitTime(bytes) : std::chrono::nanoseconds(0);
}

void TApdComPort::resumeWatching() noexcept {
    if (Open())
        driver_->watchReceived(true);
}

} // namespace vemra
