/*
 * Carries the readiness of many descriptors from one epoll set to the callbacks of the watches
 * asking for it. Giving a watch a descriptor or switching it on changes what the table holds for
 * that descriptor, and update() passes the difference on to epoll; dispatch() goes the other way,
 * from a ready descriptor through its entry to the callbacks. Watches and table point at each
 * other without owning, so the set must outlive its watches.
 */
#include "soak/descriptor_set.h"

#include <array>
#include <sys/epoll.h>

namespace vemra::soak {

class DescriptorSet::Watch final : public DescriptorWatch {
public:
    Watch(DescriptorSet& set, Kind kind, std::function<void()> activated)
        : set_(set)
        , kind_(kind)
        , activated_(std::move(activated)) {}
    ~Watch() override { set_.detach(*this); }

    // The new descriptor starts with the watch off: it enters the table, but its events are asked
    // for only after setEnabled(true), which therefore has to come after this call.
    void setDescriptor(int fd) override {
        set_.detach(*this);
        on_ = false;
        if (fd >= 0)
            set_.attach(*this, fd);
    }
    void setEnabled(bool on) override {
        on_ = on;
        if (fd_ >= 0)
            set_.update(fd_);
    }

    Kind kind() const noexcept { return kind_; }
    bool on() const noexcept { return on_; }
    void activate() const { activated_(); }

    int fd_ = -1;

private:
    DescriptorSet& set_;
    Kind kind_;
    std::function<void()> activated_;
    bool on_ = false;
};

DescriptorSet::DescriptorSet(QObject* parent)
    : QObject(parent)
    , fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!fd_.valid())
        return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { dispatch(); });
}

DescriptorSet::~DescriptorSet() = default;

DescriptorWatchMaker DescriptorSet::watches() {
    if (!valid())
        return {};
    return [this](DescriptorWatch::Kind kind, std::function<void()> activated) {
        return std::unique_ptr<DescriptorWatch>(
            std::make_unique<Watch>(*this, kind, std::move(activated)));
    };
}

void DescriptorSet::attach(Watch& watch, int fd) {
    if (static_cast<std::size_t>(fd) >= entries_.size())
        entries_.resize(static_cast<std::size_t>(fd) + 1);
    // Taken after the resize, which may move the entries. A later watch of the same kind on this
    // descriptor takes the slot over.
    Entry& entry = entries_[static_cast<std::size_t>(fd)];
    (watch.kind() == DescriptorWatch::Kind::Read ? entry.read : entry.write) = &watch;
    watch.fd_ = fd;
    update(fd);
}

void DescriptorSet::detach(Watch& watch) {
    const int fd = std::exchange(watch.fd_, -1);
    if (fd < 0)
        return;
    Entry& entry = entries_[static_cast<std::size_t>(fd)];
    // Cleared only while it still points to this watch, as a later one may have taken the slot
    // over.
    if (entry.read == &watch)
        entry.read = nullptr;
    if (entry.write == &watch)
        entry.write = nullptr;
    update(fd);
}

void DescriptorSet::update(int fd) {
    Entry& entry = entries_[static_cast<std::size_t>(fd)];
    const std::uint32_t wanted = (entry.read && entry.read->on() ? EPOLLIN : 0u) |
                                 (entry.write && entry.write->on() ? EPOLLOUT : 0u);
    if (wanted == entry.events)
        return;
    epoll_event event{};
    event.events = wanted;
    event.data.fd = fd;
    // With the reader on, switching the writer on goes from EPOLLIN to both events and modifies;
    // switching the two off one after the other modifies, then deletes.
    const int operation = wanted == 0         ? EPOLL_CTL_DEL
                          : entry.events == 0 ? EPOLL_CTL_ADD
                                              : EPOLL_CTL_MOD;
    // A descriptor closed before its watch let go has left the set by itself (ENOENT, EBADF).
    ::epoll_ctl(fd_.get(), operation, fd, &event);
    entry.events = wanted;
}

int DescriptorSet::dispatch() {
    // At most 256 descriptors a call; those left over are still ready and come with a later call.
    std::array<epoll_event, 256> ready{};
    const int count = sys::retry(
        [&] { return ::epoll_wait(fd_.get(), ready.data(), static_cast<int>(ready.size()), 0); });
    for (int i = 0; i < count; ++i) {
        const int fd = ready[static_cast<std::size_t>(i)].data.fd;
        const std::uint32_t events = ready[static_cast<std::size_t>(i)].events;
        // A watch called before may have let go of another, or closed it: it is looked up anew.
        const auto current = [&]() -> Entry* {
            return static_cast<std::size_t>(fd) < entries_.size()
                       ? &entries_[static_cast<std::size_t>(fd)]
                       : nullptr;
        };
        // A hang-up or an error goes to the reader, whose read says so.
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
            if (Entry* entry = current(); entry && entry->read && entry->read->on())
                entry->read->activate();
        }
        // A hang-up comes here too, so a descriptor with just its write watch on hears of it.
        if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
            if (Entry* entry = current(); entry && entry->write && entry->write->on())
                entry->write->activate();
        }
    }
    return count;
}

} // namespace vemra::soak
