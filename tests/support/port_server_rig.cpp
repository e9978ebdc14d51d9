/*
 * Gives the network-port tests something to connect to: a real ser2net, the simulator as a child
 * process, and byte scripts. Ser2NetRig picks its two ports once and writes them into the
 * configuration, so stop() and a later start() keep the same addresses. SimulatedServer instead
 * learns its port from what the simulator prints. The last two functions only build bytes and
 * start nothing.
 */
#include "port_server_rig.h"

#include "files.h"

#include <QThread>
#include <chrono>
#include <csignal>
#include <stdexcept>

namespace vemra::test {

namespace {

using namespace std::chrono_literals;

// Debian's ser2net (./test installs it).
const char* const kSer2net = "/usr/sbin/ser2net";

} // namespace

Ser2NetRig::Ser2NetRig(const std::filesystem::path& device, bool charDelay) {
    rfc2217Port = freeLoopbackPort();
    rawPort = freeLoopbackPort();
    const std::string connector = "  connector: serialdev," + device.string() + ",9600n81,local\n";
    const std::string options = charDelay ? "" : "  options:\n    chardelay: false\n";
    writeFile(dir_ / "ser2net.yaml",
              "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                  std::to_string(rfc2217Port) + "\n" + connector + options +
                  "connection: &raw\n  accepter: tcp,127.0.0.1," + std::to_string(rawPort) + "\n" +
                  connector + options);
    if (!start())
        throw std::runtime_error("ser2net did not start: " + (server_ ? server_->errors() : ""));
}

Ser2NetRig::~Ser2NetRig() {
    stop();
}

std::string Ser2NetRig::rfc2217() const {
    return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port);
}

std::string Ser2NetRig::raw() const {
    return "socket://127.0.0.1:" + std::to_string(rawPort);
}

// Kills only after five seconds without an exit on SIGTERM. The emptied server_ turns a further
// call, such as the destructor's, into a no-op.
void Ser2NetRig::stop() {
    if (!server_)
        return;
    server_->signal(SIGTERM);
    if (!server_->waitExit(5s))
        server_->signal(SIGKILL);
    server_.reset();
}

bool Ser2NetRig::start() {
    stop();
    server_.emplace(std::vector<std::string>{kSer2net, "-n", "-c", (dir_ / "ser2net.yaml").string(),
                                             "-P", (dir_ / "ser2net.pid").string()});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && server_->running()) {
        if (listening(rfc2217Port) && listening(rawPort))
            return true;
        QThread::msleep(20);
    }
    // Reached early when the server exits by itself. server_ stays filled, so the constructor can
    // still quote its errors.
    return false;
}

SimulatedServer::SimulatedServer(const std::filesystem::path& simulator, const std::string& kind,
                                 std::vector<std::string> options, std::uint16_t port) {
    std::vector<std::string> argv = {simulator.string(), "--listen",
                                     kind + ":" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    process.emplace(argv);
    if (!process->waitForOutput("ready\n", 20s))
        throw std::runtime_error("the simulator did not start: " + process->errors());
    // "listening rfc2217 on 127.0.0.1:PORT"
    const std::string output = process->output();
    const std::string announce = "listening " + kind + " on 127.0.0.1:";
    const auto at = output.find(announce);
    if (at == std::string::npos)
        throw std::runtime_error("the simulator did not say where it listens: " + output);
    // stoul stops at the first character that is no digit, so the output after the port is
    // ignored: "40123\nready" gives 40123.
    const auto listening = std::stoul(output.substr(at + announce.size()));
    target = (kind == "tcp" ? "socket://127.0.0.1:" : "rfc2217://127.0.0.1:") +
             std::to_string(listening);
}

std::vector<ScriptedServer::Step> comPortServer(std::chrono::milliseconds answersAfter) {
    // One Telnet subnegotiation of option 44. A server's reply carries the client's command plus
    // 100, so command 1 goes out as 101. The value is not escaped and must hold no 0xFF.
    const auto answer = [](int command, std::string value) {
        return std::string{'\xFF', '\xFA', 44, static_cast<char>(command + 100)} + value +
               std::string{'\xFF', '\xF0'};
    };
    // High byte first: 0x2580 is 9600. The braces keep the leading zeros, at which a C string
    // would end.
    const std::string speed{0, 0, '\x25', '\x80'}; // 9600
    return {{std::chrono::milliseconds(0), std::string{'\xFF', '\xFD', 44}},
            {answersAfter, answer(1, speed) + answer(2, "\x08") + answer(3, "\x01") +
                               answer(4, "\x01") + answer(5, "\x01") + answer(1, speed)}};
}

std::string optionStorm() {
    std::string storm;
    for (int round = 0; round < 6; ++round) {
        // The range stays above option 44 and below 0xFF, so no option byte can be taken for an
        // IAC.
        for (int option = 50; option < 250; ++option)
            storm += std::string{'\xFF', '\xFB', static_cast<char>(option)};
    }
    return storm;
}

} // namespace vemra::test
