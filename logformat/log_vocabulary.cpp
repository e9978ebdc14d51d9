/*
 * Takes log lines apart and converts text to and from its escaped form. A line is checked against
 * the fixed layout of its time, then searched for a mark with or without a port before it; the
 * parts returned are views into the caller's line. One decoder serves both the unescaped bytes and
 * their count, so the two agree. One escaper serves both log fields and terminal messages, a flag
 * deciding whether backslashes and broken UTF-8 are escaped too.
 */
#include "logformat/log_vocabulary.h"

#include "base/integer_text.h"
#include "base/utf8_text.h"
#include "logformat/duration_text.h"

#include <algorithm>
#include <cstdio>

namespace vemra::logformat {

namespace {

constexpr std::size_t kTimeLength = 23; // "2026-12-22 06:38:30.331"

// Does no bounds check: from + count must lie within the text, which isTime() ensures by testing
// the size first.
bool digits(std::string_view text, std::size_t from, std::size_t count) noexcept {
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// Checks the shape only, not the ranges: a month of 99 passes.
bool isTime(std::string_view text) noexcept {
    return text.size() == kTimeLength && digits(text, 0, 4) && text[4] == '-' &&
           digits(text, 5, 2) && text[7] == '-' && digits(text, 8, 2) && text[10] == ' ' &&
           digits(text, 11, 2) && text[13] == ':' && digits(text, 14, 2) && text[16] == ':' &&
           digits(text, 17, 2) && text[19] == '.' && digits(text, 20, 3);
}

bool isMark(char c) noexcept {
    return c == kSent || c == kReceived || c == kSilent || c == kFailure || c == kNote;
}

} // namespace

std::optional<Line> parseLine(std::string_view line) noexcept {
    // The shortest line has 25 characters: 23 of time, a blank and a mark. Testing the size first
    // keeps line[kTimeLength] in range.
    if (line.size() < kTimeLength + 2 || !isTime(line.substr(0, kTimeLength)) ||
        line[kTimeLength] != ' ')
        return std::nullopt;
    Line parts;
    parts.time = line.substr(0, kTimeLength);
    std::string_view rest = line.substr(kTimeLength + 1);
    // A mark stands alone before its blank (or at the end of an empty received line); a port
    // is a word of its own before it.
    const auto markAt = [](std::string_view s) {
        return !s.empty() && isMark(s[0]) && (s.size() == 1 || s[1] == ' ');
    };
    // In "COM2 > HELP" the C is no mark, so the word up to the first blank is the port and a mark
    // must follow it directly. A blank at position 0 would mean an empty port and is refused.
    if (!markAt(rest)) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos || blank == 0 || !markAt(rest.substr(blank + 1)))
            return std::nullopt;
        parts.port = rest.substr(0, blank);
        rest = rest.substr(blank + 1);
    }
    parts.mark = rest[0];
    // A bare mark has size 1, where substr(2) would throw and, this function being noexcept, end
    // the program.
    parts.text = rest.size() > 2 ? rest.substr(2) : std::string_view();
    return parts;
}

namespace {

// The bytes of a received or typed line's log text, each given to `byte` in order.
template <typename Byte> void decode(std::string_view text, Byte&& byte) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The doubled backslash is tested first and taken as a pair, so "\\x41" comes back as a
        // backslash and "x41", not as "A".
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            byte('\\');
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   hexDigitValue(text[i + 2]) >= 0 && hexDigitValue(text[i + 3]) >= 0) {
            byte(static_cast<char>(hexDigitValue(text[i + 2]) * 16 + hexDigitValue(text[i + 3])));
            i += 3;
        } else {
            // An escape cut short, such as "\x4" at the end of the text, also lands here and is
            // kept character by character.
            byte(text[i]);
        }
    }
}

} // namespace

std::string unescaped(std::string_view text) {
    std::string bytes;
    // Decoding never lengthens the text, so this one reservation is enough.
    bytes.reserve(text.size());
    decode(text, [&](char c) { bytes += c; });
    return bytes;
}

std::size_t unescapedSize(std::string_view text) noexcept {
    std::size_t size = 0;
    decode(text, [&](char) { ++size; });
    return size;
}

std::string awayLength(std::chrono::nanoseconds length) {
    if (length >= std::chrono::minutes(1))
        return runLength(length);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(length).count());
    return text;
}

std::string awayText(std::chrono::nanoseconds length, std::uint64_t outages) {
    return awayLength(length) + std::string(kInOutages) + std::to_string(outages) +
           std::string(kOutage) + (outages == 1 ? "" : "s");
}

namespace {

std::string escapedControls(std::string_view text, bool forALogLine) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    };
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8SequenceLength(text);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8, so a second byte below A0 tells them from
        // printable characters such as U+00A9 (C2 A9). Both bytes are then escaped: U+0085 becomes
        // "\xC2\x85".
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        if (lead == '\\' && forALogLine) {
            out += "\\\\";
        } else if ((length == 0 && forALogLine) || lead < 0x20 || lead == 0x7F || c1) {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i)
                escape(static_cast<unsigned char>(text[i]));
        } else {
            out.append(text.substr(0, std::max<std::size_t>(length, 1)));
        }
        // A length of 0 is handled as one byte, so that the loop moves on at every step and ends.
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return out;
}

} // namespace

std::string outside(std::string_view text) {
    return escapedControls(text, true);
}

std::string controlsEscaped(std::string_view text) {
    return escapedControls(text, false);
}

} // namespace vemra::logformat
