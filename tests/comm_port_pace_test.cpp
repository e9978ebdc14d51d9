// How often the port reads a slow steady stream: after a small batch it lets bytes gather for a
// while instead of waking for every few bytes, and loses none of them, nor of a flood. (How
// fast a flood goes through is bench/port_throughput's figure.)

#include "port_fixture.h"
#include "port_rig.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "wait.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// COM1 on a pty, opened with a listener linked, as the panel has it.
class PortPace : public testing::Test, protected test::PortRig {
protected:
    PortPace() { port.Loaded(); }

    test::PtyPair& pty = plug(1);
};

TEST_F(PortPace, ASlowStreamIsReadInBatchesThatGatherWhileThePortPauses) {
    ASSERT_TRUE(port.Open());

    // A byte a millisecond for 300 ms: without the pause nearly every byte would be a batch.
    std::string sent;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < 300; ++i) {
        const std::string byte(1, static_cast<char>('a' + i % 26));
        pty.write(byte); // runs the event loop meanwhile
        sent += byte;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(test::waitFor([&] { return listener.received.size() >= sent.size(); }));
    EXPECT_EQ(listener.received, sent) << "nothing is lost while the port pauses";
    // Each pause is kReadPause long, so 300 ms allow at most this many batches (and a few more
    // for the last ones), whatever the machine's speed; a port that read every byte as it came
    // would give hundreds.
    const auto most = 300ms / TApdComPort::kReadPause + 4;
    EXPECT_LE(static_cast<long>(listener.announced.size()), most) << sent.size() << " bytes";
    EXPECT_GT(sent.size(), listener.announced.size()) << "bytes gathered into batches";
}

TEST_F(PortPace, AFloodArrivesWholeAndInOrder) {
    // Far more than the terminal holds at once, with pauses wherever a read came up short.
    const std::string sent = test::everyByteValue(1024); // 256 KiB
    pty.write(sent);
    ASSERT_TRUE(test::waitFor([&] { return listener.received.size() >= sent.size(); }, 20s));
    EXPECT_EQ(listener.received, sent);
    EXPECT_FALSE(listener.countMismatch);
}

} // namespace
} // namespace vemra
