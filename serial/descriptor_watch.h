#pragma once
// How a driver hears that its descriptor can be read or written, from the event loop: by default
// a socket notifier of its own. A program with many ports (vemra-soak's shelf) hands the drivers
// a maker of watches of its own instead, so that all its descriptors are waited for in one set:
// Qt's dispatcher looks at every notifier at every wake-up, which costs more than the exchange
// itself at a thousand ports.

#include <functional>
#include <memory>

namespace vemra {

class DescriptorWatch {
public:
    enum class Kind { Read, Write };
    virtual ~DescriptorWatch() = default;
    // The descriptor watched from now on; -1: none (the watch rests, and lets go of the old one
    // before it is closed).
    virtual void setDescriptor(int fd) = 0;
    // Whether readiness is told; a watch without a descriptor tells nothing.
    virtual void setEnabled(bool on) = 0;
};

// Makes a watch of `kind` that calls `activated` from the event loop while its descriptor is
// ready.
using DescriptorWatchMaker = std::function<std::unique_ptr<DescriptorWatch>(
    DescriptorWatch::Kind kind, std::function<void()> activated)>;

// The default: a QSocketNotifier.
std::unique_ptr<DescriptorWatch> socketNotifierWatch(DescriptorWatch::Kind kind,
                                                     std::function<void()> activated);

} // namespace vemra
