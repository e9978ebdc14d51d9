// How often the port reads a slow steady stream: after a small batch it lets bytes gather for a
// while instead of waking for every few bytes, and loses none of them, nor of a flood. A reader
// that shows bytes once a frame may hold the reads longer, as long as nothing piles up and
// nobody needs the batches' times. (How fast a flood goes through is bench/port_throughput's
// figure.)

#include "exercise/session.h"
#include "port_fixture.h"
#include "port_rig.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "table_names.h"
#include "temp_dir.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// COM1 on a pty, opened with a listener linked, as the panel has it.
class PortPace : public testing::Test, protected test::PortRig {
protected:
    PortPace() { port.Loaded(); }

    // A byte a millisecond for `span`, as a slow line brings them; what was sent.
    std::string slowStream(std::chrono::milliseconds span) {
        std::string sent;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; clock.elapsed() < span.count(); ++i) {
            const std::string byte(1, static_cast<char>('a' + i % 26));
            pty.write(byte); // runs the event loop meanwhile
            sent += byte;
            std::this_thread::sleep_for(1ms);
            QCoreApplication::processEvents();
        }
        return sent;
    }

    // Links `reader` to the port until the end of scope, then the rig's own again, which the
    // port outlives.
    auto linkFor(PortReader& reader) {
        port.SetReader(&reader);
        return qScopeGuard([this] { port.SetReader(&listener); });
    }

    test::PtyPair& pty = plug(1);
};

// A reader that, like the panel, asks after every batch not to be given bytes for `ask`; it
// keeps what the port granted each time.
class HoldingReader : public test::RecordingReader {
public:
    explicit HoldingReader(std::chrono::milliseconds ask)
        : ask_(ask) {}

    void bytesWaiting(TApdComPort& port, std::size_t count) override {
        heldBack.push_back(port.HeldBack());
        RecordingReader::bytesWaiting(port, count);
        granted.push_back(port.HoldReads(ask_));
        if (duringBatch)
            duringBatch();
    }

    std::vector<std::chrono::milliseconds> granted;
    std::vector<bool> heldBack; // what the port told of each batch
    std::function<void()> duringBatch;

private:
    std::chrono::milliseconds ask_;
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

// ---- Holding the reads for a reader ----------------------------------------------------------

// Who else watches the port, and what the holds may then be.
struct HoldCase {
    const char* name;
    enum class Watcher { Nobody, SessionWithoutLog, SessionWithLog } watcher;
    bool eagerReads;
    std::chrono::milliseconds longestGranted; // what a 30 ms hold is cut to
};

class HoldsOnASlowStream : public PortPace, public testing::WithParamInterface<HoldCase> {};

TEST_P(HoldsOnASlowStream, AreGrantedAsTheWatchersAllowAndLoseNothing) {
    const HoldCase& c = GetParam();
    test::TempDir logDir;
    std::optional<Session> session;
    if (c.watcher != HoldCase::Watcher::Nobody) {
        session.emplace(SessionSetup{.program = "Vemra",
                                     .version = "test",
                                     .folder = logDir.path().string(),
                                     .options = ""});
        if (c.watcher == HoldCase::Watcher::SessionWithLog) {
            const std::string path = (logDir / "run.log").string();
            session->setLog(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644),
                            path);
        }
        session->watch(port);
    }
    HoldingReader reader(30ms);
    const auto linked = linkFor(reader);
    port.SetEagerReads(c.eagerReads);

    const std::string sent = slowStream(300ms);
    ASSERT_TRUE(test::waitFor([&] { return reader.received.size() >= sent.size(); }));
    EXPECT_EQ(reader.received, sent) << "nothing is lost while the reads are held";
    ASSERT_FALSE(reader.granted.empty());
    const auto longest = *std::max_element(reader.granted.begin(), reader.granted.end());
    EXPECT_EQ(longest, c.longestGranted);
    if (c.longestGranted > TApdComPort::kReadPause) {
        // Each batch waited for the hold after the one before, so 300 ms allow at most this many
        // (and a few more for the last ones); without the hold the port's own pause gives more.
        const auto most = 300ms / c.longestGranted + 4;
        EXPECT_LE(static_cast<long>(reader.announced.size()), most) << sent.size() << " bytes";
    }
    if (session)
        session->finish();
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, HoldsOnASlowStream,
    testing::Values(HoldCase{"nobody else", HoldCase::Watcher::Nobody, false, 30ms},
                    HoldCase{"a session without a log", HoldCase::Watcher::SessionWithoutLog, false,
                             30ms},
                    HoldCase{"a session keeping a log", HoldCase::Watcher::SessionWithLog, false,
                             TApdComPort::kReadPause},
                    HoldCase{"eager reads", HoldCase::Watcher::Nobody, true, 0ms}),
    test::ByName());

// A batch tells whether it gathered while the port held its reads (the panel paints such bytes
// at a stream's pace) or woke the port as it came (a lone byte, shown at once).
TEST_F(PortPace, ABatchTellsWhetherItGatheredWhileTheReadsWereHeld) {
    HoldingReader reader(TApdComPort::kLongestHold);
    const auto linked = linkFor(reader);
    // A byte that comes while a batch is taken in gathers during the hold asked after it.
    reader.duringBatch = [&] {
        if (reader.heldBack.size() == 1)
            pty.write("b");
    };

    pty.write("a");
    ASSERT_TRUE(test::waitFor([&] { return reader.received == "ab"; }));
    ASSERT_EQ(reader.announced.size(), 2u);
    EXPECT_EQ(reader.heldBack, (std::vector<bool>{false, true}));
    EXPECT_GT(reader.granted.front(), std::chrono::milliseconds(0));

    // Once the hold is over the port watches again: a lone byte wakes it.
    QTest::qWait(static_cast<int>(2 * TApdComPort::kLongestHold.count()));
    pty.write("c");
    ASSERT_TRUE(test::waitFor([&] { return reader.received == "abc"; }));
    EXPECT_EQ(reader.heldBack.back(), false);

    // Bytes taken in early, while a hold is under way (as the panel's frame does), gathered
    // during it.
    reader.duringBatch = [&] { pty.write("d"); };
    QTest::qWait(static_cast<int>(2 * TApdComPort::kLongestHold.count()));
    pty.write("e"); // its batch writes d, which the hold after it keeps back
    ASSERT_TRUE(test::waitFor([&] { return reader.received == "abce"; }));
    reader.duringBatch = nullptr;
    QTest::qWait(5);
    port.CollectNow();
    EXPECT_EQ(reader.received, "abced");
    EXPECT_EQ(reader.heldBack.back(), true);
}

TEST_F(PortPace, AFloodIsNotHeldAndArrivesWhole) {
    HoldingReader reader(TApdComPort::kLongestHold);
    const auto linked = linkFor(reader);
    // Written from a thread of its own as fast as the pty takes it, while the port reads here.
    const std::string sent = test::everyByteValue(4096); // 1 MiB
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < sent.size()) {
            const ssize_t n = ::write(pty.masterFd(), sent.data() + done, sent.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{pty.masterFd(), POLLOUT, 0};
                ::poll(&p, 1, 10);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
        written = true;
    });
    const bool arrived = test::waitFor([&] { return reader.received.size() >= sent.size(); }, 60s);
    writer.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(arrived) << reader.received.size() << " of " << sent.size() << " bytes";
    EXPECT_EQ(reader.received, sent);
    // At most its first batch (after a quiet line) and its last (its tail) were held: a port that
    // held every batch would let the writer wait most of the time.
    const auto held = std::count_if(reader.granted.begin(), reader.granted.end(),
                                    [](auto hold) { return hold > 0ms; });
    EXPECT_LE(held, 2) << reader.announced.size() << " batches";
    // And a batch of kHoldBytes or more is never followed by a hold.
    for (std::size_t i = 0; i < reader.announced.size(); ++i) {
        if (reader.announced[i] >= TApdComPort::kHoldBytes) {
            EXPECT_EQ(reader.granted[i], 0ms) << "batch " << i << " of " << reader.announced[i];
        }
    }
}

} // namespace
} // namespace vemra
