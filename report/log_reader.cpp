/*
 * Turns the bytes of one log, handed over in pieces of whatever size, into runs. feed() cuts them
 * into lines, and line() parses a line and passes it by its mark to the methods below, which add
 * to the open run in run_; text that does not parse goes to stray(). Call nextFile() between the
 * files of a log, which leaves the run open so that it can go on in the next file, and finish()
 * after the last one. A run is moved out to onRun_ when the next begins, at its total note, or at
 * finish().
 */
#include "report/log_reader.h"

#include "logformat/log_vocabulary.h"
#include "report/log_time.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace vemra::report {

namespace lf = logformat;

namespace {

// Takes a line's text apart from its start, field by field; a field that is not there leaves
// the text as it was and says so.
class Cursor {
public:
    // Holds a view only: the text must outlive the cursor and the pieces it hands out, which point
    // into the same text.
    explicit Cursor(std::string_view text)
        : rest_(text) {}

    std::string_view rest() const noexcept { return rest_; }
    bool take(std::string_view prefix) noexcept {
        if (!rest_.starts_with(prefix))
            return false;
        rest_.remove_prefix(prefix.size());
        return true;
    }
    // Up to (not including) `end`, or the whole rest.
    std::string_view until(std::string_view end) noexcept {
        // When `end` is not found, `at` is npos and substr() takes the whole rest. The end itself
        // stays in front, so callers take() it next, which also tells them whether it was there.
        const std::size_t at = rest_.find(end);
        const std::string_view taken = rest_.substr(0, at);
        rest_.remove_prefix(taken.size());
        return taken;
    }
    // Digits only: a sign or a blank in front, or a number too large for 64 bits, gives nothing
    // and leaves the text where it was.
    std::optional<std::uint64_t> count() noexcept {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        if (error != std::errc() || end == rest_.data())
            return std::nullopt;
        rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
        return value;
    }
    // "12.3 ms"
    std::optional<double> milliseconds() noexcept {
        double value = 0;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value,
                                                  std::chars_format::fixed);
        if (error != std::errc() || end == rest_.data())
            return std::nullopt;
        // The text moves on only once the unit has been seen too, so a number without it is left
        // in place for another field to try.
        const std::string_view after = rest_.substr(static_cast<std::size_t>(end - rest_.data()));
        if (!after.starts_with(lf::kMilliseconds))
            return std::nullopt;
        rest_ = after.substr(lf::kMilliseconds.size());
        return value;
    }
    // " word N"
    std::optional<std::uint64_t> counted(std::string_view word) noexcept {
        // Up to four takes must succeed together. Going back to `before` lets summary() ask for
        // one optional count after another on the same cursor.
        const std::string_view before = rest_;
        if (take(" ") && take(word) && take(" ")) {
            if (const auto value = count())
                return value;
        }
        rest_ = before;
        return std::nullopt;
    }

private:
    std::string_view rest_;
};

// "p50 X ms p95 X ms p99 X ms max X ms"
std::optional<Quantiles> quantilesFrom(Cursor& cursor) {
    // Unlike the cursor's own methods, a failure here leaves the cursor at the part that did not
    // fit, with the fields before it already taken.
    double values[std::size(lf::kQuantiles)] = {};
    for (std::size_t i = 0; i < std::size(lf::kQuantiles); ++i) {
        if (!cursor.take(lf::kQuantiles[i].name) || !cursor.take(" "))
            return std::nullopt;
        const auto value = cursor.milliseconds();
        if (!value || !cursor.take(" "))
            return std::nullopt;
        values[i] = *value;
    }
    if (!cursor.take(lf::kMaxField) || !cursor.take(" "))
        return std::nullopt;
    const auto max = cursor.milliseconds();
    if (!max)
        return std::nullopt;
    // The return below names three values by position, so a change to the table of quantiles has
    // to be made here and in Quantiles as well.
    static_assert(std::size(lf::kQuantiles) == 3);
    return Quantiles{values[0], values[1], values[2], *max};
}

// The limit is in bytes of the log's own text: the cut comes before lf::outside.
std::string kept(std::string_view text, std::size_t bytes) {
    return lf::outside(text.substr(0, bytes));
}

// The three outcomes that count as a bad reply. kCut is an outcome replyJudged() counts too, but
// it is not a bad one.
bool isBad(std::string_view outcome) noexcept {
    return outcome == lf::kWrong || outcome == lf::kGarbled || outcome == lf::kIncomplete;
}

// The ms of `clock` ("14:36:51.120") on the day of `line`'s time, moved a day back when that
// would be after `notAfter` (an outage that began before midnight).
std::optional<std::int64_t> clockOnTheDayOf(std::string_view line, std::string_view clock,
                                            std::int64_t notAfter) {
    constexpr std::int64_t kDayMs = 86'400'000;
    // 11 characters of date and blank and 12 of clock make the 23 of a full log time; other
    // lengths cannot be joined into one.
    if (line.size() < 11 || clock.size() != 12)
        return std::nullopt;
    auto ms = logTimeMs(std::string(line.substr(0, 11)) + std::string(clock));
    // Rounds the excess up to whole days. With `notAfter` at 00:00:04.000 and a clock of
    // 23:59:50.000, the time is 86,386,000 ms too late, so one day is taken off and it falls 14 s
    // before. A time equal to `notAfter` stays as it is.
    if (ms && *ms > notAfter)
        *ms -= kDayMs * ((*ms - notAfter + kDayMs - 1) / kDayMs);
    return ms;
}

// The one of `kept` that `same` finds, made (by `make`) when it is not there and there is room
// for it; nothing once `limit` are kept.
template <class Kept, class Same, class Make>
Kept* folded(std::vector<Kept>& kept, std::size_t limit, Same same, Make make) {
    // A plain search from the front, which `limit` keeps short. The pointer returned is into the
    // vector and holds until the next item is added, so callers use it at once and keep an index
    // if they need the item later.
    for (Kept& known : kept) {
        if (same(known))
            return &known;
    }
    if (kept.size() >= limit)
        return nullptr;
    // Callers make the new item with a count of 0 and then add one to whatever they get back, so
    // new and known items take the same path.
    return &kept.emplace_back(make());
}

// The new errors a line-errors line counts: "frame 2, overrun 1 (since open: ...)" is 3.
std::uint64_t newLineErrors(std::string_view counts) {
    // The part in parentheses is cut off first, as its counts are not new ones. "frame 2, overrun
    // 1" remains and is taken apart at ", ", the number being what follows the last blank of a
    // part: 2, then 1.
    counts = counts.substr(0, counts.find(" ("));
    std::uint64_t sum = 0;
    while (!counts.empty()) {
        const std::string_view one = counts.substr(0, counts.find(", "));
        Cursor cursor(one.substr(one.rfind(' ') + 1));
        sum += cursor.count().value_or(0);
        // The last part has no ", " after it, so the step is held to what is left: for "overrun 1"
        // that is 9 characters, not 11.
        counts.remove_prefix(std::min(counts.size(), one.size() + 2));
    }
    return sum;
}

} // namespace

namespace {

// The one of `all` called `name`, made when first met; nothing beyond kNamesKept names.
template <class Named>
Named* named(std::vector<Named>& all, std::string_view name, std::uint64_t& unfollowed) {
    for (Named& known : all) {
        if (known.name == name)
            return &known;
    }
    if (all.size() >= kNamesKept) {
        // Counts mentions, not names: one name beyond the limit that is met five times adds five.
        ++unfollowed;
        return nullptr;
    }
    Named& made = all.emplace_back();
    made.name = std::string(name);
    return &made;
}

} // namespace

// The pointer is into `commands` and may be left dangling by the next call that adds a name, so
// fetch it again rather than keep it from one log line to the next.
RunCommand* Run::command(std::string_view name) {
    return named(commands, name, unfollowed);
}

// Shares `unfollowed` with command(), so that figure covers commands and ports together. The
// pointer has the same short life.
RunPort* Run::port(std::string_view name) {
    return named(ports, name, unfollowed);
}

// The name given is that of the log's first file; nextFile() gives the later ones.
LogReader::LogReader(std::string file, RunHandler onRun)
    : onRun_(std::move(onRun)) {
    file_.file = std::move(file);
}

// A line may be spread over several calls. Its beginning waits in partial_ until the newline
// comes, and overlong_ remembers that the line has outgrown kLongestLine, so that the rest of it
// is passed over and memory stays bounded.
void LogReader::feed(std::string_view bytes) {
    file_.bytes += bytes.size();
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (end != std::string_view::npos && partial_.empty() && !overlong_) {
            // The usual case: a whole line in the piece, read where it lies.
            if (piece.size() <= kLongestLine) {
                line(piece);
            } else {
                // line() counts the lines it is given; a line that goes straight to stray() has to
                // be counted here first, as stray() notes the current line number.
                ++file_.lines;
                stray(piece);
            }
        } else {
            if (!overlong_) {
                // partial_ never grows past kLongestLine, so this cannot wrap below zero. With 30
                // bytes of room, a piece of 30 still fits and the line may be read; a piece of 31
                // makes it overlong, and its first 30 bytes are kept to be shown.
                const std::size_t room = kLongestLine - partial_.size();
                partial_.append(piece.substr(0, room));
                overlong_ = piece.size() > room;
            }
            if (end != std::string_view::npos) {
                if (overlong_) {
                    ++file_.lines;
                    stray(partial_);
                } else {
                    line(partial_);
                }
                partial_.clear();
                overlong_ = false;
            }
        }
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
}

// Text left without a newline is a line cut off at the end of the file. It is counted and its
// number noted, but it is not parsed, and it is dropped so that it cannot run into the first line
// of the next file.
void LogReader::endFile() {
    if (!partial_.empty() || overlong_) {
        file_.cutLine = ++file_.lines;
        partial_.clear();
        overlong_ = false;
    }
}

// Returns the figures of the file just read and starts new ones, so line and run numbers begin
// again from zero. run_ is left alone: a run open at the end of one file goes on in the next.
FileRead LogReader::nextFile(std::string file) {
    endFile();
    FileRead done = std::move(file_);
    file_ = {};
    file_.file = std::move(file);
    return done;
}

// The order matters: the cut line is settled while the file's figures are still current, and then
// the open run is handed over. With no run open the second step does nothing.
void LogReader::finish() {
    endFile();
    endRun();
}

// A stray line belongs to the open run, or to the file when there is none, as before the first run
// or after a total note.
void LogReader::stray(std::string_view text) {
    std::uint64_t& count = run_ ? run_->strayLines : file_.strayLines;
    std::vector<StrayLine>& alike = run_ ? run_->foldedStrayLines : file_.foldedStrayLines;
    ++count;
    // Lines are alike when their shortened texts are, so two that differ only beyond
    // kStrayTextKept are folded into one. Once kStrayLinesKept texts are held, a new one still
    // counts in the sum above but its text is not kept.
    const std::string shown = kept(text, kStrayTextKept);
    StrayLine* same = folded(
        alike, kStrayLinesKept, [&](const StrayLine& line) { return line.text == shown; },
        [&] {
            return StrayLine{shown, 0, file_.lines, file_.lines};
        });
    if (same) {
        ++same->count;
        same->last = file_.lines;
    }
}

// `withStart` is false when the log goes on without a start note, for instance when its beginning
// was rotated away. The run then starts at the line at hand, which line() has already counted.
void LogReader::beginRun(bool withStart) {
    endRun();
    run_.emplace();
    run_->file = file_.file;
    run_->runInFile = ++file_.runs;
    run_->firstLine = file_.lines;
    run_->startSeen = withStart;
    // Both refer to the run before: a reply must not be joined to its last command, and
    // lastFailure_ is an index into its foldedFailures, which would point at nothing in the new
    // run.
    awaited_ = {};
    lastFailure_.reset();
}

void LogReader::endRun() {
    if (!run_)
        return;
    // run_ is emptied before the handler is called, so the reader already stands between runs
    // while the handler works.
    Run run = std::move(*run_);
    run_.reset();
    onRun_(std::move(run));
}

void LogReader::line(std::string_view text) {
    ++file_.lines;
    const auto parsed = lf::parseLine(text);
    if (!parsed) {
        stray(text);
        return;
    }
    // A start note opens a new run even when one is still open, which ends that one without its
    // total. Another line that parses opens a run only when there is none.
    if (parsed->mark == lf::kNote && parsed->port.empty() &&
        parsed->text.starts_with(lf::kRunStart))
        beginRun(true);
    else if (!run_)
        beginRun(false);
    Run& run = *run_;
    ++run.logLines;
    ++file_.logLines;
    run.lastLine = file_.lines;
    // Compared first to spare a copy of the name for each line; it differs when the run begins and
    // when it goes on in another file.
    if (run.lastFile != file_.file)
        run.lastFile = file_.file;
    lineTime_ = parsed->time;
    if (const auto ms = logTimeMs(parsed->time)) {
        // The first time that can be read is the run's start. The end only moves forward, so a
        // clock set back during the run does not shorten it.
        if (run.startText.empty()) {
            run.startMs = run.endMs = *ms;
            run.startText = run.endText = std::string(parsed->time);
        } else if (*ms >= run.endMs) {
            run.endMs = *ms;
            run.endText = std::string(parsed->time);
        }
        // Where in the run the line lies, in ms from its start, for the figures kept over time. A
        // line earlier than the start counts as 0.
        at_ = std::max<std::int64_t>(*ms - run.startMs, 0);
    }
    // A total note ends the run inside this switch, which leaves `run` referring to nothing, so
    // nothing after the switch may use it.
    switch (parsed->mark) {
    case lf::kSent:
        sent(parsed->time, parsed->port, parsed->text);
        break;
    case lf::kReceived:
        received(parsed->time, parsed->text);
        break;
    case lf::kSilent:
        silentOrBad(parsed->time, parsed->text);
        break;
    case lf::kFailure:
        failure(parsed->text);
        break;
    case lf::kNote:
        if (parsed->text.starts_with(lf::kRunStart))
            runStart(parsed->text.substr(lf::kRunStart.size()));
        else
            note(parsed->text);
        break;
    }
}

// Reads the fields in their fixed order. One that is missing is passed over: take() then leaves
// the text in place and the next field is tried at the same spot.
void LogReader::runStart(std::string_view fields) {
    Run& run = *run_;
    Cursor cursor(fields);
    const std::string_view named = cursor.until(", ");
    // The version is what follows the last blank, so a program name may hold blanks itself.
    // Without a blank the whole text is the name.
    const std::size_t blank = named.rfind(' ');
    run.program = std::string(named.substr(0, blank));
    if (blank != std::string_view::npos)
        run.programVersion = std::string(named.substr(blank + 1));
    run.version = 1; // a first line without the field is version 1's
    if (cursor.take(", ") && cursor.take(lf::kFormatField)) {
        // Held to 1000 before the cast, so that a huge number in the log still fits an int.
        if (const auto version = cursor.count())
            run.version = static_cast<int>(std::min<std::uint64_t>(*version, 1000));
        cursor.take(", ");
    }
    if (cursor.take(lf::kFolderField))
        run.folder = std::string(cursor.until(std::string(", ") + std::string(lf::kOptionsField)));
    cursor.take(", ");
    // The options are as given, so they may hold anything; the fields after them are the
    // program's own: the last "code page" that is followed by a reply timeout ends them.
    if (cursor.take(lf::kOptionsField)) {
        const std::string codePage = ", " + std::string(lf::kCodePageField);
        const std::string_view rest = cursor.rest();
        std::size_t end = std::string_view::npos;
        // Goes through each place where the code page field could begin and keeps the last that
        // has a reply timeout somewhere after it, so the same words typed within the options do
        // not end them early. If there is none, the rest of the line is taken as options and the
        // later fields stay empty.
        for (std::size_t at = rest.find(codePage); at != std::string_view::npos;
             at = rest.find(codePage, at + 1)) {
            if (rest.find(", " + std::string(lf::kReplyTimeoutField), at) != std::string_view::npos)
                end = at;
        }
        run.options = std::string(rest.substr(0, end));
        // The 2 skips the ", " in front of the code page field, so that the cursor stands on the
        // field's own name.
        cursor = Cursor(end == std::string_view::npos ? std::string_view() : rest.substr(end + 2));
    }
    if (cursor.take(lf::kCodePageField))
        run.codePage = std::string(cursor.until(", "));
    cursor.take(", ");
    if (cursor.take(lf::kReplyTimeoutField))
        run.replyTimeout =
            std::string(cursor.until(std::string(", ") + std::string(lf::kLocalTimeField)));
    cursor.take(", ");
    if (cursor.take(lf::kLocalTimeField))
        run.localTime = std::string(cursor.until(", "));
    rulesAndHost(cursor.rest());
}

void LogReader::rulesAndHost(std::string_view rest) {
    Run& run = *run_;
    // The host, last of all: after the rules, whatever they hold.
    const std::string host = ", " + std::string(lf::kHostField);
    // Searched from the back and cut off first, so that the same words inside a rule are not taken
    // for the host and the last rule does not swallow it.
    if (const std::size_t at = rest.rfind(host); at != std::string_view::npos) {
        run.host = std::string(rest.substr(at + host.size()));
        rest = rest.substr(0, at);
    }
    // The reply rules, each as typed: a field ends where the next one begins.
    const std::string prompt = ", " + std::string(lf::kPromptField) + "'";
    const std::string expect = ", " + std::string(lf::kExpectField);
    const std::string strict = ", " + std::string(lf::kStrictField);
    // The nearer of the next expect and the strict field, or the end of the text. Both are
    // searched for with their leading ", ", which is also how the text left by the local time
    // begins.
    const auto fieldEnd = [&](std::string_view rest) {
        std::size_t end = rest.size();
        for (const std::string& next : {expect, strict}) {
            const std::size_t at = rest.find(next);
            if (at != std::string_view::npos)
                end = std::min(end, at);
        }
        return end;
    };
    if (rest.starts_with(prompt)) {
        rest.remove_prefix(prompt.size());
        const std::size_t end = fieldEnd(rest);
        std::string_view text = rest.substr(0, end);
        // Only the closing quote goes; quotes within the prompt stay, as the field's end was found
        // by the field after it and not by a quote.
        if (text.ends_with('\''))
            text.remove_suffix(1);
        run.prompt = std::string(text);
        rest.remove_prefix(end);
    }
    while (rest.starts_with(expect)) {
        rest.remove_prefix(expect.size());
        const std::size_t end = fieldEnd(rest);
        run.expects.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    run.strict = rest.starts_with(strict);
}

// Counts a command and makes it the one that replies are awaited for. Typed text is passed over
// and leaves the command before it awaited.
void LogReader::sent(std::string_view time, std::string_view port, std::string_view text) {
    if (text.starts_with(lf::kTyped))
        return;
    if (run_->commandPort.empty())
        run_->commandPort = std::string(port);
    if (RunCommand* command = run_->command(text)) {
        ++command->sent;
        awaited_ = {command->name, std::string(time), {}};
    } else {
        // A command beyond the names kept is not followed, and the one before must not collect its
        // reply lines.
        awaited_ = {};
    }
}

void LogReader::received(std::string_view time, std::string_view text) {
    run_->received.add(at_, lf::unescapedSize(text) + 1);
    // The reply's own lines: a line that began before the command is the one before's end.
    if (!awaited_.command.empty() && time >= std::string_view(awaited_.time) &&
        awaited_.text.size() < kReplyTextKept) {
        // Cut to the room left, so the text reaches kReplyTextKept bytes at most, and one more for
        // the newline. Further lines are then left out.
        awaited_.text.append(text.substr(0, kReplyTextKept - awaited_.text.size()));
        awaited_.text += '\n';
    }
}

// Takes the two kinds of line with this mark: a command without a reply, and a reply judged bad.
// Other texts change nothing.
void LogReader::silentOrBad(std::string_view time, std::string_view text) {
    Run& run = *run_;
    Cursor cursor(text);
    if (cursor.take(lf::kNoReply)) {
        run.eventsOf(EventKind::Silent).add(at_);
        // The streak over all commands grows here and goes back to 0 in answered(); the command's
        // own is set back in replyJudged(). Silences of A, B, A with no judged reply between give
        // 3 for the run, 2 for A and 1 for B.
        run.longestSilentInARowSeen = std::max(run.longestSilentInARowSeen, ++run.silentInARowSeen);
        if (RunCommand* command = run.command(cursor.until(" "))) {
            ++command->silent;
            command->longestSilentStreak =
                std::max(command->longestSilentStreak, ++command->silentStreak);
        }
        return;
    }
    // until() gives the whole text when the words are missing, and the take() after it then fails,
    // so such a line is left out.
    const std::string_view outcome = cursor.until(lf::kReplyTo);
    if (!cursor.take(lf::kReplyTo) || !isBad(outcome))
        return;
    const std::string_view name = cursor.until(": ");
    cursor.take(": ");
    // This sum is over the run; the counts of each outcome by command come from the reply notes,
    // in replyJudged().
    ++run.badReplies;
    run.eventsOf(EventKind::BadReply).add(at_);
    const std::string_view detail = cursor.rest().substr(0, kReplyTextKept);
    // Alike means the same command, outcome and detail. The reply's own text is kept for the first
    // of them, and only while that command is still the one awaited.
    BadReply* alike = folded(
        run.foldedBadReplies, kBadRepliesKept,
        [&](const BadReply& bad) {
            return bad.command == name && bad.outcome == outcome && bad.detail == detail;
        },
        [&] {
            return BadReply{std::string(name),
                            std::string(outcome),
                            std::string(detail),
                            awaited_.command == name ? awaited_.text : std::string(),
                            0,
                            std::string(time),
                            {}};
        });
    if (alike) {
        ++alike->count;
        alike->last = std::string(time);
    }
}

void LogReader::failure(std::string_view text) {
    Run& run = *run_;
    ++run.failures;
    run.eventsOf(EventKind::Failure).add(at_);
    const std::string_view shown = text.substr(0, kStrayTextKept);
    FailureText* alike = folded(
        run.foldedFailures, kFailuresKept,
        [&](const FailureText& failure) { return failure.text == shown; },
        [&] {
            return FailureText{std::string(shown), 0, std::string(lineTime_), {}};
        });
    // Stays empty when the text found no room, so that a later note of repeats is not added to an
    // older failure. An index is kept, not the pointer, as adding to foldedFailures may move its
    // items.
    lastFailure_.reset();
    if (alike) {
        ++alike->count;
        alike->last = std::string(lineTime_);
        lastFailure_ = static_cast<std::size_t>(alike - run.foldedFailures.data());
    }
}

// The first prefix that fits decides; a take() that fails leaves the cursor at the start for the
// next one. What begins with none of them is taken for a note about a port.
void LogReader::note(std::string_view text) {
    Run& run = *run_;
    Cursor cursor(text);
    if (cursor.take(lf::kReply)) {
        replyJudged(cursor.rest());
    } else if (cursor.take(lf::kSummary)) {
        summary(cursor.rest());
    } else if (cursor.take(lf::kTotal)) {
        total(cursor.rest());
    } else if (cursor.take(lf::kRunEnd)) {
        runEnd(cursor.rest());
    } else if (text == lf::kSendingOn) {
        run.eventsOf(EventKind::SendingOn).add(at_);
    } else if (text == lf::kSendingOff) {
        run.eventsOf(EventKind::SendingOff).add(at_);
    } else if (cursor.take(lf::kLogNote)) {
        const auto events = cursor.count();
        if (events && cursor.take(lf::kDroppedEvents))
            run.droppedEvents += *events;
    } else if (cursor.take(lf::kCaptureNote)) {
        const auto bytes = cursor.count();
        if (bytes && cursor.take(lf::kCaptureDropped))
            run.captureDroppedBytes += *bytes;
    } else if (cursor.take(lf::kRunIdentity)) {
        identity(cursor.rest());
    } else if (cursor.take(lf::kLineSummary)) {
        const std::string_view name = cursor.until(" ");
        cursor.take(" ");
        if (RunPort* port = run.port(name))
            port->lineSummary = std::string(cursor.rest());
    } else {
        portNote(text);
    }
}

// Works from the back: the clause on the silent streak is taken off first, then the verdict, and
// the words that remain say how the run ended. The run stays open here; total() closes it.
void LogReader::runEnd(std::string_view text) {
    Run& run = *run_;
    std::string_view rest = text;
    // After the words, when the run ended inside a silent streak: when the device last
    // answered (version 3).
    for (const std::string_view clause : {lf::kLastAnswered, lf::kNeverAnswered}) {
        const std::size_t at = rest.rfind(clause);
        if (at == std::string_view::npos || !rest.ends_with(lf::kSilentSince))
            continue;
        Cursor since(rest.substr(at + clause.size()));
        std::string_view answeredAt;
        if (clause == lf::kLastAnswered) {
            answeredAt = since.until(" (");
            if (!since.take(" ("))
                continue;
        }
        // The clause counts only if the number and the fixed words after it make up the text to
        // its very end. Otherwise it is left as part of the words.
        const auto count = since.count();
        if (!count || since.rest() != lf::kSilentSince)
            continue;
        run.silentAtTheEnd = *count;
        run.lastAnswered = std::string(answeredAt);
        rest = rest.substr(0, at);
        break;
    }
    const std::size_t verdict = rest.rfind(lf::kVerdict);
    run.howEnded = std::string(rest.substr(0, verdict));
    if (verdict == std::string_view::npos)
        return;
    Cursor words(rest.substr(verdict + lf::kVerdict.size()));
    // The code must be below 256 and be followed by ", ". If not, as with 300, nothing is taken
    // for a verdict and the text goes back whole into howEnded.
    if (const auto code = words.count(); code && *code < 256 && words.take(", ")) {
        run.verdict = static_cast<int>(*code);
        run.verdictWords = std::string(words.rest());
        run.verdictReasons.clear();
        std::string_view reasons = words.rest();
        // Splits the reasons at each kAlso: two of them give three reasons. The last is added
        // after the loop, so there is at least one entry, even for a single reason.
        for (std::size_t also = reasons.find(lf::kAlso); also != std::string_view::npos;
             also = reasons.find(lf::kAlso)) {
            run.verdictReasons.emplace_back(reasons.substr(0, also));
            reasons.remove_prefix(also + lf::kAlso.size());
        }
        run.verdictReasons.emplace_back(reasons);
    } else {
        run.howEnded = std::string(rest);
    }
}

void LogReader::identity(std::string_view text) {
    // "name bay1, port COM2, device /dev/pts/3 (via COM2 in /shelf), options: ..."
    Run& run = *run_;
    Cursor cursor(text);
    if (!cursor.take(lf::kNameField))
        return;
    run.name = std::string(cursor.until(", "));
    if (cursor.take(", ") && cursor.take(lf::kPortField))
        run.identityPort = std::string(cursor.until(", "));
}

// `text` must hold kAwayFrom, which portNote() has checked. An outage is counted only when its
// fields and both clock times can be read; a return before that leaves the run's sums unchanged.
void LogReader::outage(std::string_view time, std::string_view text) {
    // "COM2 away from 14:36:51.120 to 14:37:06.310 (15.2 s), 7 commands not sent"
    Run& run = *run_;
    const std::size_t away = text.find(lf::kAwayFrom);
    Outage outage;
    outage.port = std::string(text.substr(0, away));
    Cursor cursor(text.substr(away + lf::kAwayFrom.size()));
    outage.from = std::string(cursor.until(lf::kAwayTo));
    if (!cursor.take(lf::kAwayTo))
        return;
    outage.to = std::string(cursor.until(" ("));
    if (!cursor.take(" ("))
        return;
    outage.length = std::string(cursor.until("), "));
    if (!cursor.take("), "))
        return;
    outage.notSent = cursor.count().value_or(0);
    const auto lineMs = logTimeMs(time);
    // The line gives the day and is written after the outage, so it bounds the end, and the end in
    // turn bounds the beginning. An outage over midnight thus gets its beginning on the day
    // before.
    const auto toMs = lineMs ? clockOnTheDayOf(time, outage.to, *lineMs) : std::nullopt;
    const auto fromMs = toMs ? clockOnTheDayOf(time, outage.from, *toMs) : std::nullopt;
    if (!toMs || !fromMs)
        return;
    // An outage that began before the run counts from the run's start, and its end is held to no
    // earlier than its beginning, so the time away cannot be negative.
    outage.fromMs = std::max<std::int64_t>(*fromMs - run.startMs, 0);
    outage.toMs = std::max<std::int64_t>(*toMs - run.startMs, outage.fromMs);
    ++run.outages;
    run.notSent += outage.notSent;
    run.awayMs += outage.toMs - outage.fromMs;
    // Its time in each interval it spans, an interval at a time (the intervals may widen as
    // it goes).
    for (std::int64_t at = outage.fromMs; at < outage.toMs;) {
        const std::int64_t width = run.away.width();
        const std::int64_t end = std::min(outage.toMs, (at / width + 1) * width);
        run.away.add(at, static_cast<std::uint64_t>(end - at));
        at = end;
    }
    // The sums above take in every outage that was read; the details are kept for the first
    // kFirstOutages.
    if (run.firstOutages.size() < kFirstOutages)
        run.firstOutages.push_back(std::move(outage));
}

// Ends the silent streak over all commands and notes the time given, so the last call leaves the
// last answer of the run.
void LogReader::answered(std::string_view time) {
    Run& run = *run_;
    run.silentInARowSeen = 0;
    run.lastAnsweredSeen = std::string(time);
}

// Tells the notes by words inside them, as they begin with a port's name. The order of the tests
// counts: the first one that fits takes the note.
void LogReader::portNote(std::string_view text) {
    Run& run = *run_;
    if (text.find(lf::kAwayFrom) != std::string_view::npos &&
        (text.ends_with(lf::kNotSent) || text.ends_with(lf::kNotSentOne))) {
        outage(lineTime_, text);
        return;
    }
    if (const std::size_t same = text.find(lf::kSameFailure); same != std::string_view::npos) {
        Cursor cursor(text.substr(same + lf::kSameFailure.size()));
        if (const auto times = cursor.count();
            times && (cursor.take(lf::kMoreTimes) || cursor.take(lf::kMoreTime))) {
            run.failures += *times;
            // The repeats have no times of their own, so they are put together at the time of this
            // note. "3 more" adds 3 to the failures and to this point.
            run.eventsOf(EventKind::Failure).add(at_, *times);
            // They repeat the failure line before them, until the clock time the note gives.
            if (lastFailure_) {
                FailureText& repeated = run.foldedFailures[*lastFailure_];
                repeated.count += *times;
                const std::string_view until = cursor.rest();
                // The note gives just a clock time; the first 11 characters of the line's own time
                // supply the day. With other lengths the last time is left as it was.
                if (lineTime_.size() == 23 && until.size() == 12)
                    repeated.last = std::string(lineTime_.substr(0, 11)) + std::string(until);
            }
            return;
        }
    }
    if (const std::size_t left = text.find(lf::kLeftOut);
        left != std::string_view::npos &&
        text.find(lf::kLeftOutOfTheLog) != std::string_view::npos) {
        // The number of bytes stands right before kLeftOut, after the last ": " in front of it.
        Cursor cursor(text.substr(text.rfind(": ", left) + 2));
        if (const auto bytes = cursor.count(); bytes && cursor.take(lf::kLeftOut)) {
            run.leftOutBytes += *bytes;
            return;
        }
    }
    if (const std::size_t open = text.rfind(lf::kOpenAt); open != std::string_view::npos) {
        // The port's name is before kLeadsTo and its device between that and kOpenAt, so they must
        // come in this order. A port opened again keeps its newest device.
        const std::size_t leads = text.find(lf::kLeadsTo);
        if (leads == std::string_view::npos || leads > open)
            return;
        if (RunPort* port = run.port(text.substr(0, leads))) {
            ++port->openings;
            const std::size_t from = leads + lf::kLeadsTo.size();
            port->device = std::string(text.substr(from, open - from));
        }
    } else if (const std::size_t closed = text.find(lf::kClosed);
               closed != std::string_view::npos) {
        std::string_view reason = text.substr(closed + lf::kClosed.size());
        if (reason.ends_with(')'))
            reason.remove_suffix(1);
        const bool hungUp = reason == lf::kClosedHungUp;
        // A hang-up is one event, of its own kind, but it counts among the port's closings as well
        // as its hang-ups.
        run.eventsOf(hungUp ? EventKind::HangUp : EventKind::PortClosed).add(at_);
        if (RunPort* port = run.port(text.substr(0, closed))) {
            ++port->closings;
            port->hangUps += hungUp ? 1 : 0;
        }
    } else if (const std::size_t errors = text.find(lf::kLineErrors);
               errors != std::string_view::npos) {
        run.eventsOf(EventKind::LineErrors).add(at_);
        run.lineErrors += newLineErrors(text.substr(errors + lf::kLineErrors.size()));
    }
}

// Counts a reply by its outcome and takes its times. An unknown outcome ends it before the silent
// streaks are set back, so such a note changes no count.
void LogReader::replyJudged(std::string_view text) {
    Run& run = *run_;
    Cursor cursor(text);
    const std::string_view name = cursor.until(" ");
    cursor.take(" ");
    const std::string_view outcome = cursor.until(",");
    RunCommand* command = run.command(name);
    if (!command)
        return;
    if (outcome == lf::kGood)
        ++command->good;
    else if (outcome == lf::kWrong)
        ++command->wrong;
    else if (outcome == lf::kGarbled)
        ++command->garbled;
    else if (outcome == lf::kIncomplete)
        ++command->incomplete;
    else if (outcome == lf::kCut)
        ++command->cut;
    else
        return;
    command->silentStreak = 0;
    // When the reply is to the command last sent, the time noted is when that command was sent,
    // not when the note was written.
    answered(awaited_.command == name ? awaited_.time : lineTime_);
    const bool bad = isBad(outcome);
    using Ms = std::chrono::duration<double, std::milli>;
    const auto nanoseconds = [](double ms) {
        // Held to 1e12 ms, which is 1e18 ns and still fits a 64-bit count; a larger number from
        // the log would overflow the cast.
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Ms(std::min(ms, 1e12)));
    };
    if (!cursor.take(", ") || !cursor.take(lf::kFirstByte))
        return;
    if (const auto firstByte = cursor.milliseconds()) {
        // The first byte goes to the command's figures and to the run's; the time to a complete
        // reply, further down, goes to the command's alone.
        command->firstByte.add(at_, *firstByte, bad);
        command->firstByteTimes.add(nanoseconds(*firstByte));
        run.firstByteTimes.add(nanoseconds(*firstByte));
        run.replies.add(at_, *firstByte, bad);
    }
    if (cursor.take(", ") && cursor.take(lf::kComplete)) {
        if (const auto complete = cursor.milliseconds()) {
            command->complete.add(at_, *complete, bad);
            command->completeTimes.add(nanoseconds(*complete));
        }
    }
}

// Reads the program's own figures for one command. They are kept in `summary` beside the counts
// made from the log lines and do not change them.
void LogReader::summary(std::string_view text) {
    Run& run = *run_;
    Cursor cursor(text);
    const std::string_view name = cursor.until(" ");
    SummaryFigures figures;
    // until() left the blank before the first word, which counted() needs. Without this count the
    // line is not taken for a summary and nothing is kept.
    const auto sent = cursor.counted(lf::kSentCount);
    if (!sent)
        return;
    figures.sent = *sent;
    const auto answered = cursor.counted(lf::kAnsweredCount);
    const auto silent = cursor.counted(lf::kSilentCount);
    const auto open = cursor.counted(lf::kOpenCount);
    // These three stand for a reply check only together; if one is missing, they stay at 0 and
    // replyCheck tells that they were not given.
    if (answered && silent && open) {
        figures.replyCheck = true;
        figures.answered = *answered;
        figures.silent = *silent;
        figures.open = *open;
    }
    figures.failed = cursor.counted(lf::kFailedCount).value_or(0);
    if (cursor.take(lf::kLastSilent))
        figures.lastSilent = std::string(cursor.until(","));
    const std::string_view beforeOutcomes = cursor.rest();
    // Only the comma is taken, as counted() wants the blank before its word. If the four outcomes
    // are not there, the cursor goes back before the comma, where the first-byte field looks for
    // its ", ".
    if (cursor.take(",")) {
        const auto good = cursor.counted(lf::kGood);
        const auto wrong = cursor.counted(lf::kWrong);
        const auto garbled = cursor.counted(lf::kGarbled);
        const auto incomplete = cursor.counted(lf::kIncomplete);
        if (good && wrong && garbled && incomplete) {
            figures.judged = true;
            figures.good = *good;
            figures.wrong = *wrong;
            figures.garbled = *garbled;
            figures.incomplete = *incomplete;
            // Optional, so that a summary without this count can be told from one that counts 0.
            figures.cut = cursor.counted(lf::kCut);
        } else {
            cursor = Cursor(beforeOutcomes);
        }
    }
    if (cursor.take(", ") && cursor.take(lf::kFirstByte))
        figures.firstByte = quantilesFrom(cursor);
    cursor.take(", ");
    if (cursor.take(lf::kComplete)) {
        figures.complete = quantilesFrom(cursor);
        cursor.take(", ");
    }
    if (cursor.take(lf::kLongestSilentStreak))
        figures.longestSilentStreak = cursor.count().value_or(0);
    run.summarySeen = true;
    if (RunCommand* command = run.command(name))
        command->summary = std::move(figures);
}

// Takes the run's closing figures as the program gave them; a field is read only if the unit or
// separator before it is there. A missing longest streak stays empty, not 0.
void LogReader::total(std::string_view text) {
    Run& run = *run_;
    Cursor cursor(text);
    run.length = std::string(cursor.until(lf::kReceivedField));
    if (cursor.take(lf::kReceivedField))
        run.bytesReceived = cursor.count().value_or(0);
    if (cursor.take(lf::kBytes) && cursor.take(lf::kSentField))
        run.bytesSent = cursor.count().value_or(0);
    if (cursor.take(lf::kBytes) && cursor.take(lf::kPortAwayField))
        run.portAway = std::string(cursor.until(", "));
    if (cursor.take(", ") && cursor.take(lf::kLongestSilentStreak))
        run.longestSilentInARow = cursor.count();
    run.totalSeen = true;
    // Must stay the last step, as `run` refers to nothing after it. A log line that follows
    // without a start note opens a run of its own.
    endRun(); // the run's last line
}

} // namespace vemra::report
