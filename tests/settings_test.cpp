// Loading and saving the program's settings through real files: the path rule, the value
// table, the order of reads and sets, and the file a save leaves.
#include "base/atomic_file.h"
#include "base/errors.h"
#include "child_process.h"
#include "files.h"
#include "settings/settings.h"
#include "table_names.h"
#include "temp_dir.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vemra {
namespace {

using namespace std::string_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Records every set as "<what> <value>", and throws from the one named in `failOn`.
class RecordingTarget : public SettingsTarget {
public:
    // Kept in call order, so comparing the whole vector checks the order of the sets as well as
    // their values.
    std::vector<std::string> calls;
    // Compared with the setter's recorded word, such as "Com" or "Baud". Left empty it equals none
    // of them, so nothing is refused.
    std::string failOn;
    std::function<void()> onTop; // runs inside setTop, before it records

    void setLeft(std::int16_t v) override { record("Left", v); }
    void setTop(std::int16_t v) override {
        // Calling an empty std::function throws std::bad_function_call, so a target without a hook
        // has to skip this step.
        if (onTop)
            onTop();
        record("Top", v);
    }
    void setComNumber(std::uint16_t v) override { record("Com", v); }
    void setBaud(std::int32_t v) override { record("Baud", v); }

private:
    // Logs before it throws, so a refused set still stands as the last entry of calls. The value
    // is 64 bits wide, which holds the 16-bit signed, 16-bit unsigned and 32-bit signed setter
    // arguments without changing them.
    void record(const std::string& what, std::int64_t value) {
        calls.push_back(what + " " + std::to_string(value));
        if (what == failOn)
            throw Exception("refused " + what);
    }
};

// Loads into a fresh target that refuses nothing, so the result holds this one load's sets and
// nothing left from an earlier one.
std::vector<std::string> loaded(const std::string& path) {
    RecordingTarget target;
    loadSettings(path, target);
    return target.calls;
}

// Builds the log of a complete load in the order Left, Top, Com, Baud. LoadValue picks entries out
// of it by position, so the order here and the slot numbers there must change together. The last
// entry is called Baud after the setter, although the key in the file is Speed.
std::vector<std::string> applied(std::int64_t left, std::int64_t top, std::int64_t com,
                                 std::int64_t baud) {
    return {"Left " + std::to_string(left), "Top " + std::to_string(top),
            "Com " + std::to_string(com), "Baud " + std::to_string(baud)};
}

// What a load sets when a value is absent or its text is refused. Tests for broken or unreachable
// files compare against this whole list.
const std::vector<std::string> kDefaults = applied(100, 100, 2, 300);

// --- The settings path --------------------------------------------------------------------

TEST(SettingsPath, IsTheExecutablesDirectoryAndTheFileName) {
    // The expected paths show a limit of 255 characters. After 250 there is room for five of
    // "vemra.ini", which gives "vemra"; after 255 there is room for none, and the directory stands
    // alone.
    const std::string dir250 = "/" + std::string(248, 'd') + "/"; // 250 characters
    const std::string dir255 = "/" + std::string(253, 'd') + "/";
    // Two-byte letters tell a limit in characters from one in bytes. 242 characters plus the 9 of
    // the file name make 251 and fit, though the bytes are far past 255. With eight more letters
    // and a slash the directory has 251 characters, and four of the name remain: "vemr".
    std::string cyrillic = "/";
    for (int i = 0; i < 240; ++i)
        cyrillic += "Ж";
    cyrillic += "/"; // 242 characters in 482 bytes
    const struct {
        std::string executable, settings;
    } cases[] = {
        {"/opt/vemra/vemra", "/opt/vemra/vemra.ini"},
        {"/opt/vemra/VEMRA.EXE", "/opt/vemra/vemra.ini"},
        {"/vemra", "/vemra.ini"},
        {"vemra", "vemra.ini"},
        {"", "vemra.ini"},
        {"bin/vemra", "bin/vemra.ini"},
        {"/a.b/c/", "/a.b/c/vemra.ini"},
        {dir250 + "vemra", dir250 + "vemra"},
        {dir255 + "vemra", dir255},
        {cyrillic + "vemra", cyrillic + "vemra.ini"},
        {cyrillic + std::string(8, 'x') + "/v", cyrillic + std::string(8, 'x') + "/vemr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingsPath(c.executable), c.settings) << c.executable;
    EXPECT_EQ(SettingsFileName, "vemra.ini");
}

// --- The load, value by value --------------------------------------------------------------

struct ValueCase {
    std::string key; // Left, Top, Com or Speed
    std::string text;
    // The number the setter receives, after any narrowing to its type: for Left, the text 70000
    // arrives as 70000 - 65536 = 4464.
    std::int64_t applied;
};

// A row's name is its key and its text spelled out: "Left='$1F'" is LeftDollar1F.
const test::ByName kValueName([](const ValueCase& c) { return c.key + test::nameOfText(c.text); });

class LoadValue : public testing::TestWithParam<ValueCase> {};

// Writes a file with a single key and expects the other three values to stay at their defaults, so
// a text that disturbed a neighbouring value would show too.
TEST_P(LoadValue, AppliesWhatTheTextGives) {
    const auto& c = GetParam();
    // Left and Top are looked up in a different section from Com and Speed; under the wrong header
    // the key would not be found and the row would test just the default.
    const bool window = c.key == "Left" || c.key == "Top";
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, (window ? "[WindowPosition]\n" : "[ComPort]\n") + c.key + "=" + c.text + "\n");
    auto expected = kDefaults;
    // The position of the key's entry in the list that applied() builds.
    const std::size_t slot = c.key == "Left" ? 0 : c.key == "Top" ? 1 : c.key == "Com" ? 2 : 3;
    // Keeps the word up to and including the space and replaces the number. For Speed with 9600,
    // "Baud 300" is cut to "Baud " and becomes "Baud 9600", so the file's key need not match the
    // setter's word.
    expected[slot] =
        expected[slot].substr(0, expected[slot].find(' ') + 1) + std::to_string(c.applied);
    EXPECT_EQ(loaded(path), expected);
}

// Decimal text may have a leading space or a sign, and hex takes a minus after which "$" follows;
// a space or plus before "0x", or anything after the digits, gives the default 100. Values past 16
// bits wrap: 40000 - 65536 = -25536. The two long rows show that 255 characters count: 254 zeros
// and a 5 read as 5, while of 300 zeros and a 5 just zeros are seen, giving 0.
INSTANTIATE_TEST_SUITE_P(
    Left, LoadValue,
    testing::Values(
        ValueCase{"Left", "0x1F", 31}, ValueCase{"Left", "0X1f", 31}, ValueCase{"Left", "$1F", 31},
        ValueCase{"Left", "$1f", 31}, ValueCase{"Left", "-$10", -16}, ValueCase{"Left", "+25", 25},
        ValueCase{"Left", "25", 25}, ValueCase{"Left", " 25", 25}, ValueCase{"Left", "-20", -20},
        ValueCase{"Left", "5000", 5000}, ValueCase{"Left", " 0x1F", 100},
        ValueCase{"Left", "+0x1F", 100}, ValueCase{"Left", "0x", 100}, ValueCase{"Left", "$", 100},
        ValueCase{"Left", "", 100}, ValueCase{"Left", "abc", 100}, ValueCase{"Left", "25x", 100},
        ValueCase{"Left", "25 ", 100}, ValueCase{"Left", "0x-5", 100},
        ValueCase{"Left", "00x1F", 100}, ValueCase{"Left", "70000", 4464},
        ValueCase{"Left", "40000", -25536}, ValueCase{"Left", "65535", -1},
        ValueCase{"Left", "$FFFF", -1}, ValueCase{"Left", std::string(300, '0') + "5", 0},
        ValueCase{"Left", std::string(254, '0') + "5", 5}, ValueCase{"Top", "-7", -7},
        ValueCase{"Top", "0x10", 16}),
    kValueName);

// Com goes through an unsigned 16-bit setter, so -1 arrives as 65535. Zero is passed on like other
// numbers, and a text such as "COM3" is no number and gives the default 2.
INSTANTIATE_TEST_SUITE_P(Com, LoadValue,
                         testing::Values(ValueCase{"Com", "65538", 2},
                                         ValueCase{"Com", "-1", 65535}, ValueCase{"Com", "0", 0},
                                         ValueCase{"Com", "3", 3}, ValueCase{"Com", "0x10", 16},
                                         ValueCase{"Com", "COM3", 2}),
                         kValueName);

// Decimal text has to fit a signed 32-bit number: 2147483647 is taken and one more gives the
// default 300. Hex text may fill all 32 bits and is read as a bit pattern, so $FFFFFFFF becomes
// -1.
INSTANTIATE_TEST_SUITE_P(
    Speed, LoadValue,
    testing::Values(ValueCase{"Speed", "0x2580", 9600}, ValueCase{"Speed", "9600", 9600},
                    ValueCase{"Speed", "2147483648", 300}, ValueCase{"Speed", "-300", -300},
                    ValueCase{"Speed", "$FFFFFFFF", -1}, ValueCase{"Speed", "0xFFFFFFFF", -1},
                    ValueCase{"Speed", "2147483647", 2147483647},
                    ValueCase{"Speed", "9600 baud", 300}),
    kValueName);

// --- The load as a whole --------------------------------------------------------------------

TEST(Load, WithoutAFileAppliesTheDefaultsAndCreatesNothing) {
    TempDir dir;
    EXPECT_EQ(loaded(dir / "vemra.ini"), kDefaults);
    // A load is a pure read: the defaults it applied are not written out, and the folder stays
    // empty.
    EXPECT_TRUE(test::entriesOf(dir.path()).empty());
}

TEST(Load, AHandMadeFileReadsAsWritten) {
    TempDir dir;
    writeFile(dir / "vemra.ini",
              "[WindowPosition]\nLeft=-20\nTop=5000\n\n[ComPort]\nCom=3\nSpeed=115200\n");
    // 5000 and -20 come through unchanged: the load does not fit the position to a screen.
    EXPECT_EQ(loaded(dir / "vemra.ini"), applied(-20, 5000, 3, 115200));
}

TEST(Load, AFailingSetterStopsTheLoadAtThatStep) {
    TempDir dir;
    writeFile(dir / "vemra.ini", "[ComPort]\nCom=4\nSpeed=9600\n");
    RecordingTarget target;
    // Com is the third of the four sets, so there are steps before it that must have happened and
    // one after it that must not.
    target.failOn = "Com";
    try {
        loadSettings(dir / "vemra.ini", target);
        FAIL() << "the setter's exception did not come out";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "refused Com");
    }
    // Com 4 is listed because the target records before it throws. The missing Baud entry shows
    // that the load ended there, although the file holds a valid Speed.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"Left 100", "Top 100", "Com 4"}));
}

TEST(Load, EachValueIsAppliedBeforeTheNextIsRead) {
    // The file changes while Top is being set; Com and Speed must come from the changed file.
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, "[WindowPosition]\nLeft=1\nTop=2\n[ComPort]\nCom=3\nSpeed=1200\n");
    RecordingTarget target;
    // Runs when Top's 2 has been read but not yet recorded. The new file has no window section,
    // which no longer matters, and other values for Com and Speed. A load that had read the whole
    // file up front would still report 3 and 1200.
    target.onTop = [&] { writeFile(path, "[ComPort]\nCom=7\nSpeed=4800\n"); };
    loadSettings(path, target);
    EXPECT_EQ(target.calls, applied(1, 2, 7, 4800));
}

// --- The save -------------------------------------------------------------------------------

TEST(Save, WithoutAFileCreatesOnlyTheWindowPosition) {
    TempDir dir;
    const auto path = dir / "vemra.ini";
    EXPECT_EQ(loaded(path), kDefaults);
    saveWindowPosition(path, 100, 100);
    // The load before the save applied port defaults as well; they must not turn up in the file,
    // which gets the window section alone.
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=100\nTop=100\n");
}

TEST(Save, WritesDecimalTextThatReadsBack) {
    TempDir dir;
    const auto path = dir / "vemra.ini";
    // Both old values are hex, so the check after the save shows that the notation is replaced
    // along with the number.
    writeFile(path, "[WindowPosition]\nLeft=0x1F\nTop=$10\n");
    saveWindowPosition(path, -20, 5000);
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=-20\nTop=5000\n");
    EXPECT_EQ(loaded(path), applied(-20, 5000, 2, 300));
    // The two ends of the 16-bit range that setLeft and setTop accept; the minus sign and all five
    // digits must reach the file.
    saveWindowPosition(path, INT16_MIN, INT16_MAX);
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=-32768\nTop=32767\n");
    saveWindowPosition(path, 0, -1);
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=0\nTop=-1\n");
}

TEST(Save, AddsTheWindowPositionToAComPortOnlyFile) {
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, "[ComPort]\r\nCom=3\r\nSpeed=9600\r\n");
    EXPECT_EQ(loaded(path), applied(100, 100, 3, 9600));
    saveWindowPosition(path, 5, 6);
    // The added lines take the file's own "\r\n" ends, and a blank line parts the new section from
    // the old one.
    EXPECT_EQ(readFile(path),
              "[ComPort]\r\nCom=3\r\nSpeed=9600\r\n\r\n[WindowPosition]\r\nLeft=5\r\nTop=6\r\n");
    EXPECT_EQ(loaded(path), applied(5, 6, 3, 9600));
}

TEST(Save, KeepsCommentsAndForeignSections) {
    const std::string before = "; Vemra settings\n[Other]\nx=1\n\n[WindowPosition]\n"
                               "; where the window was\nleft = 1\n; trailing note\n\n"
                               "# port\n[ComPort]\nCom=1\n[Other]\nTop=9\n";
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, before);
    saveWindowPosition(path, 3, 4);
    // "left = 1" is found despite its case and spaces and is rewritten whole as "Left=3". Top is
    // missing from the section, so it goes right behind that line and ahead of the trailing note.
    // The Top=9 under the second [Other] belongs to another section and stays.
    EXPECT_EQ(readFile(path), "; Vemra settings\n[Other]\nx=1\n\n[WindowPosition]\n"
                              "; where the window was\nLeft=3\nTop=4\n; trailing note\n\n"
                              "# port\n[ComPort]\nCom=1\n[Other]\nTop=9\n");
}

TEST(Save, TopIsNotAttemptedAfterLeftFailed) {
    // The first rename is made to fail by taking its temporary file away just before it; the
    // second write would then succeed, so a Top in the file would show it was attempted.
    static std::filesystem::path directory;
    // Static, like the directory, because the hook below is a lambda that captures nothing and can
    // reach no ordinary local variable.
    static int temporariesCreated = 0;
    TempDir dir;
    directory = dir.path();
    const auto path = dir / "vemra.ini";
    const std::string before = "[WindowPosition]\nLeft=1\n";
    writeFile(path, before);
    // The count goes up when a temporary file is created and is looked at once that file is
    // synced. It is 1 during Left's write alone, so a write for Top would find its temporary file
    // in place and get through.
    setRewriteStepHook([](RewriteStep step) {
        if (step == RewriteStep::TemporaryCreated)
            ++temporariesCreated;
        if (step == RewriteStep::TemporarySynced && temporariesCreated == 1) {
            // The temporary file's name is not known here, so whatever in the folder is not the
            // settings file is removed.
            for (const auto& name : test::entriesOf(directory))
                if (name != "vemra.ini")
                    std::filesystem::remove(directory / name);
        }
    });
    try {
        saveWindowPosition(path, 3, 4);
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + path.string());
        EXPECT_EQ(e.className(), "Exception");
    }
    // The hook outlives the call that it was set for; taking it off keeps it from acting on saves
    // in later tests.
    setRewriteStepHook(nullptr);
    // A second temporary file would mean that Top's write had begun. The file's content alone
    // would not show a write that started and then failed.
    EXPECT_EQ(temporariesCreated, 1);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(test::entriesOf(dir.path()), std::set<std::string>{"vemra.ini"});
}

// --- Places where the save cannot write ---------------------------------------------------

void expectSaveFails(const std::string& path) {
    try {
        saveWindowPosition(path, 3, 4);
        ADD_FAILURE() << "no failure for " << path;
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + path);
    }
}

TEST(SaveFailure, AReadOnlyFileIsLeftAsItWasAlsoForRoot) {
    // No write permission bit at all protects the file even from root, whom the bits
    // themselves do not stop.
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    const std::string before = "[WindowPosition]\nLeft=7\nTop=8\n[ComPort]\nCom=3\n";
    writeFile(path, before);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The missing write bits stop the save but not the load, which still gets 7, 8 and 3 from the
    // file.
    EXPECT_EQ(loaded(path), applied(7, 8, 3, 300));
    expectSaveFails(path);
    EXPECT_EQ(readFile(path), before);
    // The word struct is needed here, since a function named stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. A save that loosened the mode or
    // put a new file in its place would most likely show here.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(test::entriesOf(dir.path()), std::set<std::string>{"vemra.ini"});
}

// A mode-0555 directory refuses the save both for the user running the tests (root in CI, whom
// the bits alone would not stop) and for an ordinary user (as root, the child drops to uid
// 65534 first).
class ReadOnlyDirectory : public testing::TestWithParam<bool> {};

TEST_P(ReadOnlyDirectory, RefusesTheSave) {
    const bool unprivileged = GetParam();
    TempDir dir;
    // The child may run as uid 65534, which needs search permission on this parent folder to reach
    // the one inside it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const auto roDir = dir / "ro";
    std::filesystem::create_directory(roDir);
    const auto path = (roDir / "vemra.ini").string();
    const std::string before = "[WindowPosition]\nLeft=7\nTop=8\n";
    writeFile(path, before);
    // Anyone may write the file itself, so a refusal has to come from the folder's mode and not
    // from the file's.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Has to follow the writing of the file: an ordinary user could not create it in a folder
    // without write permission.
    ASSERT_EQ(chmod(roDir.c_str(), 0555), 0);

    // Runs in a child because dropping root cannot be undone in the process that goes on testing.
    // Failures recorded by gtest there would not reach the parent, so the result is a number: 10
    // the drop failed, 11 wrong values loaded, 12 the save went through, 13 wrong message, 0 as
    // expected.
    const int status = test::runInChild([&] {
        // The group goes first: once the uid is no longer root's, the process may not change its
        // gid any more.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 10;
        RecordingTarget target;
        loadSettings(path, target);
        if (target.calls != applied(7, 8, 2, 300))
            return 11;
        try {
            saveWindowPosition(path, 3, 4);
            return 12;
        } catch (const Exception& e) {
            return e.message() == "Unable to write to " + path ? 0 : 13;
        }
    });
    // A child ended by a signal has no exit status to read, so this is checked before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(test::entriesOf(roDir), std::set<std::string>{"vemra.ini"});
}

INSTANTIATE_TEST_SUITE_P(SaveFailure, ReadOnlyDirectory, testing::Values(false, true),
                         test::ByName([](bool unprivileged) {
                             return unprivileged ? "unprivileged" : "as is";
                         }));

TEST(SettingsPath, ACutFileNameIsNeverReadOrWritten) {
    // In a directory of 250 characters with its slash the path is cut to ".../vemra": for an
    // executable of that name, the executable itself.
    TempDir root;
    auto dir = root.path();
    // Adds folders of at most 60 characters until the path has exactly 249. The slash takes one,
    // hence 248: from 230 characters the last folder gets 18, and 230 + 1 + 18 = 249.
    while (dir.string().size() < 249)
        dir /= std::string(std::min<std::size_t>(60, 248 - dir.string().size()), 'd');
    ASSERT_EQ(dir.string().size(), 249u);
    std::filesystem::create_directories(dir);
    const std::string executable = (dir / "vemra").string();
    const std::string path = settingsPath(executable);
    ASSERT_EQ(path, executable);
    const std::string program = "[WindowPosition]\nLeft=7\nTop=8\n"; // stands for the binary
    writeFile(path, program);
    // The file at this path is readable and holds 7 and 8, yet the defaults come out: the cut path
    // is not opened as settings at all.
    EXPECT_EQ(loaded(path), kDefaults);
    expectSaveFails(path);
    EXPECT_EQ(readFile(path), program);
}

TEST(SaveFailure, ADirectoryThatDoesNotExistOrIsAFile) {
    TempDir dir;
    writeFile(dir / "plain-file", "x");
    // In the first path the folder is missing, in the second a plain file stands where the folder
    // should be. Loading treats both like an absent file, and saving must not create the folder or
    // touch the plain file.
    for (const auto& path : {dir / "missing" / "vemra.ini", dir / "plain-file" / "vemra.ini"}) {
        EXPECT_EQ(loaded(path), kDefaults);
        expectSaveFails(path);
    }
    EXPECT_EQ(test::entriesOf(dir.path()), std::set<std::string>{"plain-file"});
    EXPECT_EQ(readFile(dir / "plain-file"), "x");
}

TEST(SaveFailure, ASettingsPathThatIsADirectoryOrAFifo) {
    TempDir dir;
    std::filesystem::create_directory(dir / "vemra.ini");
    EXPECT_EQ(loaded(dir / "vemra.ini"), kDefaults);
    expectSaveFails(dir / "vemra.ini");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "vemra.ini"));

    TempDir other;
    // Opening a FIFO for reading normally waits for a writer, and none exists here. A load that
    // did not look at the file's type could hang instead of giving the defaults.
    ASSERT_EQ(mkfifo((other / "vemra.ini").c_str(), 0600), 0);
    EXPECT_EQ(loaded(other / "vemra.ini"), kDefaults);
    expectSaveFails(other / "vemra.ini");
    EXPECT_TRUE(std::filesystem::is_fifo(other / "vemra.ini"));
}

// --- Malformed files ------------------------------------------------------------------------

struct MalformedCase {
    std::string name;
    std::string before;
    std::vector<std::string> loads;
    std::string afterSave; // after saveWindowPosition(3, 4)
};

class Malformed : public testing::TestWithParam<MalformedCase> {};

// The load comes first, since the save replaces the very values it is checked on. The bytes are
// then compared in full, so a junk line that was dropped or altered fails the test.
TEST_P(Malformed, LoadsValuesOrDefaultsAndTheSaveKeepsTheRest) {
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, c.before);
    EXPECT_EQ(loaded(path), c.loads);
    saveWindowPosition(path, 3, 4);
    EXPECT_EQ(readFile(path), c.afterSave);
}

// 1,048,576 digits. As a value it is too large for a number and gives the default; as a comment or
// a bare line it must come back whole.
const std::string kMegabyte(1 << 20, '9');

// The s suffix keeps the NUL bytes in the literals, which would otherwise end at the first one.
// "Com=\0" and "5" are separate pieces because "\05" would be read as one octal escape. In the
// first case the missing Top lands behind the junk line with the "=", not directly behind Left.
// With NUL bytes, "7\0" is not a number, so Left falls back to 100.
INSTANTIATE_TEST_SUITE_P(
    Files, Malformed,
    testing::Values(
        MalformedCase{"binary junk",
                      "\0\x01\xFE\xFF[\x80]=\x9B\n[WindowPosition]\nLeft=7\n\xC3(\0=\0\n"s,
                      applied(7, 100, 2, 300),
                      "\0\x01\xFE\xFF[\x80]=\x9B\n[WindowPosition]\nLeft=3\n\xC3(\0=\0\nTop=4\n"s},
        MalformedCase{"a 1 MB value", "[WindowPosition]\nLeft=" + kMegabyte + "\nTop=5\n",
                      applied(100, 5, 2, 300), "[WindowPosition]\nLeft=3\nTop=4\n"},
        MalformedCase{"a 1 MB comment", ";" + kMegabyte + "\n[WindowPosition]\nTop=5\n",
                      applied(100, 5, 2, 300),
                      ";" + kMegabyte + "\n[WindowPosition]\nTop=4\nLeft=3\n"},
        MalformedCase{"a 1 MB line without line end", "[ComPort]\nCom=5\n" + kMegabyte,
                      applied(100, 100, 5, 300),
                      "[ComPort]\nCom=5\n" + kMegabyte + "\n\n[WindowPosition]\nLeft=3\nTop=4\n"},
        MalformedCase{"byte-order mark, CRLF, no final line end",
                      "\xEF\xBB\xBF[WindowPosition]\r\nLeft=7\r\nTop=8", applied(7, 8, 2, 300),
                      "\xEF\xBB\xBF[WindowPosition]\r\nLeft=3\r\nTop=4"},
        MalformedCase{"NUL bytes",
                      "\0\0\0\n[WindowPosition]\nLeft=7\0\nTop=\0\n[ComPort]\nCom=\0"
                      "5\n"s,
                      applied(100, 100, 2, 300),
                      "\0\0\0\n[WindowPosition]\nLeft=3\nTop=4\n[ComPort]\nCom=\0"
                      "5\n"s},
        MalformedCase{"only junk lines", "junk\n\n", kDefaults,
                      "junk\n\n[WindowPosition]\nLeft=3\nTop=4\n"},
        // Lines end at "\n" only: a file with "\r"-only line ends is one line, here a section
        // line, and every byte of it stays, its last "\r" too. That "\r" and the "\n" put
        // after it make the file's first line end a "\r\n", which Top's line then takes.
        MalformedCase{"CR-only line ends, one section line",
                      "[WindowPosition]\rLeft=7\rTop=8\r[ComPort]\rCom=3\r", kDefaults,
                      "[WindowPosition]\rLeft=7\rTop=8\r[ComPort]\rCom=3\r\nLeft=3\nTop=4\r\n"},
        MalformedCase{"CR-only line ends, no section line", "Com=3\rSpeed=9600\r", kDefaults,
                      "Com=3\rSpeed=9600\r\n\n[WindowPosition]\nLeft=3\nTop=4\r\n"}),
    test::ByName());

TEST(MalformedJunk, RandomBytesNeverBreakTheLoadAndSurviveTheSave) {
    std::string junk;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    unsigned seed = 4711;
    for (int i = 0; i < 256 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps.
        junk += static_cast<char>(seed >> 16);
    }
    TempDir dir;
    const auto path = dir / "vemra.ini";
    writeFile(path, junk);
    EXPECT_EQ(loaded(path), kDefaults);
    saveWindowPosition(path, 3, 4);
    const std::string after = readFile(path);
    ASSERT_GT(after.size(), junk.size());
    EXPECT_EQ(after.substr(0, junk.size()), junk);
    // The longest text a save may add: an end for the junk's last line, a blank line, the header
    // and two values, all with "\r\n", 37 bytes. The line ends follow the junk, so the exact
    // length is not fixed here.
    EXPECT_LE(after.size() - junk.size(),
              std::string("\r\n\r\n[WindowPosition]\r\nLeft=3\r\nTop=4\r\n").size());
    // The new section has to be found behind 256 KiB of junk, which shows that the junk's last
    // line did not swallow the header.
    EXPECT_EQ(loaded(path), applied(3, 4, 2, 300));
}

} // namespace
} // namespace vemra
