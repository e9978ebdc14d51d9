#pragma once
// One simulated port: a pseudo-terminal whose slave side is linked as DIR/COMn, so Vemra opens
// it like any port beside its executable. The simulator plays the device on the master side.
//
// The slave stays open here for the port's whole life: the master then never sees a hang-up
// when Vemra closes the port and opens it again (a master with no slave open reports POLLHUP
// on every poll), and the /dev/pts node the link names stays valid.
//
// Link rule: an existing DIR/COMn is never replaced, except a dangling symbolic link whose
// target starts with "/dev/pts/", which is what a simulator that was killed leaves behind. On
// destruction the link is removed, but only while it still points to this port's slave.

#include "base/posix_fd.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vemra::repeater {

class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Existing {
    Nothing,   // no file of that name
    StaleLink, // a dangling link into /dev/pts/: may be replaced
    Other,     // anything else: must be left alone
};

Existing classifyExisting(const std::filesystem::path& link);

class PtyPort {
public:
    // Makes the pseudo-terminal and the link DIR/`name`. Throws SetupError with a message for
    // the user when the link is taken or a system call fails.
    PtyPort(std::string name, const std::filesystem::path& dir);
    ~PtyPort();
    PtyPort(PtyPort&& other) noexcept;
    PtyPort& operator=(PtyPort&&) = delete;
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& link() const { return link_; }
    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_.get(); } // non-blocking

    // True when the link was a stale one that had to be replaced.
    bool replacedStale() const { return replacedStale_; }

private:
    std::string name_;
    std::filesystem::path link_;
    std::string slavePath_;
    sys::UniqueFd master_;
    sys::UniqueFd slave_;
    bool linked_ = false;
    bool replacedStale_ = false;
};

} // namespace vemra::repeater
