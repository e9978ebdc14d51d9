// How exactly a reply's time is measured: a responder on a pty's master side answers exactly D ms
// after each command's CR has reached it (D = 5, 50, 500), while the port component and the
// session on the slave side, as vemra-soak has them at 115 200 baud with a prompt set, time the
// replies (support/reply_timing.h). Prints the first-byte and complete p50 and p99 the session
// measured for each D (goal: p50 within 1 ms of D, p99 at most D + 3 ms).
//
//   bench_reply_timing [--commands N]   (1000 commands per D by default: about 9 minutes)

#include "pty_pair.h"
#include "reply_timing.h"
#include "serial/comm_port.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

void measure(std::chrono::milliseconds delay, int commands) {
    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    pty.linkAs(dir / "COM1");
    vemra::TApdComPort port(dir.path());
    const vemra::bench::ReplyFigures replies =
        vemra::bench::measureReplies(port, pty.masterFd(), delay, commands);
    const double d = static_cast<double>(delay.count());
    std::printf("D = %4lld ms, %d commands (%llu answered, %llu silent): first byte p50 %.2f ms "
                "(%+.2f), p99 %.2f ms (%+.2f), max %.2f ms; complete p50 %.2f ms, p99 %.2f ms\n",
                static_cast<long long>(delay.count()), commands,
                static_cast<unsigned long long>(replies.answered),
                static_cast<unsigned long long>(replies.silent), replies.firstByteP50,
                replies.firstByteP50 - d, replies.firstByteP99, replies.firstByteP99 - d,
                replies.firstByteMax, replies.completeP50, replies.completeP99);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    int commands = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--commands" && i + 1 < argc) {
            commands = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--commands N]\n", argv[0]);
            return 2;
        }
    }
    for (const auto delay : {5ms, 50ms, 500ms})
        measure(delay, commands);
    return 0;
}
