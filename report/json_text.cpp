#include "report/json_text.h"

#include "base/utf8_text.h"
#include "charts/markup.h"

#include <cstdio>

namespace vemra::report {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (length == 1 && static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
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
