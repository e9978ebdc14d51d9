// The settings file's save, seen through its system calls: the new contents are synced to the
// disk before they are renamed over the old file, so a power cut after the window closed can
// leave the old file or the new one, never an empty one. fsync and rename are wrapped at link
// time (--wrap), so the test sees the calls the save really makes.

#include "files.h"
#include "settings/settings.h"
#include "temp_dir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> calls;

} // namespace

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int fd) {
    calls.push_back("fsync");
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    calls.push_back(std::string("rename to ") + to);
    return __real_rename(from, to);
}
}

namespace vemra {
namespace {

TEST(SettingsSave, SyncsTheNewFileBeforeItIsRenamedIntoPlace) {
    test::TempDir dir;
    const std::string path = (dir / "vemra.ini").string();
    test::writeFile(path, "[ComPort]\nCom=3\n");
    calls.clear();
    saveWindowPosition(path, 10, 20);
    EXPECT_EQ(test::readFile(path), "[ComPort]\nCom=3\n\n[WindowPosition]\nLeft=10\nTop=20\n");
    ASSERT_EQ(calls.size(), 6u) << "each of the two writes syncs, renames, syncs the folder";
    for (std::size_t write = 0; write < 2; ++write) {
        EXPECT_EQ(calls[3 * write], "fsync") << "the new contents first";
        EXPECT_EQ(calls[3 * write + 1], "rename to " + path);
        EXPECT_EQ(calls[3 * write + 2], "fsync") << "then the folder, for the rename";
    }
}

} // namespace
} // namespace vemra
