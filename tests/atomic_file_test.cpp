// Crash safety and file identity of settings writes, through real files: a writer killed at
// any step and the temporary it leaves, a full disk and a file-size limit, a file changed
// while it is copied, permissions and owner, symbolic links.
#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/posix_fd.h"
#include "child_process.h"
#include "files.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "table_names.h"
#include "temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vemra {
namespace {

using test::entriesOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kOld = "[WindowPosition]\nLeft=1\nTop=2\n[ComPort]\nCom=3\n";
const std::string kAfterLeft = "[WindowPosition]\nLeft=30\nTop=2\n[ComPort]\nCom=3\n";

// The step at which the child stops to be killed, and the pipe on which it says so.
RewriteStep stopAt;
int readyFd = -1;

void stopForTheKill(RewriteStep step) {
    if (step != stopAt)
        return;
    const char ready = 'k';
    (void)!write(readyFd, &ready, 1);
    for (;;)
        pause();
}

// A child running saveWindowPosition(30, 40) that stops at `step` of its first write and waits
// there, a writer still at work, until it is killed with SIGKILL.
class StoppedWriter {
public:
    StoppedWriter(const std::string& path, RewriteStep step) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        stopAt = step;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            readyFd = fds[1];
            setRewriteStepHook(stopForTheKill);
            try {
                saveWindowPosition(path, 30, 40);
            } catch (...) {
            }
            _exit(1); // not reached when the step comes
        }
        close(fds[1]);
        char ready = 0;
        reached_ = pid_ > 0 && read(fds[0], &ready, 1) == 1;
        close(fds[0]);
    }
    ~StoppedWriter() { kill(); }
    StoppedWriter(const StoppedWriter&) = delete;
    StoppedWriter& operator=(const StoppedWriter&) = delete;

    bool reached() const { return reached_; }

    // True when it ended by the SIGKILL.
    bool kill() {
        if (pid_ <= 0)
            return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        const bool waited = waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    bool reached_ = false;
};

std::vector<std::string> straysIn(const std::filesystem::path& dir) {
    std::vector<std::string> strays;
    for (const auto& name : entriesOf(dir))
        if (name != "vemra.ini")
            strays.push_back(name);
    return strays;
}

struct KillCase {
    RewriteStep step;
    const char* name;
    bool renamed;
};

class KilledWrite : public testing::TestWithParam<KillCase> {};

TEST_P(KilledWrite, LeavesTheOldFileOrTheNewOneAndTheNextSaveRemovesTheTemporary) {
    const auto& c = GetParam();
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    writeFile(path, kOld);
    {
        StoppedWriter writer(path, c.step);
        ASSERT_TRUE(writer.reached()) << "the writer ended without reaching the step";
        ASSERT_TRUE(writer.kill());
    }

    EXPECT_EQ(readFile(path), c.renamed ? kAfterLeft : kOld);
    const auto strays = straysIn(dir.path());
    if (c.renamed) {
        EXPECT_TRUE(strays.empty());
    } else {
        // The killed writer's temporary file stays behind, under a name no load looks at.
        ASSERT_EQ(strays.size(), 1u);
        EXPECT_TRUE(strays[0].starts_with(".vemra.ini.tmp")) << strays[0];
        const std::string partial = readFile(dir / strays[0]);
        EXPECT_TRUE(kAfterLeft.starts_with(partial));
        if (c.step == RewriteStep::TemporaryHalfWritten) {
            EXPECT_EQ(partial.size(), kAfterLeft.size() / 2);
        }
    }

    // The next run reads the surviving file, saves over it as usual and takes the litter away.
    EXPECT_EQ(readProfileString("WindowPosition", "Left", path), c.renamed ? "30" : "1");
    saveWindowPosition(path, 5, 6);
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=5\nTop=6\n[ComPort]\nCom=3\n");
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"vemra.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledWrite,
    testing::Values(KillCase{RewriteStep::TemporaryCreated, "TemporaryCreated", false},
                    KillCase{RewriteStep::TemporaryHalfWritten, "TemporaryHalfWritten", false},
                    KillCase{RewriteStep::TemporarySynced, "TemporarySynced", false},
                    KillCase{RewriteStep::Renamed, "Renamed", true}),
    test::ByName());

TEST(StaleTemporaries, ARunningWritersTemporaryIsLeftAloneUntilItIsKilled) {
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    writeFile(path, kOld);
    StoppedWriter writer(path, RewriteStep::TemporaryHalfWritten);
    ASSERT_TRUE(writer.reached());
    const auto theirs = straysIn(dir.path());
    ASSERT_EQ(theirs.size(), 1u);

    // Another copy saves meanwhile: the running writer's temporary is locked, so it stays.
    saveWindowPosition(path, 5, 6);
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=5\nTop=6\n[ComPort]\nCom=3\n");
    EXPECT_EQ(straysIn(dir.path()), theirs);

    ASSERT_TRUE(writer.kill());
    saveWindowPosition(path, 7, 8);
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"vemra.ini"});
}

TEST(StaleTemporaries, OnlyUnlockedFilesOfTheFilesOwnPatternAreRemoved) {
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    writeFile(path, kOld);
    const std::set<std::string> stale = {".vemra.ini.tmpAbC123", ".vemra.ini.tmp000000"};
    const std::set<std::string> kept = {
        ".vemra.ini.tmpAbC12",
        ".vemra.ini.tmpAbC1234",
        ".vemra.ini.tmpAb-123",
        ".vemra.ini.tmp",
        "vemra.ini.tmpAbC123",
        ".other.ini.tmpAbC123",
        ".vemra.ini.tmpLocked",
        ".vemra.ini.tmpLinked",
        ".vemra.ini.tmpFolder",
        ".vemra.ini.tmpFifo00",
        "target",
    };
    for (const auto& name : stale)
        writeFile(dir / name, "left by a killed writer");
    for (const auto& name : kept)
        if (name != ".vemra.ini.tmpLinked" && name != ".vemra.ini.tmpFolder" &&
            name != ".vemra.ini.tmpFifo00")
            writeFile(dir / name, "not ours to remove");
    std::filesystem::create_symlink("target", dir / ".vemra.ini.tmpLinked");
    std::filesystem::create_directory(dir / ".vemra.ini.tmpFolder");
    ASSERT_EQ(mkfifo((dir / ".vemra.ini.tmpFifo00").c_str(), 0600), 0);

    // A running copy holds its temporary locked. flock locks belong to the open file, so one
    // held here stops the save's own attempt to take it just as another process's would.
    const sys::UniqueFd held(open((dir / ".vemra.ini.tmpLocked").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

    saveWindowPosition(path, 5, 6);

    auto expected = kept;
    expected.insert("vemra.ini");
    EXPECT_EQ(entriesOf(dir.path()), expected);
    EXPECT_EQ(readFile(dir / "target"), "not ours to remove");
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=5\nTop=6\n[ComPort]\nCom=3\n");
}

// A file-size limit makes write() fail midway with EFBIG once SIGXFSZ is ignored (as the
// program ignores it), as a full disk fails it with ENOSPC; both take the same path, and this
// one works for root too. The old file is 200 KB, so the copy goes through several pieces.
struct SizeLimitCase {
    const char* name;
    bool oldFile;
    bool belowNewSize; // the limit is `bytes` below the size of the file Left's write makes
    rlim_t bytes;
    bool leftWritten; // Left fits (and then Top, one byte longer, does not)
};

class FileSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(FileSizeLimit, AWriteOverTheLimitFailsAndLeavesTheOldFileAndNoLitter) {
    const auto& c = GetParam();
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    const std::string note = "; " + std::string(200000, 'n') + "\n";
    const std::string old = "[WindowPosition]\nLeft=1\nTop=2\n" + note + "[ComPort]\nCom=3\n";
    const std::string afterLeft =
        c.oldFile ? "[WindowPosition]\nLeft=30\nTop=2\n" + note + "[ComPort]\nCom=3\n"
                  : "[WindowPosition]\nLeft=30\n";
    if (c.oldFile)
        writeFile(path, old);
    const rlim_t limit = c.belowNewSize ? afterLeft.size() - c.bytes : c.bytes;

    const int status = test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 10;
        try {
            saveWindowPosition(path, 30, 40);
            return 11;
        } catch (const Exception& e) {
            return e.message() == "Unable to write to " + path ? 0 : 12;
        }
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (c.leftWritten) {
        EXPECT_EQ(readFile(path), afterLeft);
    } else if (c.oldFile) {
        EXPECT_EQ(readFile(path), old);
    }
    EXPECT_EQ(entriesOf(dir.path()), c.oldFile || c.leftWritten ? std::set<std::string>{"vemra.ini"}
                                                                : std::set<std::string>{});
}

const SizeLimitCase kSizeLimitCases[] = {
    {.name = "NothingMayBeWritten",
     .oldFile = true,
     .belowNewSize = false,
     .bytes = 0,
     .leftWritten = false},
    {.name = "InTheCopyBeforeTheChange",
     .oldFile = true,
     .belowNewSize = false,
     .bytes = 16,
     .leftWritten = false},
    {.name = "InTheLongLineAfterTheChange",
     .oldFile = true,
     .belowNewSize = false,
     .bytes = 100000,
     .leftWritten = false},
    {.name = "OneByteShort",
     .oldFile = true,
     .belowNewSize = true,
     .bytes = 1,
     .leftWritten = false},
    {.name = "LeftFitsExactly",
     .oldFile = true,
     .belowNewSize = true,
     .bytes = 0,
     .leftWritten = true},
    {.name = "NewFileNothingMayBeWritten",
     .oldFile = false,
     .belowNewSize = false,
     .bytes = 0,
     .leftWritten = false},
    {.name = "NewFileOneByteShort",
     .oldFile = false,
     .belowNewSize = true,
     .bytes = 1,
     .leftWritten = false},
    {.name = "NewFileLeftFitsExactly",
     .oldFile = false,
     .belowNewSize = true,
     .bytes = 0,
     .leftWritten = true},
};

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit, testing::ValuesIn(kSizeLimitCases), test::ByName());

// What the hook does at the half-way step: the old file is changed in place by someone else.
std::string changedPath;

TEST(ChangedWhileCopied, TheWriteFailsRatherThanMixTwoVersions) {
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    changedPath = path;
    writeFile(path, kOld);
    setRewriteStepHook([](RewriteStep step) {
        if (step == RewriteStep::TemporaryHalfWritten)
            std::ofstream(changedPath, std::ios::binary | std::ios::app) << "Speed=9600\n";
    });
    EXPECT_FALSE(writeProfileString("WindowPosition", "Left", "30", path));
    setRewriteStepHook(nullptr);
    EXPECT_EQ(readFile(path), kOld + "Speed=9600\n");
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"vemra.ini"});
    EXPECT_TRUE(writeProfileString("WindowPosition", "Left", "30", path));
    EXPECT_EQ(readFile(path), kAfterLeft + "Speed=9600\n");
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(FileIdentity, TheRewrittenFileKeepsItsPermissions) {
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    for (const mode_t mode : {0600, 0640, 0604, 0664}) {
        writeFile(path, kOld);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        saveWindowPosition(path, 30, 40);
        EXPECT_EQ(modeOf(path), mode);
    }
}

TEST(FileIdentity, ANewFileTakesTheUmask) {
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    umask(027);
    saveWindowPosition(path, 1, 2);
    EXPECT_EQ(modeOf(path), 0640u);
    std::filesystem::remove(path);
    umask(0);
    saveWindowPosition(path, 1, 2);
    EXPECT_EQ(modeOf(path), 0666u);
}

TEST(FileIdentity, RootKeepsTheFilesOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    writeFile(path, kOld);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    saveWindowPosition(path, 30, 40);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST(FileIdentity, ALinkedSettingsFileIsWrittenThroughAndStaysALink) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    writeFile(dir / "real" / "target.ini", kOld);
    std::filesystem::create_symlink("real/target.ini", dir / "link.ini");
    std::filesystem::create_symlink("link.ini", dir / "vemra.ini"); // a chain of two links
    saveWindowPosition(dir / "vemra.ini", 30, 40);

    const std::string expected = "[WindowPosition]\nLeft=30\nTop=40\n[ComPort]\nCom=3\n";
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "vemra.ini"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "vemra.ini"), "link.ini");
    EXPECT_EQ(readFile(dir / "real" / "target.ini"), expected);
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"link.ini", "real", "vemra.ini"}));
    EXPECT_EQ(entriesOf(dir / "real"), std::set<std::string>{"target.ini"});
}

TEST(FileIdentity, ADanglingLinkCreatesItsTargetAndALoopFails) {
    TempDir dir;
    std::filesystem::create_symlink("made.ini", dir / "vemra.ini");
    saveWindowPosition(dir / "vemra.ini", 1, 2);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "vemra.ini"));
    EXPECT_EQ(readFile(dir / "made.ini"), "[WindowPosition]\nLeft=1\nTop=2\n");

    std::filesystem::create_symlink("b.ini", dir / "a.ini");
    std::filesystem::create_symlink("a.ini", dir / "b.ini");
    EXPECT_FALSE(writeProfileString("S", "k", "v", dir / "a.ini"));
    EXPECT_EQ(readProfileString("S", "k", dir / "a.ini"), "");
}

TEST(FileIdentity, APathWithoutADirectoryIsInTheCurrentOne) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    saveWindowPosition("vemra.ini", 1, 2);
    EXPECT_EQ(readProfileString("WindowPosition", "Top", "vemra.ini"), "2");
    std::filesystem::current_path(previous);
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"vemra.ini"});
}

} // namespace
} // namespace vemra
