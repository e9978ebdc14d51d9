/*
 * Drives the simulated repeater from a test: starts it, reads its announcements, and talks to it
 * as a device on a terminal or a TCP connection. RepeaterProcess collects the child's standard
 * output through a pipe and cuts it into lines up to "ready". Line is the other end of the
 * conversation, with non-blocking reads and writes bounded by deadlines. RepeaterFixture joins the
 * two with a folder and, where a test needs neighbouring ports, a block found by
 * freeLoopbackBlock().
 */
#include "repeater_rig.h"

#include "base/posix_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace vemra::test {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> withProgram(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

} // namespace

// Rounds up, so 0.4 ms left becomes 1 and not 0, which would make poll return at once and the
// caller spin. A deadline already past gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// False means end of file only. A timeout or a failed read also returns true with nothing
// appended, so the caller has to watch the deadline itself.
bool readSome(int fd, std::string& into, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    return n != 0;
}

Pipe::Pipe() {
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
}

Pipe::~Pipe() {
    for (const int end : ends)
        if (end >= 0)
            ::close(end);
}

// The parent closes its copy of the write end, or the pipe would never report end of file after
// the child exits. The exchange leaves -1 there, which keeps ~Pipe from closing the descriptor
// again.
RepeaterProcess::RepeaterProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args)
    : process_(withProgram(program, args), {}, {}, {{STDOUT_FILENO, output_.ends[1]}}) {
    ::close(std::exchange(output_.ends[1], -1));
    ::fcntl(output_.ends[0], F_SETFL, O_NONBLOCK);
}

// Looks in the buffer before the clock, so a line already read is returned even with a zero
// timeout. Text without its line break stays in out_ for the next call.
std::optional<std::string> RepeaterProcess::line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (const auto end = out_.find('\n'); end != std::string::npos) {
            std::string line = out_.substr(0, end);
            out_.erase(0, end + 1);
            return line;
        }
        if (Clock::now() >= deadline || !readSome(output_.ends[0], out_, deadline))
            return std::nullopt;
    }
}

// Each line gets a timeout of its own, so the whole wait can last longer than one.
std::optional<std::vector<std::string>> RepeaterProcess::waitReady() {
    std::vector<std::string> before;
    while (auto next = line()) {
        if (*next == "ready")
            return before;
        before.push_back(*next);
    }
    return std::nullopt;
}

Line::Line(const std::filesystem::path& port)
    : fd_(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + port.string());
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B9600);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

// The receive buffer is set before connecting because TCP settles its window scaling in the
// handshake. The socket turns non-blocking only afterwards, so connect() itself waits for its
// result.
Line Line::connect(std::uint16_t port, int receiveBuffer) {
    Line line(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (line.fd_ < 0)
        throw std::runtime_error("socket failed");
    if (receiveBuffer > 0)
        ::setsockopt(line.fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(line.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    ::fcntl(line.fd_, F_SETFL, ::fcntl(line.fd_, F_GETFL) | O_NONBLOCK);
    return line;
}

Line::~Line() {
    if (fd_ >= 0)
        ::close(fd_);
}

Line::Line(Line&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , ended_(other.ended_) {}

// Serves sockets and terminals alike: send() on a terminal fails with ENOTSOCK and write() takes
// over. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
// test. A short write drops what went out and goes on with the rest.
void Line::send(std::string_view bytes) const {
    const auto deadline = Clock::now() + kSimulatorWait;
    while (!bytes.empty() && Clock::now() < deadline) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        const ssize_t written =
            n < 0 && errno == ENOTSOCK ? ::write(fd_, bytes.data(), bytes.size()) : n;
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
    if (!bytes.empty())
        throw std::runtime_error("the simulator stopped reading");
}

// Closes one direction only, so replies can still be read.
void Line::endSending() const {
    ::shutdown(fd_, SHUT_WR);
}

void Line::take(std::string& into, Clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0)
        return;
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    // A pty's master gone gives EIO, a connection reset ECONNRESET: both end the line.
    ended_ = ended_ || n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

// The line break is part of the match, so a "> " inside a line is no prompt.
std::string Line::replies(int prompts) {
    return until([&](const std::string& got) { return countOf(got, "\n> ") >= prompts; });
}

// Keeps collecting until the deadline even when text has come; only the end of the line stops it
// sooner.
std::string Line::until(Clock::time_point deadline) {
    std::string got;
    while (Clock::now() < deadline && !ended_)
        take(got, deadline);
    return got;
}

// The quiet time starts afresh after every read, so this returns once nothing has come for that
// long or the line has ended.
std::size_t Line::drain(std::chrono::milliseconds quiet) {
    std::size_t total = 0;
    std::string got;
    do {
        got.clear();
        take(got, Clock::now() + quiet);
        total += got.size();
    } while (!got.empty());
    return total;
}

// Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
int Line::countOf(const std::string& text, std::string_view what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::uint16_t freeLoopbackBlock(std::size_t count) {
    constexpr unsigned lowest = 10000;
    constexpr unsigned ephemeral = 32768;
    if (count == 0 || count > ephemeral - lowest)
        return 0;
    std::random_device seed;
    std::mt19937 draw(seed());
    // The block ends below 32768, where Linux by default starts its ephemeral ports. For a count
    // of 3 the highest base is 32765, giving 32765 to 32767.
    std::uniform_int_distribution<unsigned> first(lowest, ephemeral - static_cast<unsigned>(count));
    for (int attempt = 0; attempt < 50; ++attempt) {
        const unsigned base = first(draw);
        std::vector<sys::UniqueFd> held; // all at once, so the block is checked as one
        for (unsigned port = base; port < base + count; ++port) {
            sys::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const int on = 1; // as the simulator binds: a connection's TIME_WAIT is no owner
            ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0)
                break;
            held.push_back(std::move(socket));
        }
        // The sockets close on return, so another process may take a port before the simulator
        // binds it; startOnFreeBlock() tries again in that case.
        if (held.size() == count)
            return static_cast<std::uint16_t>(base);
    }
    return 0;
}

RepeaterFixture::RepeaterFixture(std::filesystem::path program)
    : program_(std::move(program)) {}

// A simulator that never gets ready is recorded as a test failure, but the process is still
// returned and announced keeps its earlier content.
RepeaterProcess& RepeaterFixture::start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dir", dir.path().string()});
    repeater.emplace(program_, args);
    const auto lines = repeater->waitReady();
    EXPECT_TRUE(lines.has_value()) << repeater->errorText();
    if (lines)
        announced = *lines;
    return *repeater;
}

std::uint16_t RepeaterFixture::startOnFreeBlock(
    std::size_t count, const std::function<std::vector<std::string>(std::uint16_t)>& argsFor) {
    constexpr int attempts = 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::uint16_t first = freeLoopbackBlock(count);
        if (first == 0)
            return 0;
        // Asked anew on each attempt, since the arguments depend on the block's first port.
        std::vector<std::string> args = argsFor(first);
        args.insert(args.begin(), {"--dir", dir.path().string()});
        repeater.emplace(program_, args);
        if (const auto lines = repeater->waitReady()) {
            announced = *lines;
            return first;
        }
        // Only a port taken in the meantime is worth another block; another error would come back,
        // so it is reported at once.
        if (repeater->errorText().find("Address already in use") == std::string::npos) {
            ADD_FAILURE() << repeater->errorText();
            return first;
        }
    }
    ADD_FAILURE() << "every one of " << attempts << " free blocks was taken before the bind";
    return 0;
}

// The caller owns the process. A missing "ready" fails the test without stopping it, and the child
// is returned all the same.
std::unique_ptr<ChildProcess> simulator(const std::filesystem::path& program,
                                        const std::filesystem::path& dir, const std::string& ports,
                                        std::vector<std::string> more) {
    std::vector<std::string> argv = {program.string(), "--dir", dir.string(), "--port", ports};
    argv.insert(argv.end(), more.begin(), more.end());
    auto child = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(child->waitForOutput("ready\n", std::chrono::seconds(20))) << child->errors();
    return child;
}

} // namespace vemra::test
