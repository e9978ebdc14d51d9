/*
 * A writer thread feeds the pty while the calling thread runs an event loop. Each batch taken adds
 * to a byte count, and reaching the total quits the loop, after which push() reads its clocks and
 * turns them into figures.
 */
#include "port_flood.h"

#include "bench_support.h"

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vemra::bench {

std::thread startFloodWriter(int master) {
    return std::thread([master] {
        std::string chunk(64 * 1024, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 31 % 256);
        // The flood is 256 whole chunks; substr would shorten a last one if the sizes stopped
        // dividing evenly.
        for (std::size_t sent = 0; sent < kFloodBytes; sent += chunk.size())
            writeAll(master, std::string_view(chunk).substr(0, kFloodBytes - sent));
    });
}

PortFlood::PortFlood(TApdComPort& port)
    : port_(port) {
    port_.SetReader(this);
    port_.Loaded();
}

PortFlood::~PortFlood() {
    port_.SetReader(nullptr);
}

void PortFlood::bytesWaiting(TApdComPort& port, std::size_t) {
    received_ += port.GetBlock(buffer_);
    if (received_ >= kFloodBytes)
        loop_.quit();
}

FloodFigures PortFlood::push(int master) {
    received_ = 0;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [this] {
        std::fprintf(stderr, "flood: timed out at %zu bytes\n", received_);
        std::exit(1);
    });
    deadline.start(std::chrono::seconds(60));
    const double cpuBefore = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::thread writer = startFloodWriter(master);
    loop_.exec();
    // Both clocks are read before the join, so waiting for the writer to end is not counted.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cpu = threadCpuMs() - cpuBefore;
    writer.join();
    // 16 MiB in 0.5 s is 32 MiB/s, and 80 ms of CPU is 5 ms per MiB.
    return {kFloodBytes / kMiB / elapsed.count(), cpu / (kFloodBytes / kMiB)};
}

} // namespace vemra::bench
