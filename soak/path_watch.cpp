/*
 * Turns inotify events into calls of one handler. The constructor opens the inotify instance, ties
 * its descriptor to the event loop and lays the first watches. From then on changed() empties the
 * event queue, has lay() drop the old watches and set new ones through layAlong() and watch(), and
 * then calls the handler.
 */
#include "soak/path_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace vemra::soak {

namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Not opens and closes: trying the port opens it, and would wake the watch again at once.
constexpr std::uint32_t kFileEvents = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

PathWatch::PathWatch(std::vector<std::filesystem::path> paths, std::function<void()> onChange,
                     QObject* parent)
    : QObject(parent)
    , paths_(std::move(paths))
    , onChange_(std::move(onChange))
    , fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_.valid())
        return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &PathWatch::changed);
    lay();
}

void PathWatch::lay() {
    for (const int watch : watches_)
        ::inotify_rm_watch(fd_.get(), watch);
    watches_.clear();
    for (const std::filesystem::path& path : paths_)
        layAlong(path, 0);
}

void PathWatch::layAlong(const std::filesystem::path& path, int links) {
    std::error_code error;
    std::filesystem::path folder = path.parent_path();
    // With only /dev there, /dev/serial/by-id/x climbs from /dev/serial/by-id to /dev. The root
    // has no relative part, which ends the climb.
    while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path())
        folder = folder.parent_path();
    watch(folder, kFolderEvents);
    if (std::filesystem::is_symlink(path, error) && links < kMaxLinks) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        // A relative target counts from the link's own folder: ../../ttyUSB0 in /dev/serial/by-id
        // leads to /dev/ttyUSB0.
        if (!error)
            layAlong((path.parent_path() / target).lexically_normal(), links + 1);
    } else if (std::filesystem::exists(path, error)) {
        watch(path, kFileEvents);
    }
}

void PathWatch::watch(const std::filesystem::path& path, std::uint32_t events) {
    // Paths in one folder share a watch number, which may then stand in watches_ twice; its second
    // removal fails, and lay() ignores that.
    const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), events);
    if (watch >= 0)
        watches_.push_back(watch);
}

void PathWatch::changed() {
    alignas(inotify_event) char events[4096];
    bool change = false;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), events, sizeof events);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // A watch taken away by lay() says so; that is no change.
            change = change || (event->mask & IN_IGNORED) == 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // Removing watches queues IN_IGNORED events, which wake the notifier again; without this
    // return each lay() would lead to the next.
    if (!change)
        return;
    // Laid before the handler runs, so that a change made during the handler is still told.
    lay();
    onChange_();
}

} // namespace vemra::soak
