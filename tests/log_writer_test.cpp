// The log writer on real files: lines and captured bytes reach their files, without finish()
// within a second, a stalled file drops what does not fit and says so, a failing file is
// reported once and stops alone, and the log can be opened again after a rotation. Many logs
// sharing one thread are written as each alone would be, and a log that may stall keeps its own.

#include "exercise/log_writer.h"
#include "files.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vemra {
namespace {

using namespace std::chrono_literals;

int appendTo(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Fills the pipe `writer` writes to (its reader reading nothing), so that the next write stalls;
// the bytes it took.
std::size_t fillPipe(int writer) {
    ::fcntl(writer, F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '-');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(writer, filler.data(), filler.size())) > 0;)
        filled += static_cast<std::size_t>(n);
    ::fcntl(writer, F_SETFL, 0);
    return filled;
}

// A FIFO at `path` with a reader that never reads, its writer's end already full: the first
// write to it stalls, as on a hung mount.
struct StalledFifo {
    int reader = -1;
    int writer = -1;
};

StalledFifo stalledFifo(const std::filesystem::path& path) {
    StalledFifo fifo;
    if (::mkfifo(path.c_str(), 0600) != 0)
        return fifo;
    fifo.reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    fifo.writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo.writer >= 0)
        fillPipe(fifo.writer);
    return fifo;
}

// A rotation's two files: the line before it in the old one only, the new one saying it.
void expectRotated(const std::string& old, const std::string& current) {
    EXPECT_NE(old.find("= before"), std::string::npos) << old;
    EXPECT_EQ(current.find("= before"), std::string::npos) << current;
    EXPECT_NE(current.find(" = log: opened again\n"), std::string::npos) << current;
}

auto now() {
    return std::pair{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

TEST(LogWriter, WritesLinesAndCapturesBytesExactly) {
    test::TempDir dir;
    const std::string everyByte = [] {
        std::string all;
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
        return all;
    }();
    {
        LogWriter logWriter(kDefaultCodePage);
        logWriter.setLog(appendTo(dir / "run.log"), (dir / "run.log").string());
        logWriter.setCapture(appendTo(dir / "run.cap"), (dir / "run.cap").string());
        const auto [wall, steady] = now();
        logWriter.line(wall, steady, "COM2", "> HELP");
        logWriter.received(wall, steady, "COM2", bytesOf("HELP: ok\r\n"));
        logWriter.received(wall, steady, "COM2", bytesOf(everyByte));
        logWriter.finish();
        logWriter.line(wall, steady, {}, "after the end");
    }
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" COM2 > HELP\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" COM2 < HELP: ok\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" COM2 < \\x00\\x01"), std::string::npos) << log;
    EXPECT_EQ(log.find("after the end"), std::string::npos);
    EXPECT_LT(log.find("> HELP"), log.find("< HELP"));
    EXPECT_EQ(test::readFile(dir / "run.cap"), "HELP: ok\r\n" + everyByte);
}

TEST(LogWriter, WritesWithinASecondWithoutBeingAsked) {
    test::TempDir dir;
    LogWriter logWriter(kDefaultCodePage);
    logWriter.setLog(appendTo(dir / "run.log"), (dir / "run.log").string());
    const auto [wall, steady] = now();
    logWriter.line(wall, steady, {}, "= sending on");
    // The open reply line is given out after its half second of quiet, also with nothing else
    // to write.
    logWriter.received(wall, steady, "COM2", bytesOf("> "));
    EXPECT_TRUE(test::waitFor([&] {
        const std::string log = test::readFile(dir / "run.log");
        return log.find("= sending on") != std::string::npos &&
               log.find("COM2 < > ") != std::string::npos;
    }));
}

TEST(LogWriter, AStalledFileDropsWhatDoesNotFitAndSaysSoWhenItCatchesUp) {
    test::TempDir dir;
    const auto fifo = dir / "stalled";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    // The pipe is full before the log starts: its first write stalls, as on a hung mount.
    const std::size_t prefilled = fillPipe(writer);

    constexpr std::size_t kCapacity = 64 * 1024;
    std::optional<LogWriter> logWriter(std::in_place, kDefaultCodePage, kCapacity);
    logWriter->setLog(writer, fifo.string());
    // Far more than the buffer holds, spread over a second or so: every call returns.
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 1000; ++i) {
        const auto [wall, steady] = now();
        logWriter->received(wall, steady, "COM2", bytesOf(chunk));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(logWriter->droppedEvents(), 0u);

    // The file system comes back: everything left is written, the drop line with it.
    std::string read;
    std::atomic<bool> done = false;
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, 0);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            read.append(buffer, static_cast<std::size_t>(n));
        done = true;
    });
    // The run's last line is kept, full buffer or not, and stays last.
    const auto [wall, steady] = now();
    logWriter->lastLine(wall, steady, "= total 1.0s");
    logWriter.reset(); // writes everything, then closes the writer, so the drain sees the end
    drain.join();
    EXPECT_TRUE(done);
    ::close(reader);
    const auto note = read.find("bytes were dropped while writing fell behind");
    EXPECT_NE(note, std::string::npos);
    EXPECT_GT(read.size(), prefilled + kCapacity / 2);
    EXPECT_TRUE(read.ends_with(" = total 1.0s\n")) << read.substr(read.size() - 200);
    EXPECT_LT(note, read.rfind(" = total 1.0s"));
}

// A capture alone (no log to say it in) tells its drop handler, once writing catches up, with
// the count of what was lost.
TEST(LogWriter, DropsAreToldWhereTheyHappenedAlsoWithoutALog) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
    std::uint64_t told = 0;
    std::uint64_t toldBytes = 0;
    constexpr std::size_t kCapacity = 16 * 1024;
    std::optional<LogWriter> logWriter(std::in_place, kDefaultCodePage, kCapacity);
    logWriter->setCaptureDropHandler([&](std::uint64_t batches, std::uint64_t bytes) {
        told += batches;
        toldBytes += bytes;
    });
    logWriter->setCapture(pipe[1], "run.cap");
    const std::string chunk(1000, 'x'); // nobody reads: the pipe fills, then the buffer
    for (int i = 0; i < 200; ++i) {
        const auto [wall, steady] = now();
        logWriter->received(wall, steady, "COM2", bytesOf(chunk));
    }
    const std::uint64_t dropped = logWriter->captureDroppedBatches();
    ASSERT_GT(dropped, 0u);
    EXPECT_EQ(logWriter->captureDroppedBytes(), dropped * chunk.size());
    EXPECT_EQ(logWriter->droppedEvents(), 0u) << "the log dropped nothing: there is none";
    std::thread drain([&] {
        char buffer[65536];
        while (::read(pipe[0], buffer, sizeof buffer) > 0) {
        }
    });
    // Once there is room again the next bytes are taken, and the gap is told.
    ASSERT_TRUE(test::waitFor([&] {
        const auto [wall, steady] = now();
        logWriter->received(wall, steady, "COM2", bytesOf("after the gap"));
        return told > 0;
    }));
    logWriter.reset();
    drain.join();
    ::close(pipe[0]);
    EXPECT_EQ(told, dropped);
    EXPECT_EQ(toldBytes, dropped * chunk.size());
}

// A capture whose reader has stopped never holds back the log: the log's lines are written as
// they come, the capture drops what does not fit, and the log says how much before its last
// lines, caught up or not; the end waits for the capture only as long as it is patient.
TEST(LogWriter, AStalledCaptureNeverHoldsBackTheLog) {
    test::TempDir dir;
    const auto fifo = dir / "capture";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0); // a reader that never reads: the capture's writes block once it is full
    const auto log = dir / "run.log";
    std::optional<LogWriter> logWriter(std::in_place, kDefaultCodePage, 256 * 1024);
    logWriter->setLog(appendTo(log), log.string());
    logWriter->setCapture(writer, fifo.string());
    // A flood the log keeps none of (beyond its bound for a reply), the capture all.
    const std::string chunk(4000, 'x');
    for (int i = 0; i < 400; ++i) {
        const auto [wall, steady] = now();
        logWriter->received(wall, steady, "COM2", bytesOf(chunk), 0);
        logWriter->line(wall, steady, {}, "= tick " + std::to_string(i));
    }
    ASSERT_TRUE(test::waitFor([&] { return test::contains(test::readFile(log), "= tick 399\n"); }))
        << "the log goes on while the capture stalls";
    EXPECT_GT(logWriter->captureDroppedBytes(), 0u);
    EXPECT_EQ(logWriter->droppedEvents(), 0u);
    const auto [wall, steady] = now();
    logWriter->lastLine(wall, steady, "= total 1.0s");
    logWriter->finish(300ms);
    EXPECT_TRUE(logWriter->logLoss().whole()) << "the log lost nothing";
    const std::string text = test::readFile(log);
    const auto note = text.rfind(" = capture: ");
    ASSERT_NE(note, std::string::npos) << text.substr(text.size() - 300);
    EXPECT_TRUE(
        test::contains(text.substr(note), " bytes were dropped while writing fell behind\n"));
    EXPECT_LT(note, text.rfind(" = total 1.0s"));
    EXPECT_TRUE(text.ends_with(" = total 1.0s\n"));
    logWriter.reset();
    ::close(reader); // the writer's thread, given up on, ends on its own
}

// A log that takes nothing at the end is given up on after the patience, and is known not to
// be whole.
TEST(LogWriter, TheEndGivesUpOnAStalledLogAndKnowsItIsNotWhole) {
    test::TempDir dir;
    const auto fifo = dir / "stalled";
    const auto [reader, writer] = stalledFifo(fifo);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    LogWriter logWriter(kDefaultCodePage);
    logWriter.setLog(writer, fifo.string());
    const auto [wall, steady] = now();
    logWriter.lastLine(wall, steady, "= total 1.0s");
    logWriter.finish(200ms);
    EXPECT_TRUE(logWriter.logLoss().unwrittenAtEnd);
    EXPECT_FALSE(logWriter.logLoss().whole());
    EXPECT_LE(LogWriter::kFinishPatience, 2s) << "the end waits 2 s at most for a stalled log";
    ::close(reader);
}

// A received line that has not ended yet when the run ends is written all the same.
TEST(LogWriter, TheEndWritesOutAReceivedLineStillOpen) {
    test::TempDir dir;
    {
        LogWriter logWriter(kDefaultCodePage);
        logWriter.setLog(appendTo(dir / "run.log"), (dir / "run.log").string());
        const auto [wall, steady] = now();
        logWriter.received(wall, steady, "COM2", bytesOf("OK\r\n> "));
        logWriter.finish();
    }
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" COM2 < OK\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" COM2 < > \n"), std::string::npos) << log;
}

TEST(LogWriter, AFailingFileIsReportedOnceAndStopsAlone) {
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> failed;
    LogWriter logWriter(kDefaultCodePage);
    logWriter.setFailureHandler([&](const WriteFailure& failure) {
        const std::lock_guard lock(mutex);
        failed.push_back(failure.path + ": " + failure.error + (failure.log ? " (log)" : ""));
    });
    const auto started = std::chrono::system_clock::now();
    logWriter.setLog(::open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full");
    logWriter.setCapture(appendTo(dir / "run.cap"), (dir / "run.cap").string());
    for (int i = 0; i < 3; ++i) {
        const auto [wall, steady] = now();
        logWriter.received(wall, steady, "COM2", bytesOf("reply\r\n"));
        EXPECT_TRUE(test::waitFor([&] { return !logWriter.logging(); }));
    }
    logWriter.finish();
    EXPECT_EQ(failed, std::vector<std::string>{"/dev/full: No space left on device (log)"});
    const LogLoss loss = logWriter.logLoss();
    ASSERT_TRUE(loss.failure);
    EXPECT_EQ(loss.failure->path, "/dev/full");
    EXPECT_GE(loss.failure->from, started - 1s) << "the time of the first line lost";
    EXPECT_LE(loss.failure->from, std::chrono::system_clock::now());
    EXPECT_FALSE(loss.whole());
    EXPECT_TRUE(logWriter.capturing());
    EXPECT_EQ(test::readFile(dir / "run.cap"), "reply\r\nreply\r\nreply\r\n");
}

// The lines given before a rotation belong to the old file, also when the writer had not
// written them yet.
TEST(LogWriter, LinesJustBeforeARotationStayInTheOldFile) {
    test::TempDir dir;
    const auto path = dir / "run.log";
    LogWriter logWriter(kDefaultCodePage);
    logWriter.setLog(appendTo(path), path.string());
    auto [wall, steady] = now();
    logWriter.line(wall, steady, {}, "= before");
    std::filesystem::rename(path, dir / "run.log.1");
    logWriter.reopenLog();
    std::tie(wall, steady) = now();
    logWriter.line(wall, steady, {}, "= after");
    logWriter.finish();
    const std::string current = test::readFile(path);
    expectRotated(test::readFile(dir / "run.log.1"), current);
    EXPECT_NE(current.find("= after"), std::string::npos) << current;
}

// A log whose writes failed (here: past the file-size limit, as on a full disk) starts again on
// the file its path names when it is opened again.
TEST(LogWriter, AFailedLogStartsAgainWhenItIsOpenedAgain) {
    test::TempDir dir;
    const auto path = dir / "run.log";
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{64, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::atomic<int> failures = 0;
    LogWriter logWriter(kDefaultCodePage);
    logWriter.setFailureHandler([&](const WriteFailure&) { ++failures; });
    logWriter.setLog(appendTo(path), path.string());
    auto [wall, steady] = now();
    logWriter.line(wall, steady, {}, "= " + std::string(100, 'x'));
    ASSERT_TRUE(test::waitFor([&] { return failures == 1; }));
    EXPECT_FALSE(logWriter.logging());

    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::filesystem::rename(path, dir / "run.log.1");
    logWriter.reopenLog();
    ASSERT_TRUE(test::waitFor([&] { return logWriter.logging(); }));
    std::tie(wall, steady) = now();
    logWriter.line(wall, steady, {}, "= after");
    logWriter.finish();
    const std::string current = test::readFile(path);
    EXPECT_NE(current.find(" = log: opened again\n"), std::string::npos) << current;
    EXPECT_NE(current.find(" = after\n"), std::string::npos) << current;
}

TEST(LogWriter, OpensTheLogAgainByItsPath) {
    test::TempDir dir;
    const auto path = dir / "run.log";
    LogWriter logWriter(kDefaultCodePage);
    logWriter.setLog(appendTo(path), path.string());
    auto [wall, steady] = now();
    logWriter.line(wall, steady, {}, "before");
    ASSERT_TRUE(
        test::waitFor([&] { return test::readFile(path).find("before") != std::string::npos; }));
    std::filesystem::rename(path, dir / "run.log.1");
    logWriter.reopenLog();
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(path); }));
    std::tie(wall, steady) = now();
    logWriter.line(wall, steady, {}, "after");
    logWriter.finish();
    EXPECT_EQ(test::readFile(path).find("before"), std::string::npos);
    EXPECT_NE(test::readFile(path).find("after"), std::string::npos);
    EXPECT_EQ(test::readFile(dir / "run.log.1").find("after"), std::string::npos);
}

// The threads of this process now.
std::size_t threadCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A run's events at fixed times: lines, a reply in two batches, typed bytes, a reply line
// still open at the end, and the last line.
void writeARun(LogWriter& logWriter, std::string_view port, int run) {
    const WallTime wall{std::chrono::seconds(1800000000 + run)};
    const SteadyTime steady{std::chrono::seconds(1000 + run)};
    logWriter.line(wall, steady, {}, "= sending on");
    for (int i = 0; i < 5; ++i) {
        const auto at = std::chrono::milliseconds(100 * i);
        logWriter.line(wall + at, steady + at, port, "> HELP");
        logWriter.received(wall + at + 5ms, steady + at + 5ms, port, bytesOf("HELP: o"));
        logWriter.received(wall + at + 6ms, steady + at + 6ms, port, bytesOf("k\r\n> "));
        logWriter.typed(wall + at + 7ms, steady + at + 7ms, port, bytesOf("x\r"));
    }
    logWriter.endLines(steady + 1s);
    logWriter.received(wall + 2s, steady + 2s, port, bytesOf("late"));
    logWriter.lastLine(wall + 3s, steady + 3s, "= total 3.0s");
}

// The logs of a shelf's bays, written by one thread: each file is byte for byte what a writer
// alone writes for the same events, and their number adds no thread.
TEST(SharedLogThread, WritesEveryLogAsAWriterAloneWouldWithOneThreadForAll) {
    test::TempDir dir;
    {
        LogWriter alone(kDefaultCodePage);
        alone.setLog(appendTo(dir / "alone.log"), (dir / "alone.log").string());
        writeARun(alone, "bay", 1);
        alone.finish();
    }
    constexpr int kLogs = 20;
    {
        SharedLogThread thread;
        const std::size_t threads = threadCount();
        std::vector<std::unique_ptr<LogWriter>> writers;
        for (int i = 0; i < kLogs; ++i) {
            const auto path = dir / ("bay" + std::to_string(i) + ".log");
            writers.push_back(std::make_unique<LogWriter>(kDefaultCodePage));
            writers.back()->setLog(appendTo(path), path.string());
        }
        EXPECT_EQ(threadCount(), threads);
        for (auto& writer : writers)
            writeARun(*writer, "bay", 1);
        for (auto& writer : writers) {
            writer->finish();
            EXPECT_TRUE(writer->logLoss().whole());
        }
    }
    const std::string expected = test::readFile(dir / "alone.log");
    ASSERT_NE(expected.find(" bay < late\n"), std::string::npos) << expected;
    for (int i = 0; i < kLogs; ++i)
        EXPECT_EQ(test::readFile(dir / ("bay" + std::to_string(i) + ".log")), expected) << i;
}

// On the shared thread too a log is written without being asked: its lines within the write
// interval, an open reply line after its quiet, and each file after a rotation gets its lines.
TEST(SharedLogThread, WritesInTimeAndOpensEachLogAgain) {
    test::TempDir dir;
    SharedLogThread thread;
    LogWriter first(kDefaultCodePage);
    LogWriter second(kDefaultCodePage);
    first.setLog(appendTo(dir / "first.log"), (dir / "first.log").string());
    second.setLog(appendTo(dir / "second.log"), (dir / "second.log").string());
    auto [wall, steady] = now();
    first.line(wall, steady, {}, "= sending on");
    first.received(wall, steady, "COM2", bytesOf("> "));
    second.line(wall, steady, {}, "= before");
    EXPECT_TRUE(test::waitFor([&] {
        const std::string log = test::readFile(dir / "first.log");
        return log.find("= sending on") != std::string::npos &&
               log.find("COM2 < > ") != std::string::npos;
    }));
    std::filesystem::rename(dir / "second.log", dir / "second.log.1");
    second.reopenLog();
    std::tie(wall, steady) = now();
    second.line(wall, steady, {}, "= after");
    EXPECT_TRUE(test::waitFor(
        [&] { return test::readFile(dir / "second.log").find("= after") != std::string::npos; }));
    second.finish();
    first.finish();
    expectRotated(test::readFile(dir / "second.log.1"), test::readFile(dir / "second.log"));
}

// A log that may stall (a FIFO with no room) keeps a thread of its own beside the shared one:
// while it stalls the other logs are written, and the end gives up on it alone.
TEST(SharedLogThread, ALogThatMayStallHoldsBackNoOtherLog) {
    test::TempDir dir;
    const auto fifo = dir / "stalled";
    const auto [reader, writer] = stalledFifo(fifo);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    {
        SharedLogThread thread;
        const std::size_t threads = threadCount();
        LogWriter stalled(kDefaultCodePage);
        LogWriter regular(kDefaultCodePage);
        stalled.setLog(writer, fifo.string());
        regular.setLog(appendTo(dir / "run.log"), (dir / "run.log").string());
        EXPECT_EQ(threadCount(), threads + 1) << "the FIFO's own thread";
        for (int i = 0; i < 3; ++i) {
            const auto [wall, steady] = now();
            const std::string text = "= line " + std::to_string(i);
            stalled.line(wall, steady, {}, text);
            regular.line(wall, steady, {}, text);
            EXPECT_TRUE(test::waitFor([&] {
                return test::readFile(dir / "run.log").find(text) != std::string::npos;
            })) << i;
        }
        stalled.finish(200ms);
        EXPECT_TRUE(stalled.logLoss().unwrittenAtEnd);
        const auto [wall, steady] = now();
        regular.lastLine(wall, steady, "= total 1.0s");
        regular.finish();
        EXPECT_TRUE(regular.logLoss().whole());
    }
    EXPECT_TRUE(test::readFile(dir / "run.log").ends_with(" = total 1.0s\n"));
    ::close(reader);
}

} // namespace
} // namespace vemra
