// How fast received bytes get through the port component, against the floor of reading a pty.
//
// Each run pushes 16 MiB into the master side of a fresh pty pair as fast as the pty takes them
// (a writer thread with blocking writes; the line speed means nothing to a pty), once with the port
// component on the slave side (a listener that takes every batch with GetBlock) and once with plain
// `cat` reading the slave into /dev/null. It prints MiB/s and the reader's CPU milliseconds per
// MiB: for the component the CPU time of the thread running the event loop, for cat that of the cat
// process.
//
//   port_throughput [runs]     (default 3; the medians are printed last)

#include "link/comm_port.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTotal = 16u << 20;
constexpr double kMiB = 1 << 20;

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

double cpuMs(const rusage& usage) {
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

double threadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return cpuMs(usage);
}

struct Pty {
    Pty() {
        termios raw{};
        cfmakeraw(&raw);
        std::array<char, 256> name{};
        if (openpty(&master, &slave, name.data(), &raw, nullptr) != 0)
            die("openpty");
        path = name.data();
        // Neither end may leak into cat: a master it held would keep the pty from hanging up.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios masterSide{};
        tcgetattr(master, &masterSide);
        cfmakeraw(&masterSide);
        tcsetattr(master, TCSANOW, &masterSide);
    }
    ~Pty() {
        if (master >= 0)
            close(master);
        close(slave);
    }
    // Whether bytes written to the master still wait to be read on the slave side (poll moves
    // what the master wrote into the slave's input queue before it looks).
    bool slaveInputWaiting() const {
        pollfd state{slave, POLLIN, 0};
        return poll(&state, 1, 0) > 0 && (state.revents & POLLIN);
    }
    int master = -1;
    int slave = -1; // held so the slave stays valid whoever reads it
    std::string path;
};

// Writes kTotal bytes to the master with blocking writes.
std::thread startWriter(int master) {
    return std::thread([master] {
        std::vector<char> chunk(64 * 1024);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 31 % 256);
        std::size_t sent = 0;
        while (sent < kTotal) {
            const ssize_t n = write(master, chunk.data(), std::min(chunk.size(), kTotal - sent));
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (errno != EINTR)
                die("write to the pty master");
        }
    });
}

struct Figures {
    double mibPerSecond;
    double cpuMsPerMib;
};

class TakingListener : public vemra::PortListener {
public:
    explicit TakingListener(QEventLoop& loop)
        : loop_(loop) {}
    void portOpened(vemra::TApdComPort&) override {}
    void portClosed(vemra::TApdComPort&) override {}
    void portDataAvailable(vemra::TApdComPort& port, std::size_t) override {
        received += port.GetBlock(buffer_);
        if (received >= kTotal)
            loop_.quit();
    }
    std::size_t received = 0;

private:
    QEventLoop& loop_;
    std::vector<std::uint8_t> buffer_ =
        std::vector<std::uint8_t>(vemra::TApdComPort::kReceiveBatch);
};

Figures runComponent() {
    Pty pty;
    std::string pattern = (std::filesystem::temp_directory_path() / "vemra-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        die("mkdtemp");
    const std::filesystem::path dir = pattern;
    std::filesystem::create_symlink(pty.path, dir / "COM1");

    QEventLoop loop;
    TakingListener listener(loop);
    Figures figures{};
    {
        vemra::TApdComPort port(dir);
        port.SetListener(&listener);
        port.Loaded();
        QTimer::singleShot(std::chrono::seconds(60), &loop, [&] {
            std::fprintf(stderr, "component: timed out at %zu bytes\n", listener.received);
            std::exit(1);
        });

        const double cpuBefore = threadCpuMs();
        const auto start = Clock::now();
        std::thread writer = startWriter(pty.master);
        loop.exec();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        const double cpu = threadCpuMs() - cpuBefore;
        writer.join();
        figures = {kTotal / kMiB / elapsed.count(), cpu / (kTotal / kMiB)};
        port.SetListener(nullptr);
    }
    std::filesystem::remove_all(dir);
    return figures;
}

Figures runCat() {
    Pty pty;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Its EIO at the hang-up that ends it is expected.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char catName[] = "cat";
    std::string slavePath = pty.path;
    char* argv[] = {catName, slavePath.data(), nullptr};
    pid_t cat = 0;
    if (posix_spawnp(&cat, "cat", &actions, nullptr, argv, environ) != 0)
        die("spawn cat");
    posix_spawn_file_actions_destroy(&actions);
    // Let cat start and block in its first read, so the clock runs for reading, not for exec.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto start = Clock::now();
    std::thread writer = startWriter(pty.master);
    writer.join();
    while (pty.slaveInputWaiting()) // cat still has bytes to read
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    close(pty.master); // the hang-up ends cat
    pty.master = -1;
    int status = 0;
    rusage usage{};
    if (wait4(cat, &status, 0, &usage) != cat)
        die("wait for cat");
    return {kTotal / kMiB / elapsed.count(), cpuMs(usage) / (kTotal / kMiB)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> componentRate, componentCpu, catRate, catCpu;
    std::printf("16 MiB through a pty, %d runs\n", runs);
    for (int run = 1; run <= runs; ++run) {
        const Figures component = runComponent();
        const Figures plainCat = runCat();
        std::printf("run %d: component %7.1f MiB/s %6.3f ms CPU/MiB | cat %7.1f MiB/s %6.3f ms "
                    "CPU/MiB\n",
                    run, component.mibPerSecond, component.cpuMsPerMib, plainCat.mibPerSecond,
                    plainCat.cpuMsPerMib);
        componentRate.push_back(component.mibPerSecond);
        componentCpu.push_back(component.cpuMsPerMib);
        catRate.push_back(plainCat.mibPerSecond);
        catCpu.push_back(plainCat.cpuMsPerMib);
    }
    const double rate = median(componentRate), cpu = median(componentCpu);
    const double catRateMedian = median(catRate), catCpuMedian = median(catCpu);
    std::printf("median: component %7.1f MiB/s %6.3f ms CPU/MiB | cat %7.1f MiB/s %6.3f ms "
                "CPU/MiB\n",
                rate, cpu, catRateMedian, catCpuMedian);
    std::printf("component/cat: CPU per MiB %.2fx (goal <= 1.5x), throughput %.2f (goal >= "
                "0.75)\n",
                cpu / catCpuMedian, rate / catRateMedian);
    return 0;
}
