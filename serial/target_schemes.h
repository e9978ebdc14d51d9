#pragma once
// The kinds of target that are named by a scheme, as pyserial and labgrid users know them
// ("rfc2217://HOST:PORT"), in one registry: per scheme its parser, how it is written back, what
// the programs' help texts say of it, and the comm driver that opens it. A path with no scheme
// is a local device (comm_posix_driver.cpp).
//
// A new kind is one file, which defines its TargetScheme beside its driver (as
// rfc2217_driver.cpp and raw_socket_driver.cpp do), and its registration in
// target_schemes.cpp; the README's table of targets lists it (a test checks that it does).

#include "serial/comm_driver.h"
#include "serial/comm_target.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vemra {

struct TargetScheme {
    // What a target of this kind starts with: "rfc2217://".
    std::string_view prefix;
    // How help texts and the README name it: "rfc2217://HOST:PORT".
    std::string_view form;
    // What it is, after the form in help texts: "RFC 2217".
    std::string_view summary;
    // The target `text` (which starts with the prefix) names, with `scheme` as its kind, or what
    // is wrong with it, for people, such as "rfc2217://10.1.2.3 has no port after the host".
    std::variant<PortTarget, std::string> (*parse)(const TargetScheme& scheme,
                                                   std::string_view text);
    // The target as it is written, which parse() takes back: "rfc2217://[::1]:4001".
    std::string (*text)(const PortTarget& target);
    // A comm driver that opens targets of this kind, its descriptors watched by `watches` (or
    // by socket notifiers of its own when it is empty).
    std::unique_ptr<CommDriver> (*makeDriver)(const DescriptorWatchMaker& watches);
};

// Every registered kind, in the order help texts name them.
std::span<const TargetScheme* const> targetSchemes() noexcept;

// The kind whose prefix `text` starts with, or none.
const TargetScheme* schemeOf(std::string_view text) noexcept;

// The prefixes for a message: "rfc2217:// or socket://".
std::string schemePrefixesText();
// The forms with what they are, for a help text: "rfc2217://HOST:PORT (RFC 2217) or
// socket://HOST:PORT (raw TCP)".
std::string schemeFormsText();

} // namespace vemra
