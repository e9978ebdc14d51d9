#pragma once
// One simulated port is a pseudo-terminal (Pty) whose slave side is linked as DIR/COMn (ComLink),
// so Vemra opens it like any port beside its executable. The simulator plays the device on the
// master side.
//
// The slave stays open here for the pty's whole life: the master then never sees a hang-up when
// Vemra closes the port and opens it again (a master with no slave open reports POLLHUP on every
// poll), and the /dev/pts node the link names stays valid. Closing the Pty is a hang-up: the
// node goes away and whoever still holds the slave sees POLLHUP, reads of 0 and EIO.
//
// Link rule: an existing DIR/COMn is never replaced, except a stale link into /dev/pts/, which
// is what a simulator that was killed leaves behind: one whose target is gone, or whose target
// was made after the link (the kernel has handed that pts number out again since). All names are
// checked, and stale links removed, before any pty is opened, so a new pty that gets the number
// of a stale link cannot make it look alive. A ComLink removes its link on destruction, but only
// while it still points where this simulator pointed it.

#include "base/posix_fd.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::repeater {

class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Existing {
    Nothing,   // no file of that name
    StaleLink, // a link into /dev/pts/ that no longer leads to the pty it was made for
    Other,     // anything else: must be left alone
};

Existing classifyExisting(const std::filesystem::path& link);

// The refusal for a name that is taken by something not ours.
std::string alreadyExists(const std::filesystem::path& link);

// Throws SetupError (and touches nothing) when any of `links` is taken; otherwise removes the
// stale ones and returns them.
std::vector<std::filesystem::path> claimLinks(const std::vector<std::filesystem::path>& links);

// Where the link of a port that has hung up points until the port comes back: a name under
// /dev/pts/ that the kernel never makes (its nodes are numbers), so the link leads nowhere, as
// one to an unplugged USB adapter does, and a later run takes it for stale.
inline constexpr std::string_view kHungUpTarget = "/dev/pts/vemra-repeater-hung-up";

class Pty {
public:
    explicit Pty(const std::string& portName); // throws SetupError, naming the port
    Pty(Pty&&) noexcept = default;
    Pty& operator=(Pty&&) noexcept = default;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() = default;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_.get(); } // non-blocking
    int slave() const { return slave_.get(); }   // ours, held for the pty's whole life

private:
    std::string slavePath_;
    sys::UniqueFd master_;
    sys::UniqueFd slave_;
};

class ComLink {
public:
    // Makes the link `link` -> `target`; throws SetupError when the name is taken.
    ComLink(std::filesystem::path link, std::string target);
    ~ComLink();
    ComLink(ComLink&& other) noexcept;
    ComLink& operator=(ComLink&&) = delete;
    ComLink(const ComLink&) = delete;
    ComLink& operator=(const ComLink&) = delete;

    const std::filesystem::path& path() const { return link_; }
    bool owned() const { return owned_; }

    // Points the link at `target` in one step (no moment without a link, where Vemra would fall
    // back to a system port). Throws SetupError when that fails; when someone has put their own
    // file there meanwhile, it is left alone and the name is no longer ours.
    void retarget(const std::string& target);

private:
    std::filesystem::path link_;
    std::string target_;
    bool owned_ = false;
};

} // namespace vemra::repeater
