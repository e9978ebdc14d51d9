#pragma once
// The files a command line names for a program to append to: opened at once and without waiting
// for a partner (a FIFO nobody reads is refused at once), so that one that cannot be opened is a
// bad option like any other, and two options that name one file, however they spell it, are
// told apart before either is opened.

#include "base/posix_fd.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vemra {

struct AppendFile {
    sys::UniqueFd fd;
    std::string path;
};

// Opens `path` for appending (created when missing), never waiting for a FIFO's reader, or says
// why it cannot be.
std::variant<AppendFile, std::string> openForAppending(const std::string& path);

// Whether the paths `a` and `b` lead to one file, however they are spelt: the same device and
// inode where both exist; where neither does yet, the same name in the same folder once links
// and `..` are resolved (a link that leads nowhere is followed to where it leads).
bool sameFile(const std::string& a, const std::string& b);

// The message for the first two of `files` (an option's name without its dashes, and its path)
// that lead to one file, or nothing. An empty path is left out.
std::optional<std::string>
oneFileTwice(const std::vector<std::pair<std::string, std::string>>& files);

} // namespace vemra
