#pragma once
// What the traffic view (--traffic) shows, without any widget: every line that went out or came
// in with its time, as the session log writes it, and the port's openings and closings and the
// failures as rows of their own, in the log's words.
//
// How it works
// - It listens to the run's session (Session's RunListener). Received batches and typed bytes are
//   gathered into lines by the log's own rules (LineGatherer: a received line ends after its LF
//   or after 0.5 s of quiet, a typed one at its CR or after 1 s without typing), so that its
//   rows are the log's lines. A row holds the bytes as they came, its line end included (the
//   hex view shows them all); its text is the log's text of the bytes before the line end. A
//   line still being gathered is a row already, and grows as its bytes come.
// - A command's row gets its reply's outcome once the reply window closes.
// - Bounded: at most `rowLimit` rows holding at most `byteLimit` bytes; the oldest go. The
//   bytes are copied once, into large blocks that go when their last row has gone (a flood of
//   short lines costs no allocation per line).
// - The view takes the rows in at each of its frames (take()). More than `rowLimit` rows
//   between two takes means the view cannot keep up: the rest are dropped until the next take,
//   counted, and a row of its own says how many, where they went. Nothing here ever waits.
// - Rows are numbered from the first one heard; a row keeps its number while it is held.

#include "exercise/session.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vemra {

inline constexpr std::size_t kTrafficRowLimit = 100'000;
inline constexpr std::size_t kTrafficByteLimit = 32u << 20;

enum class TrafficKind : std::uint8_t {
    Command,  // a command the cycle sent ("> HELP")
    Typed,    // keys typed into the panel ("> typed: ...")
    Received, // what arrived ("< ...")
    Event,    // a port's opening or closing, a failure: the log's line
    Dropped,  // the view's own: rows it could not keep up with
    Unheard,  // the view's own: it was closed for a while
};

// A command's reply as its window closed.
using TrafficReply = ReplyEvent;

struct TrafficRow {
    WallTime at{};
    TrafficKind kind = TrafficKind::Received;
    char mark = logformat::kReceived;
    Command command = Command::Info; // of a command row
    bool open = false;               // a line still being gathered
    std::uint32_t textBytes = 0;     // of `bytes`, those before the line end
    std::uint64_t offset = 0;        // of its first byte, in what went its way since the start
    std::uint64_t dropped = 0;       // of a Dropped row: how many
    // What went over the line, its line end included; an event: its text (UTF-8). Held by
    // TrafficRows; a line still being gathered shows its bytes so far.
    std::string_view bytes;

    bool hasBytes() const noexcept {
        return kind == TrafficKind::Command || kind == TrafficKind::Typed ||
               kind == TrafficKind::Received;
    }
};

// The view's own words for its own rows, in the window's language.
struct TrafficWords {
    std::function<std::string(std::uint64_t count)> dropped = [](std::uint64_t count) {
        return "the view could not keep up, rows dropped: " + std::to_string(count);
    };
    std::string unheard = "the view was closed: what went over the line meanwhile is not here";
};

// What a search looks for: text (in any letter case, in a row's text and its reply's), or bytes
// (in what went over the line).
struct TrafficSearch {
    QString text;
    std::optional<std::string> bytes;
};

// "0D 0A", "0d0a", "0x0D 0x0A" or "\x0D\x0A" as bytes, or why it is none.
std::variant<std::string, std::string> hexBytes(std::string_view text);

class TrafficRows final : public RunListener {
public:
    explicit TrafficRows(CodePage page, std::size_t rowLimit = kTrafficRowLimit,
                         std::size_t byteLimit = kTrafficByteLimit);

    // Called after every event (the view plans its frame from it).
    void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }
    void setWords(TrafficWords words) { words_ = std::move(words); }

    // RunListener
    void commandWritten(Command command, WallTime when) override;
    void replyClosed(const ReplyEvent& event) override;
    void portClosed(const std::string& port) override;
    void bytesReceived(WallTime when, SteadyTime steady,
                       std::span<const std::uint8_t> bytes) override;
    void byteTyped(WallTime when, SteadyTime steady, std::uint8_t byte) override;
    void eventLine(WallTime when, std::string_view line) override;

    // Nothing was heard from `when` until now (the view was closed): the lines under way end,
    // and a row says so.
    void unheard(WallTime when);

    // The view's frame: what came since the last is taken in (and a drop noted).
    void take();

    // The rows held are numbered first() to end() - 1.
    std::uint64_t first() const noexcept { return first_; }
    std::uint64_t end() const noexcept { return first_ + rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }
    const TrafficRow& row(std::uint64_t number) const { return rows_.at(number - first_); }
    // The reply beside a command's row, once it has closed.
    const TrafficReply* reply(std::uint64_t number) const;
    std::size_t heldBytes() const noexcept { return heldBytes_; }
    // Rows dropped so far because the view did not keep up.
    std::uint64_t dropped() const noexcept { return droppedTotal_; }
    CodePage codePage() const noexcept { return page_; }

    // A row's text after its mark, as the log writes it (the view's own rows in its words).
    std::string text(const TrafficRow& row) const;
    // A reply as the view shows it: "good: first byte 0.7 ms, complete 1.2 ms", "garbled: first
    // byte 0.7 ms; byte 0x01 at 4", "silent: no reply to HELP within 2.0 s".
    static std::string replyText(const TrafficReply& reply);

    // The hex view of a data row: 16 bytes a line, each "offset  hex bytes  characters"
    // (a byte without a character of its own as '.').
    static constexpr std::size_t kHexBytesPerLine = 16;
    static std::size_t hexLineCount(const TrafficRow& row) noexcept;
    std::string hexLine(const TrafficRow& row, std::size_t line) const;

    // Rows `from` to `to` (both held, inclusive) as the view shows them, a line each and in hex
    // a line per 16 bytes, for the clipboard and a file: the time, the mark, the text, and a
    // command's reply after a tab.
    std::string shownText(std::uint64_t from, std::uint64_t to, bool hex) const;

    // The next row after `from` (before it, going back) that `search` finds, round the rows
    // held; `from` itself last.
    std::optional<std::uint64_t> find(const TrafficSearch& search, std::uint64_t from,
                                      bool forward = true) const;

private:
    struct Stream {
        LineGatherer gatherer;
        TrafficKind kind;
        std::optional<std::uint64_t> openRow; // the row of the line being gathered
        bool openDropped = false;             // that line's row was dropped
        std::uint64_t nextOffset = 0;         // of the next line's first byte
    };

    // `startsAt`: where a line that starts in these bytes starts in what went its way (by
    // default the stream's own count).
    void feed(Stream& stream, WallTime when, SteadyTime steady, std::span<const std::uint8_t> bytes,
              std::optional<std::uint64_t> startsAt);
    void lineEnded(Stream& stream, const GatheredLine& line, std::uint64_t offset);
    void endLines();
    // Adds a row, or drops it when the view has not kept up; nothing when it was dropped. Its
    // bytes are `bytes` and `more` (a line end), copied.
    std::optional<std::uint64_t> add(TrafficRow row, std::string_view bytes = {},
                                     std::string_view more = {});
    bool dropping() const noexcept { return sinceTake_ >= rowLimit_; }
    // `bytes` and `more` copied into the blocks for row `number`.
    std::string_view keep(std::uint64_t number, std::string_view bytes, std::string_view more);
    // The row of a line still being gathered shows `pending`, its gatherer's bytes so far.
    void showPending(std::uint64_t number, std::string_view pending);
    bool held(std::uint64_t number) const noexcept { return number >= first_ && number < end(); }
    TrafficRow& at(std::uint64_t number) { return rows_[number - first_]; }
    void letOldestGo();
    void changed();

    CodePage page_;
    std::size_t rowLimit_;
    std::size_t byteLimit_;
    TrafficWords words_;
    std::function<void()> onChange_;
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
        std::uint64_t lastRow = 0; // the newest row with bytes in it
    };
    static constexpr std::size_t kBlockBytes = 256u << 10;

    std::deque<TrafficRow> rows_;
    std::deque<Block> blocks_;
    Block spare_;
    std::deque<std::pair<std::uint64_t, TrafficReply>> replies_; // by row number
    std::uint64_t first_ = 0;
    std::size_t heldBytes_ = 0;
    std::size_t sinceTake_ = 0;
    std::uint64_t droppedSinceTake_ = 0;
    std::uint64_t droppedTotal_ = 0;
    std::optional<std::uint64_t> lastCommand_; // its row, for its reply
    std::uint64_t sentBytes_ = 0;
    Stream received_{LineGatherer::forReceived(), TrafficKind::Received, {}, false, 0};
    Stream typed_{LineGatherer::forTyped(), TrafficKind::Typed, {}, false, 0};
};

// "08:53:02.061", the local time of day to the millisecond.
std::string trafficTime(WallTime at);

} // namespace vemra
