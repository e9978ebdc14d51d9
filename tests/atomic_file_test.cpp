// Crash safety and file identity of settings writes, through real files: a writer killed at
// any step, a full disk, permissions and owner, symbolic links.
#include "base/errors.h"
#include "files.h"
#include "settings/atomic_file.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "temp_dir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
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
RewriteStep killAt;
int readyFd = -1;

void stopForTheKill(RewriteStep step) {
    if (step != killAt)
        return;
    const char ready = 'k';
    (void)!write(readyFd, &ready, 1);
    for (;;)
        pause();
}

// Runs saveWindowPosition(30, 40) in a child and kills it with SIGKILL once it has reached
// `step` of its first write.
void killSaveAt(const std::string& path, RewriteStep step) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    killAt = step;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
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
    const auto got = read(fds[0], &ready, 1);
    close(fds[0]);
    EXPECT_EQ(got, 1) << "the writer ended without reaching the step";
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

struct KillCase {
    RewriteStep step;
    const char* name;
    bool renamed;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledWrite : public testing::TestWithParam<KillCase> {};

TEST_P(KilledWrite, LeavesTheOldFileOrTheNewOneAndNothingIsTakenForIt) {
    const auto& c = GetParam();
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    writeFile(path, kOld);
    killSaveAt(path, c.step);

    EXPECT_EQ(readFile(path), c.renamed ? kAfterLeft : kOld);
    std::vector<std::string> strays;
    for (const auto& name : entriesOf(dir.path()))
        if (name != "vemra.ini")
            strays.push_back(name);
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

    // The next run reads the surviving file and saves over it as usual.
    EXPECT_EQ(readProfileString("WindowPosition", "Left", path), c.renamed ? "30" : "1");
    saveWindowPosition(path, 5, 6);
    EXPECT_EQ(readFile(path), "[WindowPosition]\nLeft=5\nTop=6\n[ComPort]\nCom=3\n");
    EXPECT_EQ(entriesOf(dir.path()).size(), strays.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledWrite,
    testing::Values(KillCase{RewriteStep::TemporaryCreated, "TemporaryCreated", false},
                    KillCase{RewriteStep::TemporaryHalfWritten, "TemporaryHalfWritten", false},
                    KillCase{RewriteStep::TemporarySynced, "TemporarySynced", false},
                    KillCase{RewriteStep::Renamed, "Renamed", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullDisk, AWriteThatRunsOutOfSpaceFailsAndLeavesTheOldFile) {
    // A file size limit makes write() fail midway with EFBIG, as a full disk fails it with
    // ENOSPC; both take the same path, and this one works for root too.
    TempDir dir;
    const auto path = (dir / "vemra.ini").string();
    writeFile(path, kOld);
    const int status = test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        try {
            saveWindowPosition(path, 30, 40);
            return 11;
        } catch (const Exception& e) {
            return e.message() == "Unable to write to " + path ? 0 : 12;
        }
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), kOld);
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"vemra.ini"});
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
