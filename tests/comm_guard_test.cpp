// What the system driver refuses before it opens anything: a system console, found by its
// device number in the kernel's console list, and a port another program has marked with a
// live UUCP lock. Real files in temporary directories stand in for /proc/consoles and
// /run/lock; the port is a real pty, and an inotify watch on its node tells whether anything
// opened it. No test comes near a real console.

#include "base/errors.h"
#include "child_process.h"
#include "files.h"
#include "open_watch.h"
#include "port_fixture.h"
#include "pty_pair.h"
#include "serial/comm_driver.h"
#include "serial/comm_port.h"
#include "serial/comm_port_guard.h"
#include "serial/comm_port_name.h"
#include "table_names.h"
#include "temp_dir.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;
using test::OpenWatch;
using test::PtyPair;
using test::raisedBy;
using test::TempDir;
using test::writeFile;

// What COMn in the test's directory leads to, as the port resolves it before an opening.
PortTarget comIn(const TempDir& dir, std::uint16_t number) {
    // portsIn gives back a resolver, which is called here at once, so a test that replaces the
    // COM1 link first gets the new link's target.
    return portsIn(dir.path())(number);
}

// Gives the number in the "major:minor" form of the console list's last column. stat follows
// links, and st_rdev is the number of the device the node stands for, where st_dev would be that
// of the file system holding it. Should stat fail, the test is marked failed and the zeroed struct
// yields "0:0".
std::string deviceNumberText(const std::filesystem::path& device) {
    struct stat info {};
    EXPECT_EQ(::stat(device.c_str(), &info), 0) << device;
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

// A pty linked as COM1, and the files the driver consults, in a directory of the test's.
class GuardTest : public testing::Test {
protected:
    // Both lock directories start empty and no console list is written, so a test that adds
    // nothing runs with a missing list and no locks.
    GuardTest() {
        pty.linkAs(dir / "COM1");
        std::filesystem::create_directory(dir / "lock");
        std::filesystem::create_directory(dir / "var-lock");
    }
    // Points the system driver at the test's own list and lock directories instead of the
    // machine's. The paths match what the constructor creates and what the tests write, so a name
    // changed here must change there too.
    std::unique_ptr<CommDriver> driver() const {
        return makeSystemCommDriver({dir / "consoles", {dir / "lock", dir / "var-lock"}});
    }
    // The file name a UUCP lock on the pty has: its device's, not its link's.
    std::string lockName() const { return "LCK.." + pty.slavePath().filename().string(); }

    // Members are destroyed in reverse order, so the pty goes before the directory that holds the
    // link to it.
    TempDir dir;
    PtyPair pty;
};

// --- The console list ---------------------------------------------------------------------------

struct ConsoleListRow {
    const char* id;
    const char* text; // nullptr: no such file
    // An empty vector means a list that was read and names no device, nullopt a list that could
    // not be read. The last two rows of the table keep these two results apart.
    std::optional<std::vector<dev_t>> devices;
};

class ConsoleListTable : public testing::TestWithParam<ConsoleListRow> {};

// A row without text writes no file, so consoleDevices is given a path that does not exist. Order
// counts in the comparison: the devices must come in the order of their lines.
TEST_P(ConsoleListTable, NamesTheDevicesOfItsLastColumn) {
    const ConsoleListRow& row = GetParam();
    TempDir dir;
    if (row.text)
        writeFile(dir / "consoles", row.text);
    EXPECT_EQ(consoleDevices(dir / "consoles"), row.devices);
}

// The expected numbers come from the last column alone: "4:64" gives makedev(4, 64), whatever the
// flags before it hold. In the third row five lines yield nothing, among them "4:" and ":7" with
// one half missing, and the hvc0 line after them must still be read. The minor number 1048575 is
// 2^20 - 1, the largest Linux has, so a parser that kept fewer bits would fail there.
INSTANTIATE_TEST_SUITE_P(
    Lists, ConsoleListTable,
    testing::Values(
        ConsoleListRow{"a serial console", "ttyS0                -W- (EC  p a)    4:64\n",
                       std::vector<dev_t>{makedev(4, 64)}},
        ConsoleListRow{"two consoles, the last without a line end",
                       "tty0                 -WU (E  p  )    4:1\nttyS1 -W- (EC p a) 4:65",
                       std::vector<dev_t>{makedev(4, 1), makedev(4, 65)}},
        ConsoleListRow{"lines without a number are skipped",
                       "garbage\n\nttyX -W- (E) 4:\nttyY -W- (E) :7\nttyZ -W- (E) a:b\n"
                       "hvc0 -W- (EC p ) 229:0\n",
                       std::vector<dev_t>{makedev(229, 0)}},
        ConsoleListRow{"large numbers", "ttyAMA0 -W- (EC p a) 204:64\nx -W- () 511:1048575\n",
                       std::vector<dev_t>{makedev(204, 64), makedev(511, 1048575)}},
        ConsoleListRow{"an empty list", "", std::vector<dev_t>{}},
        ConsoleListRow{"no list", nullptr, std::nullopt}),
    test::ByName(&ConsoleListRow::id));

// Device 5:1 is /dev/console on Linux. It must count as a console both without a list and with one
// that names just 4:64, so the answer for it cannot come from the list.
TEST(ConsoleList, DevConsoleIsAlwaysTheConsole) {
    TempDir dir;
    EXPECT_TRUE(isSystemConsole(makedev(5, 1), dir / "missing"));
    writeFile(dir / "consoles", "ttyS0 -W- (EC p a) 4:64\n");
    EXPECT_TRUE(isSystemConsole(makedev(5, 1), dir / "consoles"));
    EXPECT_TRUE(isSystemConsole(makedev(4, 64), dir / "consoles"));
    // Shares its major number 4 with the listed 4:64, so the minor number has to be compared as
    // well.
    EXPECT_FALSE(isSystemConsole(makedev(4, 65), dir / "consoles"));
    // The device found a moment ago through the list is no console once the list is missing: an
    // unreadable list refuses nothing but 5:1.
    EXPECT_FALSE(isSystemConsole(makedev(4, 64), dir / "missing"));
}

// --- The console refused --------------------------------------------------------------------

TEST_F(GuardTest, APortThatIsAConsoleIsRefusedWithoutBeingOpened) {
    // The pty stands on the second line, behind a console that is not the port, so the search must
    // go on past the first entry.
    writeFile(dir / "consoles",
              "ttyS0 -W- (EC p a) 4:64\npts -W- (E) " + deviceNumberText(pty.slavePath()) + "\n");
    test::RecordingReader listener;
    TApdComPort port(driver(), portsIn(dir.path()));
    port.SetReader(&listener);
    // The watch has to be in place before the first operation, as it cannot report openings made
    // earlier. Without the assertion below, a watch that failed to start would see nothing and let
    // the final check pass for the wrong reason.
    const OpenWatch watch(pty.slavePath());
    ASSERT_TRUE(watch.watching());

    // Three operations that each open a closed port on demand. Running them in turn on one port
    // shows that a refusal is repeated with the same error and does not leave the port half open
    // for the next caller.
    const std::function<void()> operations[] = {[&] { port.Loaded(); },
                                                [&] { port.FlushOutBuffer(); },
                                                [&] { port.PutBlock("INFO\r", 5); }};
    for (const auto& operation : operations) {
        try {
            operation();
            // Reached when the operation returned normally, which would mean that the port had
            // opened.
            ADD_FAILURE() << "the console was taken";
        } catch (const EOpenComm& error) { // an opening error like the others
            EXPECT_EQ(error.className(), "ESystemConsole");
            EXPECT_EQ(error.message(),
                      "Specified comport is the system console (" + pty.slavePath().string() + ")");
            // The error carries the source position it was raised at. It has to be the driver's,
            // which shows that the refusal comes from there and not from the component above it.
            EXPECT_TRUE(
                std::string_view(error.where().file_name()).ends_with("comm_posix_driver.cpp"));
        }
        EXPECT_FALSE(port.Open());
    }
    // The reader hears of neither an opening nor a closing, since the port never got as far as
    // being open.
    EXPECT_TRUE(listener.events.empty());
    EXPECT_FALSE(watch.opened()) << "the console's device was opened";
    // Detaches the listener while both objects still exist, so the port's destruction has no
    // reader to call.
    port.SetReader(nullptr);
}

struct ConsoleRow {
    const char* id;
    // Selects what the test writes as the console list. The enumerators belong to the struct,
    // hence ConsoleRow::Garbage and the like.
    enum { NamesThePort, NamesOthers, Garbage, Missing } list;
    bool refused;
};

class ConsoleTable : public GuardTest, public testing::WithParamInterface<ConsoleRow> {};

// The three checks at the end must agree: a refused port raises ESystemConsole, stays closed and
// has its node untouched, while any other list leads to a real opening that the watch sees.
TEST_P(ConsoleTable, DecidesBeforeOpening) {
    const ConsoleRow& row = GetParam();
    switch (row.list) {
    case ConsoleRow::NamesThePort:
        // Written without a line end, so an unfinished last line has to be honoured here as well.
        writeFile(dir / "consoles", "pts -W- (EC p a) " + deviceNumberText(pty.slavePath()));
        break;
    case ConsoleRow::NamesOthers:
        writeFile(dir / "consoles", "ttyS0 -W- (EC p a) 4:64\ntty0 -WU (E p ) 4:1\n");
        break;
    case ConsoleRow::Garbage:
        // The length is given because a string made from the literal alone would end at its first
        // byte, the zero, and be empty.
        writeFile(dir / "consoles", std::string("\0\xff\n:::\n 4 64\n", 11));
        break;
    case ConsoleRow::Missing: // as where /proc/consoles cannot be read: opened as ever
        break;
    }
    const auto tested = driver();
    const OpenWatch watch(pty.slavePath());
    ASSERT_TRUE(watch.watching());
    // Stays empty when open returns normally, so one comparison covers both the refused and the
    // accepted rows.
    std::string raised;
    try {
        tested->open(comIn(dir, 1));
    } catch (const Exception& error) {
        raised = error.className();
    }
    EXPECT_EQ(raised, row.refused ? "ESystemConsole" : "");
    EXPECT_EQ(tested->isOpen(), !row.refused);
    EXPECT_EQ(watch.opened(), !row.refused); // the watch sees an opening when there is one
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ConsoleTable,
    testing::Values(ConsoleRow{"names the port", ConsoleRow::NamesThePort, true},
                    ConsoleRow{"names other devices", ConsoleRow::NamesOthers, false},
                    ConsoleRow{"garbage", ConsoleRow::Garbage, false},
                    ConsoleRow{"cannot be read", ConsoleRow::Missing, false}),
    test::ByName(&ConsoleRow::id));

// COM1 leads to "hop" and "hop" to the pty, so following a single link would not reach the device
// whose number is listed.
TEST_F(GuardTest, TheConsoleIsFoundThroughEveryLink) {
    writeFile(dir / "consoles", "pts -W- (EC p a) " + deviceNumberText(pty.slavePath()));
    // The fixture has already linked COM1 to the pty, and create_symlink throws when the name is
    // taken.
    std::filesystem::remove(dir / "COM1");
    std::filesystem::create_symlink(pty.slavePath(), dir / "hop");
    std::filesystem::create_symlink(dir / "hop", dir / "COM1");
    const auto tested = driver();
    EXPECT_THROW(tested->open(comIn(dir, 1)), ESystemConsole);
}

// --- UUCP locks ----------------------------------------------------------------------------------

enum class Holder { Self, LiveChild, Init, DeadChild, Nobody };
// How the pid is written into the lock: decimal in ten columns with a line end, bare decimal
// digits, the four bytes of a 32-bit integer, or the row's own text with no pid of the test's in
// it.
enum class Format { Padded, Plain, Binary, Text };

// The rows name their fields, so those left out take the defaults given here. Named fields must
// follow the order of declaration, which a new field has to respect.
struct LockRow {
    const char* name;
    Holder holder;
    Format format;
    const char* text = ""; // for Format::Text
    const char* directory = "lock";
    bool deviceName = true; // LCK..<device name>, else LCK..COM1 (the link's name)
    // When true, the opening must raise EHardware and leave the node unopened; when false, it must
    // succeed in spite of the lock file.
    bool inUse;
};

class LockTable : public GuardTest, public testing::WithParamInterface<LockRow> {};

// Each row writes one lock file and then opens COM1. The live child sleeps for ten minutes, far
// longer than a row takes, so its pid stays valid throughout.
TEST_P(LockTable, ALiveHolderKeepsThePortAndAStaleLockIsIgnored) {
    const LockRow& row = GetParam();
    // Processes of the test's own, ended by their pid at the end of scope.
    test::ChildProcess live({"/bin/sleep", "600"});
    test::ChildProcess dead({"/bin/true"});
    ASSERT_TRUE(dead.waitExit(10s).has_value()); // reaped: its pid names no process now
    pid_t pid = 0;
    switch (row.holder) {
    case Holder::Self:
        pid = getpid();
        break;
    case Holder::LiveChild:
        pid = live.pid();
        break;
    case Holder::Init: // alive, and for an ordinary user one it may not signal (EPERM)
        pid = 1;
        break;
    case Holder::DeadChild:
        pid = dead.pid();
        break;
    case Holder::Nobody:
        break;
    }
    std::string bytes;
    switch (row.format) {
    case Format::Padded: {
        // Ten columns, the line end and the closing zero make 12 bytes, which fit in 16. The
        // largest int has exactly ten digits, so no pid can widen the field: 4242 becomes six
        // spaces, the digits and the line end.
        char padded[16];
        std::snprintf(padded, sizeof padded, "%10d\n", pid);
        bytes = padded;
        break;
    }
    case Format::Plain:
        bytes = std::to_string(pid);
        break;
    case Format::Binary: {
        const std::int32_t value = pid;
        // The size is passed because a pid's upper bytes are often zero and would cut a C string
        // short: on a little-endian machine 4242 is the bytes 92 10 00 00 in hexadecimal.
        bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
        break;
    }
    case Format::Text:
        bytes = row.text;
        break;
    }
    // For a pty at /dev/pts/3 the lock is called "LCK..3", after the last part of the device's
    // path. The other name, taken from the link, must have no effect.
    writeFile(dir / row.directory / (row.deviceName ? lockName() : "LCK..COM1"), bytes);

    const auto tested = driver();
    const OpenWatch watch(pty.slavePath());
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(raisedBy([&] { tested->open(comIn(dir, 1)); }), row.inUse ? "EHardware" : "");
    EXPECT_EQ(tested->isOpen(), !row.inUse);
    // Checked in both directions: a live lock is noticed before the node is opened, and a stale
    // one does not hold the opening back.
    EXPECT_EQ(watch.opened(), !row.inUse);
}

// The text rows pin down what is no pid. "12ab" must not be read as 12, and 0 and -1 must not pass
// for processes: given to kill, they would mean the caller's process group and all processes it
// may signal.
const LockRow kLockRows[] = {
    {.name = "our own pid, padded",
     .holder = Holder::Self,
     .format = Format::Padded,
     .inUse = true},
    {.name = "a live pid, padded",
     .holder = Holder::LiveChild,
     .format = Format::Padded,
     .inUse = true},
    {.name = "a live pid, no line end",
     .holder = Holder::LiveChild,
     .format = Format::Plain,
     .inUse = true},
    {.name = "a live pid, binary",
     .holder = Holder::LiveChild,
     .format = Format::Binary,
     .inUse = true},
    {.name = "init's pid", .holder = Holder::Init, .format = Format::Padded, .inUse = true},
    {.name = "a live pid in the second directory",
     .holder = Holder::LiveChild,
     .format = Format::Padded,
     .directory = "var-lock",
     .inUse = true},
    {.name = "a dead pid, padded",
     .holder = Holder::DeadChild,
     .format = Format::Padded,
     .inUse = false},
    {.name = "a dead pid, binary",
     .holder = Holder::DeadChild,
     .format = Format::Binary,
     .inUse = false},
    {.name = "garbage",
     .holder = Holder::Nobody,
     .format = Format::Text,
     .text = "not a pid\n",
     .inUse = false},
    {.name = "digits and garbage",
     .holder = Holder::Nobody,
     .format = Format::Text,
     .text = "12ab\n",
     .inUse = false},
    {.name = "empty", .holder = Holder::Nobody, .format = Format::Text, .inUse = false},
    {.name = "pid zero",
     .holder = Holder::Nobody,
     .format = Format::Text,
     .text = "         0\n",
     .inUse = false},
    {.name = "a negative pid",
     .holder = Holder::Nobody,
     .format = Format::Text,
     .text = "-1\n",
     .inUse = false},
    {.name = "the link's name is not the device's",
     .holder = Holder::LiveChild,
     .format = Format::Padded,
     .deviceName = false,
     .inUse = false},
};

INSTANTIATE_TEST_SUITE_P(Locks, LockTable, testing::ValuesIn(kLockRows), test::ByName());

// Neither entry bears on the opening, although both have the right name: one is a link to a file
// with a live pid, the other a FIFO.
TEST_F(GuardTest, ALockThatIsNoRegularFileIsNoLock) {
    test::ChildProcess live({"/bin/sleep", "600"});
    // The pid is a live one on purpose: if the link were followed, the port would count as in use
    // and the test would fail.
    writeFile(dir / "held", std::to_string(live.pid()) + "\n");
    std::filesystem::create_symlink(dir / "held", dir / "lock" / lockName());
    ASSERT_EQ(mkfifo((dir / "var-lock" / lockName()).c_str(), 0600), 0); // would block a reader
    const auto tested = driver();
    EXPECT_EQ(raisedBy([&] { tested->open(comIn(dir, 1)); }), "");
}

TEST(LockFile, ReadsBothFormats) {
    EXPECT_EQ(lockFilePid("      4242\n"), 4242);
    // Four digits are as long as a binary pid, so length alone cannot decide the format. Taken as
    // a little-endian integer, these bytes would be 0x32343234.
    EXPECT_EQ(lockFilePid("4242"), 4242);
    EXPECT_EQ(lockFilePid(" 17 \r\n"), 17);
    const std::int32_t binary = 4242;
    EXPECT_EQ(lockFilePid(std::string_view(reinterpret_cast<const char*>(&binary), 4)), 4242);
    // The first two bytes are a line end and the digit 1, which as text could pass for pid 1. The
    // zero bytes rule text out, and the little-endian value is 0x310a, or 12554.
    EXPECT_EQ(lockFilePid(std::string("\x0a\x31\x00\x00", 4)), 0x310a); // binary, not text
    EXPECT_EQ(lockFilePid(""), std::nullopt);
    // Twenty nines exceed even 64 bits. The result must be no pid, not a wrapped or clamped number
    // that might belong to some process.
    EXPECT_EQ(lockFilePid("99999999999999999999\n"), std::nullopt);
    // Blanks are allowed around the number, as in " 17 \r\n" above, but not between digits.
    EXPECT_EQ(lockFilePid("1 2\n"), std::nullopt);
    EXPECT_EQ(lockFilePid(std::string("\0\0\0\0", 4)), std::nullopt);
    EXPECT_EQ(lockFilePid("\xff\xff\xff\xff"), std::nullopt); // -1
}

} // namespace
} // namespace vemra
