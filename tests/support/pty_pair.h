#pragma once
// A pseudo-terminal pair standing in for a serial line: the program under test opens the slave
// side as its port (usually through a COMn link), and the test plays the device on the master
// side, which is raw so bytes pass both ways untouched. Neither end is inherited by a program
// the test starts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vemra::test {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int masterFd() const { return master_; }
    int slaveFd() const { return slave_; }
    const std::filesystem::path& slavePath() const { return slavePath_; }

    // Makes `link` a symbolic link to the slave side (replacing an old link there).
    void linkAs(const std::filesystem::path& link) const;

    // Writes all of `bytes` to the master side (the device talking).
    void write(const std::string& bytes) const;

    // Reads what the program sent until `count` bytes have arrived or `timeout` has passed, while
    // the Qt event loop keeps running so the program can work. Returns what arrived; a zero
    // timeout takes only what is there already.
    std::string read(std::size_t count, std::chrono::milliseconds timeout) const;

    // Reads whatever arrives within `window`, for checking that nothing more was sent.
    std::string readFor(std::chrono::milliseconds window) const;

    // Closes the master side: to the program it looks like the device was unplugged.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1; // held open so the slave stays valid while the program reopens it
    std::filesystem::path slavePath_;
};

} // namespace vemra::test
