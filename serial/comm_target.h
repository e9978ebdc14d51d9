#pragma once
// What a port leads to: the target the comm driver opens, resolved from a port number (or from
// vemra-soak's --port) before every opening, so that a link changed meanwhile is followed.
//
// Targets are named as pyserial and labgrid users know them: a device path, or
// "rfc2217://HOST:PORT" (a port server speaking Telnet Com Port Control, RFC 2217) or
// "socket://HOST:PORT" (a port server's raw TCP port), HOST a name, an IPv4 address or an IPv6
// address in brackets.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vemra {

struct PortTarget {
    enum class Kind {
        Nothing,        // no such port can exist (COM0 with no COM0 beside the program)
        Device,         // a local device, by its path
        ComPortControl, // rfc2217://HOST:PORT
        RawSocket,      // socket://HOST:PORT
    };
    Kind kind = Kind::Nothing;
    std::filesystem::path device;
    std::string host; // without brackets
    std::uint16_t port = 0;
    // For people: the target and how it was found, such as "/dev/ttyUSB0 (via COM2 beside the
    // program)".
    std::string description;

    bool onNetwork() const noexcept {
        return kind == Kind::ComPortControl || kind == Kind::RawSocket;
    }
    // A device at `path` (nothing when there is none), described by `description`.
    static PortTarget deviceAt(std::optional<std::filesystem::path> path, std::string description) {
        PortTarget target;
        target.kind = path ? Kind::Device : Kind::Nothing;
        target.device = path.value_or(std::filesystem::path());
        target.description = std::move(description);
        return target;
    }
};

// The longest a network port's opening takes, from the name's resolution to the server's
// confirmation of the line settings.
inline constexpr std::chrono::seconds kNetworkOpeningTimeout{5};

inline constexpr std::string_view kComPortControlScheme = "rfc2217://";
inline constexpr std::string_view kRawSocketScheme = "socket://";

// `text` as a target: a network target as above, or a device path (a relative one starts at
// `folder`). What is wrong with it otherwise, for people, such as "rfc2217://10.1.2.3 has no
// port after the host".
std::variant<PortTarget, std::string> parseTarget(std::string_view text,
                                                  const std::filesystem::path& folder);

// A network target as it is written: "rfc2217://10.1.2.3:4001", "socket://[::1]:4001".
std::string targetText(const PortTarget& target);

// A target's description when a mapping named it, `from` saying which ("from --map"):
// "rfc2217://10.1.2.3:4001 (from --map)", "/dev/ttyUSB0 (via /dev/serial/by-id/x, from --map)".
std::string describeMapped(const PortTarget& target, std::string_view from);

// Port numbers mapped to targets, each with its description.
using PortMap = std::map<std::uint16_t, PortTarget>;

// What the port component asks at every opening: the target of its port number.
using PortResolver = std::function<PortTarget(std::uint16_t number)>;

} // namespace vemra
