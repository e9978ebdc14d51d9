#pragma once
// What the rest of the machine says about a device before we open it, read from files only,
// so that the answer comes without any open call on the device itself.
//
// - The system console: the kernel lists its consoles in /proc/consoles, the last column of
//   each line being the device number ("ttyS0 -W- (EC p a) 4:64"). A port whose device has one
//   of those numbers is the console: making it raw and changing its speed would take the
//   console and its login away from the machine. /dev/console (5:1) is the console whatever the
//   list says. Where the list cannot be read (some containers) only 5:1 counts.
// - UUCP locks: minicom and other older tools mark a port in use with a file LCK..<name> in
//   /run/lock (or /var/lock), <name> being the device's file name, holding the owner's process
//   id as ASCII text (usually padded to ten characters and ended by a newline) or, in the old
//   format, as a 4-byte binary integer. A lock whose process is alive holds; a lock without a
//   living process (stale), an empty one or one we cannot read is ignored. We make no lock of
//   our own: flock and the exclusive flag keep out the programs that matter.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vemra {

// The device numbers the console list at `list` names, or nothing when it cannot be read.
// Lines without a device number are skipped.
std::optional<std::vector<dev_t>> consoleDevices(const std::filesystem::path& list);

// Whether `device` (a character device's number) is a system console by the list at `list`.
bool isSystemConsole(dev_t device, const std::filesystem::path& list);

// The process id a lock file's bytes name, or nothing when they name none.
std::optional<pid_t> lockFilePid(std::string_view bytes);

// The living process that holds a UUCP lock on the device with the file name `name` in any of
// `directories`, or nothing.
std::optional<pid_t> uucpLockHolder(const std::vector<std::filesystem::path>& directories,
                                    const std::filesystem::path& name);

} // namespace vemra
