// vemra-soak's run in process, ticked by hand against a device the test plays: how silences are
// counted and timed, what a run that ends while a command waits says, and when --max-silent
// ends a run.

#include "files.h"
#include "logformat/log_format.h"
#include "soak/path_watch.h"
#include "soak_rig.h"
#include "temp_dir.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// The time and text of each log line whose text starts with `prefix`.
std::vector<std::pair<std::string, std::string>> linesStarting(const std::string& log,
                                                               std::string_view prefix) {
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        const auto line = logformat::parseLine(text);
        if (line && line->text.starts_with(prefix))
            found.emplace_back(std::string(line->time), std::string(line->text));
    }
    return found;
}

// Ticks until the next command goes out (HELP alone, pause 0: at ticks 3, 14, 17, 19, ...).
void tickUntilSent(test::SoakRig& soak, std::uint64_t sent) {
    ASSERT_TRUE(soak.tickUntilSent(Command::Help, sent));
}

// Sends the `n`th HELP and answers it, or lets it go silent; true once its window has closed.
bool playCommand(test::SoakRig& soak, std::uint64_t n, bool answer) {
    const CommandCounts& help = soak.counts(Command::Help);
    if (!soak.tickUntilSent(Command::Help, n))
        return false;
    if (answer)
        soak.com2.write("OK\r\n");
    return test::waitFor([&] { return help.answered + help.silent == n; });
}

TEST(SoakRun, ACommandStillWaitingWhenTheRunEndsIsOpenAndNeverPasses) {
    test::SoakRig soak({"--send", "HELP=0"});
    ASSERT_TRUE(soak.start());
    tickUntilSent(soak, 1);
    const std::string log = soak.end();
    EXPECT_EQ(soak.counts(Command::Help).open, 1u);
    EXPECT_NE(log.find(" = summary HELP sent 1 answered 0 silent 0 open 1 failed 0, "),
              std::string::npos)
        << log;
}

// "last silent" is the time the silent command went out, as the silence's own line says, not
// the time its reply window closed.
TEST(SoakRun, TheLastSilenceIsTimedAsItsCommandWentOut) {
    test::SoakRig soak({"--send", "HELP=0", "--reply-timeout", "0.4"});
    ASSERT_TRUE(soak.start());
    tickUntilSent(soak, 1);
    ASSERT_TRUE(test::waitFor([&] { return soak.counts(Command::Help).silent == 1; }));
    const std::string log = soak.end();
    const auto sent = linesStarting(log, "HELP");
    const auto silent = linesStarting(log, "no reply to HELP");
    const auto summary = linesStarting(log, "summary HELP");
    ASSERT_EQ(sent.size(), 1u) << log;
    ASSERT_EQ(silent.size(), 1u) << log;
    ASSERT_EQ(summary.size(), 1u) << log;
    EXPECT_EQ(silent[0].first, sent[0].first);
    EXPECT_NE(summary[0].second.find(", last silent " + sent[0].first + ", "), std::string::npos)
        << log;
}

// --max-silent counts silent commands in a row: an answered one starts the count again, and the
// run ends at the silence that reaches it, before another command goes out.
TEST(SoakRun, MaxSilentEndsTheRunAtTheNthSilenceInARow) {
    test::SoakRig soak({"--send", "HELP=0", "--reply-timeout", "0.2", "--max-silent", "2"});
    ASSERT_TRUE(soak.start());
    const CommandCounts& help = soak.counts(Command::Help);
    const bool answered[] = {true, false, true, false, false};
    for (std::uint64_t n = 1; n <= std::size(answered); ++n) {
        ASSERT_TRUE(playCommand(soak, n, answered[n - 1]));
        test::waitFor([] { return false; }, 50ms); // the run's own end comes from the event loop
        EXPECT_EQ(soak.run->exitCode().has_value(), n == std::size(answered)) << "command " << n;
    }
    EXPECT_EQ(soak.run->exitCode(), 3);
    EXPECT_EQ(help.sent, std::size(answered)) << "no command after the run ended";
    EXPECT_NE(soak.end().find(" = run end: 2 silent commands in a row (--max-silent 2); verdict 3"),
              std::string::npos);
}

// --wait-port's watch on a relative link, as udev makes them (/dev/serial/by-id/NAME ->
// ../../ttyUSB0): where it leads is found from the link's own folder, so the device's coming is
// seen wherever the program was started.
TEST(PathWatch, SeesTheDeviceARelativeLinkLeadsToComeFromTheLinksOwnFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "serial" / "by-id");
    std::filesystem::create_symlink("../../ttyUSB0", dir / "serial" / "by-id" / "usb-FTDI-port0");
    int changes = 0;
    soak::PathWatch watch({dir / "serial" / "by-id" / "usb-FTDI-port0"}, [&] { ++changes; });
    ASSERT_TRUE(watch.watching());
    test::writeFile(dir / "ttyUSB0", "");
    EXPECT_TRUE(test::waitFor([&] { return changes > 0; }, 5s));
}

// A silent streak is broken by an answered reply, for the command and for the run: silent,
// silent, answered, silent is a longest streak of 2, and the run that ends inside the last one
// says when the device last answered.
TEST(SoakRun, AnAnsweredReplyBreaksTheSilentStreak) {
    test::SoakRig soak({"--send", "HELP=0", "--reply-timeout", "0.2"});
    ASSERT_TRUE(soak.start());
    const CommandCounts& help = soak.counts(Command::Help);
    const bool answered[] = {false, false, true, false};
    for (std::uint64_t n = 1; n <= std::size(answered); ++n)
        ASSERT_TRUE(playCommand(soak, n, answered[n - 1]));
    EXPECT_EQ(help.longestSilentStreak, 2u);
    EXPECT_EQ(soak.run->session().counts().longestSilentInARow, 2u);
    const std::string log = soak.end();
    const auto summary = linesStarting(log, "summary HELP");
    const auto total = linesStarting(log, "total ");
    const auto sent = linesStarting(log, "HELP");
    ASSERT_EQ(summary.size(), 1u) << log;
    ASSERT_EQ(total.size(), 1u) << log;
    ASSERT_EQ(sent.size(), 4u) << log;
    EXPECT_TRUE(summary[0].second.ends_with(", longest silent streak 2")) << summary[0].second;
    EXPECT_TRUE(total[0].second.ends_with(", longest silent streak 2")) << total[0].second;
    // The answered command's time, as its own line has it, and the one silence since.
    EXPECT_NE(log.find("; the device last answered at " + sent[2].first.substr(11) +
                       " (1 silent in a row since)\n"),
              std::string::npos)
        << log;
}

// A device that floods the log: the log keeps --log-reply-limit bytes of the reply and says how
// many it left out when the reply ends; the counts (and the capture) have them all.
TEST(SoakRun, TheLogKeepsItsBoundOfAReplyAndSaysWhatItLeftOut) {
    test::SoakRig soak({"--send", "HELP=0", "--reply-timeout", "5", "--log-reply-limit", "4K"});
    ASSERT_TRUE(soak.start());
    tickUntilSent(soak, 1);
    const std::string line = std::string(99, 'x') + "\n";
    std::string flood;
    while (flood.size() < 100 * 1024)
        flood += line;
    soak.com2.write(flood);
    ASSERT_TRUE(
        test::waitFor([&] { return soak.run->session().counts().bytesReceived == flood.size(); }));
    tickUntilSent(soak, 2); // the reply ends at the next command
    const std::string log = soak.end();
    std::istringstream in(log);
    std::uint64_t received = 0;
    for (std::string text; std::getline(in, text);) {
        const auto parsed = logformat::parseLine(text);
        if (parsed && parsed->mark == logformat::kReceived)
            received += logformat::unescapedSize(parsed->text) + 1;
    }
    // The reply's first 4 KiB, line feeds included: 40 lines and the start of one more, whose
    // end the log never saw (its line counts one line feed more than came).
    EXPECT_EQ(received, 4096u + 1);
    EXPECT_NE(log.find(" = COM2: " + std::to_string(flood.size() - 4096) +
                       " bytes of the reply to HELP were left out of the log, which keeps 4 KiB "
                       "of a reply (--log-reply-limit)\n"),
              std::string::npos)
        << log.substr(log.size() - 2000);
    const auto note = log.find(" bytes of the reply to HELP were left out");
    const auto next = log.find(" COM2 > HELP", log.find(" COM2 > HELP") + 1);
    EXPECT_LT(note, next) << "said as the reply ended, before the next command";
    EXPECT_NE(log.find(", received " + std::to_string(flood.size()) + " bytes, "),
              std::string::npos)
        << "every byte counted";
    EXPECT_LT(log.size(), 16u * 1024) << "the log holds the bound, not the flood";
}

} // namespace
} // namespace vemra
