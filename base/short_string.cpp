#include "short_string.h"

namespace vemra {

namespace {

// Length of the UTF-8 sequence that starts at `pos`, or 1 when it is not a well-formed one.
std::size_t sequenceLength(std::string_view text, std::size_t pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (pos + length > text.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

} // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t maxChars) noexcept {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < maxChars && pos < text.size(); ++chars)
        pos += sequenceLength(text, pos);
    return text.substr(0, pos);
}

} // namespace vemra
