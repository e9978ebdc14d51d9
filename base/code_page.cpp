#include "base/code_page.h"

#include <algorithm>
#include <array>

namespace vemra {

namespace {

// The upper halves, 0x80 to 0xFF, put together from their parts (eight byte values a line; 0
// where a set has no character). The Russian alphabet is one run of code points: А to Я are
// U+0410 to U+042F, а to я U+0430 to U+044F.

// Windows 1251, 0x80 to 0xBF: the other Cyrillic letters, quotes, dashes and signs; 0x98 has none.
constexpr std::array<char16_t, 64> kWindows80ToBF = {
    u'\u0402', u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u20AC', u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',
    u'\u0452', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    0,         u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',
    u'\u00A0', u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',
    u'\u0401', u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',
    u'\u00B0', u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',
    u'\u0451', u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',
};

// DOS 437, 0x80 to 0xAF: accented Latin letters and signs.
constexpr std::array<char16_t, 48> kDos437From80 = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
};

// DOS 437 and 866 alike, 0xB0 to 0xDF: shades, box drawing and blocks.
constexpr std::array<char16_t, 48> kDosBoxDrawing = {
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
};

// DOS 437, 0xE0 to 0xFF: Greek letters and mathematical signs.
constexpr std::array<char16_t, 32> kDos437FromE0 = {
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// DOS 866, 0xF0 to 0xFF: Ё ё and the Ukrainian and Belarusian letters, then signs.
constexpr std::array<char16_t, 16> kDos866FromF0 = {
    u'\u0401', u'\u0451', u'\u0404', u'\u0454', u'\u0407', u'\u0457', u'\u040E', u'\u045E',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u2116', u'\u00A4', u'\u25A0', u'\u00A0',
};

template <std::size_t N> constexpr std::array<char16_t, N> run(char16_t first) {
    std::array<char16_t, N> characters{};
    for (std::size_t i = 0; i < N; ++i)
        characters[i] = static_cast<char16_t>(first + i);
    return characters;
}

template <std::size_t... N>
constexpr std::array<char16_t, 128> upperHalf(const std::array<char16_t, N>&... parts) {
    static_assert((N + ...) == 128);
    std::array<char16_t, 128> table{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), table.begin() + at), at += N), ...);
    return table;
}

constexpr auto kUpper1251 = upperHalf(kWindows80ToBF, run<64>(u'\u0410'));
constexpr auto kUpper866 =
    upperHalf(run<48>(u'\u0410'), kDosBoxDrawing, run<16>(u'\u0440'), kDos866FromF0);
constexpr auto kUpper437 = upperHalf(kDos437From80, kDosBoxDrawing, kDos437FromE0);

// What the PC showed for the control bytes 0 to 0x1F; byte 0 is blank.
constexpr std::array<char16_t, 32> kControlSymbols = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

constexpr char16_t kDelete = 0x7F;
constexpr char16_t kHouse = u'\u2302';
constexpr char16_t kNoBreakSpace = u'\u00A0';
constexpr char16_t kSoftHyphen = u'\u00AD';
constexpr char16_t kNoBreakSpaceSymbol = u'\u237D';
constexpr char16_t kReplacement = u'\uFFFD';

const std::array<char16_t, 128>& upperHalf(CodePage page) noexcept {
    switch (page) {
    case CodePage::Cp866:
        return kUpper866;
    case CodePage::Cp437:
        return kUpper437;
    case CodePage::Cp1251:
        break;
    }
    return kUpper1251;
}

// The set's own character for a byte, drawing or not; 0 for control bytes and undefined ones.
char16_t definedCharacter(CodePage page, std::uint8_t byte) noexcept {
    if (byte < 0x20)
        return 0;
    if (byte < 0x80)
        return byte;
    return upperHalf(page)[byte - 0x80];
}

} // namespace

std::optional<CodePage> codePageNamed(std::string_view name) noexcept {
    for (const CodePage page : {CodePage::Cp1251, CodePage::Cp866, CodePage::Cp437}) {
        if (name == codePageName(page))
            return page;
    }
    return std::nullopt;
}

std::string_view codePageName(CodePage page) noexcept {
    switch (page) {
    case CodePage::Cp866:
        return "866";
    case CodePage::Cp437:
        return "437";
    case CodePage::Cp1251:
        break;
    }
    return "1251";
}

char16_t characterOf(CodePage page, std::uint8_t byte) noexcept {
    const char16_t c = definedCharacter(page, byte);
    return c == kDelete || c == kNoBreakSpace || c == kSoftHyphen ? 0 : c;
}

char16_t glyphOf(CodePage page, std::uint8_t byte) noexcept {
    if (byte < 0x20)
        return kControlSymbols[byte];
    switch (const char16_t c = definedCharacter(page, byte)) {
    case kDelete:
        return kHouse;
    case kNoBreakSpace:
        return kNoBreakSpaceSymbol;
    case kSoftHyphen:
    case 0:
        return kReplacement;
    default:
        return c;
    }
}

std::optional<std::uint8_t> byteOf(CodePage page, char16_t character) noexcept {
    if (character < 0x80)
        return static_cast<std::uint8_t>(character);
    // From here on the character is not 0, so an undefined entry matches nothing.
    const auto& upper = upperHalf(page);
    const auto* const found = std::find(upper.begin(), upper.end(), character);
    if (found == upper.end())
        return std::nullopt;
    return static_cast<std::uint8_t>(0x80 + (found - upper.begin()));
}

void appendUtf8(std::string& text, char16_t character) {
    const auto c = static_cast<unsigned>(character);
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace vemra
