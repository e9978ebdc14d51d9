// The three code pages: each upper half against glibc's own converter, the way back from every
// character, what the panel draws and what counts as a character of text.

#include "base/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <optional>
#include <set>
#include <string>

namespace vemra {
namespace {

// The looping tests take their pages from this list, so a page left out of it is skipped without
// any failure.
constexpr CodePage kPages[] = {CodePage::Cp1251, CodePage::Cp866, CodePage::Cp437};

// There is no default label, so a compiler with switch warnings on can point out an enumerator
// that has no case. Cp1251 leaves the switch so that the return below it also serves a value
// outside the three.
const char* glibcName(CodePage page) {
    switch (page) {
    case CodePage::Cp866:
        return "CP866";
    case CodePage::Cp437:
        return "IBM437";
    case CodePage::Cp1251:
        break;
    }
    return "CP1251";
}

// What glibc makes of one byte: the character, or nothing for a byte it rejects.
std::optional<char16_t> glibcDecoded(CodePage page, std::uint8_t byte) {
    // Naming the byte order keeps iconv from writing a byte-order mark, which would add two bytes
    // and break the length check below.
    const iconv_t cd = iconv_open("UTF-16LE", glibcName(page));
    // iconv_open reports failure as -1, not as null. A missing converter gives the same nullopt as
    // an undefined byte, so the test that compares with glibc probes the converter first.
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
    // One UTF-16 unit takes two of the four output bytes and leaves 2. A surrogate pair would
    // leave 0 and is turned away, since it does not fit a char16_t.
    if (done == static_cast<std::size_t>(-1) || outLeft != 2)
        return std::nullopt;
    // The low byte comes first: 0x16 then 0x04 gives 0x0416.
    return static_cast<char16_t>(out[0] | (out[1] << 8));
}

// The value is an int because callers pass both bytes and UTF-16 units. The largest is 0xFFFF,
// whose four digits and terminator fit the buffer.
std::string where(CodePage page, int value) {
    return std::string(codePageName(page)) + " 0x" + [&] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", value);
        return std::string(hex);
    }();
}

TEST(CodePage, NamesReadBack) {
    for (const CodePage page : kPages)
        EXPECT_EQ(codePageNamed(codePageName(page)), page);
    // The name must match whole: a prefix in front or a space on either side is not trimmed away,
    // and an unknown number gives nothing.
    for (const char* bad : {"", "1252", "cp1251", " 866", "437 "})
        EXPECT_EQ(codePageNamed(bad), std::nullopt) << bad;
    EXPECT_EQ(kDefaultCodePage, CodePage::Cp1251);
}

TEST(CodePage, TypedCharactersGiveTheBytesGlibcDecodes) {
    for (const CodePage page : kPages) {
        // Without this probe a missing converter would leave `defined` empty, and the failure
        // would look like a wrong table.
        const iconv_t probe = iconv_open("UTF-16LE", glibcName(page));
        ASSERT_NE(probe, reinterpret_cast<iconv_t>(-1)) << "glibc lacks " << glibcName(page);
        iconv_close(probe);
        std::set<std::uint8_t> defined;
        for (int b = 0x80; b < 0x100; ++b) {
            const auto decoded = glibcDecoded(page, static_cast<std::uint8_t>(b));
            if (!decoded)
                continue;
            defined.insert(static_cast<std::uint8_t>(b));
            EXPECT_EQ(byteOf(page, *decoded), std::optional<std::uint8_t>(b)) << where(page, b);
        }
        // The way back over every UTF-16 unit: ASCII as itself, then exactly the defined bytes.
        std::set<std::uint8_t> reached;
        // The counter is an int because a char16_t would wrap from 0xFFFF to 0 and the loop would
        // not end.
        for (int c = 0; c < 0x10000; ++c) {
            const auto byte = byteOf(page, static_cast<char16_t>(c));
            if (c < 0x80) {
                EXPECT_EQ(byte, std::optional<std::uint8_t>(c)) << where(page, c);
            } else if (byte) {
                // This also catches a character from 0x80 up that is mapped to an ASCII byte,
                // because glibc decodes that byte to a different character.
                EXPECT_EQ(glibcDecoded(page, *byte), std::optional<char16_t>(c)) << where(page, c);
                reached.insert(*byte);
            }
        }
        // A byte only in `reached` is one glibc leaves undefined; a byte only in `defined` has no
        // character that leads back to it.
        EXPECT_EQ(reached, defined) << codePageName(page);
    }
}

TEST(CodePage, EveryByteDrawsSomethingVisible) {
    for (const CodePage page : kPages) {
        // Byte 0 is left out because it draws a space, which only 0x20 may do inside this loop; it
        // has its own check below.
        for (int b = 1; b < 256; ++b) {
            const char16_t g = glyphOf(page, static_cast<std::uint8_t>(b));
            EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << where(page, b) << " a control";
            EXPECT_TRUE(b == 0x20 || g != u' ') << where(page, b);
            // The no-break space and the soft hyphen lie outside the control ranges tested above,
            // yet would look blank or vanish, so they are named one by one.
            EXPECT_NE(g, u'\u00A0') << where(page, b);
            EXPECT_NE(g, u'\u00AD') << where(page, b);
        }
        EXPECT_EQ(glyphOf(page, ' '), u' ');
        EXPECT_EQ(glyphOf(page, 0), u' ');
    }
}

struct GlyphCase {
    CodePage page;
    std::uint8_t byte;
    char16_t glyph;
    char16_t character; // 0: no character of its own
};

TEST(CodePage, GlyphsAndCharactersByTable) {
    // Each row spells out GlyphCase because a range-for over a braced list can deduce the element
    // type only from typed entries.
    for (const GlyphCase& c : {
             // Control bytes show the PC's symbols in every set and are no text.
             GlyphCase{CodePage::Cp1251, 0x01, u'\u263A', 0},
             GlyphCase{CodePage::Cp866, 0x07, u'\u2022', 0},
             GlyphCase{CodePage::Cp437, 0x0D, u'\u266A', 0},
             GlyphCase{CodePage::Cp1251, 0x1B, u'\u2190', 0},
             GlyphCase{CodePage::Cp437, 0x1F, u'\u25BC', 0},
             // ASCII is itself.
             GlyphCase{CodePage::Cp1251, 'A', u'A', u'A'},
             GlyphCase{CodePage::Cp866, '\\', u'\\', u'\\'},
             GlyphCase{CodePage::Cp437, '~', u'~', u'~'},
             // 0x7F draws a house and is no text.
             GlyphCase{CodePage::Cp1251, 0x7F, u'\u2302', 0},
             GlyphCase{CodePage::Cp437, 0x7F, u'\u2302', 0},
             // The upper halves.
             GlyphCase{CodePage::Cp1251, 0xC6, u'\u0416', u'\u0416'}, // Ж
             GlyphCase{CodePage::Cp1251, 0x95, u'\u2022', u'\u2022'}, // • as text too
             GlyphCase{CodePage::Cp866, 0x86, u'\u0416', u'\u0416'},  // Ж
             GlyphCase{CodePage::Cp866, 0xF0, u'\u0401', u'\u0401'},  // Ё
             GlyphCase{CodePage::Cp437, 0xC6, u'\u255E', u'\u255E'},  // ╞
             GlyphCase{CodePage::Cp437, 0xE0, u'\u03B1', u'\u03B1'},  // α
             // Undefined, and characters that draw nothing: a stand-in, no text.
             GlyphCase{CodePage::Cp1251, 0x98, u'\uFFFD', 0},
             GlyphCase{CodePage::Cp1251, 0xAD, u'\uFFFD', 0}, // soft hyphen
             GlyphCase{CodePage::Cp1251, 0xA0, u'\u237D', 0}, // no-break space
             GlyphCase{CodePage::Cp866, 0xFF, u'\u237D', 0},
             GlyphCase{CodePage::Cp437, 0xFF, u'\u237D', 0},
         }) {
        EXPECT_EQ(glyphOf(c.page, c.byte), c.glyph) << where(c.page, c.byte);
        EXPECT_EQ(characterOf(c.page, c.byte), c.character) << where(c.page, c.byte);
    }
}

TEST(CodePage, TextCharactersAreTheGlyphsWhereThereAreAny) {
    for (const CodePage page : kPages) {
        for (int b = 0; b < 256; ++b) {
            const char16_t c = characterOf(page, static_cast<std::uint8_t>(b));
            if (c != 0) {
                EXPECT_EQ(c, glyphOf(page, static_cast<std::uint8_t>(b))) << where(page, b);
            } else {
                // Printable ASCII, 0x20 to 0x7E, must have a character. Controls, 0x7F and the
                // upper half may have none.
                EXPECT_TRUE(b < 0x20 || b >= 0x7F) << where(page, b);
            }
        }
    }
}

TEST(CodePage, AppendsUtf8) {
    // The samples cover the one-, two- and three-byte forms. For 0x0416 the top five bits, 0x10,
    // give 0xD0 and the low six, 0x16, give 0x96.
    for (const auto& [character, utf8] :
         {std::pair{u'A', std::string("A")}, std::pair{u'\u00E9', std::string("\xC3\xA9")},
          std::pair{u'\u0416', std::string("\xD0\x96")},
          std::pair{u'\u2302', std::string("\xE2\x8C\x82")},
          std::pair{u'\uFFFD', std::string("\xEF\xBF\xBD")}}) {
        // The text starts non-empty to show that what was there is kept.
        std::string text = "<";
        appendUtf8(text, character);
        EXPECT_EQ(text, "<" + utf8);
    }
}

} // namespace
} // namespace vemra
