#pragma once
// A flood of received bytes through the port component, as port_throughput and
// bench_network_port measure it: a writer thread pushes kFloodBytes into a pty's master side as
// fast as the pty takes them (the line speed means nothing to a pty), while the component, on
// whatever target leads to that pty, takes every batch with GetBlock as the panel does.

#include "serial/comm_port.h"

#include <QEventLoop>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace vemra::bench {

inline constexpr std::size_t kFloodBytes = 16u << 20;
inline constexpr double kMiB = 1 << 20;

// Starts a thread writing kFloodBytes to `master`, waiting whenever it is full.
std::thread startFloodWriter(int master);

struct FloodFigures {
    double mibPerSecond;
    double cpuMsPerMib; // of the thread running the event loop (the calling one)
};

// Links itself to `port` as its reader and opens it (the AutoOpen opening of Loaded()) on
// construction, and unlinks at the end of scope. The opening is over before push() starts its
// clocks, so neither the figures nor a server's CPU read around push() count it.
class PortFlood : public PortReader {
public:
    explicit PortFlood(TApdComPort& port);
    ~PortFlood();
    PortFlood(const PortFlood&) = delete;
    PortFlood& operator=(const PortFlood&) = delete;

    // Floods `master` and runs the event loop until the port has taken every byte; a flood that
    // has not arrived within a minute ends the program.
    FloodFigures push(int master);

    void readerLinked(TApdComPort&) override {}
    void readerUnlinked(TApdComPort&) override {}
    void bytesWaiting(TApdComPort& port, std::size_t) override;

private:
    TApdComPort& port_;
    QEventLoop loop_;
    std::size_t received_ = 0;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(TApdComPort::kReceiveBatch);
};

} // namespace vemra::bench
