// The keyboard's character set: the table row by row, against glibc's own CP1251 converter,
// and the way back from every character.

#include "link/code_page_1251.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <optional>
#include <set>

namespace vemra {
namespace {

struct ByteCase {
    char16_t character;
    std::optional<std::uint8_t> byte;
};

TEST(CodePage1251, GivesTheKeyboardsBytes) {
    const std::optional<std::uint8_t> kNone;
    for (const ByteCase& c : {
             ByteCase{u'A', 0x41},       // ASCII as itself
             ByteCase{u'z', 0x7A},       // ASCII
             ByteCase{u' ', 0x20},       // ASCII
             ByteCase{u'\r', 0x0D},      // ASCII
             ByteCase{u'~', 0x7E},       // ASCII
             ByteCase{u'\u0410', 0xC0},  // А
             ByteCase{u'\u042F', 0xDF},  // Я
             ByteCase{u'\u0430', 0xE0},  // а
             ByteCase{u'\u044F', 0xFF},  // я
             ByteCase{u'\u0401', 0xA8},  // Ё
             ByteCase{u'\u0451', 0xB8},  // ё
             ByteCase{u'\u0402', 0x80},  // Ђ
             ByteCase{u'\u20AC', 0x88},  // €
             ByteCase{u'\u2116', 0xB9},  // №
             ByteCase{u'\u00A0', 0xA0},  // no-break space
             ByteCase{u'\u00BB', 0xBB},  // »
             ByteCase{u'\u0457', 0xBF},  // ї
             ByteCase{u'\u00E9', kNone}, // é
             ByteCase{u'\u6F22', kNone}, // 漢
             ByteCase{u'\u00C0', kNone}, // À: Latin-1's 0xC0 is not code page 1251's
             ByteCase{u'\u0080', kNone}, // a C1 control
             ByteCase{u'\u0098', kNone}, // nor is 0x98 reached through its Latin-1 code
         })
        EXPECT_EQ(codePage1251Byte(c.character), c.byte) << "U+" << std::hex << int(c.character);
}

// What glibc makes of one byte in CP1251: the character, or nothing for a byte it rejects.
std::optional<char16_t> glibcDecoded(std::uint8_t byte) {
    const iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || outLeft != 2)
        return std::nullopt;
    return static_cast<char16_t>(out[0] | (out[1] << 8));
}

TEST(CodePage1251, UpperHalfAgreesWithTheSystemsConverter) {
    const iconv_t probe = iconv_open("UTF-16LE", "CP1251");
    ASSERT_NE(probe, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP1251 converter";
    iconv_close(probe);
    for (int b = 0x80; b < 0x100; ++b) {
        const std::optional<char16_t> expected = glibcDecoded(static_cast<std::uint8_t>(b));
        const char16_t character = kCodePage1251Upper[static_cast<std::size_t>(b - 0x80)];
        EXPECT_EQ(character, expected.value_or(0)) << "byte 0x" << std::hex << b;
    }
}

TEST(CodePage1251, EveryUpperByteComesBackFromItsCharacterAndNoOtherCharacterMaps) {
    std::set<std::uint8_t> reached;
    for (int b = 0x80; b < 0x100; ++b) {
        const char16_t character = kCodePage1251Upper[static_cast<std::size_t>(b - 0x80)];
        if (b == 0x98) {
            EXPECT_EQ(character, 0) << "0x98 has no character";
            continue;
        }
        EXPECT_EQ(codePage1251Byte(character), std::optional<std::uint8_t>(b))
            << "byte 0x" << std::hex << b;
    }
    // The way back over every UTF-16 unit: ASCII as itself, then exactly the table's 127.
    for (int c = 0; c < 0x10000; ++c) {
        const auto byte = codePage1251Byte(static_cast<char16_t>(c));
        if (c < 0x80) {
            EXPECT_EQ(byte, std::optional<std::uint8_t>(c)) << "U+" << std::hex << c;
        } else if (byte) {
            EXPECT_GE(*byte, 0x80) << "U+" << std::hex << c;
            EXPECT_EQ(kCodePage1251Upper[static_cast<std::size_t>(*byte - 0x80)], c)
                << "U+" << std::hex << c;
            reached.insert(*byte);
        }
    }
    EXPECT_EQ(reached.size(), 127u);
    EXPECT_EQ(reached.count(0x98), 0u);
}

} // namespace
} // namespace vemra
