#pragma once
// What a port leads to: the target the comm driver opens, resolved from a port number (or from
// vemra-soak's --port) before every opening, so that a link changed meanwhile is followed.
//
// Targets are named as pyserial and labgrid users know them: a device path, or a target named by
// one of the registered schemes (target_schemes.h), such as "rfc2217://HOST:PORT" (a port server
// speaking Telnet Com Port Control, RFC 2217) or "socket://HOST:PORT" (a port server's raw TCP
// port).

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

struct TargetScheme;

struct PortTarget {
    // A target named by a scheme: its kind, which opens it. None: a local device.
    const TargetScheme* scheme = nullptr;
    // A local device's path; empty when no such port can exist (COM0 with no COM0 beside the
    // program).
    std::filesystem::path device;
    // A port server's, where the scheme names one.
    std::string host; // without brackets
    std::uint16_t port = 0;
    // For people: the target and how it was found, such as "/dev/ttyUSB0 (via COM2 beside the
    // program)".
    std::string description;

    // Every kind named by a scheme is a port on another machine.
    bool onNetwork() const noexcept { return scheme != nullptr; }
    bool isDevice() const noexcept { return !scheme && !device.empty(); }
    // A device at `path` (nothing when there is none), described by `description`.
    static PortTarget deviceAt(const std::optional<std::filesystem::path>& path,
                               std::string description) {
        PortTarget target;
        target.device = path.value_or(std::filesystem::path());
        target.description = std::move(description);
        return target;
    }
};

// The longest a network port's opening takes, from the name's resolution to the server's
// confirmation of the line settings.
inline constexpr std::chrono::seconds kNetworkOpeningTimeout{5};

// `text` as a target: one named by a registered scheme, or a device path (a relative one starts
// at `folder`). What is wrong with it otherwise, for people, such as "rfc2217://10.1.2.3 has no
// port after the host".
std::variant<PortTarget, std::string> parseTarget(std::string_view text,
                                                  const std::filesystem::path& folder);

// A target as it is written: "rfc2217://10.1.2.3:4001", "socket://[::1]:4001", a device's path.
std::string targetText(const PortTarget& target);

// A target's description when a mapping named it, `from` saying which ("from --map"):
// "rfc2217://10.1.2.3:4001 (from --map)", "/dev/ttyUSB0 (via /dev/serial/by-id/x, from --map)".
std::string describeMapped(const PortTarget& target, std::string_view from);

// Port numbers mapped to targets, each with its description.
using PortMap = std::map<std::uint16_t, PortTarget>;

// What the port component asks at every opening: the target of its port number.
using PortResolver = std::function<PortTarget(std::uint16_t number)>;

} // namespace vemra
