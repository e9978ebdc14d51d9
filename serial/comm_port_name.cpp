/*
 * Turns a COM number into a path to open and a text saying where it leads. portPath makes the
 * choice between directory entry and system port, and describePort calls it again to put that same
 * choice into words. The functions returning a PortResolver wrap this in closures that own their
 * arguments; those working from a directory or a device path consult the file system at each call,
 * while mappedFirst tries its maps before handing the number to another resolver.
 */
#include "serial/comm_port_name.h"

#include "base/integer_text.h"

#include <system_error>

namespace vemra {

std::string portName(std::uint16_t number) {
    return "COM" + std::to_string(number);
}

std::optional<std::uint16_t> portNumberFrom(std::string_view name) {
    // The size test comes first: it makes the three indexes valid and leaves at least one
    // character for the number. Setting bit 0x20 folds ASCII case, so 'C' (0x43) becomes 'c'
    // (0x63).
    if (name.size() < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' ||
        (name[2] | 0x20) != 'm')
        return std::nullopt;
    const std::string_view digits = name.substr(3);
    const auto number = wholeNumber<std::uint16_t>(digits);
    // "COM0" has a single digit and passes, while "COM01" is refused, so it can't become a second
    // spelling of COM1.
    if (digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    return number;
}

std::optional<std::filesystem::path> portPath(const std::filesystem::path& portDirectory,
                                              std::uint16_t number) {
    auto local = portDirectory / portName(number);
    std::error_code error;
    // symlink_status, not status: a dangling link is still the port. An entry we cannot even
    // look at (in a directory we may not search) is taken as the port too, so that opening it
    // reports the real reason instead of quietly using a system port.
    if (std::filesystem::symlink_status(local, error).type() !=
        std::filesystem::file_type::not_found)
        return local;
    if (number == 0)
        return std::nullopt;
    // Whether the system port exists is not checked here: COM3 gives /dev/ttyS2 even without such
    // a node.
    return std::filesystem::path(std::string(kSystemPortPrefix) + std::to_string(number - 1));
}

std::string describePort(const std::filesystem::path& portDirectory, std::uint16_t number,
                         std::string_view where) {
    const std::string name = portName(number) + " " + std::string(where);
    const auto path = portPath(portDirectory, number);
    if (!path)
        return "nothing (no " + name + ")";
    // portPath returns either the entry's own path or a system path, so a difference means that
    // the entry was not found.
    if (*path != portDirectory / portName(number))
        return path->string() + " (no " + name + ")";
    std::error_code error;
    const auto device = std::filesystem::canonical(*path, error);
    if (error)
        return path->string() + " (via " + name + ", leading nowhere)";
    return device.string() + " (via " + name + ")";
}

std::string portDirectoryWhere(const std::filesystem::path& portDirectory, bool given) {
    return given ? "in " + portDirectory.string() : std::string(kBesideTheProgram);
}

PortResolver portsIn(std::filesystem::path portDirectory, std::string where) {
    return [directory = std::move(portDirectory), where = std::move(where)](std::uint16_t number) {
        const auto path = portPath(directory, number);
        // For COM0 without an entry the path is empty, and the description begins with "nothing".
        return PortTarget::deviceAt(path, describePort(directory, number, where));
    };
}

PortResolver alwaysDevice(std::filesystem::path device) {
    return [device = std::move(device)](std::uint16_t) {
        return PortTarget::deviceAt(device, describeDevicePath(device));
    };
}

PortResolver alwaysTarget(PortTarget target) {
    // The text has to be set before the target moves into the closure; each call then returns a
    // copy of it.
    target.description = targetText(target) + " (the target given)";
    return [target = std::move(target)](std::uint16_t) { return target; };
}

PortResolver mappedFirst(std::vector<PortMapping> mappings, PortResolver otherwise) {
    return
        [mappings = std::move(mappings), otherwise = std::move(otherwise)](std::uint16_t number) {
            for (const PortMapping& mapping : mappings) {
                const auto found = mapping.map->find(number);
                if (found == mapping.map->end())
                    continue;
                // A copy, so that the new description leaves the map's own entry unchanged.
                PortTarget target = found->second;
                target.description = describeMapped(target, mapping.from);
                return target;
            }
            return otherwise(number);
        };
}

std::string describeDevicePath(const std::filesystem::path& device) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(device, error);
    if (error)
        return device.string() + " (leading nowhere)";
    // Paths are compared by their elements, so "/dev/./ttyS0" counts as different from
    // "/dev/ttyS0" and gets the "via" text.
    if (resolved == device)
        return device.string() + " (the path given)";
    return resolved.string() + " (via " + device.string() + ")";
}

} // namespace vemra
