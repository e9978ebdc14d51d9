#pragma once
// Tells when anything on the way to some paths changes, without polling: for a port that is not
// there yet (an adapter that enumerates late at boot, a link the simulator has not made yet).
//
// How it works
// - inotify watches the folder that holds the path, or the nearest one above it that exists
//   (/dev/serial/by-id/ comes with the first USB adapter), for entries made, removed, renamed or
//   changed in mode or owner. Where the path is a link, the same is done for where it leads, up
//   to kMaxLinks links; where it leads to a file, that file's mode and owner are watched too (a
//   device node that udev hands to dialout a moment after it appears).
// - After each change the watches are laid again along the way as it is now, and the handler
//   is called (from the event loop): the caller tries the port again.
// - Without an inotify instance (the user's limit of them reached) watching() is false and
//   nothing is ever told.

#include "base/posix_fd.h"

#include <QObject>
#include <QSocketNotifier>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace vemra::soak {

class PathWatch : public QObject {
public:
    static constexpr int kMaxLinks = 8;

    PathWatch(std::vector<std::filesystem::path> paths, std::function<void()> onChange,
              QObject* parent = nullptr);

    bool watching() const noexcept { return fd_.valid(); }

private:
    void lay();
    void layAlong(const std::filesystem::path& path, int links);
    void watch(const std::filesystem::path& path, std::uint32_t events);
    void changed();

    std::vector<std::filesystem::path> paths_;
    std::function<void()> onChange_;
    sys::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<int> watches_;
};

} // namespace vemra::soak
