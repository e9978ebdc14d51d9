// The private-profile layer through real files: what a read delivers for hand-made and odd
// files, and what a write leaves in the file, byte for byte, whatever the size of the pieces
// the file is read and copied in; and that a file of tens of megabytes is read and rewritten
// in a small, fixed amount of memory.
#include "base/atomic_file.h"
#include "child_process.h"
#include "files.h"
#include "process_figures.h"
#include "settings/profile.h"
#include "table_names.h"
#include "temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vemra {
namespace {

using namespace std::string_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Builds runs of a piece longer than one byte, which std::string(n, c) cannot do: a Cyrillic
// letter is two bytes in UTF-8. A count of zero gives the empty text.
std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The piece sizes a case runs with: the usual one, and small ones that put piece boundaries
// at every byte of a line (for small files; a 1-byte piece costs a system call per byte).
std::vector<std::size_t> pieceSizesFor(std::size_t fileSize) {
    // 0 stands for the usual size, as setPieceSize(0) restores it. The odd 4093 makes the piece
    // boundaries drift against power-of-two offsets, so a large file is also cut at uneven places
    // without a system call per byte.
    if (fileSize > 64 * 1024)
        return {0, 4093};
    // Pieces of 1 split each CRLF and each byte-order mark. Pieces of 2 and 7 move the cuts along
    // the lines, so state must be carried correctly from one piece to the next.
    return {0, 1, 2, 7};
}

// Sets the piece size for a scope.
class PieceSize {
public:
    // The size is a setting outside this object that later reads and writes use, so it has to be
    // put back when the case ends, also when a fatal assertion leaves the test early.
    explicit PieceSize(std::size_t bytes) { setPieceSize(bytes); }
    // Goes back to the usual size, not to the one set before. Nested scopes would therefore leave
    // the outer one without its size.
    ~PieceSize() { setPieceSize(0); }
    // A copy's destructor would reset the size while the first object's scope was still running.
    PieceSize(const PieceSize&) = delete;
    PieceSize& operator=(const PieceSize&) = delete;
};

// --- Reading ------------------------------------------------------------------------------

struct ReadCase {
    // One file and one lookup in it. A value of "" is expected both for a key that is empty and
    // for one that is not there, since the read does not tell them apart.
    std::string name;
    std::string contents;
    std::string section;
    std::string key;
    std::string value;
};

class ProfileRead : public testing::TestWithParam<ReadCase> {};

// The same lookup is made three ways for each piece size: alone, by name among other sections, and
// among all the keys of its section. The three must agree whatever the piece size.
TEST_P(ProfileRead, DeliversTheValueText) {
    const auto& c = GetParam();
    TempDir dir;
    writeFile(dir / "vemra.ini", c.contents);
    for (const auto pieces : pieceSizesFor(c.contents.size())) {
        // Lives to the end of the loop body, so both reading functions below run with this size.
        const PieceSize scope(pieces);
        EXPECT_EQ(readProfileString(c.section, c.key, dir / "vemra.ini"), c.value)
            << "pieces of " << pieceSize();
        // Read with other sections in one pass, asked for by name or with all of its keys, the
        // key gives the same.
        const auto sections = readProfileSections(
            {{"Other", {"k"}}, {c.section, {c.key}}, {c.section, {}, 1000}}, dir / "vemra.ini");
        // There is one result for each request, in the order of the requests, even for the section
        // "Other" that the files do not have. Fatal, because the indexes below depend on it.
        ASSERT_EQ(sections.size(), 3u);
        EXPECT_EQ(valueOf(sections[1], c.key), c.value) << "by name, pieces of " << pieceSize();
        // The third request names no keys, which asks for every key line of the section, here up
        // to 1000 of them. valueOf then picks the key out of that list.
        EXPECT_EQ(valueOf(sections[2], c.key), c.value) << "all keys, pieces of " << pieceSize();
    }
}

// Blanks are trimmed around names but kept in values: "k = 25 " reads as key k with the value " 25
// ". The NUL case needs the s suffix on both texts, since a std::string made from a plain literal
// would stop at the NUL and the case would test less than it says.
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
        ReadCase{"only the CR before the line end goes", "[S]\nk=1\r\r\n", "S", "k", "1\r"},
        ReadCase{"only the CR at the end of the file goes", "[S]\nk=1\r\r", "S", "k", "1\r"},
        ReadCase{"byte-order mark", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
        ReadCase{"first of duplicate keys", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        ReadCase{"first section wins", "[S]\nk=1\n[s]\nk=2\n", "S", "k", "1"},
        ReadCase{"a repeated section is searched too", "[S]\na=1\n[T]\nk=9\n[S]\nk=2\n", "S", "k",
                 "2"},
        ReadCase{"keys before any section belong to none", "k=1\n[S]\nk=2\n", "S", "k", "2"},
        ReadCase{"NUL bytes are text", "[S]\nk=1\0 2\n"s, "S", "k", "1\0 2"s}),
    test::ByName());

// Each of these must give the empty text. In the CR-only case no "\n" ends the first line, so the
// whole file is one section line for S with text after its bracket, and k=1 is part of that text
// instead of a key line.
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
                    ReadCase{"names are not trimmed when passed", "[S]\nk=1\n", "S", " k", ""},
                    ReadCase{"nor is a blank at their end", "[S]\nk=1\n", "S", "k ", ""},
                    ReadCase{"a longer name in the file", "[S]\nkk=1\n", "S", "k", ""},
                    ReadCase{"a shorter name in the file", "[S]\nk=1\n", "S", "kk", ""},
                    ReadCase{"a longer section name", "[SS]\nk=1\n", "S", "k", ""},
                    ReadCase{"a lone BOM byte is text", "\xEF[S]\nk=1\n", "S", "k", ""},
                    ReadCase{"CR-only line ends make one line", "[S]\rk=1\r", "S", "k", ""}),
    test::ByName());

// The limit is 255 characters, not bytes: 300 two-byte letters are 600 bytes in the file, and 255
// of them, 510 bytes, come back. The megabyte lines check that a long value, name or run of blanks
// spanning many pieces neither breaks the match nor hides the line after it.
INSTANTIATE_TEST_SUITE_P(
    Cut, ProfileRead,
    testing::Values(
        ReadCase{"255 characters pass whole", "[S]\nk=" + std::string(255, 'x') + "\n", "S", "k",
                 std::string(255, 'x')},
        ReadCase{"a longer value is cut", "[S]\nk=" + std::string(300, 'x') + "\n", "S", "k",
                 std::string(255, 'x')},
        ReadCase{"the cut counts UTF-8 characters", "[S]\nk=" + repeated("Ж", 300) + "\n", "S", "k",
                 repeated("Ж", 255)},
        ReadCase{"a 1 MB line", "[S]\nk=" + std::string(1 << 20, '7') + "\nj=2\n", "S", "j", "2"},
        ReadCase{"a 1 MB value is cut", "[S]\nk=" + std::string(1 << 20, '7') + "\n", "S", "k",
                 std::string(255, '7')},
        ReadCase{"a name after 1 MB of blanks",
                 "[ S" + std::string(1 << 20, ' ') + "]\n" + std::string(1 << 20, '\t') + "k" +
                     std::string(1 << 20, ' ') + "=1\n",
                 "s", "K", "1"},
        ReadCase{"a name that goes on for 1 MB does not match",
                 "[S]\nk" + std::string(1 << 20, 'k') + "=1\n", "S", "k", ""}),
    test::ByName());

// Every key line of a section, in the order of the file, a key given twice as often; at most as
// many as asked for; the first line of each key asked for by name, and nothing more of it.
TEST(ProfileSections, AreReadInOnePassAsTheFileGivesThem) {
    TempDir dir;
    // Both sections come twice, with other letter case, blanks and a comment between them, so
    // merging, name matching and order are tested by one file.
    writeFile(dir / "vemra.ini", "[Ports]\r\nCOM2=a\r\n [log]\r\n file = x.log\r\n"
                                 "[Ports]\r\ncom2=b\r\n;COM4=c\r\nCOM3 =\r\n"
                                 "[Log]\r\nFile=y.log\r\nReplyTimeout=3\r\n");
    const auto read = readProfileSections(
        {{"Ports", {}, 100}, {"Log", {"File", "ReplyTimeout", "Nothing"}}, {"Ports", {}, 2}},
        dir / "vemra.ini");
    ASSERT_EQ(read.size(), 3u);
    // The two [Ports] sections are joined in file order. COM2 and com2 stay two entries with their
    // own spelling, the ;COM4 line is dropped as a comment, and "COM3 =" gives an empty value.
    EXPECT_EQ(read[0], (SectionLines{{"COM2", "a"}, {"com2", "b"}, {"COM3", ""}}));
    // The key comes back as the file spells it, file and not File, and the blank before x.log
    // stays. File=y.log in the later section is a second line for a key already found, so it is
    // left out, and Nothing adds no entry.
    EXPECT_EQ(read[1], (SectionLines{{"file", " x.log"}, {"ReplyTimeout", "3"}}));
    // The limit of 2 is reached at com2, so COM3 is left out although the first request, with room
    // for 100, delivers it.
    EXPECT_EQ(read[2], (SectionLines{{"COM2", "a"}, {"com2", "b"}}));
    // valueOf ignores letter case and takes the first match, so Com2 finds COM2=a before com2=b.
    EXPECT_EQ(valueOf(read[0], "Com2"), "a");
    EXPECT_EQ(valueOf(read[1], "nothing"), "");
    // A file that is not there still gives one list for each request, an empty one, so callers can
    // index the result without asking whether the file exists.
    EXPECT_EQ(readProfileSections({{"Ports", {}, 10}}, dir / "none.ini"),
              std::vector<SectionLines>(1));
}

TEST(ProfileReadOfOddFiles, GivesTheEmptyTextAndNeverBlocks) {
    TempDir dir;
    EXPECT_EQ(readProfileString("S", "k", dir / "missing.ini"), "");
    EXPECT_EQ(readProfileString("S", "k", dir / "no-dir" / "vemra.ini"), "");

    // On Linux a directory can be opened for reading and fails at the read, so this takes another
    // error path than the missing files above.
    std::filesystem::create_directory(dir / "a-directory");
    EXPECT_EQ(readProfileString("S", "k", dir / "a-directory"), "");

    // A FIFO would block a plain open until a writer came; the read must not wait for one.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Nobody opens the other end of this FIFO, so a read that waited would hang the test instead
    // of failing it.
    EXPECT_EQ(readProfileString("S", "k", dir / "fifo"), "");
}

TEST(ProfileReadOfOddFiles, BinaryJunkAroundAValueIsHarmless) {
    std::string junk;
    // A fixed start value makes the same junk on every run, so a failure can be repeated.
    unsigned seed = 12345;
    for (int i = 0; i < 64 * 1024; ++i) {
        // A linear congruential step. Unsigned arithmetic wraps around by definition, which gives
        // the modulus for free.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        junk += static_cast<char>(seed >> 16);
    }
    TempDir dir;
    writeFile(dir / "vemra.ini", junk);
    EXPECT_EQ(readProfileString("WindowPosition", "Left", dir / "vemra.ini"), "");
    // The "\n" in front ends the junk's last line, so that [WindowPosition] starts a line of its
    // own. Junk follows the value as well, to show that neither side leaks into 31.
    writeFile(dir / "vemra.ini", junk + "\n[WindowPosition]\nLeft=31\n" + junk);
    EXPECT_EQ(readProfileString("WindowPosition", "Left", dir / "vemra.ini"), "31");
}

// --- Writing ------------------------------------------------------------------------------

struct WriteCase {
    // One write, with the file's bytes before and after it. A before of nullopt makes the write
    // create the file, while "" makes an empty file first; the two are different starting points.
    std::string name;
    std::optional<std::string> before; // nothing: no file
    std::string section;
    std::string key;
    std::string value;
    // Compared byte for byte, so line ends, blank lines and a missing final line end all count.
    std::string after;
};

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

// Three things are checked for each piece size: the write says it worked, the file holds exactly
// the expected bytes, and the key reads back as the value written.
TEST_P(ProfileWrite, ChangesOnlyWhatItMust) {
    const auto& c = GetParam();
    for (const auto pieces : pieceSizesFor(c.before.value_or("").size())) {
        const PieceSize scope(pieces);
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize()));
        // A new folder for each piece size, since the write changes the file and the next round
        // has to start from before again.
        TempDir dir;
        const auto path = dir / "vemra.ini";
        if (c.before)
            writeFile(path, *c.before);
        // Fatal for this case: after a failed write the comparisons below would say nothing about
        // where the line should have gone.
        ASSERT_TRUE(writeProfileString(c.section, c.key, c.value, path));
        EXPECT_EQ(readFile(path), c.after);
        EXPECT_EQ(readProfileString(c.section, c.key, path), c.value);
    }
}

// A new section goes to the end of the file, with one blank line before it unless the file has no
// lines yet or already ends in a blank one. "[ComPort]\nCom=3" gets two line feeds: the first ends
// Com=3, the second is the blank line. Added lines take the file's own kind of line end, CRLF in
// the CRLF case.
const WriteCase kNewSections[] = {
    {.name = "no file",
     .before = std::nullopt,
     .section = "WindowPosition",
     .key = "Left",
     .value = "5",
     .after = "[WindowPosition]\nLeft=5\n"},
    {.name = "empty file",
     .before = "",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\nk=v\n"},
    {.name = "after a section, with a blank line",
     .before = "[ComPort]\nCom=3\n",
     .section = "WindowPosition",
     .key = "Left",
     .value = "5",
     .after = "[ComPort]\nCom=3\n\n[WindowPosition]\nLeft=5\n"},
    {.name = "after a blank line already there",
     .before = "[ComPort]\nCom=3\n\n",
     .section = "WindowPosition",
     .key = "Left",
     .value = "5",
     .after = "[ComPort]\nCom=3\n\n[WindowPosition]\nLeft=5\n"},
    {.name = "after a last line without line end",
     .before = "[ComPort]\nCom=3",
     .section = "WindowPosition",
     .key = "Left",
     .value = "5",
     .after = "[ComPort]\nCom=3\n\n[WindowPosition]\nLeft=5\n"},
    {.name = "in a CRLF file",
     .before = "[ComPort]\r\nCom=3\r\n",
     .section = "WindowPosition",
     .key = "Left",
     .value = "5",
     .after = "[ComPort]\r\nCom=3\r\n\r\n[WindowPosition]\r\nLeft=5\r\n"},
    {.name = "after only a byte-order mark",
     .before = "\xEF\xBB\xBF",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "\xEF\xBB\xBF[S]\nk=v\n"},
    {.name = "a section line without ] does not count",
     .before = "[S\nk=1\n",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S\nk=1\n\n[S]\nk=v\n"},
};

INSTANTIATE_TEST_SUITE_P(NewSection, ProfileWrite, testing::ValuesIn(kNewSections), test::ByName());

// A new key goes right after the last key line of the section, or after the section line when it
// has no keys. In the first case Top=5 lands after Left=1 and before "; note", so the comment and
// the blank line stay in front of [ComPort].
const WriteCase kNewKeys[] = {
    {.name = "after the section's last key, before its comments and blanks",
     .before = "[WindowPosition]\nLeft=1\n; note\n\n[ComPort]\nCom=3\n",
     .section = "WindowPosition",
     .key = "Top",
     .value = "5",
     .after = "[WindowPosition]\nLeft=1\nTop=5\n; note\n\n[ComPort]\nCom=3\n"},
    {.name = "right after the line of a section without keys",
     .before = "[S]\n\n[T]\nk=1\n",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\nk=v\n\n[T]\nk=1\n"},
    {.name = "after a section line without line end",
     .before = "[S]",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\nk=v\n"},
    {.name = "after a last key without line end",
     .before = "[S]\na=1",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\na=1\nk=v\n"},
    {.name = "CRLF",
     .before = "[S]\r\na=1\r\n",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\r\na=1\r\nk=v\r\n"},
    {.name = "into the first of repeated sections",
     .before = "[S]\na=1\n[S]\nb=2\n",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\na=1\nk=v\n[S]\nb=2\n"},
    {.name = "not into the keys before any section",
     .before = "k=1\n[S]\n",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "k=1\n[S]\nk=v\n"},
    {.name = "a key line of another section is no anchor",
     .before = "[S]\n[T]\nk=1\n",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\nk=v\n[T]\nk=1\n"},
};

INSTANTIATE_TEST_SUITE_P(NewKey, ProfileWrite, testing::ValuesIn(kNewKeys), test::ByName());

// The line found by a read is the one replaced. Its whole text is rewritten, name and blanks
// included, but its own line end stays: k=1 ended by a bare LF in a CRLF file becomes k=5 with a
// bare LF.
const WriteCase kReplacements[] = {
    {.name = "the value, keeping the other lines",
     .before = "; c\n[WindowPosition]\nLeft=1\nTop=2\n",
     .section = "WindowPosition",
     .key = "Left",
     .value = "5",
     .after = "; c\n[WindowPosition]\nLeft=5\nTop=2\n"},
    {.name = "the whole line, with the name as spelled",
     .before = "[windowposition]\n  left = 0x10  \nTop=2\n",
     .section = "WindowPosition",
     .key = "Left",
     .value = "-20",
     .after = "[windowposition]\nLeft=-20\nTop=2\n"},
    {.name = "keeping the CRLF",
     .before = "[S]\r\nk=1\r\nj=2\r\n",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "[S]\r\nk=5\r\nj=2\r\n"},
    {.name = "keeping a missing line end",
     .before = "[S]\nk=1",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "[S]\nk=5"},
    {.name = "keeping its own LF in a CRLF file",
     .before = "[S]\r\nk=1\nj=2\r\n",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "[S]\r\nk=5\nj=2\r\n"},
    {.name = "keeping its own CRLF in an LF file",
     .before = "[S]\nk=1\r\nj=2\n",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "[S]\nk=5\r\nj=2\n"},
    {.name = "keeping the lone CR that ends the last line",
     .before = "[S]\nk=1\r",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "[S]\nk=5\r"},
    {.name = "the first of duplicate keys",
     .before = "[S]\nk=1\nk=2\n",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "[S]\nk=5\nk=2\n"},
    {.name = "the one read in a repeated section",
     .before = "[S]\na=1\n[S]\nk=2\n",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "[S]\na=1\n[S]\nk=5\n"},
    {.name = "keeping the byte-order mark",
     .before = "\xEF\xBB\xBF[S]\nk=1\n",
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "\xEF\xBB\xBF[S]\nk=5\n"},
    {.name = "keeping junk and NUL bytes",
     .before = "\x01\x02junk\0\n[S]\nk=1\n\xFF\xFE\0\n"s,
     .section = "S",
     .key = "k",
     .value = "5",
     .after = "\x01\x02junk\0\n[S]\nk=5\n\xFF\xFE\0\n"s},
};

INSTANTIATE_TEST_SUITE_P(Replace, ProfileWrite, testing::ValuesIn(kReplacements), test::ByName());

// A last line without "\n" that gets lines after it keeps every byte, its "\r" too: the reading
// rule takes a lone "\r" at the end of the file for the line end, so "\r" plus the "\n" added
// read as that same line end, and what the line says stays as it was.
const WriteCase kAfterALastLineWithoutNewline[] = {
    {.name = "a value ending in CR before a new section",
     .before = "[ComPort]\nCom=3\r",
     .section = "WindowPosition",
     .key = "Left",
     .value = "5",
     .after = "[ComPort]\nCom=3\r\n\n[WindowPosition]\nLeft=5\n"},
    {.name = "a value ending in CR CR keeps one CR as text",
     .before = "[S]\nk=1\r\r",
     .section = "T",
     .key = "j",
     .value = "v",
     .after = "[S]\nk=1\r\r\n\n[T]\nj=v\n"},
    {.name = "a CRLF file gets only the LF after the CR",
     .before = "[S]\r\nk=1\r",
     .section = "T",
     .key = "j",
     .value = "v",
     .after = "[S]\r\nk=1\r\n\r\n[T]\r\nj=v\r\n"},
    {.name = "a new key after a last key ending in CR",
     .before = "[S]\na=1\r",
     .section = "S",
     .key = "k",
     .value = "v",
     .after = "[S]\na=1\r\nk=v\n"},
    {.name = "a last blank line of a CR stays blank",
     .before = "[S]\na=1\n \r",
     .section = "T",
     .key = "j",
     .value = "v",
     .after = "[S]\na=1\n \r\n[T]\nj=v\n"},
    {.name = "a CR-only file is one section line and stays whole",
     .before = "[WindowPosition]\rLeft=5\rTop=6\r",
     .section = "WindowPosition",
     .key = "Left",
     .value = "3",
     .after = "[WindowPosition]\rLeft=5\rTop=6\r\nLeft=3\n"},
    {.name = "a CR-only file without a section line",
     .before = "Com=3\rSpeed=9600\r",
     .section = "ComPort",
     .key = "Com",
     .value = "5",
     .after = "Com=3\rSpeed=9600\r\n\n[ComPort]\nCom=5\n"},
    {.name = "a CR-only file whose first line has a key",
     .before = "[ComPort]\rCom=3\r",
     .section = "ComPort",
     .key = "Com",
     .value = "5",
     .after = "[ComPort]\rCom=3\r\nCom=5\n"},
};

// After "Com=3\r" come two line feeds: the first joins the CR to make one line end, the second is
// the blank line before the section. After the blank last line " \r" one is enough, because
// completing it already leaves a blank line.
INSTANTIATE_TEST_SUITE_P(LastLineWithoutNewline, ProfileWrite,
                         testing::ValuesIn(kAfterALastLineWithoutNewline), test::ByName());

// The input with which the fuzzer found the fault (fuzz/corpus/profile_reader/
// issue10_cr_before_appended_line): the last line is Left= and a value ending in CRs, and a
// key of another section is written after it.
TEST(ProfileWriteKeepsOtherKeys, TheLastValuesTrailingCrIsNotTakenIntoTheNewLineEnd) {
    const std::string section = "WindowPositi\x91\x91";
    // Two literals, because a hex escape takes every hex digit after it: written as one, \x95
    // would swallow the f of "ft".
    const std::string key = "\xB3\x95"
                            "ft";
    // The s suffix keeps the NUL bytes in the middle of the value. Without it the text would end
    // at the first one.
    const std::string before = "[WindowPosition]\nLeft=\r\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x07"
                               "\r\r\r\r\r\r\r\r\r\r\r\r\x01\0``\0\x10\xD1\xFF"
                               "\r\r\r\r\r\r\r\r\r\r"s;
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, before);
    const std::string left = readProfileString("WindowPosition", "Left", path);
    // The value starts at 22: "[WindowPosition]\n" is 17 bytes and "Left=" is 5. Taking 23 from
    // the size drops those 22 and the final CR, which counts as the line end.
    ASSERT_EQ(left, before.substr(22, before.size() - 23)); // all but the last CR
    ASSERT_TRUE(writeProfileString(section, key, "31", path));
    // The write appended bytes right behind this value, so it must read exactly as before, with
    // its remaining CRs and no extra one.
    EXPECT_EQ(readProfileString("WindowPosition", "Left", path), left);
    EXPECT_EQ(readProfileString(section, key, path), "31");
    // The old bytes are all still there. The first "\n" completes the last CR as a line end, and
    // the second makes the blank line before the new section.
    EXPECT_EQ(readFile(path), before + "\n\n[" + section + "]\n" + key + "=31\n");
}

TEST(ProfileWriteRefusal, NamesAndValuesThatWouldNotReadBackFailAndTouchNothing) {
    // Names and values that the reading rules would change or miss if they were written as they
    // are.
    struct Refused {
        std::string section, key, value;
    };
    // A blank at either end of a name would be trimmed, "]" would end the section name early, and
    // "=" would split the key. "[", ";" or "#" at the start of a key would make the line something
    // other than a key line. A line break would split the line, and a value ending in CR would
    // lose it to the line end.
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
    // One comparison after the loop is enough for all the cases, as each was refused on the same
    // file and a change by one of them would still be there.
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(writeProfileString("S", "", "v", dir / "new.ini"));
    // The refusal has to come before the file is created, or a bad name would leave an empty
    // new.ini behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.ini"));
}

TEST(ProfileWriteRoundTrip, ValuesReadBackAsWrittenAndOthersStay) {
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, "[ComPort]\nCom=3\n");
    ASSERT_TRUE(writeProfileString("WindowPosition", "Left", " 0x1F", path));
    ASSERT_TRUE(writeProfileString("WindowPosition", "Top", "25 ", path));
    // Matches the section and the key in spite of the letter case. The section line stays as it
    // is, while the key line is rewritten as "left=", with the spelling of this call and an empty
    // value.
    ASSERT_TRUE(writeProfileString("windowposition", "left", "", path));
    EXPECT_EQ(readProfileString("WindowPosition", "Left", path), "");
    EXPECT_EQ(readProfileString("WindowPosition", "Top", path), "25 ");
    EXPECT_EQ(readProfileString("ComPort", "Com", path), "3");
    // The first write made the section after a blank line, the second put Top after Left, and the
    // third changed the Left line where it stood, so the order is still left, Top.
    EXPECT_EQ(readFile(path), "[ComPort]\nCom=3\n\n[WindowPosition]\nleft=\nTop=25 \n");
}

// --- Memory ---------------------------------------------------------------------------------

// Appends `count` bytes `c` to the file, a megabyte at a time.
void appendRun(std::ofstream& out, char c, std::size_t count) {
    // No larger than the run itself, so a short run does not take a whole megabyte. For a count of
    // 0 the block is empty and the loop does not start.
    const std::string block(std::min<std::size_t>(count, 1 << 20), c);
    for (std::size_t left = count; left > 0;) {
        // The last step writes what is left, for a count that is not a multiple of the block.
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

TEST(ProfileLargeFile, IsReadAndRewrittenInBoundedMemory) {
    // 72 MB in lines of 16 MB: a comment, a value read cut, a line of junk in the section the
    // writes go to, the value they replace, and a last line without line end.
    constexpr std::size_t kLine = 16 << 20;
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    std::string head, tail;
    {
        // Closed at the end of this block, so everything is flushed before the size is taken and
        // the child opens the file.
        std::ofstream out(path, std::ios::binary);
        out << ";";
        appendRun(out, 'c', kLine);
        out << "\n[ComPort]\nCom=";
        appendRun(out, '7', kLine);
        out << "\n[WindowPosition]\n";
        appendRun(out, 'j', kLine);
        out << "\nTop=";
        appendRun(out, '0', kLine);
        out << "5\n[Other]\n";
        appendRun(out, 'z', kLine / 2);
    }
    const auto oldSize = std::filesystem::file_size(path);
    // The offset of the Top line: 1 for ";", a line of c, 15 for "\n[ComPort]\nCom=", a line of
    // 7s, 18 for "\n[WindowPosition]\n", a line of j, and 1 for its line end.
    const std::uintmax_t topLine = 1 + kLine + 15 + kLine + 18 + kLine + 1;

    // The child reports how far its resident memory rose above what it started with.
    int fds[2];
    // The pipe carries the memory figure, which would not fit in the child's exit status. That
    // status carries the results of the reads and writes instead.
    ASSERT_EQ(pipe(fds), 0);
    // A child process has a peak of its own, so memory used by the tests before this one cannot
    // hide or add to what is measured here.
    const int status = test::runInChild([&] {
        close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const long start = test::statusValue(getpid(), "VmRSS");
        // One bit for each step that fails: 1 and 2 for the first reads, 4 and 8 for the writes,
        // 16 for the last read. All of them together make 31, which fits in an exit code.
        int failed = 0;
        if (readProfileString("ComPort", "Com", path) != std::string(255, '7'))
            failed |= 1;
        if (readProfileString("windowposition", "top", path) != std::string(255, '0'))
            failed |= 2;
        // Top is the section's last key at this moment, so Left goes after its 16 MB line and the
        // whole file has to be copied around the new one.
        if (!writeProfileString("WindowPosition", "Left", "3", path))
            failed |= 4;
        // This time the 16 MB line itself is replaced, so the writer has to pass over it without
        // holding it.
        if (!writeProfileString("WindowPosition", "Top", "4", path))
            failed |= 8;
        if (readProfileString("WindowPosition", "Left", path) != "3")
            failed |= 16;
        // VmHWM is the peak of resident memory and VmRSS was its value at the start, both in kB,
        // so the difference is the most that the reads and writes added at any moment.
        const long rise = test::statusValue(getpid(), "VmHWM") - start;
        (void)!write(fds[1], &rise, sizeof rise);
        return failed;
    });
    // The parent's own writing end must go before the read. While it is open, a child that died
    // without writing would leave the read waiting instead of seeing the end of the pipe.
    close(fds[1]);
    // Stays -1 when nothing was read, which the check for at least 0 below then reports.
    long riseKb = -1;
    EXPECT_EQ(read(fds[0], &riseKb, sizeof riseKb), static_cast<ssize_t>(sizeof riseKb));
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the reads and writes that went wrong";
    std::printf("peak memory rise while reading and rewriting %ju MB: %ld kB\n",
                static_cast<std::uintmax_t>(oldSize >> 20), riseKb);
    EXPECT_GE(riseKb, 0);
    // The bound of 8 MB is half of one line, so code that held even a single line in memory would
    // go over it.
    EXPECT_LT(riseKb, 8 * 1024) << "a line is 16 MB, the file " << (oldSize >> 20) << " MB";

    // The 16 MB Top line became "Top=4", Left went after it, and every other byte stayed.
    const std::string changed = "Top=4\nLeft=3\n[Other]\n";
    // "Top=", 16 MB of zeros and "5" became "Top=4": the zeros are gone and the 5 gave way to a 4
    // of the same length. The 7 bytes of "Left=3\n" were added.
    EXPECT_EQ(std::filesystem::file_size(path), oldSize - kLine + std::string("Left=3\n").size());
    std::ifstream in(path, std::ios::binary);
    // Reads just a few bytes at an offset, so the 50-odd MB left are not loaded for the
    // comparison. Bytes that a short read does not fill stay NUL and make the comparison fail.
    const auto at = [&](std::uintmax_t offset, std::size_t length) {
        std::string bytes(length, '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        return bytes;
    };
    EXPECT_EQ(at(0, 4), ";ccc");
    // The 20 bytes in front of the Top line: the end of the junk line and its line feed, so the
    // cut was made exactly where the old line began.
    EXPECT_EQ(at(topLine - 20, 20), std::string(19, 'j') + "\n");
    EXPECT_EQ(at(topLine, changed.size() + 3), changed + "zzz");
    EXPECT_EQ(at(std::filesystem::file_size(path) - 3, 3), "zzz");
}

} // namespace
} // namespace vemra
