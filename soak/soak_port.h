#pragma once
// Which port a run without a window exercises, and what it leads to at each opening.
//
// - "COMn" is found exactly as the window finds it (comm_port_name.h): the entry COMn in the
//   folder that stands for the program's own, else the system's n-th serial port.
// - Any other name is a device path, used as it is (a /dev/serial/by-id/ name is the one to
//   give: it stays the same when a USB adapter comes back as another ttyUSB number). The path
//   is looked up again at every opening, so a replugged adapter is found under that name.
//
// A path is opened by the system driver as a COMn's device is: its checks (the console guard,
// the UUCP locks, the exclusive open) hold for a path as they do for COMn.
//
// - "rfc2217://HOST:PORT" and "socket://HOST:PORT" are ports on other machines (comm_target.h).

#include "serial/comm_driver.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vemra::soak {

struct PortChoice {
    std::uint16_t number = 0;          // COMn
    std::filesystem::path device;      // a device path, absolute; empty for COMn
    std::optional<PortTarget> network; // a port on another machine

    bool byNumber() const noexcept { return device.empty() && !network; }
    // How the log and standard error name the port: "COM2", the path, or the target.
    std::string label() const;
};

// "COM" and a number from 0 to 65535 without leading zeros, a network target, or a path (it has
// a "/"; a relative one is made absolute here). Nothing for other texts; what is wrong for a
// network target that is not right.
std::optional<std::variant<PortChoice, std::string>> parsePortChoice(std::string_view text);

// What `choice` leads to at each opening; COMn is looked up in `folder`, which `folderGiven`
// says was given in place of the program's own.
PortResolver resolverFor(const PortChoice& choice, const std::filesystem::path& folder,
                         bool folderGiven);

// What the port leads to now, for people (the resolver's description).
std::string describeChoice(const PortChoice& choice, const std::filesystem::path& folder,
                           bool folderGiven);

} // namespace vemra::soak
