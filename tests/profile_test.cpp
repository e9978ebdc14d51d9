// The private-profile layer through real files: what a read delivers for hand-made and odd
// files, and what a write leaves in the file, byte for byte.
#include "files.h"
#include "settings/profile.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace vemra {
namespace {

using namespace std::string_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// --- Reading ------------------------------------------------------------------------------

struct ReadCase {
    std::string what;
    std::string contents;
    std::string section;
    std::string key;
    std::string value;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}

class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, DeliversTheValueText) {
    const auto& c = GetParam();
    TempDir dir;
    writeFile(dir / "vemra.ini", c.contents);
    EXPECT_EQ(readProfileString(c.section, c.key, dir / "vemra.ini"), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, ProfileRead,
    testing::Values(
        ReadCase{"plain", "[WindowPosition]\nLeft=25\nTop=7\n", "WindowPosition", "Top", "7"},
        ReadCase{"names in any letter case", "[windowPOSITION]\nleft=25\n", "WindowPosition",
                 "LEFT", "25"},
        ReadCase{"blanks around names", "  [ WindowPosition ]  \n \t Left \t=25\n",
                 "WindowPosition", "Left", "25"},
        ReadCase{"text after the closing bracket", "[S] ; note\nk=1\n", "S", "k", "1"},
        ReadCase{"blanks of the value are kept", "[S]\nk = 25 \n", "S", "k", " 25 "},
        ReadCase{"a tab before the value", "[S]\nk=\t5\n", "S", "k", "\t5"},
        ReadCase{"only the first = splits", "[S]\nk=a=b\n", "S", "k", "a=b"},
        ReadCase{"quotes are plain text", "[S]\nk=\" 5\"\n", "S", "k", "\" 5\""},
        ReadCase{"empty value", "[S]\nk=\nj=2\n", "S", "k", ""},
        ReadCase{"CRLF line ends", "[S]\r\nk=1\r\nj=2\r\n", "S", "k", "1"},
        ReadCase{"no final line end", "[S]\nk=1", "S", "k", "1"},
        ReadCase{"a lone CR ends the last line", "[S]\nk=1\r", "S", "k", "1"},
        ReadCase{"a CR inside a line is text", "[S]\nk=1\r2\n", "S", "k", "1\r2"},
        ReadCase{"byte-order mark", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
        ReadCase{"first of duplicate keys", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        ReadCase{"first section wins", "[S]\nk=1\n[s]\nk=2\n", "S", "k", "1"},
        ReadCase{"a repeated section is searched too", "[S]\na=1\n[T]\nk=9\n[S]\nk=2\n", "S", "k",
                 "2"},
        ReadCase{"keys before any section belong to none", "k=1\n[S]\nk=2\n", "S", "k", "2"},
        ReadCase{"NUL bytes are text", "[S]\nk=1\0 2\n"s, "S", "k", "1\0 2"s}));

INSTANTIATE_TEST_SUITE_P(
    Missing, ProfileRead,
    testing::Values(ReadCase{"empty file", "", "S", "k", ""},
                    ReadCase{"no such section", "[T]\nk=1\n", "S", "k", ""},
                    ReadCase{"no such key", "[S]\nj=1\n", "S", "k", ""},
                    ReadCase{"key only in another section", "[S]\n[T]\nk=1\n", "S", "k", ""},
                    ReadCase{"key before the section only", "k=1\n[S]\n", "S", "k", ""},
                    ReadCase{"comment with ;", "[S]\n;k=1\n", "S", "k", ""},
                    ReadCase{"comment with #", "[S]\n  # k=1\n", "S", "k", ""},
                    ReadCase{"a line without =", "[S]\nk\n", "S", "k", ""},
                    ReadCase{"[ without ] is no section line", "[S\nk=1\n", "S", "k", ""},
                    ReadCase{"a key of blanks only", "[S]\n  =1\n", "S", "", ""},
                    ReadCase{"names are not trimmed when passed", "[S]\nk=1\n", "S", " k", ""}));

INSTANTIATE_TEST_SUITE_P(
    Cut, ProfileRead,
    testing::Values(ReadCase{"255 characters pass whole", "[S]\nk=" + std::string(255, 'x') + "\n",
                             "S", "k", std::string(255, 'x')},
                    ReadCase{"a longer value is cut", "[S]\nk=" + std::string(300, 'x') + "\n", "S",
                             "k", std::string(255, 'x')},
                    ReadCase{"the cut counts UTF-8 characters",
                             "[S]\nk=" + repeated("Ж", 300) + "\n", "S", "k", repeated("Ж", 255)},
                    ReadCase{"a 1 MB line", "[S]\nk=" + std::string(1 << 20, '7') + "\nj=2\n", "S",
                             "j", "2"}));

TEST(ProfileReadOfOddFiles, GivesTheEmptyTextAndNeverBlocks) {
    TempDir dir;
    EXPECT_EQ(readProfileString("S", "k", dir / "missing.ini"), "");
    EXPECT_EQ(readProfileString("S", "k", dir / "no-dir" / "vemra.ini"), "");

    std::filesystem::create_directory(dir / "a-directory");
    EXPECT_EQ(readProfileString("S", "k", dir / "a-directory"), "");

    // A FIFO would block a plain open until a writer came; the read must not wait for one.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readProfileString("S", "k", dir / "fifo"), "");
}

TEST(ProfileReadOfOddFiles, BinaryJunkAroundAValueIsHarmless) {
    std::string junk;
    unsigned seed = 12345;
    for (int i = 0; i < 64 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        junk += static_cast<char>(seed >> 16);
    }
    TempDir dir;
    writeFile(dir / "vemra.ini", junk);
    EXPECT_EQ(readProfileString("WindowPosition", "Left", dir / "vemra.ini"), "");
    writeFile(dir / "vemra.ini", junk + "\n[WindowPosition]\nLeft=31\n" + junk);
    EXPECT_EQ(readProfileString("WindowPosition", "Left", dir / "vemra.ini"), "31");
}

// --- Writing ------------------------------------------------------------------------------

struct WriteCase {
    std::string what;
    std::optional<std::string> before; // nothing: no file
    std::string section;
    std::string key;
    std::string value;
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.what;
}

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItMust) {
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir / "vemra.ini";
    if (c.before)
        writeFile(path, *c.before);
    ASSERT_TRUE(writeProfileString(c.section, c.key, c.value, path));
    EXPECT_EQ(readFile(path), c.after);
    EXPECT_EQ(readProfileString(c.section, c.key, path), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    NewSection, ProfileWrite,
    testing::Values(
        WriteCase{"no file", std::nullopt, "WindowPosition", "Left", "5",
                  "[WindowPosition]\nLeft=5\n"},
        WriteCase{"empty file", "", "S", "k", "v", "[S]\nk=v\n"},
        WriteCase{"after a section, with a blank line", "[ComPort]\nCom=3\n", "WindowPosition",
                  "Left", "5", "[ComPort]\nCom=3\n\n[WindowPosition]\nLeft=5\n"},
        WriteCase{"after a blank line already there", "[ComPort]\nCom=3\n\n", "WindowPosition",
                  "Left", "5", "[ComPort]\nCom=3\n\n[WindowPosition]\nLeft=5\n"},
        WriteCase{"after a last line without line end", "[ComPort]\nCom=3", "WindowPosition",
                  "Left", "5", "[ComPort]\nCom=3\n\n[WindowPosition]\nLeft=5\n"},
        WriteCase{"in a CRLF file", "[ComPort]\r\nCom=3\r\n", "WindowPosition", "Left", "5",
                  "[ComPort]\r\nCom=3\r\n\r\n[WindowPosition]\r\nLeft=5\r\n"},
        WriteCase{"after only a byte-order mark", "\xEF\xBB\xBF", "S", "k", "v",
                  "\xEF\xBB\xBF[S]\nk=v\n"},
        WriteCase{"a section line without ] does not count", "[S\nk=1\n", "S", "k", "v",
                  "[S\nk=1\n\n[S]\nk=v\n"}));

INSTANTIATE_TEST_SUITE_P(
    NewKey, ProfileWrite,
    testing::Values(
        WriteCase{"after the section's last key, before its comments and blanks",
                  "[WindowPosition]\nLeft=1\n; note\n\n[ComPort]\nCom=3\n", "WindowPosition", "Top",
                  "5", "[WindowPosition]\nLeft=1\nTop=5\n; note\n\n[ComPort]\nCom=3\n"},
        WriteCase{"right after the line of a section without keys", "[S]\n\n[T]\nk=1\n", "S", "k",
                  "v", "[S]\nk=v\n\n[T]\nk=1\n"},
        WriteCase{"after a section line without line end", "[S]", "S", "k", "v", "[S]\nk=v\n"},
        WriteCase{"after a last key without line end", "[S]\na=1", "S", "k", "v",
                  "[S]\na=1\nk=v\n"},
        WriteCase{"CRLF", "[S]\r\na=1\r\n", "S", "k", "v", "[S]\r\na=1\r\nk=v\r\n"},
        WriteCase{"into the first of repeated sections", "[S]\na=1\n[S]\nb=2\n", "S", "k", "v",
                  "[S]\na=1\nk=v\n[S]\nb=2\n"},
        WriteCase{"not into the keys before any section", "k=1\n[S]\n", "S", "k", "v",
                  "k=1\n[S]\nk=v\n"},
        WriteCase{"a key line of another section is no anchor", "[S]\n[T]\nk=1\n", "S", "k", "v",
                  "[S]\nk=v\n[T]\nk=1\n"}));

INSTANTIATE_TEST_SUITE_P(
    Replace, ProfileWrite,
    testing::Values(WriteCase{"the value, keeping the other lines",
                              "; c\n[WindowPosition]\nLeft=1\nTop=2\n", "WindowPosition", "Left",
                              "5", "; c\n[WindowPosition]\nLeft=5\nTop=2\n"},
                    WriteCase{"the whole line, with the name as spelled",
                              "[windowposition]\n  left = 0x10  \nTop=2\n", "WindowPosition",
                              "Left", "-20", "[windowposition]\nLeft=-20\nTop=2\n"},
                    WriteCase{"keeping the CRLF", "[S]\r\nk=1\r\nj=2\r\n", "S", "k", "5",
                              "[S]\r\nk=5\r\nj=2\r\n"},
                    WriteCase{"keeping a missing line end", "[S]\nk=1", "S", "k", "5", "[S]\nk=5"},
                    WriteCase{"the first of duplicate keys", "[S]\nk=1\nk=2\n", "S", "k", "5",
                              "[S]\nk=5\nk=2\n"},
                    WriteCase{"the one read in a repeated section", "[S]\na=1\n[S]\nk=2\n", "S",
                              "k", "5", "[S]\na=1\n[S]\nk=5\n"},
                    WriteCase{"keeping the byte-order mark", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k",
                              "5", "\xEF\xBB\xBF[S]\nk=5\n"},
                    WriteCase{"keeping junk and NUL bytes",
                              "\x01\x02junk\0\n[S]\nk=1\n\xFF\xFE\0\n"s, "S", "k", "5",
                              "\x01\x02junk\0\n[S]\nk=5\n\xFF\xFE\0\n"s}));

TEST(ProfileWriteRefusal, NamesAndValuesThatWouldNotReadBackFailAndTouchNothing) {
    struct Refused {
        std::string section, key, value;
    };
    const Refused cases[] = {
        {"", "k", "v"},    {"S", "", "v"},     {" S", "k", "v"},  {"S ", "k", "v"},
        {"S", "\tk", "v"}, {"S", "k ", "v"},   {"a]b", "k", "v"}, {"S", "a=b", "v"},
        {"S", "[k", "v"},  {"S", ";k", "v"},   {"S", "#k", "v"},  {"S\n", "k", "v"},
        {"S", "k\r", "v"}, {"S", "k", "1\n2"}, {"S", "k", "1\r"},
    };
    TempDir dir;
    const auto path = dir / "vemra.ini";
    const std::string before = "[S]\nk=1\n";
    writeFile(path, before);
    for (const auto& c : cases) {
        EXPECT_FALSE(writeProfileString(c.section, c.key, c.value, path))
            << "'" << c.section << "' '" << c.key << "' '" << c.value << "'";
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(writeProfileString("S", "", "v", dir / "new.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "new.ini"));
}

TEST(ProfileWriteRoundTrip, ValuesReadBackAsWrittenAndOthersStay) {
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, "[ComPort]\nCom=3\n");
    ASSERT_TRUE(writeProfileString("WindowPosition", "Left", " 0x1F", path));
    ASSERT_TRUE(writeProfileString("WindowPosition", "Top", "25 ", path));
    ASSERT_TRUE(writeProfileString("windowposition", "left", "", path));
    EXPECT_EQ(readProfileString("WindowPosition", "Left", path), "");
    EXPECT_EQ(readProfileString("WindowPosition", "Top", path), "25 ");
    EXPECT_EQ(readProfileString("ComPort", "Com", path), "3");
    EXPECT_EQ(readFile(path), "[ComPort]\nCom=3\n\n[WindowPosition]\nleft=\nTop=25 \n");
}

} // namespace
} // namespace vemra
