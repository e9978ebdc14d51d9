#pragma once
// The shelf's descriptors in one epoll set, watched by a single socket notifier inside the Qt
// event loop: Qt's own dispatcher looks at every notifier it has at every wake-up, which at a
// thousand ports costs several times the exchange itself, while one epoll set hands over only
// the descriptors that are ready.
//
// How it works
// - watches() makes the drivers' watches (descriptor_watch.h). A descriptor may have a read and
//   a write watch (a network port's socket): the set holds it once, with the events of the
//   watches that are on. A descriptor with none on leaves the set, so that a hung-up device
//   that rests does not wake the loop again and again (epoll tells a hang-up whatever is
//   asked).
// - The notifier's wake-up, and dispatch() at any moment (the shelf's tick calls it between
//   bays, so that a reply that comes while the tick is still sending is read and stamped at
//   once), take what is ready without waiting and call each watch that is on.
// - Level-triggered: a watch called and not fully read is called again.

#include "base/posix_fd.h"
#include "serial/descriptor_watch.h"

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <memory>
#include <vector>

namespace vemra::soak {

class DescriptorSet : public QObject {
public:
    explicit DescriptorSet(QObject* parent = nullptr);
    ~DescriptorSet() override;
    DescriptorSet(const DescriptorSet&) = delete;
    DescriptorSet& operator=(const DescriptorSet&) = delete;

    // Whether the set could be made (an epoll instance and its notifier).
    bool valid() const noexcept { return fd_.valid(); }

    DescriptorWatchMaker watches();

    // Calls the watches of what is ready now; returns how many descriptors were.
    int dispatch();

private:
    class Watch;
    struct Entry {
        Watch* read = nullptr;
        Watch* write = nullptr;
        std::uint32_t events = 0; // as the set holds it; 0: not in the set
    };
    friend class Watch;

    void attach(Watch& watch, int fd);
    void detach(Watch& watch);
    // The set's events for `fd` brought in line with its watches.
    void update(int fd);

    sys::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Entry> entries_; // by descriptor
};

} // namespace vemra::soak
