/*
 * Turns the text of a target into a PortTarget or into a sentence saying what is wrong with it,
 * and turns a target back into text for people. parseTarget picks the kind by how the text starts
 * and leaves both network schemes to parseNetwork, which splits host from port and checks each. No
 * port is opened and no host name looked up; only describeMapped touches the file system, to
 * follow a device's links.
 */
#include "serial/comm_target.h"

#include "base/integer_text.h"

#include <arpa/inet.h>
#include <system_error>

namespace vemra {

namespace {

// A host name's characters (RFC 1123), which also covers IPv4 addresses.
bool isHostName(std::string_view host) noexcept {
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.')
        return false;
    for (const char c : host) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.')
            return false;
    }
    return true;
}

// inet_pton needs a terminated string, and takes the numeric form without brackets.
bool isIpv6Address(const std::string& text) noexcept {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// `text` must start with `scheme`: it is cut off by its length alone.
std::variant<PortTarget, std::string> parseNetwork(std::string_view text, std::string_view scheme,
                                                   PortTarget::Kind kind) {
    const std::string whole(text);
    std::string_view rest = text.substr(scheme.size());
    PortTarget target;
    target.kind = kind;
    std::string_view portText;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return whole + " has no ] after its IPv6 address";
        // In "[::1]:4001" the bracket closes at 4, so the host is the three characters "::1".
        target.host = std::string(rest.substr(1, close - 1));
        if (!isIpv6Address(target.host))
            return whole + ": " + target.host + " is no IPv6 address";
        rest = rest.substr(close + 1);
        if (!rest.starts_with(':'))
            return whole + " has no port after the host";
        portText = rest.substr(1);
    } else {
        // The last colon, so that "::1:4001" leaves "::1" as host and gets the hint about brackets
        // below.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return whole + " has no port after the host";
        target.host = std::string(rest.substr(0, colon));
        if (target.host.find(':') != std::string::npos)
            return whole + ": an IPv6 address goes in brackets, as in " + std::string(scheme) +
                   "[::1]:4001";
        if (!isHostName(target.host))
            return whole + ": '" + target.host + "' is no host name or address";
        portText = rest.substr(colon + 1);
    }
    // Read into a type wider than the port's 16 bits, so that 65536 is refused here; the cast
    // below would make it 0.
    const auto port = wholeNumber<unsigned>(portText);
    if (!port || *port == 0 || *port > 65535)
        return whole + ": the port must be a number from 1 to 65535";
    target.port = static_cast<std::uint16_t>(*port);
    return target;
}

} // namespace

std::variant<PortTarget, std::string> parseTarget(std::string_view text,
                                                  const std::filesystem::path& folder) {
    if (text.empty())
        return std::string("the target is empty");
    if (text.starts_with(kComPortControlScheme))
        return parseNetwork(text, kComPortControlScheme, PortTarget::Kind::ComPortControl);
    if (text.starts_with(kRawSocketScheme))
        return parseNetwork(text, kRawSocketScheme, PortTarget::Kind::RawSocket);
    if (text.find("://") != std::string_view::npos)
        return std::string(text) + " is of no known kind (rfc2217:// or socket://)";
    const std::filesystem::path path(text);
    // Normalizing works on the text alone: "../ttyS0" in /opt/app becomes /opt/ttyS0, whether or
    // not it exists, and links stay unresolved. The description is left empty.
    return PortTarget::deviceAt((path.is_absolute() ? path : folder / path).lexically_normal(), {});
}

std::string targetText(const PortTarget& target) {
    if (!target.onNetwork())
        return target.device.string();
    // Hosts are stored without brackets; a colon marks the IPv6 ones, which need them back to be
    // parsed again.
    const bool v6 = target.host.find(':') != std::string::npos;
    return std::string(target.kind == PortTarget::Kind::ComPortControl ? kComPortControlScheme
                                                                       : kRawSocketScheme) +
           (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

std::string describeMapped(const PortTarget& target, std::string_view from) {
    const std::string source(from);
    if (target.onNetwork())
        return targetText(target) + " (" + source + ")";
    std::error_code error;
    // With an error code, a dangling link is reported in the text instead of thrown.
    const auto resolved = std::filesystem::canonical(target.device, error);
    if (error)
        return target.device.string() + " (" + source + ", leading nowhere)";
    if (resolved == target.device)
        return target.device.string() + " (" + source + ")";
    return resolved.string() + " (via " + target.device.string() + ", " + source + ")";
}

} // namespace vemra
