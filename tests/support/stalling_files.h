#pragma once
// Files that stop taking what a program writes, as a full disk or a stuck reader would:
// - SmallFileSystem: a tmpfs of a few KiB mounted on a folder of the test's own, which fills
//   (ENOSPC), and is unmounted again at the end of scope. Only root may mount: elsewhere
//   mounted() is false and the test takes a StalledFifo instead.
// - StalledFifo: a FIFO whose reader reads the first `readFirst` bytes and then stops reading,
//   holding its end open, so that writes to it wait without end; its pipe is kept small so it
//   fills soon. The reader lets go at the end of scope.

#include "temp_dir.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace vemra::test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t kib = 64);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

private:
    TempDir dir_;
    bool mounted_ = false;
};

class StalledFifo {
public:
    StalledFifo(std::filesystem::path path, std::size_t readFirst);
    ~StalledFifo();
    StalledFifo(const StalledFifo&) = delete;
    StalledFifo& operator=(const StalledFifo&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Whether the reader has read its bytes and stopped.
    bool stopped() const { return stopped_; }

private:
    std::filesystem::path path_;
    int reader_ = -1;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

} // namespace vemra::test
