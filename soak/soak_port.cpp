/*
 * Turns port text into a PortChoice that fills just one of number, device and network, which then
 * decides the label, the resolver and, through that resolver, the description.
 */
#include "soak/soak_port.h"

#include "serial/comm_port_name.h"

#include <charconv>
#include <system_error>

namespace vemra::soak {

std::string PortChoice::label() const {
    if (network)
        return targetText(*network);
    return byNumber() ? "COM" + std::to_string(number) : device.string();
}

std::optional<std::variant<PortChoice, std::string>> parsePortChoice(std::string_view text) {
    // Comes first: a network target also contains "/" and would otherwise pass for a relative
    // path.
    if (text.find("://") != std::string_view::npos) {
        auto target = parseTarget(text, {});
        if (auto* error = std::get_if<std::string>(&target))
            return std::move(*error);
        return PortChoice{0, {}, std::get<PortTarget>(target)};
    }
    // A bad number is not refused here: "COM70000" falls through and gives nothing for want of a
    // "/", while "COM70000/x" becomes a path.
    if (text.starts_with("COM")) {
        if (const auto number = portNumberFrom(text))
            return PortChoice{*number, {}, {}};
    }
    if (text.find('/') == std::string_view::npos)
        return std::nullopt;
    std::error_code error;
    auto device = std::filesystem::absolute(std::filesystem::path(text), error);
    if (error)
        return std::nullopt;
    // Normalized as text only, so a symbolic link keeps its name instead of its present target.
    return PortChoice{0, device.lexically_normal(), {}};
}

PortResolver resolverFor(const PortChoice& choice, const std::filesystem::path& folder,
                         bool folderGiven) {
    if (choice.network)
        return alwaysTarget(*choice.network);
    return choice.byNumber() ? portsIn(folder, portDirectoryWhere(folder, folderGiven))
                             : alwaysDevice(choice.device);
}

std::string describeChoice(const PortChoice& choice, const std::filesystem::path& folder,
                           bool folderGiven) {
    return resolverFor(choice, folder, folderGiven)(choice.number).description;
}

} // namespace vemra::soak
