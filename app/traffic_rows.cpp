/*
 * Turns what goes over the port into numbered rows within a row and a byte limit, and renders and
 * searches them. Received and typed bytes pass through feed() to their stream's gatherer, whose
 * finished lines come back through lineEnded(); commands, events and notes go straight to add().
 * Row bytes are held in blocks, and letOldestGo() removes the oldest rows first, then the blocks
 * and replies that belonged to them. A row keeps its number for life, so streams and replies refer
 * to rows by number. take() starts a new count of added rows and records how many were refused.
 */
#include "app/traffic_rows.h"

#include "app/live_figures.h"
#include "logformat/log_format.h"

#include <algorithm>
#include <cctype>

namespace vemra {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char markOf(TrafficKind kind) noexcept {
    return kind == TrafficKind::Received ? logformat::kReceived : logformat::kSent;
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

} // namespace

std::string trafficTime(WallTime at) {
    return localTimestamp(at).substr(11); // after "2026-12-22 "
}

// Index 0 holds the bytes, index 1 the message; both are strings, so the alternative has to be
// chosen by index. Separators between bytes are optional: "1B41", "1b 41" and "0x1B,0x41" give the
// same two bytes, while a lone digit is refused.
std::variant<std::string, std::string> hexBytes(std::string_view text) {
    std::string bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == ',') {
            ++at;
            continue;
        }
        // A byte's own prefix, "0x" or "\x", before its two digits.
        if ((c == '0' || c == '\\') && at + 1 < text.size() &&
            (text[at + 1] == 'x' || text[at + 1] == 'X') && at + 3 < text.size() &&
            hexValue(text[at + 2]) >= 0 && hexValue(text[at + 3]) >= 0)
            at += 2;
        if (at + 1 >= text.size() || hexValue(text[at]) < 0 || hexValue(text[at + 1]) < 0)
            return std::variant<std::string, std::string>(
                std::in_place_index<1>, "'" + std::string(text.substr(at, 8)) +
                                            "' is no byte: write each as two hex digits");
        bytes += static_cast<char>(hexValue(text[at]) * 16 + hexValue(text[at + 1]));
        at += 2;
    }
    if (bytes.empty())
        return std::variant<std::string, std::string>(std::in_place_index<1>, "no bytes given");
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes));
}

TrafficRows::TrafficRows(CodePage page, std::size_t rowLimit, std::size_t byteLimit)
    : page_(page)
    , rowLimit_(std::max<std::size_t>(rowLimit, 1))
    , byteLimit_(byteLimit) {}

void TrafficRows::changed() {
    if (onChange_)
        onChange_();
}

// Returns the new row's number, or nothing when the row was refused and merely counted. The number
// is taken before the row goes in; letOldestGo() spares the newest row, so the number is held on
// return.
std::optional<std::uint64_t> TrafficRows::add(TrafficRow row, std::string_view bytes,
                                              std::string_view more) {
    if (dropping()) {
        ++droppedSinceTake_;
        ++droppedTotal_;
        return std::nullopt;
    }
    ++sinceTake_;
    const std::uint64_t number = end();
    row.bytes = keep(number, bytes, more);
    heldBytes_ += row.bytes.size();
    rows_.push_back(row);
    letOldestGo();
    return number;
}

// Copies bytes and more one after the other into the last block and returns a view over both; the
// row's textBytes tells where the text ends. Views stay good because a block's memory is not moved
// or reused while a row in it is held.
std::string_view TrafficRows::keep(std::uint64_t number, std::string_view bytes,
                                   std::string_view more) {
    const std::size_t size = bytes.size() + more.size();
    if (size == 0)
        return {};
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
        if (spare_.data && spare_.size >= size) {
            blocks_.push_back(std::exchange(spare_, {}));
            blocks_.back().used = 0;
        } else {
            const std::size_t room = std::max(kBlockBytes, size);
            blocks_.push_back({std::make_unique_for_overwrite<char[]>(room), room, 0, number});
        }
    }
    Block& block = blocks_.back();
    char* at = block.data.get() + block.used;
    std::copy(bytes.begin(), bytes.end(), at);
    std::copy(more.begin(), more.end(), at + bytes.size());
    block.used += size;
    // A line's end may be stored under an older number than its neighbours: row 10, still open
    // while 11 and 12 were added, must not lower lastRow from 12 to 10, or the block would go with
    // row 10 while 11 and 12 point into it.
    block.lastRow = std::max(block.lastRow, number);
    return {at, size};
}

void TrafficRows::letOldestGo() {
    // The newest row stays, however large.
    const std::uint64_t before = first_;
    while (rows_.size() > 1 && (rows_.size() > rowLimit_ || heldBytes_ > byteLimit_)) {
        heldBytes_ -= rows_.front().bytes.size();
        rows_.pop_front();
        ++first_;
    }
    if (first_ == before)
        return;
    // A block goes once every row with bytes in it has; one is kept for the next (a flood
    // would otherwise map and unmap a block every few thousand lines).
    while (!blocks_.empty() && blocks_.front().lastRow < first_) {
        if (!spare_.data && blocks_.front().size == kBlockBytes)
            spare_ = std::move(blocks_.front());
        blocks_.pop_front();
    }
    while (!replies_.empty() && replies_.front().first < first_)
        replies_.pop_front();
}

// The row of an open line views the gatherer's pending bytes and has no copy, so feed() renews the
// view after each batch that leaves the line open. lineEnded() later replaces it with bytes in a
// block.
void TrafficRows::showPending(std::uint64_t number, std::string_view pending) {
    TrafficRow& row = at(number);
    heldBytes_ = heldBytes_ - row.bytes.size() + pending.size();
    row.bytes = pending;
    row.textBytes = static_cast<std::uint32_t>(pending.size());
    letOldestGo();
}

void TrafficRows::take() {
    // Restarted before the note is added, so the note is the first row of the new count.
    // droppedTotal_ is left to grow.
    sinceTake_ = 0;
    if (droppedSinceTake_ > 0) {
        TrafficRow note{.at = std::chrono::system_clock::now(),
                        .kind = TrafficKind::Dropped,
                        .mark = logformat::kNote,
                        .dropped = std::exchange(droppedSinceTake_, 0),
                        .bytes = {}};
        add(note);
    }
}

// The row's bytes include the end byte, its textBytes does not. sentBytes_ moves on even when
// add() refuses the row, so later offsets stay true to what went out.
void TrafficRows::commandWritten(Command command, WallTime when) {
    static constexpr char kEnd[] = {static_cast<char>(kCommandEnd)};
    const std::string_view text = commandRow(command).text;
    lastCommand_ = add({.at = when,
                        .kind = TrafficKind::Command,
                        .mark = logformat::kSent,
                        .command = command,
                        .textBytes = static_cast<std::uint32_t>(text.size()),
                        .offset = sentBytes_,
                        .bytes = {}},
                       text, std::string_view(kEnd, 1));
    sentBytes_ += framedLength(command);
    changed();
}

// The reply belongs to the last command's row and is ignored if that row was refused, has gone or
// is for another command. Clearing lastCommand_ afterwards gives a row one reply at most and keeps
// the numbers in replies_ rising, as reply() needs for its binary search.
void TrafficRows::replyClosed(const ReplyEvent& event) {
    if (!lastCommand_ || !held(*lastCommand_) || at(*lastCommand_).command != event.command)
        return;
    replies_.emplace_back(*lastCommand_, event);
    lastCommand_.reset();
    changed();
}

const TrafficReply* TrafficRows::reply(std::uint64_t number) const {
    const auto found =
        std::lower_bound(replies_.begin(), replies_.end(), number,
                         [](const auto& entry, std::uint64_t n) { return entry.first < n; });
    return found != replies_.end() && found->first == number ? &found->second : nullptr;
}

void TrafficRows::portClosed(const std::string&) {
    // As the log's lines end when their port closes.
    endLines();
    changed();
}

void TrafficRows::endLines() {
    for (Stream* stream : {&received_, &typed_}) {
        stream->gatherer.finish(
            [&](const GatheredLine& line) { lineEnded(*stream, line, stream->nextOffset); });
    }
}

void TrafficRows::bytesReceived(WallTime when, SteadyTime steady,
                                std::span<const std::uint8_t> bytes) {
    feed(received_, when, steady, bytes, std::nullopt);
    changed();
}

void TrafficRows::byteTyped(WallTime when, SteadyTime steady, std::uint8_t byte) {
    // A typed line that starts here starts at this byte of what went out (commands go out
    // between typed bytes).
    feed(typed_, when, steady, std::span(&byte, 1), sentBytes_++);
    changed();
}

// Received bytes pass no startsAt: one batch may hold several lines, each starting at nextOffset
// as lineEnded() moves it on. From 100, a line of 5 bytes with a 2-byte ending puts the next at
// 107.
void TrafficRows::feed(Stream& stream, WallTime when, SteadyTime steady,
                       std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> startsAt) {
    stream.gatherer.feed(bytes, when, steady, [&](const GatheredLine& line) {
        lineEnded(stream, line, startsAt.value_or(stream.nextOffset));
    });
    if (!stream.gatherer.open())
        return;
    const std::string_view pending = stream.gatherer.pending();
    if (!stream.openRow && !stream.openDropped) {
        // The line began in this batch, at its time.
        stream.openRow = add({.at = when,
                              .kind = stream.kind,
                              .mark = markOf(stream.kind),
                              .open = true,
                              .offset = startsAt.value_or(stream.nextOffset),
                              .bytes = {}});
        // Remembered until the line ends, so that a line whose start was refused counts as one
        // drop and does not appear halfway through.
        stream.openDropped = !stream.openRow;
    }
    if (stream.openRow && held(*stream.openRow))
        showPending(*stream.openRow, pending);
}

// Three cases: the line has a row, which is completed if still held; it began and ended within one
// batch, and gets its row now; or its start was refused, and nothing is added. nextOffset moves on
// in each of them.
void TrafficRows::lineEnded(Stream& stream, const GatheredLine& line, std::uint64_t offset) {
    if (const auto open = std::exchange(stream.openRow, std::nullopt)) {
        if (held(*open)) {
            TrafficRow& row = at(*open);
            heldBytes_ -= row.bytes.size();
            row.bytes = keep(*open, line.bytes, line.ending);
            heldBytes_ += row.bytes.size();
            row.textBytes = static_cast<std::uint32_t>(line.bytes.size());
            row.open = false;
            letOldestGo();
        }
    } else if (!stream.openDropped) {
        add({.at = line.began,
             .kind = stream.kind,
             .mark = markOf(stream.kind),
             .textBytes = static_cast<std::uint32_t>(line.bytes.size()),
             .offset = offset,
             .bytes = {}},
            line.bytes, line.ending);
    }
    stream.openDropped = false;
    stream.nextOffset += line.bytes.size() + line.ending.size();
}

// The first character becomes the mark, the second is skipped and the rest is the text: "x abc"
// gives mark x and text abc. A line shorter than two characters is ignored.
void TrafficRows::eventLine(WallTime when, std::string_view line) {
    if (line.size() < 2)
        return;
    add({.at = when, .kind = TrafficKind::Event, .mark = line[0], .bytes = {}}, line.substr(2));
    changed();
}

void TrafficRows::unheard(WallTime when) {
    endLines();
    add({.at = when, .kind = TrafficKind::Unheard, .mark = logformat::kNote, .bytes = {}});
    changed();
}

std::string TrafficRows::text(const TrafficRow& row) const {
    const std::string_view shown = row.bytes.substr(0, row.textBytes);
    switch (row.kind) {
    case TrafficKind::Command:
        return std::string(commandRow(row.command).text);
    case TrafficKind::Typed:
        return std::string(logformat::kTyped) + logText(page_, shown);
    case TrafficKind::Received:
        return logText(page_, shown);
    case TrafficKind::Event:
        return std::string(row.bytes);
    case TrafficKind::Dropped:
        return words_.dropped(row.dropped);
    case TrafficKind::Unheard:
        break;
    }
    return words_.unheard;
}

std::string TrafficRows::replyText(const TrafficReply& reply) {
    if (reply.silent)
        return std::string(logformat::kSilentCount) + ": " + reply.detail;
    std::string text = judgedReplyText(reply.outcome, reply.firstByte, reply.complete);
    if (!reply.detail.empty())
        text += "; " + reply.detail;
    return text;
}

std::size_t TrafficRows::hexLineCount(const TrafficRow& row) noexcept {
    if (!row.hasBytes() || row.bytes.empty())
        return 1;
    return (row.bytes.size() + kHexBytesPerLine - 1) / kHexBytesPerLine;
}

// The offset is printed as its low 32 bits in eight digits: 300 gives 0000012C. Bytes past the
// row's end become three blanks each, so the characters of a short last line stay in their column.
std::string TrafficRows::hexLine(const TrafficRow& row, std::size_t line) const {
    const std::size_t from = line * kHexBytesPerLine;
    const std::uint64_t offset = row.offset + from;
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kHexDigits[(offset >> shift) & 0xF];
    text += "  ";
    std::string characters;
    for (std::size_t i = 0; i < kHexBytesPerLine; ++i) {
        if (i == 8)
            text += ' ';
        if (from + i >= row.bytes.size()) {
            text += "   ";
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(row.bytes[from + i]);
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
        text += ' ';
        const char16_t c = characterOf(page_, byte);
        if (c != 0)
            appendUtf8(characters, c);
        else
            characters += '.';
    }
    return text + ' ' + characters;
}

// Both ends are included and limited to the rows still held. A reply goes on a row's first line,
// after a tab; further hex lines are indented by the width of the time, a space and the mark.
std::string TrafficRows::shownText(std::uint64_t from, std::uint64_t to, bool hex) const {
    std::string out;
    for (std::uint64_t number = std::max(from, first_); number <= to && number < end(); ++number) {
        const TrafficRow& r = row(number);
        const std::string time = trafficTime(r.at);
        const TrafficReply* answer = reply(number);
        const std::string replied = answer ? "\t" + replyText(*answer) : std::string();
        if (!hex || !r.hasBytes()) {
            out.append(time).append(1, ' ').append(1, r.mark).append(1, ' ').append(text(r));
            out.append(replied).append(1, '\n');
            continue;
        }
        const std::string blank(time.size() + 2, ' ');
        for (std::size_t line = 0; line < hexLineCount(r); ++line) {
            out += line == 0 ? time + ' ' + r.mark : blank;
            out += ' ' + hexLine(r, line);
            if (line == 0)
                out += replied;
            out += '\n';
        }
    }
    return out;
}

namespace {

// What a search for text compares: plain ASCII, as most of it is, byte by byte in any letter case;
// other text as characters.
struct TextWanted {
    QString text;
    QByteArray utf8;
    bool ascii;

    explicit TextWanted(const QString& wanted)
        : text(wanted)
        , utf8(wanted.toUtf8())
        , ascii(std::all_of(utf8.begin(), utf8.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {}

    bool in(const std::string& shown) const {
        if (!ascii)
            return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()))
                .contains(text, Qt::CaseInsensitive);
        // Comparing bytes is enough here: in UTF-8 the byte of an ASCII character occurs in no
        // other character.
        return std::search(shown.begin(), shown.end(), utf8.begin(), utf8.end(),
                           [](char a, char b) {
                               return std::tolower(static_cast<unsigned char>(a)) ==
                                      std::tolower(static_cast<unsigned char>(b));
                           }) != shown.end();
    }
};

} // namespace

// Starts beside from, wraps round and tries from itself last: with five rows and from at index 3,
// forward tries 4, 0, 1, 2, 3 and backward 2, 1, 0, 4, 3. A byte search sees stored line endings
// but finds no match across two rows; a text search covers the reply too.
std::optional<std::uint64_t> TrafficRows::find(const TrafficSearch& search, std::uint64_t from,
                                               bool forward) const {
    const std::uint64_t count = rows_.size();
    if (count == 0 || (!search.bytes && search.text.isEmpty()))
        return std::nullopt;
    const TextWanted wanted(search.text);
    const auto matches = [&](std::uint64_t number) {
        const TrafficRow& r = row(number);
        if (search.bytes)
            return r.hasBytes() && r.bytes.find(*search.bytes) != std::string_view::npos;
        std::string shown = text(r);
        if (const TrafficReply* answer = reply(number))
            shown += "\t" + replyText(*answer);
        return wanted.in(shown);
    };
    // When from is not held, start is set so that the first step lands on the oldest row going
    // forward and on the newest going backward. Adding count before subtracting step keeps the
    // unsigned sum from going below zero.
    const std::uint64_t start = held(from) ? from - first_ : (forward ? count - 1 : 0);
    for (std::uint64_t step = 1; step <= count; ++step) {
        const std::uint64_t index =
            forward ? (start + step) % count : (start + count - step) % count;
        if (matches(first_ + index))
            return first_ + index;
    }
    return std::nullopt;
}

} // namespace vemra
