/*
 * Puts one CommDriver in front of several, so that a caller can open a local device, close it and
 * then open a target named by a scheme through the same object. open() picks the driver and leaves
 * it in current_, and the other calls are passed on to it unchanged. Drivers once made are kept
 * for later openings and go only with this object.
 */
#include "serial/comm_driver.h"

#include "base/errors.h"
#include "serial/target_schemes.h"

#include <map>

namespace vemra {

namespace {

// Each opening goes to the driver for its target's kind, made at the first target of that kind;
// until the close every call goes there.
class TargetCommDriver final : public CommDriver {
public:
    // `watches` has been moved from by the time device_ is made, so device_ is given the member;
    // this relies on watches_ being declared before device_.
    TargetCommDriver(PortGuardFiles guards, DescriptorWatchMaker watches)
        : watches_(std::move(watches))
        , device_(makeDeviceCommDriver(std::move(guards), watches_)) {}

    void open(const PortTarget& target) override {
        if (isOpen())
            throw EAlreadyOpen();
        if (target.scheme) {
            // The lookup inserts an empty entry for a new scheme. If makeDriver() throws, the
            // entry stays empty and the next opening tries again.
            std::unique_ptr<CommDriver>& driver = byScheme_[target.scheme];
            if (!driver)
                driver = target.scheme->makeDriver(watches_);
            // Set before the driver opens: when its open() throws, current_ stays on that closed
            // driver, and isOpen() is false, so another open() may choose afresh.
            current_ = driver.get();
        } else {
            current_ = device_.get();
        }
        current_->open(target);
    }
    bool isOpen() const noexcept override { return current_->isOpen(); }
    std::string lineText() const override { return current_->lineText(); }
    void setLine(std::int32_t baud) override { current_->setLine(baud); }
    void raiseModemLine(ModemLine line) override { current_->raiseModemLine(line); }
    void startWatching(std::function<void()> onActivity) override {
        current_->startWatching(std::move(onActivity));
    }
    void watchReceived(bool on) noexcept override { current_->watchReceived(on); }
    std::size_t receiveQueued() const noexcept override { return current_->receiveQueued(); }
    std::size_t transmitQueued() const noexcept override { return current_->transmitQueued(); }
    ReadResult read(std::span<std::uint8_t> into) noexcept override { return current_->read(into); }
    std::size_t write(std::span<const std::uint8_t> bytes) noexcept override {
        return current_->write(bytes);
    }
    void flushTransmit() override { current_->flushTransmit(); }
    bool hungUp() const noexcept override { return current_->hungUp(); }
    // CommDriver has a default body for this, as for watchReceived(), lineCounts(), modemInputs()
    // and transmitTime(). Without the forwarding the code would still compile, but the default
    // would answer in place of the chosen driver.
    std::string hangUpCause() const override { return current_->hangUpCause(); }
    std::optional<LineCounts> lineCounts() const noexcept override {
        return current_->lineCounts();
    }
    std::optional<ModemInputs> modemInputs() const noexcept override {
        return current_->modemInputs();
    }
    std::chrono::nanoseconds transmitTime(std::size_t bytes) const noexcept override {
        return current_->transmitTime(bytes);
    }
    void close() noexcept override { current_->close(); }

private:
    DescriptorWatchMaker watches_;
    std::unique_ptr<CommDriver> device_;
    std::map<const TargetScheme*, std::unique_ptr<CommDriver>> byScheme_;
    // Starts at the device driver so that isOpen() and close() work before the first opening; it
    // must stay declared after device_.
    CommDriver* current_ = device_.get();
};

} // namespace

std::unique_ptr<CommDriver> makeSystemCommDriver(PortGuardFiles guards,
                                                 DescriptorWatchMaker watches) {
    return std::make_unique<TargetCommDriver>(std::move(guards), std::move(watches));
}

} // namespace vemra
