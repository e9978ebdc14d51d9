/*
 * Makes a pseudo-terminal and plays the device on its master side, while the program opens the
 * slave by its path or a link. Reading and writing run Qt events between attempts, so a port
 * served by this same thread can do its part meanwhile. The pair owns both descriptors, and
 * closeMaster leaves the slave open.
 */
#include "pty_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace vemra::test {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PtyPair::PtyPair() {
    // Both ends close on exec: a program the test starts must not hold the master side, or
    // closing it here would not hang up the line.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[256] = {};
    // Evaluated left to right up to the first failure: the slave can be opened only once the
    // master is granted and unlocked.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0 ||
        (slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        // Saved first, because close may overwrite errno. The destructor does not run when a
        // constructor throws, so the master is closed here.
        const int error = errno;
        if (master_ >= 0)
            ::close(master_);
        throw std::system_error(error, std::generic_category(), "making a pty");
    }
    slavePath_ = name;
    // Raw mode turns off echo, line editing and newline conversion, so bytes pass unchanged both
    // ways.
    for (const int side : {slave_, master_}) {
        termios raw{};
        if (tcgetattr(side, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(side, TCSANOW, &raw);
        }
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    closeMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

void PtyPair::linkAs(const std::filesystem::path& link) const {
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(slavePath_, link);
}

void PtyPair::write(const std::string& bytes) const {
    std::size_t done = 0;
    // A write may take only part of what is left, so `done` marks where the next one goes on. An
    // interrupted write is simply tried again.
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            // The queue empties only when the other side reads, and that reader may need this
            // thread's event loop.
            QCoreApplication::processEvents();
        } else if (n < 0 && errno != EINTR) {
            fail("write to pty master");
        }
    }
}

std::string PtyPair::read(std::size_t count, std::chrono::milliseconds timeout) const {
    std::string got;
    QElapsedTimer clock;
    clock.start();
    char buffer[4096];
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Asks for no more than is still missing, so later bytes stay for the next read.
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        // Checked after the read, so even a zero timeout makes one attempt. On a timeout the
        // result may be shorter than `count`.
        if (got.size() >= count || clock.elapsed() >= timeout.count())
            return got;
        if (n <= 0) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 2);
        }
    }
}

std::string PtyPair::readFor(std::chrono::milliseconds window) const {
    // A count that cannot be reached leaves the clock alone to end the read.
    return read(static_cast<std::size_t>(-1), window);
}

void PtyPair::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        // Marks it closed, so the destructor does not close a number that may by then belong to
        // another file.
        master_ = -1;
    }
}

} // namespace vemra::test
