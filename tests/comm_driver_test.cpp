// The comm driver on real pseudo-terminals: how refusals map to the port's errors, the speeds,
// the queue counts, the draining read and what closing puts back.

#include "base/errors.h"
#include "child_process.h"
#include "files.h"
#include "port_fixture.h"
#include "pty_pair.h"
#include "serial/comm_driver.h"
#include "serial/comm_errors.h"
#include "serial/comm_port_name.h"
#include "table_names.h"
#include "temp_dir.h"
#include "wait.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vemra {
namespace {

using test::PtyPair;
using test::raisedBy;
using test::TempDir;
using test::TerminalProbe;

// What COMn in the test's directory leads to, as the port resolves it before an opening.
PortTarget comIn(const TempDir& dir, std::uint16_t number) {
    return portsIn(dir.path())(number);
}

// --- The errno table, row by row -------------------------------------------------------------

struct ErrnoRow {
    CommStep step;
    int error;
    // The name labels the test. EWOULDBLOCK and EAGAIN are the same number on Linux, so the number
    // alone could not tell their two rows apart.
    const char* name;
    const char* raised; // "" when it is no failure
};

class ErrnoTable : public testing::TestWithParam<ErrnoRow> {};

TEST_P(ErrnoTable, MapsToItsClassAndMessage) {
    const ErrnoRow& row = GetParam();
    // raisedBy() gives the name of the exception's class, or an empty string when nothing was
    // raised.
    EXPECT_EQ(raisedBy([&] { failFromErrno(row.step, row.error); }), row.raised);
}

constexpr auto kOpening = CommStep::Opening;
constexpr auto kLineState = CommStep::LineState;
constexpr auto kModemLines = CommStep::ModemLines;
constexpr auto kFlush = CommStep::Flush;

// The same errno means different things at different steps. ENOTTY is EBadId at opening, since the
// name leads to no terminal, ENotSupported for the line state, and no failure at all for the modem
// lines, which a pty does not have. EIO in turn gives EDefault, ENotSupported or EBadArgument. A
// change to one step's mapping must leave the other steps' rows as they are.
INSTANTIATE_TEST_SUITE_P(Rows, ErrnoTable,
                         testing::Values(ErrnoRow{kOpening, ENOENT, "ENOENT", "EBadId"},
                                         ErrnoRow{kOpening, ENXIO, "ENXIO", "EBadId"},
                                         ErrnoRow{kOpening, ENODEV, "ENODEV", "EBadId"},
                                         ErrnoRow{kOpening, ENOTDIR, "ENOTDIR", "EBadId"},
                                         ErrnoRow{kOpening, EISDIR, "EISDIR", "EBadId"},
                                         ErrnoRow{kOpening, ELOOP, "ELOOP", "EBadId"},
                                         ErrnoRow{kOpening, ENOTTY, "ENOTTY", "EBadId"},
                                         ErrnoRow{kOpening, EBUSY, "EBUSY", "EHardware"},
                                         ErrnoRow{kOpening, EWOULDBLOCK, "EWOULDBLOCK",
                                                  "EHardware"},
                                         ErrnoRow{kOpening, EAGAIN, "EAGAIN", "EHardware"},
                                         ErrnoRow{kOpening, EACCES, "EACCES", "EAccessDenied"},
                                         ErrnoRow{kOpening, EPERM, "EPERM", "EAccessDenied"},
                                         ErrnoRow{kOpening, ENOMEM, "ENOMEM", "EMemory"},
                                         ErrnoRow{kOpening, ENOLCK, "ENOLCK", "EMemory"},
                                         ErrnoRow{kOpening, EMFILE, "EMFILE", "EMemory"},
                                         ErrnoRow{kOpening, ENFILE, "ENFILE", "EMemory"},
                                         ErrnoRow{kOpening, EIO, "EIO", "EDefault"},
                                         ErrnoRow{kOpening, EINVAL, "EINVAL", "EDefault"},
                                         ErrnoRow{kLineState, EINVAL, "EINVAL", "ENotSupported"},
                                         ErrnoRow{kLineState, EIO, "EIO", "ENotSupported"},
                                         ErrnoRow{kLineState, ENOTTY, "ENOTTY", "ENotSupported"},
                                         ErrnoRow{kModemLines, ENOTTY, "ENOTTY", ""},
                                         ErrnoRow{kModemLines, EINVAL, "EINVAL", ""},
                                         ErrnoRow{kModemLines, EIO, "EIO", "EBadArgument"},
                                         ErrnoRow{kModemLines, EPERM, "EPERM", "EBadArgument"},
                                         ErrnoRow{kFlush, EIO, "EIO", "ENotSupported"},
                                         ErrnoRow{kFlush, ENOTTY, "ENOTTY", "ENotSupported"}),
                         test::ByName([](const ErrnoRow& row) {
                             // Several steps share an errno, so the step number is needed to keep
                             // the test names unique, as GoogleTest requires.
                             return "step " + std::to_string(static_cast<int>(row.step)) + " " +
                                    row.name;
                         }));

TEST(ErrnoLocation, IsTheLineThatReportsTheRefusal) {
    // The offset counts from this line to the failFromErrno() call, so the two must stay exactly
    // two lines apart.
    const unsigned line = __LINE__ + 2;
    try {
        failFromErrno(CommStep::Opening, ENOENT);
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& error) {
        EXPECT_EQ(error.where().line, line);
        // The location has to be the caller's, here this test file, and not a place inside
        // failFromErrno().
        EXPECT_TRUE(std::string_view(error.where().file_name()).ends_with("comm_driver_test.cpp"));
    }
}

// --- Real refusals at opening ------------------------------------------------------------------

class DriverTest : public testing::Test {
protected:
    // An empty result means that the port opened, and the driver then stays open for the rest of
    // the test. comIn() is called inside the lambda so that an error from resolving the name is
    // reported too.
    std::string openingRaises(std::uint16_t number = 1) {
        return raisedBy([&] { driver->open(comIn(dir, number)); });
    }

    // Members are destroyed in reverse order, so the driver goes before the directory that holds
    // its links.
    TempDir dir;
    std::unique_ptr<CommDriver> driver = makeSystemCommDriver();
};

// COM1 linked to a pty, and a probe on its terminal opened before the driver takes it (it also
// stands for another program's descriptor).
class DriverOnPty : public DriverTest {
protected:
    // The constructor's body runs after all members exist, so the pty is already there to be
    // linked. The link is in place before any test body opens COM1.
    DriverOnPty() { pty.linkAs(dir / "COM1"); }

    PtyPair pty;
    // This must stay below `pty`, whose slave path it needs when it is initialised.
    TerminalProbe probe{pty.slavePath()};
};

TEST_F(DriverTest, ADanglingLinkDoesNotExist) {
    // The link's target is never created, so the entry is there but opening it fails with ENOENT.
    std::filesystem::create_symlink(dir / "unplugged", dir / "COM1");
    EXPECT_EQ(openingRaises(), "EBadId");
    EXPECT_FALSE(driver->isOpen());
}

TEST_F(DriverTest, ComZeroWithoutAnEntryDoesNotExist) {
    EXPECT_EQ(openingRaises(0), "EBadId");
}

TEST_F(DriverTest, ThingsThatAreNoTerminalDoNotExist) {
    test::writeFile(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "COM1"); // ENOTTY at tcgetattr
    std::filesystem::create_directory(dir / "COM2");             // EISDIR
    std::filesystem::create_symlink(dir / "COM3", dir / "COM3"); // ELOOP
    ASSERT_EQ(mkfifo((dir / "COM4").c_str(), 0600), 0);          // ENOTTY, a fifo
    for (std::uint16_t number : {1, 2, 3, 4}) {
        EXPECT_EQ(openingRaises(number), "EBadId") << "COM" << number;
        // The plain file and the fifo can be opened and fail only at the terminal check, so this
        // also shows that a half-finished opening is undone.
        EXPECT_FALSE(driver->isOpen());
    }
}

TEST_F(DriverTest, ANodeWithNoDeviceBehindItDoesNotExist) {
    // The keyword is needed because a function and a struct share the name statvfs.
    struct statvfs mount {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &mount), 0);
    // On a mount with nodev the kernel refuses any device node with EACCES, so the test would see
    // the mount's rule and not the absent device.
    if (mount.f_flag & ST_NODEV)
        GTEST_SKIP() << "device nodes are not usable in " << dir.path();
    // A character major that no driver has registered here (from the ranges kept for local use).
    std::ifstream devices("/proc/devices");
    std::set<int> registered;
    // Character devices are listed first. Block majors are numbered separately, so reading stops
    // at their heading; the other heading and blank lines do not parse as a number and are passed
    // over.
    for (std::string line; std::getline(devices, line) && line != "Block devices:";) {
        if (int major = 0; std::sscanf(line.c_str(), "%d", &major) == 1)
            registered.insert(major);
    }
    int unused = -1;
    for (int major : {60, 61, 62, 63, 120, 121, 122, 123, 124, 125, 126, 127}) {
        if (!registered.contains(major)) {
            unused = major;
            break;
        }
    }
    ASSERT_NE(unused, -1);
    // Creating a device node takes a privilege ordinary users lack, so for them the test is
    // skipped and not failed.
    if (mknod((dir / "COM1").c_str(), S_IFCHR | 0600, makedev(unused, 0)) != 0)
        GTEST_SKIP() << "mknod not permitted";
    EXPECT_EQ(openingRaises(), "EBadId"); // ENXIO
}

TEST_F(DriverOnPty, APortLockedByAnotherOpenIsInUse) {
    // A flock belongs to the open file description. The probe's lock therefore shuts out the
    // driver's own open even though both are in one process.
    ASSERT_EQ(flock(probe.fd(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(openingRaises(), "EHardware"); // EWOULDBLOCK from flock
    EXPECT_FALSE(driver->isOpen());
    ASSERT_EQ(flock(probe.fd(), LOCK_UN), 0);
    // The same driver now succeeds, so the refused attempt left neither a lock nor an open state
    // behind.
    EXPECT_EQ(openingRaises(), "");
}

TEST_F(DriverOnPty, AnExclusiveTerminalIsInUseForOrdinaryUsers) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root passes TIOCEXCL; the lock covers root (see the flock test)";
    // TIOCEXCL makes later opens of the terminal fail, but descriptors that are already open, such
    // as the probe's, go on working.
    ASSERT_EQ(ioctl(probe.fd(), TIOCEXCL), 0);
    EXPECT_EQ(openingRaises(), "EHardware"); // EBUSY from open
    ASSERT_EQ(ioctl(probe.fd(), TIOCNXCL), 0);
}

// The directory is made passable for others first, so that the child's refusal comes from the
// terminal and not from a directory it may not enter.
TEST_F(DriverOnPty, ATerminalTheUserMayNotOpenIsDenied) {
    // The pty's slave is root's, mode 0620, group tty.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    if (geteuid() != 0) {
        // A terminal with no permission for its owner, so an ordinary user is refused too.
        std::filesystem::permissions(pty.slavePath(), std::filesystem::perms::none);
        EXPECT_EQ(openingRaises(), "EAccessDenied");
        return;
    }
    // Root may open anything, so the opening runs in a child that has become "nobody".
    const int status = test::runInChild([&] {
        // The order matters: setgroups() and setgid() need root's rights, so setuid() has to come
        // last. The extra groups go too, because membership of tty would carry rights on the
        // slave.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return 3;
        try {
            // Failed expectations in a child process would not reach the parent's test result, so
            // each outcome becomes an exit code.
            makeSystemCommDriver()->open(comIn(dir, 1));
            return 2;
        } catch (const EAccessDenied&) {
            return 0;
        } catch (...) {
            return 1;
        }
    });
    // The exit status means something only when the child ended by itself, so this is asserted
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another error, 2: it opened, 3: could not drop root";
}

TEST_F(DriverOnPty, OpeningAnOpenDriverIsAlreadyOpen) {
    driver->open(comIn(dir, 1));
    EXPECT_EQ(openingRaises(), "EAlreadyOpen");
    // The refused second opening leaves the first one in force.
    EXPECT_TRUE(driver->isOpen());
}

// A pty counts no line errors and has no modem lines, and its bytes wait for no line.
TEST_F(DriverOnPty, APtyTellsNothingOfItsLine) {
    driver->open(comIn(dir, 1));
    driver->setLine(300);
    // No value says that the device cannot tell, which differs from counts of zero or from lines
    // that are all off.
    EXPECT_EQ(driver->lineCounts(), std::nullopt);
    EXPECT_EQ(driver->modemInputs(), std::nullopt);
    // On a real line at 300 bps, 100 characters of ten bits (start, eight data, stop) would take
    // about 3.3 seconds.
    EXPECT_EQ(driver->transmitTime(100), std::chrono::nanoseconds(0));
    EXPECT_EQ(driver->lineText(), "300 8N1");
}

// --- Speeds ------------------------------------------------------------------------------------

struct SpeedRow {
    std::int32_t baud;
    speed_t code; // B0 for speeds without a termios constant
};

const test::ByName kSpeedName([](const SpeedRow& row) {
    return std::to_string(row.baud) + " bps";
});

class SpeedTable : public testing::TestWithParam<SpeedRow> {};

TEST_P(SpeedTable, ReadsBackOnTheTerminal) {
    const SpeedRow& row = GetParam();
    // This repeats the set-up of DriverOnPty, because the fixture here derives from TestWithParam.
    // The order serves the end as well: the driver is destroyed first, then the probe, the pty and
    // the directory.
    TempDir dir;
    PtyPair pty;
    pty.linkAs(dir / "COM1");
    TerminalProbe probe(pty.slavePath());
    auto driver = makeSystemCommDriver();
    driver->open(comIn(dir, 1));
    driver->setLine(row.baud);
    // The probe gives the speed as a plain number, so this check works for speeds with and without
    // a termios constant.
    EXPECT_EQ(probe.speed(), static_cast<std::uint32_t>(row.baud));
    // Where a constant exists, the terminal must hold it as well, so that a program using the
    // classic termios calls reads the right speed: 9600 has to come back as B9600 and not merely
    // as the number.
    if (row.code != B0) {
        const termios line = probe.line();
        EXPECT_EQ(cfgetospeed(&line), row.code);
        EXPECT_EQ(cfgetispeed(&line), row.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Constants, SpeedTable,
    testing::Values(SpeedRow{50, B50}, SpeedRow{75, B75}, SpeedRow{110, B110}, SpeedRow{134, B134},
                    SpeedRow{150, B150}, SpeedRow{200, B200}, SpeedRow{300, B300},
                    SpeedRow{600, B600}, SpeedRow{1200, B1200}, SpeedRow{1800, B1800},
                    SpeedRow{2400, B2400}, SpeedRow{4800, B4800}, SpeedRow{9600, B9600},
                    SpeedRow{19200, B19200}, SpeedRow{38400, B38400}, SpeedRow{57600, B57600},
                    SpeedRow{115200, B115200}, SpeedRow{230400, B230400}, SpeedRow{460800, B460800},
                    SpeedRow{500000, B500000}, SpeedRow{576000, B576000}, SpeedRow{921600, B921600},
                    SpeedRow{1000000, B1000000}, SpeedRow{1152000, B1152000},
                    SpeedRow{1500000, B1500000}, SpeedRow{2000000, B2000000},
                    SpeedRow{2500000, B2500000}, SpeedRow{3000000, B3000000},
                    SpeedRow{3500000, B3500000}, SpeedRow{4000000, B4000000}),
    kSpeedName);

// 1 and 2147483647 are the two ends of the positive range of the int32 parameter; the others lie
// between the constants.
INSTANTIATE_TEST_SUITE_P(Arbitrary, SpeedTable,
                         testing::Values(SpeedRow{1, B0}, SpeedRow{12345, B0}, SpeedRow{31250, B0},
                                         SpeedRow{250000, B0}, SpeedRow{2147483647, B0}),
                         kSpeedName);

TEST_F(DriverOnPty, ZeroAndNegativeSpeedsAreRefusedAndTheLineKeepsItsSpeed) {
    driver->open(comIn(dir, 1));
    // The line starts at a speed that has no constant, so a fallback to some standard speed would
    // show up as a change.
    driver->setLine(12345);
    // The smallest int32 is included because it has no positive counterpart: negating it
    // overflows. Zero needs refusing as well, since B0 in termios means hanging up the line.
    for (std::int32_t baud : {0, -1, -9600, std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_EQ(raisedBy([&] { driver->setLine(baud); }), "ENotSupported") << baud;
        EXPECT_EQ(probe.speed(), 12345u);
    }
    driver->setLine(9600); // from an arbitrary speed back to a constant
    const termios line = probe.line();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(cfgetispeed(&line), B9600);
}

// --- Queues, reading, closing ----------------------------------------------------------------

TEST_F(DriverOnPty, CountsWhatWaitsToBeRead) {
    driver->open(comIn(dir, 1));
    // setLine() matters for the count. A terminal in canonical mode reports input only once a line
    // is complete, and the ten digits below have no line end.
    driver->setLine(9600);
    pty.write("0123456789");
    // The kernel passes bytes from master to slave in the background, so a count taken straight
    // after the write could still be 0.
    ASSERT_TRUE(test::waitFor([&] { return probe.inputWaiting(); }));
    EXPECT_EQ(driver->receiveQueued(), 10u);
    EXPECT_EQ(driver->transmitQueued(), 0u); // a pty hands written bytes straight over
}

TEST_F(DriverOnPty, OneReadDrainsEverythingWaitingBeyondFourKilobytes) {
    driver->open(comIn(dir, 1));
    driver->setLine(9600);
    std::string sent;
    // The pattern repeats every 251 bytes, which does not divide 4096, so a lost or repeated block
    // shows: byte 0 is 0 while byte 4096 is 58. It also includes control characters that a cooked
    // terminal would change or swallow.
    for (int i = 0; i < 10000; ++i)
        sent.push_back(static_cast<char>(i * 7 % 251));
    pty.write(sent);
    ASSERT_TRUE(test::waitFor([&] { return probe.inputWaiting(); }));
    std::vector<std::uint8_t> buffer(65536);
    // Linux keeps at most 4096 bytes ready in a terminal's read buffer, so the driver has to go on
    // reading while the kernel refills it in order to return all 10000.
    const ReadResult result = driver->read(buffer);
    EXPECT_FALSE(result.hungUp);
    ASSERT_EQ(result.count, sent.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10000), sent);
    EXPECT_EQ(driver->read(buffer).count, 0u); // nothing left, and no hang-up either
    EXPECT_FALSE(driver->hungUp());
}

TEST_F(DriverOnPty, AReadAfterTheOtherSideClosedReportsTheHangUp) {
    driver->open(comIn(dir, 1));
    driver->setLine(9600);
    EXPECT_FALSE(driver->hungUp());
    // Closing the master is to a pty what unplugging is to a real adapter.
    pty.closeMaster();
    EXPECT_TRUE(driver->hungUp());
    std::vector<std::uint8_t> buffer(16);
    // The hang-up comes back in the result and is not raised, so a reader has to look at the flag
    // as well as at the count.
    EXPECT_TRUE(driver->read(buffer).hungUp);
    driver->close(); // on a gone device every step fails; closing must still complete
    EXPECT_FALSE(driver->isOpen());
}

TEST_F(DriverOnPty, ClosingPutsBackTheLineStateItFound) {
    // The starting state is chosen to be far from what the driver sets: line editing, echo,
    // translated line ends, flow control, two stop bits and 1200 bps.
    termios cooked = probe.line();
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag |= CSTOPB | CRTSCTS;
    cooked.c_cflag &= ~CLOCAL;
    cfsetospeed(&cooked, B1200);
    cfsetispeed(&cooked, B1200);
    probe.setLine(cooked);
    // The state is read back because a terminal may not keep every bit it was asked for; the
    // comparison has to be with what it really held before the opening.
    const termios found = probe.line();

    driver->open(comIn(dir, 1));
    driver->setLine(12345);
    // Without this the test would pass even if setLine() changed nothing and there was nothing to
    // put back.
    ASSERT_NE(probe.line().c_lflag, found.c_lflag);
    driver->close();

    const termios after = probe.line();
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    // The speed was 12345 while the port was open, so 1200 here shows that the speed is put back
    // along with the flags.
    EXPECT_EQ(probe.speed(), 1200u);
    // ... and lets go of the terminal: the lock can be taken again.
    EXPECT_EQ(flock(probe.fd(), LOCK_EX | LOCK_NB), 0);
}

// --- Where each refusal is reported --------------------------------------------------------

// Where the error `action` raised was made, or nothing when it raised none.
std::optional<SourceLocation> raisedAt(const std::function<void()>& action) {
    // Only the program's own Exception carries a location. Anything else passes through and fails
    // the calling test.
    try {
        action();
    } catch (const Exception& error) {
        return error.where();
    }
    return std::nullopt;
}

// The line `where` names, and the two before it, from the source file.
std::string sourceAround(const SourceLocation& where) {
    // This opens the path recorded at compile time, so the sources must be reachable under it when
    // the test runs. If they are not, the text stays empty and the searches in it fail.
    std::ifstream source(where.file_name());
    std::string text;
    std::string line;
    for (unsigned number = 1; number <= where.line && std::getline(source, line); ++number) {
        if (number + 2 >= where.line)
            text += line + "\n";
    }
    return text;
}

TEST_F(DriverOnPty, EachStepsRefusalNamesTheLineOfThatStep) {
    struct Step {
        const char* id;
        std::function<void()> fail;
        const char* report; // what the reported line says
        const char* call;   // the system call that failed, on it or just above
    };
    std::filesystem::create_symlink(dir / "unplugged", dir / "COM2");
    test::writeFile(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "COM3");
    // The steps share one driver and run in this order. The first two must leave it closed, or
    // opening COM1 in the third would raise EAlreadyOpen; the flush then relies on the port the
    // third left open with its master gone.
    const Step steps[] = {
        {"open", [&] { driver->open(comIn(dir, 2)); }, "failFromErrno(CommStep::Opening",
         "::open("},
        {"not a terminal", [&] { driver->open(comIn(dir, 3)); }, "failFromErrno(CommStep::Opening",
         "tcgetattr"},
        {"line settings",
         [&] {
             // The opening itself has to succeed here; only with the master closed afterwards does
             // tcsetattr fail.
             driver->open(comIn(dir, 1));
             pty.closeMaster();
             driver->setLine(9600);
         },
         "failFromErrno(CommStep::LineState", "tcsetattr"},
        {"flush", [&] { driver->flushTransmit(); }, "failFromErrno(CommStep::Flush", "tcflush"},
    };
    std::set<unsigned> lines;
    for (const Step& step : steps) {
        const auto where = raisedAt(step.fail);
        ASSERT_TRUE(where) << step.id << ": nothing raised";
        EXPECT_TRUE(std::string_view(where->file_name()).ends_with("comm_posix_driver.cpp"))
            << step.id << ": " << where->file_name();
        const std::string source = sourceAround(*where);
        // The source text is searched because fixed line numbers would break with every edit of
        // the driver.
        EXPECT_NE(source.find(step.report), std::string::npos) << step.id << ":\n" << source;
        EXPECT_NE(source.find(step.call), std::string::npos) << step.id << ":\n" << source;
        // Line numbers alone are enough to tell the steps apart, since every location is expected
        // in the same source file.
        lines.insert(where->line);
    }
    EXPECT_EQ(lines.size(), std::size(steps)) << "two steps report the same line";
}

} // namespace
} // namespace vemra
