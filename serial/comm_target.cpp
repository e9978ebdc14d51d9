/*
 * Turns the written name of a target into a PortTarget, and a PortTarget back into text for
 * people. Where a scheme is named, its own parse and text functions do the work. Anything else
 * without "://" is taken as a device path, and parsing does not look whether the device exists.
 */
#include "serial/comm_target.h"

#include "serial/target_schemes.h"

#include <system_error>

namespace vemra {

std::variant<PortTarget, std::string> parseTarget(std::string_view text,
                                                  const std::filesystem::path& folder) {
    if (text.empty())
        return std::string("the target is empty");
    if (const TargetScheme* scheme = schemeOf(text))
        return scheme->parse(*scheme, text);
    if (text.find("://") != std::string_view::npos)
        return std::string(text) + " is of no known kind (" + schemePrefixesText() + ")";
    const std::filesystem::path path(text);
    // Normalized by text alone, without following links: "../dev/a" in folder "/opt/x" becomes
    // "/opt/dev/a".
    return PortTarget::deviceAt((path.is_absolute() ? path : folder / path).lexically_normal(), {});
}

std::string targetText(const PortTarget& target) {
    return target.scheme ? target.scheme->text(target) : target.device.string();
}

std::string describeMapped(const PortTarget& target, std::string_view from) {
    const std::string source(from);
    if (target.onNetwork())
        return targetText(target) + " (" + source + ")";
    std::error_code error;
    const auto resolved = std::filesystem::canonical(target.device, error);
    if (error)
        return target.device.string() + " (" + source + ", leading nowhere)";
    // A canonical path equal to the device's means no link was followed, so naming both would
    // repeat it.
    if (resolved == target.device)
        return target.device.string() + " (" + source + ")";
    return resolved.string() + " (via " + target.device.string() + ", " + source + ")";
}

} // namespace vemra
