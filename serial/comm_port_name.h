#pragma once
// Where the port called "COMn" is on this system.
//
// "COMn" is the directory entry named exactly COMn in the port directory (the executable's
// directory) whenever that entry exists, so `ln -s /dev/ttyUSB0 COM2` beside the program maps a
// USB adapter. A symbolic link counts even when its target is missing: that port then fails to
// open as missing and never falls back. With no such entry, "COMn" is the system's n-th serial
// port, kSystemPortPrefix followed by n - 1. COM0 has no system port (there is no ttyS-1).

#include "serial/comm_target.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

inline constexpr std::string_view kSystemPortPrefix = "/dev/ttyS";

// "COM" followed by the number in decimal.
std::string portName(std::uint16_t number);
// The number of a port name: "COM" in any letter case, then 0 to 65535 in decimal without
// leading zeros. Nothing for any other text.
std::optional<std::uint16_t> portNumberFrom(std::string_view name);

// Where the port directory is, for people, when it is the program's own folder.
inline constexpr std::string_view kBesideTheProgram = "beside the program";

// What port `number` leads to, for people: "/dev/ttyUSB0 (via COM2 beside the program)",
// "/dev/ttyS1 (no COM2 beside the program)", "nothing (no COM0 beside the program)", with
// `where` saying where the port directory is ("in /home/tech/shelf" for a folder given in its
// place). A link is followed to the device it finally names; one that leads nowhere says so.
std::string describePort(const std::filesystem::path& portDirectory, std::uint16_t number,
                         std::string_view where = kBesideTheProgram);

// What a device path leads to, for people: "/dev/ttyUSB0 (via /dev/serial/by-id/usb-...)",
// "/dev/ttyUSB0 (the path given)", "/dev/serial/by-id/usb-... (leading nowhere)".
std::string describeDevicePath(const std::filesystem::path& device);

// The path to open for port `number`, or nothing when no such port can exist.
std::optional<std::filesystem::path> portPath(const std::filesystem::path& portDirectory,
                                              std::uint16_t number);

// Port numbers resolved as above, in `portDirectory`; `where` as for describePort.
PortResolver portsIn(std::filesystem::path portDirectory,
                     std::string where = std::string(kBesideTheProgram));
// "beside the program", or "in DIR" for a folder given in place of the program's own.
std::string portDirectoryWhere(const std::filesystem::path& portDirectory, bool given);
// Every number resolved to `device`, looked up again at each opening (describeDevicePath).
PortResolver alwaysDevice(std::filesystem::path device);
// Every number resolved to the network target `target`.
PortResolver alwaysTarget(PortTarget target);

// Port numbers mapped to targets: the first mapping that has the number wins (described with
// describeMapped and its `from`), then `otherwise`. The maps are read at each opening, so a map
// filled later (the settings file's, at the window's show) applies from then on; they must
// outlive the resolver.
struct PortMapping {
    const PortMap* map;
    std::string from; // "from --map"
};
PortResolver mappedFirst(std::vector<PortMapping> mappings, PortResolver otherwise);

} // namespace vemra
