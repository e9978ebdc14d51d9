/*
 * Turns log text and figures into pieces of markup: escaped() rewrites its input one UTF-8
 * character at a time, and number() prints with fixed decimals and then trims the text.
 */
#include "charts/markup.h"

#include "base/utf8_text.h"

#include <cmath>
#include <cstdio>

namespace vemra::charts {

std::string escaped(std::string_view text) {
    std::string out;
    // Reserves an eighth more than the input, so 80 bytes get room for 90; text with many escapes
    // simply grows the string further.
    out.reserve(text.size() + text.size() / 8);
    forEachUtf8(
        text,
        [&](std::string_view character) {
            switch (character[0]) {
            case '&':
                out += "&amp;";
                return;
            case '<':
                out += "&lt;";
                return;
            case '>':
                out += "&gt;";
                return;
            case '"':
                out += "&quot;";
                return;
            case '\'':
                out += "&#39;";
                return;
            default:
                break;
            }
            // Control characters other than tab and line feed are not allowed in HTML text.
            const char c = character[0];
            if (character.size() == 1 &&
                ((c >= 0 && c < 0x20 && c != '\t' && c != '\n') || c == 0x7F))
                out += "\xEF\xBF\xBD";
            else
                out += character;
        },
        [&](char) { out += "\xEF\xBF\xBD"; }); // U+FFFD
    return out;
}

std::string number(double value, int decimals) {
    // Infinity and NaN would print as words, which no coordinate can hold.
    if (!std::isfinite(value))
        value = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out(text);
    // Without a decimal point the zeros are significant: 40 printed with no decimals must not
    // become 4. With one, "40.0" shrinks to "40." and then to "40".
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0')
            out.pop_back();
        if (out.back() == '.')
            out.pop_back();
    }
    // A small negative value rounds to this: -0.04 prints as "-0.0" and is trimmed to "-0".
    if (out == "-0")
        out = "0";
    return out;
}

} // namespace vemra::charts
