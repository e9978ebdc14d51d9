/*
 * Wraps a QSocketNotifier as a DescriptorWatch, so that drivers need not know what wakes them.
 */
#include "serial/descriptor_watch.h"

#include <QSocketNotifier>

namespace vemra {

namespace {

class NotifierWatch final : public DescriptorWatch {
public:
    NotifierWatch(Kind kind, std::function<void()> activated)
        : notifier_(kind == Kind::Read ? QSocketNotifier::Read : QSocketNotifier::Write) {
        QObject::connect(&notifier_, &QSocketNotifier::activated,
                         [activated = std::move(activated)] { activated(); });
    }
    void setDescriptor(int fd) override {
        if (fd < 0)
            notifier_.setEnabled(false);
        // QSocketNotifier::setSocket leaves the notifier disabled, so a caller has to follow a new
        // descriptor with setEnabled(true) before readiness is told.
        notifier_.setSocket(fd);
    }
    void setEnabled(bool on) override { notifier_.setEnabled(on); }

private:
    QSocketNotifier notifier_;
};

} // namespace

std::unique_ptr<DescriptorWatch> socketNotifierWatch(DescriptorWatch::Kind kind,
                                                     std::function<void()> activated) {
    return std::make_unique<NotifierWatch>(kind, std::move(activated));
}

} // namespace vemra
