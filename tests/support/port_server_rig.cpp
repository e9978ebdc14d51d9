#include "port_server_rig.h"

#include "files.h"

#include <QThread>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>

namespace vemra::test {

namespace {

using namespace std::chrono_literals;

// Debian's ser2net (./test installs it).
const char* const kSer2net = "/usr/sbin/ser2net";

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

} // namespace

std::uint16_t freeLoopbackPort() {
    const sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(0);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no free loopback port");
    return boundPort(fd.get());
}

bool listening(std::uint16_t port) {
    // Lines of "sl local_address rem_address st ...": 0100007F:PPPP for 127.0.0.1, 0A listen.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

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
    return false;
}

SilentListener::SilentListener()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = loopback(0);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 0) != 0)
        throw std::runtime_error("no loopback listener");
    port = boundPort(listener_.get());
    // A backlog of 0 still queues a connection or two: fill it, so the next one's handshake is
    // never answered.
    for (int i = 0; i < 4; ++i) {
        sys::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const sockaddr_in to = loopback(port);
        ::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
        waiting_.push_back(std::move(client));
    }
    QThread::msleep(50);
}

std::string SilentListener::target(const std::string& scheme) const {
    return scheme + "127.0.0.1:" + std::to_string(port);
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
    const auto listening = std::stoul(output.substr(at + announce.size()));
    target = (kind == "tcp" ? "socket://127.0.0.1:" : "rfc2217://127.0.0.1:") +
             std::to_string(listening);
}

} // namespace vemra::test
