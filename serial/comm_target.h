#pragma once
// What a port leads to: the target the comm driver opens, resolved from a port number (or from
// vemra-soak's --port) before every opening, so that a link changed meanwhile is followed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vemra {

struct PortTarget {
    enum class Kind {
        Nothing, // no such port can exist (COM0 with no COM0 beside the program)
        Device,  // a local device, by its path
    };
    Kind kind = Kind::Nothing;
    std::filesystem::path device;
    // For people: the target and how it was found, such as "/dev/ttyUSB0 (via COM2 beside the
    // program)".
    std::string description;
};

// What the port component asks at every opening: the target of its port number.
using PortResolver = std::function<PortTarget(std::uint16_t number)>;

} // namespace vemra
