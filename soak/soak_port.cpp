#include "soak/soak_port.h"

#include "base/errors.h"
#include "link/comm_port_name.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace vemra::soak {

namespace {

// The number under which a path is linked in the driver's own folder.
constexpr std::uint16_t kLinkNumber = 1;

// Where the folder for a path's link goes: the service's runtime folder when there is one,
// else the user's, else the temporary folder.
std::filesystem::path linkFolderParent() {
    for (const char* name : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            // RUNTIME_DIRECTORY may name several folders, separated by colons.
            std::string_view first(value);
            first = first.substr(0, first.find(':'));
            std::error_code error;
            if (std::filesystem::is_directory(first, error))
                return std::filesystem::path(first);
        }
    }
    return "/tmp";
}

// A folder of our own (mode 0700) holding COM1 -> the device path; removed at the end.
class LinkFolder {
public:
    explicit LinkFolder(const std::filesystem::path& device) {
        std::string pattern = (linkFolderParent() / "vemra-soak.XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data()))
            throw Exception("cannot make a folder for the port's link in " + pattern + " (" +
                            std::strerror(errno) + ")");
        path_ = name.data();
        std::error_code error;
        std::filesystem::create_symlink(device, path_ / "COM1", error);
        if (error) {
            std::filesystem::remove_all(path_, error);
            throw Exception("cannot link " + device.string() + " in " + path_.string());
        }
    }
    ~LinkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    LinkFolder(const LinkFolder&) = delete;
    LinkFolder& operator=(const LinkFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// The system driver on the link folder, opened always on the link, named by the path.
class DevicePathDriver final : public CommDriver {
public:
    explicit DevicePathDriver(std::filesystem::path device)
        : device_(std::move(device))
        , folder_(device_)
        , system_(makeSystemCommDriver(folder_.path())) {}

    void open(std::uint16_t) override { system_->open(kLinkNumber); }
    std::string describe(std::uint16_t) const override { return describeDevice(device_); }
    bool isOpen() const noexcept override { return system_->isOpen(); }
    void setLine(std::int32_t baud) override { system_->setLine(baud); }
    void raiseModemLine(ModemLine line) override { system_->raiseModemLine(line); }
    void startWatching(std::function<void()> onActivity) override {
        system_->startWatching(std::move(onActivity));
    }
    std::size_t receiveQueued() const noexcept override { return system_->receiveQueued(); }
    std::size_t transmitQueued() const noexcept override { return system_->transmitQueued(); }
    ReadResult read(std::span<std::uint8_t> into) noexcept override { return system_->read(into); }
    std::size_t write(std::span<const std::uint8_t> bytes) noexcept override {
        return system_->write(bytes);
    }
    void flushTransmit() override { system_->flushTransmit(); }
    bool hungUp() const noexcept override { return system_->hungUp(); }
    void close() noexcept override { system_->close(); }

private:
    std::filesystem::path device_;
    LinkFolder folder_;
    std::unique_ptr<CommDriver> system_; // after the folder: it goes first
};

} // namespace

std::string PortChoice::label() const {
    return byNumber() ? "COM" + std::to_string(number) : device.string();
}

std::optional<PortChoice> parsePortChoice(std::string_view text) {
    if (text.starts_with("COM")) {
        const std::string_view digits = text.substr(3);
        std::uint16_t number = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        const bool leadingZero = digits.size() > 1 && digits.front() == '0';
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
            !leadingZero)
            return PortChoice{number, {}};
    }
    if (text.find('/') == std::string_view::npos)
        return std::nullopt;
    std::error_code error;
    auto device = std::filesystem::absolute(std::filesystem::path(text), error);
    if (error)
        return std::nullopt;
    return PortChoice{0, device.lexically_normal()};
}

std::unique_ptr<CommDriver> makePortDriver(const PortChoice& choice,
                                           const std::filesystem::path& folder) {
    if (choice.byNumber())
        return makeSystemCommDriver(folder);
    return std::make_unique<DevicePathDriver>(choice.device);
}

std::string describeChoice(const PortChoice& choice, const std::filesystem::path& folder) {
    return choice.byNumber() ? describePort(folder, choice.number) : describeDevice(choice.device);
}

std::string describeDevice(const std::filesystem::path& device) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(device, error);
    if (error)
        return device.string() + " (leading nowhere)";
    if (resolved == device)
        return device.string() + " (the path given)";
    return resolved.string() + " (via " + device.string() + ")";
}

} // namespace vemra::soak
