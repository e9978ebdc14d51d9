#include "base/ascii_text.h"
#include "base/errors.h"
#include "base/integer_text.h"
#include "base/short_string.h"
#include "table_names.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace vemra {
namespace {

// An empty value means the text must be refused, so a row states its outcome without a separate
// flag.
struct IntegerCase {
    std::string text;
    std::optional<std::int32_t> value;
};

class IntegerTextRule : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTextRule, ConvertsOrRefuses) {
    const auto& [text, value] = GetParam();
    EXPECT_EQ(parseIntegerText(text), value) << "text: '" << text << "'";
    if (value) {
        EXPECT_EQ(StrToInt(text), *value);
    } else {
        // FAIL() returns from the test body, so a StrToInt that accepts a bad text is reported
        // here and never reaches the checks in the handler.
        try {
            StrToInt(text);
            FAIL() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), "'" + text + "' is not a valid integer value");
            EXPECT_EQ(e.className(), "EConvertError");
        }
    }
}

// Hex digits give a 32-bit pattern read as signed, and a minus then negates it with wraparound:
// $FFFFFFFF is -1, so -$FFFFFFFF is 1, while -$80000000 comes back to INT32_MIN. Leading zeros
// don't count towards overflow.
INSTANTIATE_TEST_SUITE_P(
    Valid, IntegerTextRule,
    testing::Values(IntegerCase{"4", 4}, IntegerCase{" 7", 7}, IntegerCase{"   +3", 3},
                    IntegerCase{"$A", 10}, IntegerCase{"$a", 10}, IntegerCase{"0", 0},
                    IntegerCase{"-0", 0}, IntegerCase{"-1", -1}, IntegerCase{"6554", 6554},
                    IntegerCase{"2147483647", 2147483647}, IntegerCase{"-2147483648", INT32_MIN},
                    IntegerCase{"0000000000000000002147483647", 2147483647},
                    IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"-$FFFFFFFF", 1},
                    IntegerCase{"$80000000", INT32_MIN}, IntegerCase{"-$80000000", INT32_MIN},
                    IntegerCase{"$000000000000FFFFFFFF", -1}, IntegerCase{"-$10", -16},
                    IntegerCase{"$7fffffff", 2147483647}, IntegerCase{"+25", 25}),
    test::ByText(&IntegerCase::text));

// Decimal doesn't wrap as hex does: 2147483648 is refused although $80000000 is valid. Only
// leading spaces are skipped, not tabs or trailing ones. The NUL row passes its length, 2, because
// a plain literal would end at the NUL and become the valid text 4.
INSTANTIATE_TEST_SUITE_P(
    Invalid, IntegerTextRule,
    testing::Values(IntegerCase{"", {}}, IntegerCase{"   ", {}}, IntegerCase{"4 ", {}},
                    IntegerCase{"4.5", {}}, IntegerCase{"1e3", {}}, IntegerCase{"+", {}},
                    IntegerCase{"-", {}}, IntegerCase{"$", {}}, IntegerCase{"$G", {}},
                    IntegerCase{"- 5", {}}, IntegerCase{"0x10", {}}, IntegerCase{"2147483648", {}},
                    IntegerCase{"-2147483649", {}}, IntegerCase{"$100000000", {}},
                    IntegerCase{"\t4", {}}, IntegerCase{"+-4", {}}, IntegerCase{"$-4", {}},
                    IntegerCase{"abc", {}}, IntegerCase{"25x", {}},
                    IntegerCase{std::string("4\0", 2), {}},
                    IntegerCase{"99999999999999999999999999", {}}),
    test::ByText(&IntegerCase::text));

TEST(IntegerTextRuleMessage, IsCutAt255Characters) {
    const std::string text(300, '9');
    try {
        StrToInt(text);
        FAIL();
    } catch (const EConvertError& e) {
        // The opening quote takes one of the 255 characters, leaving 254 digits; the closing quote
        // and the explanation are cut off.
        EXPECT_EQ(e.message(), "'" + std::string(254, '9'));
    }
    // A cut never splits a UTF-8 character: 'Пауза…' of 300 two-byte letters keeps 254 of them.
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "Ж";
    try {
        StrToInt(cyrillic);
        FAIL();
    } catch (const EConvertError& e) {
        // One byte for the quote and 254 letters of two bytes make 509 bytes, still 255
        // characters.
        EXPECT_EQ(e.message().size(), 1u + 254u * 2u);
    }
}

TEST(ShortString, Utf8PrefixCountsCharacters) {
    EXPECT_EQ(utf8Prefix("abcdef", 3), "abc");
    EXPECT_EQ(utf8Prefix("ЖЖЖ", 2), "ЖЖ");
    EXPECT_EQ(utf8Prefix("ab", 255), "ab");
    // A stray continuation byte or a cut-off sequence counts as one character.
    EXPECT_EQ(utf8Prefix("\x80\x80x", 2), "\x80\x80");
    EXPECT_EQ(utf8Prefix("a\xD0", 2), "a\xD0");
}

// The blanks around a text, as settings lines (spaces and tabs) and system files (also their line
// ends) have them; bytes outside ASCII stay as they are.
struct TrimCase {
    std::string name;
    std::string_view text;
    std::string_view blanks;
    std::string_view trimmed;
};

const TrimCase kTrimCases[] = {
    {"spaces and tabs", " \tCOM2 \t", kBlanks, "COM2"},
    {"inner blanks stay", "  a b  ", kBlanks, "a b"},
    {"only blanks", " \t \t", kBlanks, ""},
    {"empty", "", kBlanks, ""},
    {"line ends are no blanks", "\r\n4:64\n", kBlanks, "\r\n4:64\n"},
    {"line ends with them", " 4:64\r\n", kBlanksAndLineEnds, "4:64"},
    {"utf8 stays", "\xC2\xA0\xD0\xBF ", kBlanks, "\xC2\xA0\xD0\xBF"},
};

class AsciiTrim : public testing::TestWithParam<TrimCase> {};

TEST_P(AsciiTrim, TakesTheBlanksAtBothEnds) {
    EXPECT_EQ(trimmed(GetParam().text, GetParam().blanks), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Rows, AsciiTrim, testing::ValuesIn(kTrimCases), test::ByName());

TEST(AsciiCase, ComparesLettersOnlyWithoutTheirCase) {
    EXPECT_TRUE(sameIgnoringCase("WindowPosition", "windowposition"));
    EXPECT_TRUE(sameIgnoringCase("com2", "COM2"));
    EXPECT_FALSE(sameIgnoringCase("COM2", "COM2 "));
    EXPECT_FALSE(sameIgnoringCase("[", "{")); // 0x5B and 0x7B differ by the case bit only
    EXPECT_FALSE(sameIgnoringCase("\xD0\x9F", "\xF0\xBF")); // UTF-8 is compared as it is
}

TEST(Errors, CarryClassNameAndMessage) {
    const EBadId badId;
    EXPECT_EQ(badId.className(), "EBadId");
    EXPECT_STREQ(badId.what(), "Specified comport does not exist (ie_BadId)");
    const Exception& asBase = badId;
    // The pointer form of dynamic_cast gives null on a mismatch, so a broken class hierarchy shows
    // as a failed expectation, not an exception.
    EXPECT_NE(dynamic_cast<const EOpenComm*>(&asBase), nullptr);
    EXPECT_NE(dynamic_cast<const EAPDException*>(&asBase), nullptr);
    EXPECT_EQ(EPutBlockFail().message(), "Failed to put entire block");
    EXPECT_EQ(Exception("Unable to write to /x/vemra.ini").className(), "Exception");

    // Each failure knows the line that raised it.
    const unsigned line = __LINE__ + 1;
    const EHardware raised;
    // The expected number is __LINE__ plus one, so the declaration of raised must stay directly
    // below it; even a comment between them would break this check.
    EXPECT_EQ(raised.where().line, line);
    EXPECT_TRUE(std::string_view(raised.where().file_name()).ends_with("base_test.cpp"));
}

// What the operator reads for a failure: ours whole (a pause text may hold a NUL), running out
// of memory as the platform says it, anything else as it describes itself.
TEST(Errors, TheMessageShownForAnyFailure) {
    EXPECT_EQ(failureMessage(std::bad_alloc()), "Insufficient memory");
    EXPECT_EQ(failureMessage(std::bad_array_new_length()), "Insufficient memory");
    // The explicit length of 33 carries the text past its embedded NUL; without it the message
    // would stop after the digit.
    EXPECT_EQ(failureMessage(EConvertError(std::string("'1\0' is not a valid integer value", 33))),
              std::string("'1\0' is not a valid integer value", 33));
    EXPECT_EQ(failureMessage(std::runtime_error("odd")), "odd");
}

} // namespace
} // namespace vemra
