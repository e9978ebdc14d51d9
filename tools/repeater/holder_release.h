#pragma once
// A port whose holder was killed must not stay closed to everyone else.
//
// Vemra holds a port with flock(LOCK_EX) and TIOCEXCL and clears both when it closes it. But
// TIOCEXCL is a flag of the tty, not of the descriptor: a holder killed by a signal leaves it
// set, and as this simulator keeps its own slave open (pty_port.h) the tty lives on, so every
// later open by a user other than root would fail with EBUSY.
//
// So each slave node is watched with inotify for closes (the kernel closes a dead process's
// descriptors, which reports them). At each, a slave that is exclusive while nobody holds an
// flock on it any more has lost its holder, and the flag is cleared on our own descriptor. A live
// holder keeps its flock, so its flag stays.
//
// The kernel reports a close just before it drops that descriptor's flock, so the check may
// still see the lock of a holder that is dying. Whoever holds the lock of an exclusive slave is
// therefore also watched through a pidfd: it becomes readable only once the process has closed
// everything it had, and the check is made again then.

#include "base/posix_fd.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vemra::repeater {

// The processes holding an flock on the file (`device`, `inode`), as /proc/locks lists them in
// `locks` (requests still waiting, "->", are no holders).
std::vector<pid_t> flockHolders(std::string_view locks, dev_t device, ino_t inode);

struct HoldCheck {
    bool released = false; // the flag was set with no holder left, and has been cleared
    pid_t holder = 0;      // the slave is exclusive and this process holds its flock (0: none)
};

// Clears the exclusive flag of the tty whose slave we hold as `slave` when nobody holds an flock
// on it. Never leaves cleared the flag of a holder that took its flock meanwhile.
HoldCheck releaseIfUnheld(int slave);

// A descriptor that becomes readable once `holder` has ended and closed all it had; none when it
// has ended already (or cannot be watched), in which case its descriptors are closed too.
sys::UniqueFd watchEnd(pid_t holder);

// One inotify instance reporting every close of the slave nodes it watches.
class CloseWatch {
public:
    // Without an instance (the user's limit of them reached) every add() is refused, and ports
    // simply are not released.
    CloseWatch();

    // Non-blocking; readable when closes have come. -1 without an instance.
    int fd() const { return fd_.get(); }

    // The watch of `node`, or nothing when the kernel refuses one (errno tells why).
    std::optional<int> add(const std::string& node);
    void remove(int watch);

    struct Closes {
        std::vector<int> watches; // those that saw a close, in the order they came
        bool lost = false;        // the kernel's queue overflowed: any of them may have seen one
    };
    Closes take();

private:
    sys::UniqueFd fd_;
    int failed_ = 0; // inotify_init1's errno
};

} // namespace vemra::repeater
