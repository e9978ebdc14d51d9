/*
 * Builds pieces of JSON text as strings: member joins a name, which it escapes, to a value that
 * must already be JSON, since it is put in as it stands.
 */
#include "report/json_text.h"

#include "base/utf8_text.h"
#include "charts/markup.h"

#include <cstdio>

namespace vemra::report {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    // Room for the text and its two quotes; escapes may make it grow further.
    out.reserve(text.size() + 2);
    forEachUtf8(
        text,
        [&](std::string_view character) {
            const char c = character[0];
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (character.size() == 1 && static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += character;
            }
        },
        [&](char) { out += "\xEF\xBF\xBD"; }); // U+FFFD
    return out + "\"";
}

std::string jsonNumber(double value) {
    return charts::number(value, 3);
}

std::string jsonCount(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string member(std::string_view name, std::string_view value) {
    return jsonString(name) + ":" + std::string(value);
}

} // namespace vemra::report
