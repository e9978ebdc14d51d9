#include "soak/soak_port.h"

#include "serial/comm_port_name.h"

#include <charconv>
#include <system_error>

namespace vemra::soak {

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

PortResolver resolverFor(const PortChoice& choice, const std::filesystem::path& folder,
                         bool folderGiven) {
    return choice.byNumber() ? portsIn(folder, portDirectoryWhere(folder, folderGiven))
                             : alwaysDevice(choice.device);
}

std::string describeChoice(const PortChoice& choice, const std::filesystem::path& folder,
                           bool folderGiven) {
    return resolverFor(choice, folder, folderGiven)(choice.number).description;
}

} // namespace vemra::soak
