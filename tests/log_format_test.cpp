// The session log as a written format: a recorded run compared against literal lines (the words
// users grep for must not change unnoticed, even when the shared vocabulary moves with them),
// and the vocabulary's own reading of lines.

#include "child_process.h"
#include "files.h"
#include "logformat/log_format.h"
#include "soak_rig.h"
#include "table_names.h"
#include "texts.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// Whether `text` is `pattern`, where "…" in the pattern stands for any run of characters.
bool matches(std::string_view text, std::string_view pattern) {
    // The mark is several bytes in UTF-8 and the offsets here count bytes, so the step past it
    // below is kAny.size() and not 1.
    static constexpr std::string_view kAny = "…";
    const std::size_t any = pattern.find(kAny);
    if (any == std::string_view::npos)
        return text == pattern;
    // Once the text before the mark agrees, `any` is a valid offset into `text` too, which the
    // loop below relies on.
    if (!text.starts_with(pattern.substr(0, any)))
        return false;
    const std::string_view rest = pattern.substr(any + kAny.size());
    // The possible ends of the run are tried in turn, the empty run first, and the rest of the
    // pattern is matched by recursion. The end of `text` is included so that a pattern ending in
    // the mark, whose rest is empty, can match. For "total 2.3s" against "total …s" the rest "s"
    // is tried at "2.3s", ".3s", "3s" and at last "s".
    for (std::size_t from = any; from <= text.size(); ++from) {
        if (matches(text.substr(from), rest))
            return true;
    }
    return false;
}

// The log's lines without their times.
std::vector<std::string> withoutTimes(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // A time such as 2026-12-22 06:38:30.331 is 23 characters and a space follows, so a line's
        // own text begins at 24. A shorter line is reported here yet kept whole, so that the
        // caller's count and comparison still show it.
        EXPECT_GT(line.size(), 24u) << line;
        lines.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return lines;
}

// The machine's name, as hostname(1) prints it.
std::string hostName() {
    const auto printed = test::runCommand({"/bin/hostname"});
    // The line feed that ends the output is cut off, as it would not match the log. With no output
    // to read, the name is empty and the caller's expected line ends at ", host ".
    return printed ? printed->substr(0, printed->find('\n')) : std::string();
}

// The run's first line, for `options` after those the rig gives and `fields` after the code page,
// then the host.
std::string firstLine(const test::SoakRig& soak, const std::string& options,
                      const std::string& fields) {
    // The result is a pattern for matches(): a "…" handed in through `fields`, such as the one
    // after "local time UTC", stays a wildcard. The rig's folder appears twice, once as the folder
    // and once as the value of --dir.
    const std::string dir = soak.dir.path().string();
    return "= run start: vemra-soak " VEMRA_VERSION ", log format 3, folder " + dir +
           ", options: --dir " + dir + " --port COM2 --log " + soak.logPath + " " + options +
           ", code page 1251, " + fields + ", host " + hostName();
}

// The lines of COM2's opening on `pty`.
std::vector<std::string> openingLines(const test::SoakRig& soak, const test::PtyPair& pty) {
    // The pty is a parameter because a port plugged in again gets a new one, so a second opening
    // in the same run may name another path.
    return {"= COM2 = " + pty.slavePath().string() + " (via COM2 in " + soak.dir.path().string() +
                "): open at 9600 8N1",
            "= COM2: the device reports no modem lines",
            "= COM2: the device counts no line errors"};
}

// `lines`, one after another.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> lines) {
    // The parts keep the order given, which is the order the log must have, so lines from the
    // helpers and literal ones can stand in one list.
    std::vector<std::string> all;
    for (const auto& part : lines)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LogFormat, ARecordedRunReadsAsTheDocumentedLines) {
    // The short timeout lets the second HELP go silent quickly. Its value comes back in three
    // places of the expected log: the options, the timeout field and the "no reply" line.
    test::SoakRig soak({"--send", "HELP=0", "--reply-timeout", "0.3"});
    ASSERT_TRUE(soak.start());
    // A reference, not a copy: the waits below see the counts change as the run goes on.
    const CommandCounts& help = soak.counts(Command::Help);
    soak.ticks(3); // HELP is drawn at ticks 3 and 14
    ASSERT_TRUE(soak.commandArrives("HELP"));
    // These 12 bytes are the "received 12 bytes" of the total line. No --prompt was given, so
    // neither the reply's line nor the summary has a complete time.
    soak.com2.write("HELP\r\nOK\r\n> ");
    ASSERT_TRUE(test::waitFor([&] { return help.answered == 1; }));
    // The characters go in one by one, yet the log is to hold a single line for them. Their 5
    // bytes and two HELP commands of 5 bytes each, carriage returns included, make the total's
    // "sent 15 bytes".
    for (const char key : std::string("sets\r"))
        soak.run->port().PutTypedChar(static_cast<std::uint8_t>(key));
    soak.com2.readFor(700ms); // the typed keys; the prompt's line is written after its quiet
    // 3 ticks and 11 more make 14, the second tick at which HELP is drawn.
    soak.ticks(11);
    ASSERT_TRUE(soak.commandArrives("HELP"));
    // The silence has to be counted before the run ends. Ending sooner could leave the command
    // open, and the verdict, the summary and the "no reply" line would differ.
    ASSERT_TRUE(test::waitFor([&] { return help.silent == 1; }));
    const std::string log = soak.end();

    // The wildcards stand for what differs from run to run: clock times, measured milliseconds,
    // the time zone. Counts, streaks and the verdict are literal because the steps above fix them.
    const std::vector<std::string> expected = joined(
        {{firstLine(soak, "--send HELP=0 --reply-timeout 0.3",
                    "reply timeout 0.3 s, local time UTC…")},
         openingLines(soak, soak.com2),
         {
             "= sending on",
             "COM2 > HELP",
             "COM2 < HELP",
             "COM2 < OK",
             "= reply HELP good, first byte … ms",
             "COM2 > typed: sets",
             "COM2 < > ",
             "COM2 > HELP",
             "COM2 ! no reply to HELP within 0.3 s",
             "= COM2: closed (released)",
             "= run end: SIGTERM; verdict 3, 1 silent command; the device last answered at …:…:….… "
             "(1 "
             "silent in a row since)",
             "= summary HELP sent 2 answered 1 silent 1 open 0 failed 0, last silent 20…, good 1 "
             "wrong 0 garbled 0 incomplete 0 cut 0, first byte p50 … ms p95 … ms p99 … ms max … "
             "ms, "
             "longest silent streak 1",
             "= line COM2 not counted by the device",
             "= total …s, received 12 bytes, sent 15 bytes, port away 0.0 s in 0 outages, longest "
             "silent streak 1",
         }});
    const std::vector<std::string> lines = withoutTimes(log);
    // The sizes must agree before the loop, which walks the log's lines and indexes `expected`
    // with them: an extra line would read past its end, and a missing one would shift the
    // comparisons after it.
    ASSERT_EQ(lines.size(), expected.size()) << log;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(matches(lines[i], expected[i])) << lines[i] << "\n  expected " << expected[i];
}

// The lines of a port that goes away and comes back, of failures folded while it is away, and of
// a reply the run's end cuts short.
TEST(LogFormat, ARunWithAnOutageAndACutReplyReadsAsTheDocumentedLines) {
    // The timeout is long enough here for the last reply to be still open when the run ends. With
    // a prompt given a reply can be complete, hence the complete times in this run's lines.
    test::SoakRig soak({"--send", "HELP=0", "--reply-timeout", "5", "--prompt", "> "});
    ASSERT_TRUE(soak.start());
    const CommandCounts& help = soak.counts(Command::Help);
    ASSERT_TRUE(soak.tickUntilSent(Command::Help, 1));
    // These 6 bytes and the 3 of "par" below give the total's "received 9 bytes".
    soak.com2.write("OK\r\n> ");
    ASSERT_TRUE(test::waitFor([&] { return help.good == 1; }));
    // Unplugged: the name leads nowhere, the pty goes; each HELP due fails alike.
    soak.dir.unplug(2);
    soak.com2.closeMaster();
    // Ticking on before the run has noticed the hang-up could send a HELP down the old line
    // instead of failing it.
    ASSERT_TRUE(test::waitFor(
        [&] { return test::contains(test::readFile(soak.logPath), "(device hung up)"); }));
    // The bound keeps the test from looping for ever when nothing fails. Three failures are
    // wanted: the first is written out as the x line, and the other two become "the same failure 2
    // more times".
    for (int tick = 0; tick < 100 && help.failed < 3; ++tick)
        soak.ticks(1);
    // Exactly three, since the outage's line, the verdict and the summary below all name that
    // number.
    ASSERT_EQ(help.failed, 3u);
    // Plugged in again: the next HELP opens the new line and goes out.
    test::PtyPair& again = soak.dir.plug(2);
    // The HELP that finds the port again counts as sent, so `failed` stays at 3 as the expected
    // summary says.
    for (int tick = 0; tick < 100 && help.sent < 2; ++tick)
        soak.ticks(1);
    // Reading from the new pty shows that the command went out on the line plugged in again.
    ASSERT_EQ(again.read(5, 5s), "HELP\r");
    // These bytes have neither a line end nor the prompt, so the reply stays unfinished. The wait
    // for their log line keeps the run from ending before they are read.
    again.write("par");
    ASSERT_TRUE(test::waitFor(
        [&] { return test::contains(test::readFile(soak.logPath), "COM2 < par\n"); }));
    // Ending the run now makes the open reply a cut one. It counts as answered but not as good:
    // answered 2, good 1, cut 1, silent 0.
    const std::string log = soak.end();

    const std::vector<std::string> expected = joined(
        {{firstLine(soak, "--send HELP=0 --reply-timeout 5 --prompt > ",
                    "reply timeout 5.0 s, local time UTC…, prompt '> '")},
         openingLines(soak, soak.com2),
         {
             "= sending on",
             "COM2 > HELP",
             "COM2 < OK",
             "= reply HELP good, first byte … ms, complete … ms",
             "COM2 < > ",
             "= COM2: closed (device hung up)",
             "COM2 x Specified comport does not exist (ie_BadId).",
             "= COM2: the same failure 2 more times, until …:…:….…",
             "= COM2 away from …:…:….… to …:…:….… (….… s), 3 commands not sent",
         },
         openingLines(soak, again),
         {
             "COM2 > HELP",
             "COM2 < par",
             "= reply HELP cut, first byte … ms",
             "= COM2: closed (released)",
             "= run end: SIGTERM; verdict 7, 3 commands could not be sent (port away ….… s in 1 "
             "outage)",
             "= summary HELP sent 2 answered 2 silent 0 open 0 failed 3, good 1 wrong 0 garbled 0 "
             "incomplete 0 cut 1, first byte p50 … ms p95 … ms p99 … ms max … ms, complete p50 … "
             "ms "
             "p95 … ms p99 … ms max … ms, longest silent streak 0",
             "= line COM2 not counted by the device",
             "= total …s, received 9 bytes, sent 10 bytes, port away ….… s in 1 outage, longest "
             "silent streak 0",
         }});
    const std::vector<std::string> lines = withoutTimes(log);
    ASSERT_EQ(lines.size(), expected.size()) << log;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(matches(lines[i], expected[i])) << lines[i] << "\n  expected " << expected[i];
}

struct LineCase {
    const char* name;
    std::string line;
    std::optional<std::array<std::string, 3>> parts; // port, mark, text; nothing: no log line
};

class ParseLine : public testing::TestWithParam<LineCase> {};

TEST_P(ParseLine, TakesALineApart) {
    const LineCase& c = GetParam();
    const auto line = logformat::parseLine(c.line);
    // Whether the line was taken at all is compared first, since reading the parts of a refused
    // line would use an empty optional.
    ASSERT_EQ(line.has_value(), c.parts.has_value());
    if (!line)
        return;
    // The accepted cases share one time, so it is fixed here and is no part of LineCase.
    EXPECT_EQ(line->time, "2026-12-22 06:38:30.331");
    EXPECT_EQ(line->port, (*c.parts)[0]);
    EXPECT_EQ(std::string(1, line->mark), (*c.parts)[1]);
    EXPECT_EQ(line->text, (*c.parts)[2]);
}

// A port is optional and the first mark decides: in "= COM2 speed 300" the mark comes straight
// after the time, so COM2 belongs to the text, while in "COM2 < > " the second mark is received
// text. What follows a mark may be empty. The refused lines lack a whole time, lack a mark, or, as
// with "1x", have a time of the right length that is not all digits.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLine,
    testing::Values(
        LineCase{"Command", "2026-12-22 06:38:30.331 COM2 > HELP",
                 std::array<std::string, 3>{"COM2", ">", "HELP"}},
        LineCase{"Note", "2026-12-22 06:38:30.331 = COM2 speed 300",
                 std::array<std::string, 3>{"", "=", "COM2 speed 300"}},
        LineCase{"EmptyReceivedLine", "2026-12-22 06:38:30.331 COM2 < ",
                 std::array<std::string, 3>{"COM2", "<", ""}},
        LineCase{"ReceivedMarks", "2026-12-22 06:38:30.331 COM2 < > ",
                 std::array<std::string, 3>{"COM2", "<", "> "}},
        LineCase{"Failure", "2026-12-22 06:38:30.331 x Failed to put entire block.",
                 std::array<std::string, 3>{"", "x", "Failed to put entire block."}},
        LineCase{"DevicePathAsPort", "2026-12-22 06:38:30.331 /dev/pts/7 ! no reply to INFO",
                 std::array<std::string, 3>{"/dev/pts/7", "!", "no reply to INFO"}},
        LineCase{"CutInItsTime", "2026-12-22 06:38", std::nullopt},
        LineCase{"NoMark", "2026-12-22 06:38:30.331 COM2 HELP", std::nullopt},
        LineCase{"NotALogLine", "Segmentation fault", std::nullopt},
        LineCase{"TimeWithoutDigits", "2026-1x-22 06:38:30.331 = total 1s", std::nullopt}),
    test::ByName());

// Text from outside (paths, options, messages quoting them) can neither end a line nor start one.
TEST(LogFormat, OutsideTextIsWrittenSoItCannotMakeALineOfItsOwn) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Control bytes and bytes that are no valid UTF-8 become \x and two capital hex digits, valid
    // UTF-8 such as Cyrillic stays readable, and a backslash is doubled so that a path's own
    // backslash is not taken for an escape on the way back. The length 8 given with "nul\0here" is
    // needed because a plain literal would end at the zero byte.
    for (const Case& c : {
             Case{"/var/log/a\n2026-12-22 06:38:30.331 = summary forged",
                  "/var/log/a\\x0A2026-12-22 "
                  "06:38:30.331 = summary "
                  "forged"},
             Case{"x\r\x1B[2J", "x\\x0D\\x1B[2J"},
             Case{std::string("nul\0here", 8), "nul\\x00here"},
             Case{"d\xfe/x\xff.log", "d\\xFE/x\\xFF.log"}, // a name that is no UTF-8
             Case{"журнал.log", "журнал.log"}, Case{"C:\\logs", "C:\\\\logs"},
             Case{"\xC2\x85 NEL", "\\xC2\\x85 NEL"}, // a C1 control in valid UTF-8
         }) {
        SCOPED_TRACE(c.written);
        const std::string written = logformat::outside(c.text);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(logformat::unescaped(written), c.text) << "reads back to the bytes";
        // The size must be that of the original bytes, not of the longer written form.
        EXPECT_EQ(logformat::unescapedSize(written), c.text.size());
    }
}

// unescapedSize() counts what unescaped() gives, without making it.
TEST(LogFormat, ReceivedTextReadsBackToItsBytes) {
    // The first text covers two hex escapes and a doubled backslash, and shrinks to 8 bytes: HELP,
    // a carriage return, a zero, one backslash and an x. A backslash that begins no whole escape,
    // such as \xZZ, \x4 or one at the very end, is kept as it stands.
    for (const auto& [text, bytes] :
         {std::pair<std::string_view, std::string>{"HELP\\x0D\\x00\\\\x",
                                                   std::string("HELP\r\0\\x", 8)},
          std::pair<std::string_view, std::string>{"привет", "привет"},
          std::pair<std::string_view, std::string>{"\\xZZ \\x4", "\\xZZ \\x4"}, // no escape
          std::pair<std::string_view, std::string>{"\\", "\\"},
          std::pair<std::string_view, std::string>{"", ""}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(logformat::unescaped(text), bytes);
        EXPECT_EQ(logformat::unescapedSize(text), bytes.size());
    }
}

} // namespace
} // namespace vemra
