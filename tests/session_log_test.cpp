// The session log's text: how bytes are written, how received and typed bytes become lines,
// the lines' order and times, the summary, and the texts that give a time.

#include "exercise/run_counts.h"
#include "exercise/run_summary.h"
#include "logformat/duration_text.h"
#include "logformat/log_format.h"
#include "logformat/log_text.h"
#include "logformat/session_log.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// The span borrows the text's memory, so the string behind `text` must outlive the call that uses
// it. The length comes from the view, so zero bytes do not end it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Log times in UTC, so that expected lines do not depend on the machine's zone.
class UtcTime : public testing::Test {
protected:
    // tzset() makes the C library take up the changed TZ at once: localtime_r is not bound to look
    // at the variable by itself, and expected lines would then follow the machine's zone.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // 2026-12-22 06:38:30.331 UTC plus `ms`.
    static WallTime wall(int ms) {
        // A negative `ms` goes back over the second: wall(-332) is 331 - 332 = -1 ms, so
        // 06:38:29.999.
        return WallTime(std::chrono::seconds(1797921510)) + std::chrono::milliseconds(331 + ms);
    }
    // Tests give the same `ms` to wall() and steady(), so the two clocks advance together: the
    // wall time is what gets printed, the steady time is what waits are measured by.
    static SteadyTime steady(int ms) { return SteadyTime(std::chrono::milliseconds(ms)); }
};

struct TextCase {
    CodePage page;
    // A std::string, not a char pointer, so that a case can hold a zero byte: it is then built
    // with its length, as the five control bytes are.
    std::string bytes;
    std::string text;
};

// A backslash in the data is doubled, which keeps the four characters \x98 as received text apart
// from the escape written for the single byte 0x98. Spaces that would look like ordinary ones, and
// the invisible soft hyphen, are escaped too, though the code page defines them.
TEST(LogText, WritesEveryByteAndNeverTakesAControlByteForACharacter) {
    for (const TextCase& c : {
             TextCase{CodePage::Cp1251, "HELP: ok", "HELP: ok"},
             TextCase{CodePage::Cp1251, "a\\b", "a\\\\b"},
             TextCase{CodePage::Cp1251, std::string("\0\x01\x07\x1b\x7f", 5),
                      "\\x00\\x01\\x07\\x1B\\x7F"},
             TextCase{CodePage::Cp1251, "\r\t", "\\x0D\\x09"},
             TextCase{CodePage::Cp1251, "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
             TextCase{CodePage::Cp1251, "\x95", "•"},              // a character of the set
             TextCase{CodePage::Cp1251, "\x98", "\\x98"},          // undefined in 1251
             TextCase{CodePage::Cp1251, "\xa0\xad", "\\xA0\\xAD"}, // no-break space, soft hyphen
             TextCase{CodePage::Cp866, "\x8f\xe0\xa8", "При"},
             TextCase{CodePage::Cp866, "\xff", "\\xFF"}, // no-break space
             TextCase{CodePage::Cp437, "\xc9\xcd\xbb", "╔═╗"},
             TextCase{CodePage::Cp437, "\xe0", "α"},
         })
        EXPECT_EQ(logText(c.page, c.bytes), c.text) << c.text;
}

// What a gatherer gives out for a sequence of (time, bytes) feeds and a final expiry.
std::vector<std::string> gather(LineGatherer gatherer,
                                const std::vector<std::pair<int, std::string>>& feeds,
                                int expireAtMs) {
    std::vector<std::string> lines;
    // Each line becomes "time of its first byte:bytes", for example "100:three", so one comparison
    // checks both the text and the start time.
    const auto give = [&](const GatheredLine& line) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(line.began.time_since_epoch());
        lines.push_back(std::to_string(ms.count()) + ":" + std::string(line.bytes));
    };
    // One number serves as wall and steady time, so the feeds must be listed in rising order of
    // time.
    for (const auto& [at, bytes] : feeds)
        gatherer.feed(bytesOf(bytes), WallTime(std::chrono::milliseconds(at)),
                      SteadyTime(std::chrono::milliseconds(at)), give);
    gatherer.expire(SteadyTime(std::chrono::milliseconds(expireAtMs)), give);
    return lines;
}

TEST(LineGatherer, ReceivedLinesEndAfterTheirLineFeedOrAfterHalfASecondOfQuiet) {
    // A function rather than one object: every check needs a gatherer with no line left open by
    // the check before.
    const auto received = [] { return LineGatherer::forReceived(); };
    using Lines = std::vector<std::string>;
    // The line end goes; a lone CR stays; the time is the first byte's.
    EXPECT_EQ(gather(received(), {{0, "one\r\ntwo\n"}, {100, "th"}, {200, "ree\r\n"}}, 200),
              (Lines{"0:one", "0:two", "100:three"}));
    EXPECT_EQ(gather(received(), {{0, "a\rb\n"}}, 0), (Lines{"0:a\rb"}));
    // A CR at the end of one batch and its LF in the next still make one line end.
    EXPECT_EQ(gather(received(), {{0, "ok\r"}, {10, "\n"}}, 10), (Lines{"0:ok"}));
    // Quiet: the open line is given out as it is, and what follows is a new line.
    EXPECT_EQ(gather(received(), {{0, "> "}}, 499), (Lines{}));
    // The limit is inclusive: at 499 ms the line is still open, at 500 ms it is given out.
    EXPECT_EQ(gather(received(), {{0, "> "}}, 500), (Lines{"0:> "}));
    // Quiet is counted from the last byte, not the first: "t" at 400 moves the end to 900. Nothing
    // calls expire() before the bytes at 1000 arrive, so feed() itself has to close "part" before
    // it takes "next".
    EXPECT_EQ(gather(received(), {{0, "par"}, {400, "t"}, {1000, "next\n"}}, 1000),
              (Lines{"0:part", "1000:next"}));
    // A CR at the end is held back, since an LF may follow. When quiet ends the line instead, the
    // CR belongs to its text.
    EXPECT_EQ(gather(received(), {{0, "cr\r"}}, 600), (Lines{"0:cr\r"}));
    // No line end at all: cut at the longest line.
    const std::string longLine(LineGatherer::kMaxLineBytes + 10, 'x');
    const auto cut = gather(received(), {{0, longLine}}, 0);
    // Only the cut line appears: the ten bytes left over are a new open line, and the expiry at 0
    // ms is too early to end it.
    ASSERT_EQ(cut.size(), 1u);
    // The 2 is for the "0:" that gather() puts in front.
    EXPECT_EQ(cut[0].size(), 2 + LineGatherer::kMaxLineBytes);
    // A line end just inside and just past the longest line.
    const std::string justShort(LineGatherer::kMaxLineBytes - 1, 'x');
    const std::string full(LineGatherer::kMaxLineBytes, 'x');
    EXPECT_EQ(gather(received(), {{0, justShort + "\nend\n"}}, 0),
              (Lines{"0:" + justShort, "0:end"}));
    // The cut comes as soon as the line is full, before the LF is seen. That LF then ends a line
    // of its own with nothing in it, hence the bare "0:".
    EXPECT_EQ(gather(received(), {{0, full + "\nend\n"}}, 0), (Lines{"0:" + full, "0:", "0:end"}));
}

TEST(LineGatherer, TypedLinesEndAtTheirCarriageReturnOrAfterASecondWithoutTyping) {
    using Lines = std::vector<std::string>;
    // "x" comes at 400, so its second of quiet is over at 1400: the expiry at 1399 leaves it open,
    // the next check's gives it out.
    EXPECT_EQ(gather(LineGatherer::forTyped(), {{0, "s"}, {300, "et\r"}, {400, "x"}}, 1399),
              (Lines{"0:set"}));
    EXPECT_EQ(gather(LineGatherer::forTyped(), {{0, "s"}, {300, "et\r"}, {400, "x"}}, 1400),
              (Lines{"0:set", "400:x"}));
    // An LF is ordinary text in a typed line; only the CR ends it.
    EXPECT_EQ(gather(LineGatherer::forTyped(), {{0, "a\nb\r"}}, 0), (Lines{"0:a\nb"}));
}

TEST_F(UtcTime, FormatterWritesLinesInTheOrderTheirEventsEnd) {
    SessionLogFormatter log(kDefaultCodePage);
    std::string out;
    log.line(wall(0), steady(0), "COM2", "> HELP", out);
    log.received(wall(20), steady(20), "COM2", bytesOf("HELP\r\nINFO ERRORS"), out);
    log.received(wall(40), steady(40), "COM2", bytesOf(" SETS HELP\r\n> "), out);
    // A command goes out while the prompt's line is still open: it is written first.
    log.typed(wall(100), steady(100), "COM2", bytesOf("\xc4\xe0"), out);
    // A whole line is written at once and leaves the open ones open: the prompt, begun at 40,
    // would end by quiet only at 540, and the typed text at 1100. The expiry at 900 therefore ends
    // the prompt alone, and the CR at 1000 ends the typed line. Times in the log can thus step
    // back, here from .631 to .371.
    log.line(wall(300), steady(300), {}, "= sending off", out);
    log.expire(steady(900), out);
    log.typed(wall(1000), steady(1000), "COM2", bytesOf("\r"), out);
    log.finish(out);
    EXPECT_EQ(out, "2026-12-22 06:38:30.331 COM2 > HELP\n"
                   "2026-12-22 06:38:30.351 COM2 < HELP\n"
                   "2026-12-22 06:38:30.351 COM2 < INFO ERRORS SETS HELP\n"
                   "2026-12-22 06:38:30.631 = sending off\n"
                   "2026-12-22 06:38:30.371 COM2 < > \n"
                   "2026-12-22 06:38:30.431 COM2 > typed: Да\n");
    // With no line open there is nothing to wait for.
    EXPECT_EQ(log.nextDeadline(), std::nullopt);
}

TEST_F(UtcTime, TimestampsFollowEverySecondTheyCross) {
    LocalTimestamps timestamps;
    std::string out;
    // One object writes them all, so whatever it keeps between calls must hold across a step to
    // the next second (668 to 669) and a step back (1669 to -332).
    for (const int ms : {0, 5, 668, 669, 1669, -332, 0}) {
        timestamps.append(out, wall(ms));
        out += '\n';
    }
    EXPECT_EQ(out, "2026-12-22 06:38:30.331\n2026-12-22 06:38:30.336\n2026-12-22 06:38:30.999\n"
                   "2026-12-22 06:38:31.000\n2026-12-22 06:38:32.000\n2026-12-22 06:38:29.999\n"
                   "2026-12-22 06:38:30.331\n");
    // Before the epoch the second must be rounded down: rounding towards zero would give second 0
    // and -1 ms.
    EXPECT_EQ(localTimestamp(WallTime(-1ms)), "1969-12-31 23:59:59.999");
}

TEST_F(UtcTime, FormatterEndsOpenLinesWhenThePortChanges) {
    SessionLogFormatter log(kDefaultCodePage);
    std::string out;
    log.received(wall(0), steady(0), "COM1", bytesOf("on one"), out);
    // COM2's bytes come after 10 ms, far short of the quiet time, so it is the change of port that
    // ends COM1's line, and it is written first.
    log.received(wall(10), steady(10), "COM2", bytesOf("on two\n"), out);
    EXPECT_EQ(out, "2026-12-22 06:38:30.331 COM1 < on one\n"
                   "2026-12-22 06:38:30.341 COM2 < on two\n");
}

TEST_F(UtcTime, SummaryCountsEachCommandAndTheRun) {
    RunCounts counts;
    // The figures add up: answered 118, silent 1 and open 1 make the 120 sent, and good 116, wrong
    // 1 and incomplete 1 make the 118 answered. Failed sends stand outside the 120.
    counts.commands[Command::Help] = {.sent = 120,
                                      .answered = 118,
                                      .silent = 1,
                                      .open = 1,
                                      .failed = 2,
                                      .lastSilent = wall(0),
                                      .good = 116,
                                      .wrong = 1,
                                      .garbled = 0,
                                      .incomplete = 1,
                                      .silentStreak = 0,
                                      .longestSilentStreak = 1,
                                      .firstByte = {},
                                      .complete = {}};
    // Of five samples the third, 7, is the median. The high percentiles fall on the largest sample
    // and read 39.9, while the maximum is given exactly as 40.0.
    for (const int ms : {5, 6, 7, 8, 40})
        counts.commands[Command::Help].firstByte.add(std::chrono::milliseconds(ms));
    counts.commands[Command::Help].complete.add(std::chrono::milliseconds(50));
    // INFO is filled after HELP yet comes first in the summary, and without time samples its line
    // leaves the times out.
    counts.commands[Command::Info].sent = 5;
    counts.commands[Command::Info].answered = 5;
    counts.commands[Command::Info].good = 5;
    counts.lineOf("COM2").counted = true;
    counts.lineOf("COM2").counts.frame = 2;
    // Called for its effect: asking for COM1 is enough to give it a line, which says "not counted"
    // because `counted` was never set.
    counts.lineOf("COM1");
    counts.bytesReceived = 123456;
    counts.bytesSent = 630;
    counts.commands[Command::Help].cut = 2;
    // The run's own streak, kept apart from HELP's longest of 1, and shown only on the total line.
    counts.longestSilentInARow = 3;
    // Two outages ended (75 s), one under way for 2.5 s by the summary's time.
    const auto summaryAt = std::chrono::steady_clock::now();
    // 75 s and the 2.5 s under way make 77.5 s, written "1m 17s": the fraction is dropped, not
    // rounded.
    counts.away = {.outages = 3, .ended = 75s, .since = summaryAt - 2500ms};
    EXPECT_EQ(
        logformat::summaryLines(counts, true, true, 8h + 3s, summaryAt),
        (std::vector<std::string>{
            "summary INFO sent 5 answered 5 silent 0 open 0 failed 0, good 5 wrong 0 garbled 0 "
            "incomplete 0 cut 0, longest silent streak 0",
            "summary HELP sent 120 answered 118 silent 1 open 1 failed 2, last silent "
            "2026-12-22 06:38:30.331, good 116 wrong 1 garbled 0 incomplete 1 cut 2, first byte "
            "p50 "
            "7.0 ms p95 39.9 ms p99 39.9 ms max 40.0 ms, complete p50 50.0 ms p95 50.0 ms p99 "
            "50.0 ms max 50.0 ms, longest silent streak 1",
            "line COM2 frame 2 parity 0 overrun 0 break 0 buffer 0, CTS changes 0, DSR changes 0, "
            "DCD changes 0, RI changes 0",
            "line COM1 not counted by the device",
            "total 8h 00m 03s, received 123456 bytes, sent 630 bytes, port away 1m 17s in 3 "
            "outages, longest silent streak 3"}));
    // Index 1 is HELP's line, since INFO's comes first.
    EXPECT_EQ(logformat::summaryLines(counts, true, false, 65s)[1].find(", complete "),
              std::string::npos)
        << "complete times only with a prompt";
    EXPECT_EQ(logformat::summaryLines(counts, false, false, 65s)[1],
              "summary HELP sent 120 failed 2");
    EXPECT_EQ(logformat::summaryLines(counts, false, false, 65s, summaryAt).back(),
              "total 1m 05s, received 123456 bytes, sent 630 bytes, port away 1m 17s in 3 outages")
        << "the run's streak only with the reply check";
    // Commands never sent and ports never seen get no line; the total is written even for an empty
    // run.
    EXPECT_EQ(logformat::summaryLines(RunCounts{}, true, false, 4200ms),
              (std::vector<std::string>{"total 4.2s, received 0 bytes, sent 0 bytes, port away "
                                        "0.0 s in 0 outages, longest silent streak 0"}));
    EXPECT_EQ(utcOffset(wall(0)), "UTC+00:00");
}

TEST(DurationText, ReadsSecondsAndDurations) {
    EXPECT_EQ(parseSeconds("2"), 2s);
    EXPECT_EQ(parseSeconds("0.5"), 500ms);
    EXPECT_EQ(parseSeconds("1.25"), 1250ms);
    EXPECT_EQ(parseSeconds(".5"), 500ms);
    EXPECT_EQ(parseSeconds("0"), 0s);
    // Digits with at most one point are all that is read: no sign, space, exponent or unit, and a
    // point needs a digit beside it.
    for (const char* bad : {"", ".", "-1", "+1", " 1", "1 ", "1,5", "1e3", "2s", "abc"})
        EXPECT_EQ(parseSeconds(bad), std::nullopt) << bad;
    EXPECT_EQ(parseDuration("8h"), 8h);
    EXPECT_EQ(parseDuration("90m"), 90min);
    EXPECT_EQ(parseDuration("300s"), 300s);
    EXPECT_EQ(parseDuration("250ms"), 250ms);
    EXPECT_EQ(parseDuration("1.5h"), 90min);
    EXPECT_EQ(parseDuration("45"), 45s);
    EXPECT_EQ(parseDuration("1h30m"), 90min);
    EXPECT_EQ(parseDuration("2m30s"), 150s);
    // 3600 s, 0 s, 5 s and 250 ms: "m" followed by "s" has to be read as milliseconds, not as
    // minutes.
    EXPECT_EQ(parseDuration("1h0m5s250ms"), 3605250ms);
    EXPECT_EQ(parseDuration("1.5m30s"), 2min);
    // Units must go from large to small, each at most once and each with its number. A number
    // without a unit counts as seconds only when it stands alone, so "1h30" is refused.
    for (const char* bad : {"", "h", "8x", "-5m", "5 m", "m5", "30m1h", "1h1h", "1h30", "1hm"})
        EXPECT_EQ(parseDuration(bad), std::nullopt) << bad;
    // At least one decimal is written, and more only where they are needed.
    EXPECT_EQ(secondsText(2s), "2.0 s");
    EXPECT_EQ(secondsText(250ms), "0.25 s");
    EXPECT_EQ(secondsText(1500ms), "1.5 s");
}

} // namespace
} // namespace vemra
