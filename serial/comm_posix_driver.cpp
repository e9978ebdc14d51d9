// The comm driver on POSIX termios (Linux).
//
// Opening: first, from the name alone and before any open call on the device, refuse a port
// that leads to a system console (its device number, stat following links, against the
// kernel's console list) and one that another program marked with a live UUCP lock (see
// comm_port_guard.h). Then open(O_RDWR | O_NOCTTY | O_NONBLOCK), make sure it is a terminal
// (tcgetattr, whose result is kept to be put back at close), then take it exclusively:
// flock(LOCK_EX | LOCK_NB), which holds against every other open, root's and our own
// process's included, and TIOCEXCL, which also keeps out programs that do not use flock (root
// is let through it). The descriptor stays non-blocking: reads and writes never wait.
//
// Every refusal is raised from the line that checks that step, so the error's location (shown
// in the start-up failure box) names the step that failed.

#include "base/errors.h"
#include "base/posix_fd.h"
#include "serial/comm_arbitrary_speed.h"
#include "serial/comm_driver.h"
#include "serial/comm_errors.h"
#include "serial/comm_port_guard.h"
#include "serial/comm_port_name.h"
#include "serial/descriptor_watch.h"

#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace vemra {

namespace {

struct BaudCode {
    std::int32_t baud;
    speed_t code;
};

// Speeds that have a termios constant; every other speed goes through termios2.
constexpr BaudCode kBaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> termiosCode(std::int32_t baud) {
    for (const BaudCode& row : kBaudTable) {
        if (row.baud == baud)
            return row.code;
    }
    return std::nullopt;
}

// A UART reaches most speeds only approximately, and Linux reports the speed it really set
// (or the old one when it cannot do the new one at all). Within this much of the asked speed
// the line still works, so that counts as taken.
constexpr double kSpeedTolerance = 0.03;

bool speedTaken(std::uint32_t reported, std::int32_t asked) {
    const double difference = static_cast<double>(reported) - static_cast<double>(asked);
    return difference <= asked * kSpeedTolerance && -difference <= asked * kSpeedTolerance;
}

// The line state we run with, built on what was found so that settings we have no opinion on
// (the other control characters, HUPCL) stay as the system had them.
termios rawLine(termios line) {
    // Every byte passes unchanged: no CR/LF translation, no stripping or marking, no parity
    // check, no break handling, no flow control by XON/XOFF.
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                      IXOFF | IXANY | INPCK | IMAXBEL | IUTF8);
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CIBAUD cleared: the input speed follows the output speed.
    line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CIBAUD);
    // CLOCAL: the modem status lines are ignored, so a missing carrier neither blocks nor hangs
    // up the port.
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    // VMIN 1: with VMIN 0 a read with nothing waiting returns 0 even on a non-blocking
    // descriptor, which could not be told from a hang-up. With VMIN 1 it fails with EAGAIN.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return line;
}

class PosixCommDriver final : public CommDriver {
public:
    PosixCommDriver(PortGuardFiles guards, const DescriptorWatchMaker& watches)
        : guards_(std::move(guards))
        , notifier_((watches ? watches : socketNotifierWatch)(DescriptorWatch::Kind::Read, [this] {
            if (onActivity_)
                onActivity_();
        })) {}
    ~PosixCommDriver() override { close(); }
    PosixCommDriver(const PosixCommDriver&) = delete;
    PosixCommDriver& operator=(const PosixCommDriver&) = delete;

    void open(const PortTarget& target) override {
        if (isOpen())
            throw EAlreadyOpen();
        if (!target.isDevice())
            throw EBadId();
        const std::filesystem::path& path = target.device;
        refuseConsoleOrLockedPort(path);
        sys::UniqueFd fd(sys::retry(
            [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
        if (fd.get() < 0)
            failFromErrno(CommStep::Opening, errno);
        termios found{};
        if (sys::retry([&] { return ::tcgetattr(fd.get(), &found); }) != 0)
            failFromErrno(CommStep::Opening, errno); // ENOTTY: not a terminal
        // The lock first: a port someone else has must not get its exclusive flag from us.
        if (sys::retry([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
            failFromErrno(CommStep::Opening, errno);
        if (sys::retry([&] { return ::ioctl(fd.get(), TIOCEXCL); }) != 0)
            failFromErrno(CommStep::Opening, errno);
        found_ = found;
        fd_ = fd.release();
        noteTheDevice(path);
    }

    bool isOpen() const noexcept override { return fd_ >= 0; }

    void setLine(std::int32_t baud) override {
        if (baud <= 0) // B0 would mean "hang up", and negative speeds are nonsense
            throw ENotSupported();
        termios line = rawLine(found_);
        if (const auto code = termiosCode(baud)) {
            cfsetispeed(&line, *code);
            cfsetospeed(&line, *code);
            if (sys::retry([&] { return ::tcsetattr(fd_, TCSANOW, &line); }) != 0)
                failFromErrno(CommStep::LineState, errno);
        } else {
            const linux_tty::LineFlags flags{line.c_iflag, line.c_oflag,    line.c_cflag,
                                             line.c_lflag, line.c_cc[VMIN], line.c_cc[VTIME]};
            if (const int error =
                    linux_tty::applyWithSpeed(fd_, flags, static_cast<std::uint32_t>(baud)))
                failFromErrno(CommStep::LineState, error);
        }
        // tcsetattr succeeds when any part of the change was made, and a serial driver that
        // cannot do a speed keeps another one without an error: read back what it set.
        std::uint32_t reported = 0;
        if (const int error = linux_tty::readSpeed(fd_, reported))
            failFromErrno(CommStep::LineState, error);
        if (!speedTaken(reported, baud))
            throw ENotSupported();
        baud_ = baud;
    }

    void raiseModemLine(ModemLine line) override {
        int bit = line == ModemLine::DTR ? TIOCM_DTR : TIOCM_RTS;
        if (sys::retry([&] { return ::ioctl(fd_, TIOCMBIS, &bit); }) != 0)
            failFromErrno(CommStep::ModemLines, errno);
    }

    std::string lineText() const override {
        std::string text = std::to_string(baud_) + " 8N1";
        // An adapter's latency timer holds back small replies by up to its value: it shows in
        // every reply time, so the opening line says it.
        if (latencyTimer_)
            text += ", latency timer " + std::to_string(*latencyTimer_) + " ms";
        return text;
    }

    std::optional<LineCounts> lineCounts() const noexcept override {
        // A device that gave no counts at its opening (a pty, many USB adapters) is not asked
        // again: this runs on every tick.
        if (!atOpening_)
            return std::nullopt;
        const auto now = kernelCounts();
        if (!now)
            return std::nullopt;
        // The kernel's counters run from the device's start, and wrap at 32 bits.
        const auto since = [](int later, int earlier) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(later) -
                                              static_cast<std::uint32_t>(earlier));
        };
        return LineCounts{since(now->frame, atOpening_->frame),
                          since(now->parity, atOpening_->parity),
                          since(now->overrun, atOpening_->overrun),
                          since(now->brk, atOpening_->brk),
                          since(now->buf_overrun, atOpening_->buf_overrun),
                          since(now->cts, atOpening_->cts),
                          since(now->dsr, atOpening_->dsr),
                          since(now->rng, atOpening_->rng),
                          since(now->dcd, atOpening_->dcd)};
    }

    std::optional<ModemInputs> modemInputs() const noexcept override {
        // A device without modem lines (a pty) is not asked again until the next opening: this
        // runs on every tick, for every bay of a shelf.
        if (noModemLines_)
            return std::nullopt;
        int bits = 0;
        if (sys::retry([&] { return ::ioctl(fd_, TIOCMGET, &bits); }) != 0) {
            noModemLines_ = errno == ENOTTY || errno == EINVAL;
            return std::nullopt; // ENOTTY, EINVAL: a device without modem lines
        }
        return ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CD) != 0,
                           (bits & TIOCM_RI) != 0};
    }

    std::chrono::nanoseconds transmitTime(std::size_t bytes) const noexcept override {
        if (isPty_ || baud_ <= 0)
            return std::chrono::nanoseconds(0);
        // Start bit, 8 data bits, stop bit.
        return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1'000'000'000 /
                                        baud_);
    }

    void startWatching(std::function<void()> onActivity) override {
        onActivity_ = std::move(onActivity);
        notifier_->setDescriptor(fd_);
        notifier_->setEnabled(true);
    }

    void watchReceived(bool on) noexcept override {
        if (isOpen())
            notifier_->setEnabled(on);
    }

    std::size_t receiveQueued() const noexcept override { return queued(TIOCINQ); }
    std::size_t transmitQueued() const noexcept override { return queued(TIOCOUTQ); }

    ReadResult read(std::span<std::uint8_t> into) noexcept override {
        ReadResult result;
        while (result.count < into.size()) {
            const ssize_t n = sys::retry([&] {
                return ::read(fd_, into.data() + result.count, into.size() - result.count);
            });
            if (n > 0) {
                result.count += static_cast<std::size_t>(n);
                continue;
            }
            // 0 is end of file, which a terminal gives only once it is hung up (VMIN is 1).
            // EIO and every other failure but EAGAIN mean the device is gone as well; keeping
            // it would only wake us again and again.
            result.hungUp = n == 0 || errno != EAGAIN;
            break;
        }
        // Woken with nothing to read: make sure it was not a hang-up that reads do not show.
        if (result.count == 0 && !result.hungUp)
            result.hungUp = hungUp();
        return result;
    }

    std::size_t write(std::span<const std::uint8_t> bytes) noexcept override {
        const ssize_t n = sys::retry([&] { return ::write(fd_, bytes.data(), bytes.size()); });
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    void flushTransmit() override {
        if (sys::retry([&] { return ::tcflush(fd_, TCOFLUSH); }) != 0)
            failFromErrno(CommStep::Flush, errno);
    }

    bool hungUp() const noexcept override {
        pollfd state{fd_, 0, 0}; // hang-up and errors are reported whatever is asked for
        if (sys::retry([&] { return ::poll(&state, 1, 0); }) < 0)
            return false;
        return (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void close() noexcept override {
        if (!isOpen())
            return;
        // On a device that has gone away these fail with EIO; closing goes on regardless.
        // The port has flushed already; this one is for any other caller, because a serial
        // driver's close waits (up to half a minute) until unsent bytes have gone out.
        sys::retry([&] { return ::tcflush(fd_, TCOFLUSH); });
        sys::retry([&] { return ::tcsetattr(fd_, TCSANOW, &found_); });
        // The exclusive flag belongs to the terminal, not to our descriptor: clear it, or a
        // later open of the same terminal by a non-root user would be refused.
        sys::retry([&] { return ::ioctl(fd_, TIOCNXCL); });
        sys::retry([&] { return ::flock(fd_, LOCK_UN); });
        // The notifier must let go of the descriptor before it is closed.
        notifier_->setDescriptor(-1);
        ::close(fd_);
        fd_ = -1;
    }

private:
    // The checks made from the name alone, before the device is opened (comm_port_guard.h).
    // A name that leads nowhere passes: the open reports why.
    void refuseConsoleOrLockedPort(const std::filesystem::path& path) const {
        struct stat device {};
        if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
            return;
        std::error_code error;
        auto resolved = std::filesystem::canonical(path, error);
        if (error)
            resolved = path;
        if (isSystemConsole(device.st_rdev, guards_.consoleList))
            throw ESystemConsole(resolved.string());
        if (uucpLockHolder(guards_.lockDirectories, resolved.filename()))
            throw EHardware();
    }

    std::optional<serial_icounter_struct> kernelCounts() const noexcept {
        serial_icounter_struct counts{};
        if (sys::retry([&] { return ::ioctl(fd_, TIOCGICOUNT, &counts); }) != 0)
            return std::nullopt; // ENOTTY, EINVAL: the device counts nothing
        return counts;
    }

    // What the opened device is: a pty (whose bytes do not wait for a line), its counters at
    // opening, and a USB adapter's latency timer.
    void noteTheDevice(const std::filesystem::path& path) {
        struct stat device {};
        // Unix98 pty slaves have the majors from 136 on (eight of them).
        isPty_ = ::fstat(fd_, &device) == 0 && major(device.st_rdev) >= 136 &&
                 major(device.st_rdev) < 144;
        atOpening_ = kernelCounts();
        noModemLines_ = false;
        latencyTimer_.reset();
        std::error_code error;
        const auto name = std::filesystem::canonical(path, error).filename().string();
        if (error || !name.starts_with("ttyUSB"))
            return;
        std::ifstream timer("/sys/bus/usb-serial/devices/" + name + "/latency_timer");
        int milliseconds = 0;
        if (timer >> milliseconds)
            latencyTimer_ = milliseconds;
    }

    std::size_t queued(unsigned long request) const noexcept {
        int count = 0;
        if (sys::retry([&] { return ::ioctl(fd_, request, &count); }) != 0 || count < 0)
            return 0;
        return static_cast<std::size_t>(count);
    }

    PortGuardFiles guards_;
    std::function<void()> onActivity_;
    int fd_ = -1;
    termios found_{};
    std::int32_t baud_ = 0; // the speed last set
    bool isPty_ = false;
    std::optional<serial_icounter_struct> atOpening_;
    std::optional<int> latencyTimer_;
    mutable bool noModemLines_ = false; // found so since the opening
    std::unique_ptr<DescriptorWatch> notifier_;
};

} // namespace

std::unique_ptr<CommDriver> makeDeviceCommDriver(PortGuardFiles guards,
                                                 const DescriptorWatchMaker& watches) {
    return std::make_unique<PosixCommDriver>(std::move(guards), watches);
}

} // namespace vemra
