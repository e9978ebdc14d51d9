#pragma once
// A folder that stands for the program's: a fresh temporary directory whose COMn entries are
// links to pseudo-terminals of the test's own (or lead nowhere, as an unplugged adapter's). The
// lines are kept until the folder goes, so a test can replug a port and still read the old line.

#include "pty_pair.h"
#include "temp_dir.h"

#include <deque>
#include <filesystem>
#include <initializer_list>

namespace vemra::test {

class PortFolder {
public:
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

    // The folder's entry for COM<number>.
    std::filesystem::path com(int number) const;

    // A new line, linked as COM<n> for each n of `numbers` (in place of what was there).
    PtyPair& plug(std::initializer_list<int> numbers);
    PtyPair& plug(int number) { return plug({number}); }

    // COM<number> becomes a link that leads nowhere: the port is missing, and never falls back to
    // a system port.
    void unplug(int number) const;

private:
    TempDir dir_;
    std::deque<PtyPair> lines_; // a deque keeps the lines where they are as more come
};

} // namespace vemra::test
