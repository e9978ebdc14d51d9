// What the traffic view shows, without any widget: its rows are the session log's lines (the
// log's own formatter, fed the same events, is the reference), each holding every byte for the
// hex view; replies beside their commands; search by text and by bytes; the bounds on rows and
// bytes, and the rows dropped when the view does not keep up.

#include "app/traffic_rows.h"
#include "logformat/log_format.h"
#include "logformat/session_log.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// One script of events, told to the log's formatter and to the rows alike, at the same times.
class BothSides {
public:
    // The rows are held by reference and must outlive this object. `page` reaches the formatter
    // alone, so it has to match the page the rows were built with, or the same bytes would read as
    // different text on the two sides.
    explicit BothSides(TrafficRows& rows, CodePage page = CodePage::Cp1251)
        : rows_(rows)
        , formatter_(page) {}

    // Moves both clocks by the same step without sleeping, so a pause of 700 ms costs the test no
    // time and the two sides see exactly the same gap.
    void after(std::chrono::milliseconds pause) {
        wall_ += pause;
        steady_ += pause;
    }
    void received(std::string_view bytes) {
        const auto span =
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        formatter_.received(wall_, steady_, "COM2", span, log_);
        rows_.bytesReceived(wall_, steady_, span);
    }
    // Bytes go in one by one, as keys do, with 20 ms after each: typed("s") leaves the clocks 20
    // ms on, so an echo given next is stamped later than its key.
    void typed(std::string_view bytes) {
        for (const char c : bytes) {
            const auto byte = static_cast<std::uint8_t>(c);
            formatter_.typed(wall_, steady_, "COM2", std::span(&byte, 1), log_);
            rows_.byteTyped(wall_, steady_, byte);
            after(20ms);
        }
    }
    // The log is handed the finished text of the command, the rows just the command itself, so a
    // match shows that the rows build the same text on their own.
    void command(Command command) {
        formatter_.line(wall_, steady_, "COM2", logformat::commandSent(commandRow(command).text),
                        log_);
        rows_.commandWritten(command, wall_);
    }
    void event(const std::string& line) {
        formatter_.line(wall_, steady_, {}, line, log_);
        rows_.eventLine(wall_, line);
    }
    // The port closes: the lines under way end, on both sides.
    void closed() {
        formatter_.expire(steady_, log_);
        formatter_.finish(log_);
        rows_.portClosed("COM2");
    }

    // The log's lines as "08:53:02.061 < text", in the order written.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::size_t at = 0;
        // Goes from one line feed to the next. Text after the last one would be left out, and the
        // log writes a line once it has ended, so closed() has to come before the two sides are
        // compared.
        for (std::size_t end; (end = log_.find('\n', at)) != std::string::npos; at = end + 1) {
            const auto line = logformat::parseLine(std::string_view(log_).substr(at, end - at));
            EXPECT_TRUE(line) << log_.substr(at, end - at);
            if (line)
                lines.push_back(std::string(line->time.substr(11)) + " " + line->mark + " " +
                                std::string(line->text));
        }
        return lines;
    }

private:
    TrafficRows& rows_;
    SessionLogFormatter formatter_;
    std::string log_;
    WallTime wall_ = std::chrono::system_clock::now();
    SteadyTime steady_ = std::chrono::steady_clock::now();
};

// The rows in text mode, a line each, without the replies.
std::vector<std::string> rowLines(const TrafficRows& rows) {
    std::vector<std::string> lines;
    // Row numbers are lasting, not indexes from zero: first() grows when old rows go, and end() is
    // one past the newest.
    for (std::uint64_t number = rows.first(); number < rows.end(); ++number) {
        const TrafficRow& row = rows.row(number);
        lines.push_back(trafficTime(row.at) + " " + row.mark + " " + rows.text(row));
    }
    return lines;
}

// The same script is told to both sides, closed() ends what is still open, and then the results
// are compared as sorted lists, since the log orders lines by their end and the rows by their
// start.
TEST(TrafficRows, AreTheLogsLinesInTheOrderTheyBegan) {
    TrafficRows rows(CodePage::Cp1251);
    BothSides run(rows);
    run.event(logformat::note(logformat::portOpened("COM2", "/dev/pts/3 (via COM2)", "9600 8N1")));
    run.after(10ms);
    run.command(Command::Help);
    // The echo and a reply, its lines cut across the batches.
    run.after(3ms);
    // Five batches make four ended lines and the open prompt "> ". The cuts fall inside words and,
    // between "OK\r" and "\n", inside a line end, so both sides have to carry an unfinished line
    // from batch to batch.
    for (const char* batch : {"HE", "LP\r\r\nComm", "ands:\r\n  INFO  mo", "del\r\nOK\r", "\n> "})
        run.received(batch);
    run.after(700ms); // the prompt's line went quiet: what follows is a line of its own
    run.received("\x01\x7F\\ \xEF\xF0\xE8\xE2\xE5\xF2\xA0\r\n");
    // Keys typed with their echo: two lines under way at once.
    run.after(300ms);
    for (const char c : std::string("sets")) {
        run.typed(std::string(1, c));
        run.received(std::string(1, c));
    }
    run.typed("\r");
    run.received("\r\n");
    // A line longer than the longest is cut, as the log cuts it.
    run.after(100ms);
    run.received(std::string(LineGatherer::kMaxLineBytes + 10, 'x'));
    run.after(50ms);
    run.event(logformat::failure("Specified comport does not exist (ie_BadId)."));
    run.command(Command::Info); // while the long line's tail is still open
    run.after(5ms);
    run.received("RPT-7");
    run.closed();
    run.event(logformat::note(logformat::portClosed("COM2", logformat::kClosedHungUp)));

    std::vector<std::string> logged = run.logLines();
    std::vector<std::string> shown = rowLines(rows);
    ASSERT_EQ(shown.size(), logged.size());
    for (std::uint64_t number = rows.first() + 1; number < rows.end(); ++number)
        EXPECT_LE(rows.row(number - 1).at, rows.row(number).at) << "in the order they began";
    EXPECT_NE(shown, logged) << "the log writes a line once it ended, the rows come as it begins";
    // Has to follow the check above, which needs the original orders. Repeated lines still count,
    // since the sorted lists are compared entry by entry.
    std::sort(shown.begin(), shown.end());
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(shown, logged);
    for (std::uint64_t number = rows.first(); number < rows.end(); ++number)
        EXPECT_FALSE(rows.row(number).open) << "the port's closing ended the lines under way";
}

TEST(TrafficRows, AReceivedLineIsARowAtOnceAndKeepsItsLineEnd) {
    TrafficRows rows(CodePage::Cp1251);
    int changes = 0;
    rows.setChangeHandler([&] { ++changes; });
    BothSides run(rows);
    run.received("Comm");
    ASSERT_EQ(rows.end() - rows.first(), 1u);
    EXPECT_TRUE(rows.row(0).open);
    EXPECT_EQ(rows.text(rows.row(0)), "Comm");
    // The batch stops between CR and LF, so it is not yet known whether the CR belongs to a line
    // end. Once the LF comes, the CR leaves the text but stays in the bytes.
    run.received("ands:\r");
    EXPECT_EQ(rows.text(rows.row(0)), "Commands:\\x0D") << "a CR is text until its LF comes";
    run.received("\nOK\r\n");
    EXPECT_FALSE(rows.row(0).open);
    EXPECT_EQ(rows.row(0).bytes, "Commands:\r\n") << "every byte, for the hex view";
    EXPECT_EQ(rows.text(rows.row(0)), "Commands:");
    EXPECT_EQ(rows.row(1).offset, 11u) << "where it starts in what came";
    EXPECT_EQ(rows.row(1).bytes, "OK\r\n");
    // One call per batch, not per row: the third batch ends row 0 and adds row 1, yet counts once.
    EXPECT_EQ(changes, 3);
}

TEST(TrafficRows, CommandsGetTheirRepliesBesideThem) {
    TrafficRows rows(CodePage::Cp1251);
    const auto now = std::chrono::system_clock::now();
    rows.commandWritten(Command::Help, now);
    rows.replyClosed({.command = Command::Help,
                      .sentAt = now,
                      .silent = false,
                      .outcome = ReplyOutcome::Good,
                      .firstByte = 700us,
                      .complete = 1200us,
                      .detail = {}});
    rows.commandWritten(Command::Info, now);
    rows.replyClosed({.command = Command::Info,
                      .sentAt = now,
                      .silent = false,
                      .outcome = ReplyOutcome::Garbled,
                      .firstByte = 3ms,
                      .complete = std::nullopt,
                      .detail = "byte 0x01 at 4"});
    rows.commandWritten(Command::Sets, now);
    // `silent` outranks `outcome`: though the outcome says Good, the text begins with "silent" and
    // gives no times.
    rows.replyClosed({.command = Command::Sets,
                      .sentAt = now,
                      .silent = true,
                      .outcome = ReplyOutcome::Good,
                      .firstByte = {},
                      .complete = {},
                      .detail = "no reply to SETS within 2.0 s"});
    rows.commandWritten(Command::Errors, now); // its reply is still awaited
    const std::string replies[] = {
        "good: first byte 0.7 ms, complete 1.2 ms",
        "garbled: first byte 3.0 ms; byte 0x01 at 4",
        "silent: no reply to SETS within 2.0 s",
    };
    for (std::uint64_t number = 0; number < 3; ++number) {
        ASSERT_NE(rows.reply(number), nullptr) << number;
        EXPECT_EQ(TrafficRows::replyText(*rows.reply(number)), replies[number]);
    }
    EXPECT_EQ(rows.reply(3), nullptr);
    EXPECT_EQ(rows.row(0).bytes, "HELP\r");
    EXPECT_EQ(rows.row(1).offset, 5u) << "after HELP and its CR";
    EXPECT_EQ(rows.shownText(0, 0, false),
              trafficTime(now) + " > HELP\tgood: first byte 0.7 ms, complete 1.2 ms\n");
}

TEST(TrafficRows, FoldIntoHexSixteenBytesALine) {
    TrafficRows rows(CodePage::Cp1251);
    BothSides run(rows);
    // 22 bytes: 16 fill the first hex line and 6 are left for the second. The literal is split
    // after \x02 because a hex escape takes in all the hex digits that follow it and would swallow
    // 0123.
    run.received("\x01\x02"
                 "0123456789ABCD\xE0\xFF"
                 "xy\r\n");
    run.event("x Specified comport does not exist (ie_BadId).");
    const TrafficRow& row = rows.row(0);
    ASSERT_EQ(rows.hexLineCount(row), 2u);
    EXPECT_EQ(rows.hexLine(row, 0), "00000000  01 02 30 31 32 33 34 35  36 37 38 39 41 42 43 44  "
                                    "..0123456789ABCD");
    EXPECT_EQ(rows.hexLine(row, 1),
              "00000010  E0 FF 78 79 0D 0A " + std::string(32, ' ') + "аяxy..");
    EXPECT_EQ(rows.hexLineCount(rows.row(1)), 1u) << "an event is its text";
    const std::string time = trafficTime(row.at);
    // In hex mode a row's later lines are indented by the width of the time, the mark and their
    // blanks, so the hex columns line up; the event stays one line of text.
    EXPECT_EQ(rows.shownText(0, 1, true),
              time + " < " + rows.hexLine(row, 0) + "\n" + std::string(time.size() + 2, ' ') + " " +
                  rows.hexLine(row, 1) + "\n" + trafficTime(rows.row(1).at) +
                  " x Specified comport does not exist (ie_BadId).\n");
    EXPECT_EQ(rows.text(row), "\\x01\\x02"
                              "0123456789ABCDаяxy")
        << "text mode writes it as the log does";
}

// The trailing numbers are the row numbers the searches below expect. A search starts beside the
// given row, goes on round the ends and comes to the given row last.
TEST(TrafficRows, FindTextInAnyCaseAndBytesRoundTheRows) {
    TrafficRows rows(CodePage::Cp1251);
    BothSides run(rows);
    run.command(Command::Help);                       // 0
    run.received("Commands:\r\n");                    // 1
    run.received("\xCF\xD0\xC8\xC2\xC5\xD2 world\n"); // 2: "ПРИВЕТ world"
    run.event("= COM2: closed (device hung up)");     // 3
    run.command(Command::Info);                       // 4
    rows.replyClosed({.command = Command::Info,
                      .sentAt = {},
                      .silent = true,
                      .outcome = ReplyOutcome::Good,
                      .firstByte = {},
                      .complete = {},
                      .detail = "no reply to INFO within 2.0 s"});
    const auto text = [](const char* wanted) {
        return TrafficSearch{QString::fromUtf8(wanted), std::nullopt};
    };
    const auto bytes = [](std::string wanted) { return TrafficSearch{{}, std::move(wanted)}; };
    EXPECT_EQ(rows.find(text("COMMANDS"), 0), 1u);
    EXPECT_EQ(rows.find(text("привет"), 0), 2u) << "Cyrillic in any case";
    EXPECT_EQ(rows.find(text("hung up"), 0), 3u);
    EXPECT_EQ(rows.find(text("silent"), 0), 4u) << "a reply is searched too";
    EXPECT_EQ(rows.find(text("help"), 1), 0u) << "round the rows";
    EXPECT_EQ(rows.find(text("help"), 0), 0u) << "the row itself last";
    EXPECT_EQ(rows.find(text("o"), 4, false), 3u) << "going back";
    EXPECT_FALSE(rows.find(text("nowhere"), 0));
    EXPECT_FALSE(rows.find(text(""), 0));
    EXPECT_EQ(rows.find(bytes("\r\n"), 4), 1u);
    EXPECT_EQ(rows.find(bytes("\r"), 1), 4u) << "a command's CR is a byte of the line";
    // Rows 3, 4 and 0 hold no LF, so the search wraps to row 1; row 2 has one, but as the starting
    // row it would come last.
    EXPECT_EQ(rows.find(bytes("\n"), 2), 1u) << "a line end alone";
    EXPECT_FALSE(rows.find(bytes("hung"), 0)) << "an event's text is no bytes of the line";
}

TEST(TrafficRows, ReadHexBytesAsTechniciansWriteThem) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"0D 0A", "\r\n"},  {"0d0a", "\r\n"},     {"0x0D,0x0A", "\r\n"}, {"\\x0D\\x0A", "\r\n"},
        {"3E 20", "> "},    {"FF", "\xFF"},       {"0D0", std::nullopt}, {"zz", std::nullopt},
        {"", std::nullopt}, {"0x", std::nullopt},
    };
    for (const auto& c : cases) {
        // hexBytes() gives either the bytes, as alternative 0, or alternative 1 for text it
        // refuses: an odd count of digits, a digit that is not hex, nothing at all, or a prefix
        // without digits. std::get<0> throws on a refusal, so a case refused by mistake fails.
        const auto read = hexBytes(c.text);
        if (c.bytes)
            EXPECT_EQ(std::get<0>(read), *c.bytes) << c.text;
        else
            EXPECT_EQ(read.index(), 1u) << c.text;
    }
}

// 80-byte lines, as the benchmark's flood, each as a batch of its own.
void receiveLines(TrafficRows& rows, std::size_t count, std::size_t length = 80,
                  std::size_t takeEvery = 1000) {
    std::string line(length - 2, 'a');
    line += "\r\n";
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    const auto now = std::chrono::system_clock::now();
    const auto steady = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        rows.bytesReceived(now, steady, span);
        // Plays the view taking the rows in, after every `takeEvery` lines. With 0 nothing is
        // taken, and testing for 0 first also keeps the modulo from dividing by zero.
        if (takeEvery > 0 && (i + 1) % takeEvery == 0)
            rows.take();
    }
}

TEST(TrafficRows, HoldAHundredThousandRowsTheOldestGoing) {
    TrafficRows rows(CodePage::Cp1251);
    rows.commandWritten(Command::Help, std::chrono::system_clock::now());
    rows.replyClosed({.command = Command::Help,
                      .sentAt = {},
                      .silent = true,
                      .outcome = ReplyOutcome::Good,
                      .firstByte = {},
                      .complete = {},
                      .detail = "no reply to HELP before the next command"});
    receiveLines(rows, 250'000);
    EXPECT_EQ(rows.end() - rows.first(), kTrafficRowLimit);
    // One command and 250,000 lines make 250,001 rows; with 100,000 held, the oldest is number
    // 150,001.
    EXPECT_EQ(rows.first(), 250'001u - kTrafficRowLimit) << "the oldest went";
    EXPECT_EQ(rows.end(), 250'001u) << "a row keeps its number";
    EXPECT_EQ(rows.heldBytes(), kTrafficRowLimit * 80);
    EXPECT_EQ(rows.reply(0), nullptr) << "went with its row";
    EXPECT_EQ(rows.dropped(), 0u) << "taken in time: nothing dropped";
    // The last of 250,000 lines starts after 249,999 lines of 80 bytes. The 5 bytes of HELP are
    // not in it: sent and received bytes are counted apart.
    EXPECT_EQ(rows.row(rows.end() - 1).offset, 249'999u * 80);

    // Rows of 335 bytes still count a hundred thousand; longer ones are held to 32 MiB.
    TrafficRows average(CodePage::Cp1251);
    // 32 MiB / 100,000 is 335 in whole bytes, so 100,000 such rows take 33,500,000 of 33,554,432
    // bytes and the row limit is met first.
    receiveLines(average, 120'000, kTrafficByteLimit / kTrafficRowLimit);
    EXPECT_EQ(average.end() - average.first(), kTrafficRowLimit);
    TrafficRows longRows(CodePage::Cp1251);
    receiveLines(longRows, 20'000, 4000);
    EXPECT_LE(longRows.heldBytes(), kTrafficByteLimit);
    EXPECT_EQ(longRows.end() - longRows.first(), kTrafficByteLimit / 4000);
}

TEST(TrafficRows, AViewThatDoesNotKeepUpDropsRowsAndSaysHowMany) {
    // The second argument bounds the rows that may come in without a take(); here 200 of the 1200
    // lines find no place.
    TrafficRows rows(CodePage::Cp1251, 1000);
    receiveLines(rows, 1200, 80, 0); // no frame took them in
    EXPECT_EQ(rows.end() - rows.first(), 1000u);
    EXPECT_EQ(rows.first(), 0u) << "what was taken stays: the newest are dropped";
    EXPECT_EQ(rows.dropped(), 200u);
    // take() makes room again and puts the note about the dropped rows at the end, after the rows
    // that were kept.
    rows.take();
    const TrafficRow& note = rows.row(rows.end() - 1);
    EXPECT_EQ(note.kind, TrafficKind::Dropped);
    EXPECT_EQ(rows.text(note), "the view could not keep up, rows dropped: 200");
    receiveLines(rows, 10, 80, 0);
    EXPECT_EQ(rows.row(rows.end() - 1).offset, 1209u * 80) << "the bytes still count";
    EXPECT_EQ(rows.dropped(), 200u);

    // A line that began while rows were dropped is dropped whole, even once it ends later.
    TrafficRows small(CodePage::Cp1251, 2);
    // Two rows fill it, so the line begun next gets no row and counts as the one dropped.
    receiveLines(small, 2, 80, 0);
    const auto now = std::chrono::system_clock::now();
    const auto steady = std::chrono::steady_clock::now();
    const std::string part = "half a line";
    small.bytesReceived(now, steady,
                        std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    small.take();
    const std::string rest = " and its end\r\nnext\r\n";
    // The first part ends the line that was dropped and adds neither a row nor a second drop;
    // "next" begins after take() and gets its row.
    small.bytesReceived(now, steady,
                        std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
    EXPECT_EQ(small.text(small.row(small.end() - 2)),
              "the view could not keep up, rows dropped: 1");
    EXPECT_EQ(small.text(small.row(small.end() - 1)), "next");
}

TEST(TrafficRows, SayWhatWasNotHeardWhileTheViewWasClosed) {
    TrafficRows rows(CodePage::Cp1251);
    BothSides run(rows);
    run.received("under way");
    const auto closedAt = std::chrono::system_clock::now();
    rows.unheard(closedAt);
    ASSERT_EQ(rows.end(), 2u);
    EXPECT_FALSE(rows.row(0).open) << "a line under way ended with what was heard";
    EXPECT_EQ(rows.row(1).kind, TrafficKind::Unheard);
    EXPECT_EQ(rows.row(1).at, closedAt);
    // Set after the row was made, yet the row reads in these words: the text is built when asked
    // for and not stored with the row.
    rows.setWords(
        {.dropped = [](std::uint64_t) { return std::string(); }, .unheard = "вид был закрыт"});
    EXPECT_EQ(rows.text(rows.row(1)), "вид был закрыт") << "in the view's words";
}

} // namespace
} // namespace vemra
