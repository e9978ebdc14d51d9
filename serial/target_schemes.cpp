#include "serial/target_schemes.h"

#include <algorithm>

namespace vemra {

// The registry. Each kind is defined in its driver's file.
extern const TargetScheme kRfc2217Target;   // rfc2217_driver.cpp
extern const TargetScheme kRawSocketTarget; // raw_socket_driver.cpp

namespace {

constexpr const TargetScheme* kSchemes[] = {&kRfc2217Target, &kRawSocketTarget};

// What `part` says of each kind, as people list things: "a", "a or b", "a, b or c".
template <class Part> std::string listed(Part part) {
    std::string text;
    const auto schemes = targetSchemes();
    for (std::size_t i = 0; i < schemes.size(); ++i) {
        if (i > 0)
            text += i + 1 == schemes.size() ? " or " : ", ";
        text += part(*schemes[i]);
    }
    return text;
}

} // namespace

std::span<const TargetScheme* const> targetSchemes() noexcept {
    return kSchemes;
}

const TargetScheme* schemeOf(std::string_view text) noexcept {
    const auto schemes = targetSchemes();
    const auto found = std::find_if(schemes.begin(), schemes.end(), [&](const TargetScheme* s) {
        return text.starts_with(s->prefix);
    });
    return found == schemes.end() ? nullptr : *found;
}

std::string schemePrefixesText() {
    return listed([](const TargetScheme& s) { return std::string(s.prefix); });
}

std::string schemeFormsText() {
    return listed([](const TargetScheme& s) {
        return std::string(s.form) + " (" + std::string(s.summary) + ")";
    });
}

} // namespace vemra
