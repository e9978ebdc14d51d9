#pragma once
// Port servers on loopback for the network-port tests.
// - freeLoopbackPort(), listening(port), SilentListener: loopback.h.
// - Ser2NetRig: a real ser2net in front of one device (a pty of the test), with an RFC 2217
//   accepter and a raw TCP one on free loopback ports, from a configuration of its own in a
//   temporary folder. It runs in the foreground (-n) and is ended by its PID; stop() and start()
//   take it down and bring it back on the same ports, as a restarted server would.
// - comPortServer(), optionStorm(): scripts for a ScriptedServer (loopback.h) that speaks RFC
//   2217 as ser2net does, and a storm of Telnet negotiations no server sends.
// - SimulatedServer: the simulated repeater (`simulator`, the built vemra-repeater) as a port
//   server on one free loopback port (--listen rfc2217:0 or tcp:0), with the faults it is given.

#include "child_process.h"
#include "loopback.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vemra::test {

class Ser2NetRig {
public:
    // `charDelay` false: its accepters without ser2net's default wait of a few character times
    // for more output from the device (its chardelay), as one tuned for replies would be.
    explicit Ser2NetRig(const std::filesystem::path& device, bool charDelay = true);
    ~Ser2NetRig();
    Ser2NetRig(const Ser2NetRig&) = delete;
    Ser2NetRig& operator=(const Ser2NetRig&) = delete;

    // "rfc2217://127.0.0.1:PORT" and "socket://127.0.0.1:PORT".
    std::string rfc2217() const;
    std::string raw() const;

    void stop();
    // Starts it (again); true once both accepters listen.
    bool start();
    // The running server's process, for its CPU time.
    pid_t pid() const { return server_ ? server_->pid() : -1; }

    std::uint16_t rfc2217Port = 0;
    std::uint16_t rawPort = 0;

private:
    TempDir dir_;
    std::optional<ChildProcess> server_;
};

// IAC DO COM-PORT-OPTION at once, then, `answersAfter` later, every answer requestLine(9600)
// waits for, as ser2net gives them.
std::vector<ScriptedServer::Step> comPortServer(std::chrono::milliseconds answersAfter);
// WILL of every option from 50 to 249, six rounds: 1200 negotiations.
std::string optionStorm();

class SimulatedServer {
public:
    // `kind` "rfc2217" or "tcp"; `options` further options (the faults); on `port` (0: a free
    // one the simulator picks).
    SimulatedServer(const std::filesystem::path& simulator, const std::string& kind,
                    std::vector<std::string> options = {}, std::uint16_t port = 0);

    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    std::string target;
    std::optional<ChildProcess> process;
};

} // namespace vemra::test
