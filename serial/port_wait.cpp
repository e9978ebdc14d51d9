/*
 * Runs work on a second thread while the caller sits in a nested event loop, with one shared
 * record of the wait. waitOnThread fills the record before the thread starts and clears it after
 * the join; the other functions read it to queue actions or end the wait. The record has no lock,
 * so the worker must not call them.
 */
#include "serial/port_wait.h"

#include "base/posix_fd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vemra {

namespace {

struct WaitUnderWay {
    QEventLoop* loop = nullptr; // null: none
    int stop = -1;
    std::vector<std::function<void()>> putOff;
};

WaitUnderWay& current() {
    static WaitUnderWay wait;
    return wait;
}

// An eventfd takes eight-byte writes; a second signal only raises its counter.
void signalStop(int stop) noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop, &one, sizeof one);
}

} // namespace

bool portWaitUnderWay() noexcept {
    return current().loop != nullptr;
}

void afterPortWait(std::function<void()> action) {
    if (portWaitUnderWay())
        current().putOff.push_back(std::move(action));
    else
        action();
}

void abandonPortWait() noexcept {
    WaitUnderWay& wait = current();
    if (!wait.loop)
        return;
    signalStop(wait.stop);
    wait.loop->quit();
}

bool waitOnThread(const std::function<void(int stop)>& work) {
    WaitUnderWay& wait = current();
    if (wait.loop)
        throw std::logic_error("a port wait started inside another");
    const sys::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop.get() < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");

    QEventLoop loop;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    wait.loop = &loop;
    wait.stop = stop.get();
    std::thread worker([&] {
        try {
            work(stop.get());
        } catch (...) {
            failure = std::current_exception();
        }
        // Set before the quit is posted, so the loop it ends finds the work finished.
        finished = true;
        // Queued, so a quit posted before exec() starts is not lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Returns when the work is done, when the wait is abandoned, and at once when the
    // application is quitting (it quits every loop).
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool completed = finished.load();
    // When the application's quitting ended the loop, nothing has signalled the work yet.
    if (!completed)
        signalStop(stop.get());
    // The worker uses this function's locals, so it must end before they do.
    worker.join();

    wait.loop = nullptr;
    wait.stop = -1;
    for (auto& action : std::exchange(wait.putOff, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(action),
                                  Qt::QueuedConnection);
    // Whatever abandoned work threw is dropped.
    if (!completed)
        return false;
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

} // namespace vemra
