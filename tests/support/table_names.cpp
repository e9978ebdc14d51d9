/*
 * Turns free text into ASCII letters and digits that gtest takes in a test name. Both public
 * functions walk a string byte by byte and share spelled(), which keeps a letter or digit, looks a
 * sign up in kSignNames, and falls back to a hexadecimal code. nameOfWords() treats blanks and
 * some punctuation as word breaks, while nameOfText() keeps every character and shortens long runs
 * to a count.
 */
#include "table_names.h"

#include <cstdint>
#include <cstdio>

namespace vemra::test {

namespace {

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char capital(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The spoken names of signs.
constexpr std::pair<char, std::string_view> kSignNames[] = {
    {' ', "Blank"},
    {'\t', "Tab"},
    {'\r', "Cr"},
    {'\n', "Lf"},
    {'\0', "Nul"},
    {'$', "Dollar"},
    {'+', "Plus"},
    {'-', "Minus"},
    {'.', "Dot"},
    {',', "Comma"},
    {':', "Colon"},
    {';', "Semicolon"},
    {'=', "Equals"},
    {'#', "Hash"},
    {'[', "OpeningBracket"},
    {']', "ClosingBracket"},
    {'(', "OpeningParenthesis"},
    {')', "ClosingParenthesis"},
    {'{', "OpeningBrace"},
    {'}', "ClosingBrace"},
    {'<', "Less"},
    {'>', "Greater"},
    {'\'', "Apostrophe"},
    {'"', "Quote"},
    {'`', "Backquote"},
    {'/', "Slash"},
    {'\\', "Backslash"},
    {'_', "Underscore"},
    {'*', "Star"},
    {'%', "Percent"},
    {'&', "Ampersand"},
    {'!', "Exclamation"},
    {'?', "Question"},
    {'@', "At"},
    {'|', "Bar"},
    {'~', "Tilde"},
    {'^', "Caret"},
};

// The spoken name of a sign, or "" for one without.
std::string_view signName(char c) {
    for (const auto& [sign, name] : kSignNames) {
        if (sign == c)
            return name;
    }
    return "";
}

// The signs that only part words in a name written as words.
bool partsWords(char c) {
    static constexpr std::string_view kParting = " \t\r\n,.:!?-_()/\"";
    // The cast matters where char is signed: there a byte such as 0xD0 is negative and would not
    // compare as 0x80 or above, so UTF-8 letters would reach spelled().
    return kParting.find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// One character of a text, at `text[at]`, spelled; `at` moves past it.
std::string spelled(std::string_view text, std::size_t& at) {
    const char c = text[at];
    if (isLetterOrDigit(c)) {
        ++at;
        return std::string(1, c);
    }
    if (const std::string_view name = signName(c); !name.empty()) {
        ++at;
        return std::string(name);
    }
    const auto lead = static_cast<unsigned char>(c);
    const std::size_t length = sequenceLength(lead);
    char buffer[16];
    // Control bytes, stray bytes and a sequence cut off by the end of the text are told as one
    // byte, so 0x01 gives X01 and text[at + i] below stays within the text.
    if (lead < 0x80 || length == 1 || at + length > text.size()) {
        std::snprintf(buffer, sizeof buffer, "X%02X", lead);
        ++at;
        return buffer;
    }
    // A character beyond ASCII by its code point, as U041F for П.
    std::uint32_t code = lead & (0x7F >> length);
    // For П (0xD0 0x9F) the length is 2, the mask 0x1F leaves 0x10, and one step gives 0x10 << 6 |
    // 0x1F = 0x41F.
    for (std::size_t i = 1; i < length; ++i)
        code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    std::snprintf(buffer, sizeof buffer, "U%04X", static_cast<unsigned>(code));
    return buffer;
}

} // namespace

std::string nameOfWords(std::string_view words) {
    std::string name;
    bool wordStarts = true;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const char c = words[at];
        if (c == '\'')
            continue; // "init's" is one word
        if (isLetterOrDigit(c)) {
            name += wordStarts ? capital(c) : c;
            wordStarts = false;
        } else if (partsWords(c)) {
            wordStarts = true;
        } else {
            // Only a one-byte ASCII sign gets here, as partsWords() takes bytes from 0x80 up, so
            // the loop's own ++at is enough and `next` is dropped.
            std::size_t next = at;
            name += spelled(words, next);
            wordStarts = true;
        }
    }
    return name;
}

std::string nameOfText(std::string_view text) {
    if (text.empty())
        return "Empty";
    constexpr std::size_t kLongRun = 8;
    std::string name;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t run = 1;
        while (at + run < text.size() && text[at + run] == text[at])
            ++run;
        if (run > kLongRun) {
            // Keeps a count apart from a digit before it: "5" and nine zeros give 5Then9Times0,
            // not 59Times0.
            if (!name.empty() && name.back() >= '0' && name.back() <= '9')
                name += "Then";
            std::size_t one = at;
            name += std::to_string(run) + "Times" + spelled(text, one);
            at += run;
            if (at < text.size())
                name += "Then";
        } else {
            // Moves past one character only; the rest of a short run is counted again, each time
            // shorter, so it never turns into a count.
            name += spelled(text, at);
        }
    }
    return name;
}

} // namespace vemra::test
