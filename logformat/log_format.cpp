/*
 * Builds the session log's lines and the phrases inside them as strings, without keeping any
 * state. Lines with a mark are put together by marked(), mostly by way of note(); other functions
 * return bare text for the caller to place in a note or at a run's end. Many of the fixed words
 * are constants shared with whatever reads the log. Before nesting one function in another, check
 * which of them passes the text through outside(), so that it happens once.
 */
#include "logformat/log_format.h"

#include "base/utf8_text.h"
#include "logformat/duration_text.h"
#include "logformat/log_timestamp.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace vemra::logformat {

namespace {

std::string marked(char mark, std::string_view text) {
    std::string line(1, mark);
    line += ' ';
    line += text;
    return line;
}

} // namespace

// The fields up to the local time are written for every run, with a word of their own for empty
// options or a missing timeout; prompt, patterns, strict and host add a field only when set.
std::string runStart(const RunStart& start) {
    std::string text(kRunStart);
    text += outside(start.program) + " " + outside(start.version);
    text += ", " + std::string(kFormatField) + std::to_string(kVersion);
    text += ", " + std::string(kFolderField) + outside(start.folder);
    text += ", " + std::string(kOptionsField) +
            (start.options.empty() ? std::string(kNoOptions) : outside(start.options));
    text += ", " + std::string(kCodePageField) + start.codePage;
    text += ", " + std::string(kReplyTimeoutField) +
            (start.replyTimeout ? secondsText(*start.replyTimeout) : std::string(kReplyCheckOff));
    text += ", " + std::string(kLocalTimeField) + start.localTime;
    if (start.prompt)
        // Already as typed: its escapes are the prompt's own, not doubled again.
        text += ", " + std::string(kPromptField) + "'" + *start.prompt + "'";
    for (const auto& [command, pattern] : start.patterns)
        text += ", " + std::string(kExpectField) + command + " /" + outside(pattern) + "/";
    if (start.strict)
        text += ", " + std::string(kStrictField);
    if (!start.host.empty())
        text += ", " + std::string(kHostField) + outside(start.host);
    return note(text);
}

std::string note(std::string_view text) {
    return marked(kNote, text);
}

std::string portOpened(std::string_view port, std::string_view device, std::string_view line) {
    return outside(port) + std::string(kLeadsTo) + outside(device) + std::string(kOpenAt) +
           outside(line);
}

std::string portClosed(std::string_view port, std::string_view reason) {
    return outside(port) + std::string(kClosed) + std::string(reason) + ")";
}

std::string speedSet(std::string_view port, std::int32_t baud) {
    return outside(port) + std::string(kSpeed) + std::to_string(baud);
}

std::string sending(bool on) {
    return note(on ? kSendingOn : kSendingOff);
}

std::string commandSent(std::string_view command) {
    return marked(kSent, command);
}

std::string silent(std::string_view command, std::optional<std::chrono::nanoseconds> timeout) {
    std::string text(kNoReply);
    text += command;
    text += ' ';
    text += timeout ? std::string(kWithin) + secondsText(*timeout) : std::string(kBeforeNext);
    return marked(kSilent, text);
}

std::string failure(std::string_view message, bool shown) {
    std::string line = marked(kFailure, outside(message));
    if (!shown)
        line += kNotShown;
    return line;
}

// Drops the first 11 characters of the local timestamp, the date and the separator after it. A
// shorter timestamp would make substr() throw, so a change to that format has to be followed here.
std::string clockTime(std::chrono::system_clock::time_point time) {
    return localTimestamp(time).substr(11);
}

std::string sameFailure(std::string_view port, std::uint64_t times,
                        std::chrono::system_clock::time_point until) {
    return outside(port) + std::string(kSameFailure) + std::to_string(times) +
           std::string(times == 1 ? kMoreTime : kMoreTimes) + clockTime(until);
}

// The length is passed in rather than taken as to - from: those are system clock times, and
// setting the clock during the outage would make their difference wrong.
std::string portAway(std::string_view port, std::chrono::system_clock::time_point from,
                     std::chrono::system_clock::time_point to, std::chrono::nanoseconds length,
                     std::uint64_t notSent) {
    return outside(port) + std::string(kAwayFrom) + clockTime(from) + std::string(kAwayTo) +
           clockTime(to) + " (" + awayLength(length) + "), " + std::to_string(notSent) +
           std::string(notSent == 1 ? kNotSentOne : kNotSent);
}

namespace {

// The error counts that are not zero, each as `said` says it, parted by commas.
template <class Said> std::string nonZero(const LineCounts& counts, Said said) {
    std::string text;
    // The table's entries point at the matching member of LineCounts, so a kind added there shows
    // up in both wordings built on this. With every count at zero the result is empty.
    for (const LineErrorKind& kind : kLineErrorKinds) {
        const std::uint64_t count = counts.*kind.count;
        if (count == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += said(kind, count);
    }
    return text;
}

// "frame 2, overrun 1".
std::string nonZeroErrors(const LineCounts& counts) {
    return nonZero(counts, [](const LineErrorKind& kind, std::uint64_t count) {
        return std::string(kind.name) + " " + std::to_string(count);
    });
}

} // namespace

std::string milliseconds(std::chrono::nanoseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  std::chrono::duration<double, std::milli>(time).count());
    return text + std::string(kMilliseconds);
}

std::string replyJudged(std::string_view command, std::string_view outcome,
                        std::chrono::nanoseconds firstByte,
                        std::optional<std::chrono::nanoseconds> complete, bool typedInto,
                        std::uint64_t beyond) {
    std::string text(kReply);
    text += std::string(command) + " " + std::string(outcome) + ", " + std::string(kFirstByte) +
            milliseconds(firstByte);
    if (complete)
        text += ", " + std::string(kComplete) + milliseconds(*complete);
    if (typedInto)
        text += ", " + std::string(kTypedInto);
    // The 64 KiB is spelled out in this text, so it has to follow the bound used for judging if
    // that changes; beyond is the number of bytes past it.
    if (beyond > 0)
        text += ", judged on its first 64 KiB (" + std::to_string(beyond) + " bytes more)";
    return note(text);
}

std::string badReply(std::string_view command, std::string_view outcome, std::string_view detail) {
    // Shares the mark of silent(), so the outcome word is what tells a bad reply from no reply.
    // The detail goes in as it is: the caller makes it fit for the log first.
    return marked(kSilent, std::string(outcome) + std::string(kReplyTo) + std::string(command) +
                               ": " + std::string(detail));
}

std::string noPrompt(std::optional<std::chrono::nanoseconds> quiet) {
    return quiet ? "no prompt within " + secondsText(*quiet) + " of quiet"
                 : "no prompt " + std::string(kBeforeNext);
}

std::string cut(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    // Steps by whole UTF-8 sequences so that a character is not split. The minimum of 1 keeps the
    // loop moving should the length come back as 0. Cutting "añb" to 2 steps to byte 1, then byte
    // 3, and gives "añ…"; a text of exactly 2 characters stays without the mark.
    for (std::size_t count = 0; at < text.size() && count < characters; ++count)
        at += std::max<std::size_t>(utf8SequenceLength(text.substr(at)), 1);
    std::string kept(text.substr(0, at));
    if (at < text.size())
        kept += "…";
    return kept;
}

std::string lines(std::string_view port, const ModemInputs& inputs, const LineCounts& transitions) {
    return note(outside(port) + std::string(kLines) + modemInputsText(inputs, transitions));
}

std::string modemInputsText(const ModemInputs& inputs, const LineCounts& transitions) {
    std::string text;
    bool first = true;
    for (const auto& [name, on, changes] : {std::tuple{"CTS", inputs.cts, transitions.cts},
                                            std::tuple{"DSR", inputs.dsr, transitions.dsr},
                                            std::tuple{"DCD", inputs.dcd, transitions.dcd},
                                            std::tuple{"RI", inputs.ri, transitions.ri}}) {
        if (!first)
            text += ", ";
        first = false;
        text += std::string(name) + (on ? " on" : " off");
        // A single change already shows in on or off, but an input that dropped and came back
        // looks untouched, so two changes or more are named: "CTS on (2 changes)".
        if (changes > 1)
            text += " (" + std::to_string(changes) + " changes)";
    }
    return text;
}

// added holds what is new, sinceOpen the totals. If nothing was added the first list is empty, so
// the call makes sense only after a count rose.
std::string lineErrors(std::string_view port, const LineCounts& added,
                       const LineCounts& sinceOpen) {
    return note(outside(port) + std::string(kLineErrors) + nonZeroErrors(added) +
                " (since open: " + nonZeroErrors(sinceOpen) + ")");
}

std::string noLineErrors(std::string_view port) {
    return note(outside(port) + ": the device counts no line errors");
}

std::string noModemLines(std::string_view port) {
    return note(outside(port) + ": " + std::string(kNoModemLines));
}

std::string lineErrorWhy(const LineCounts& added) {
    return nonZero(added, [](const LineErrorKind& kind, std::uint64_t count) {
        return std::to_string(count) + " " + std::string(count == 1 ? kind.one : kind.many);
    });
}

std::string endBySignal(int signal) {
    // sigabbrev_np() gives the name without its SIG, so 15 becomes "SIGTERM". It returns null for
    // a number it has no name for, such as a real-time signal, which is then written by its
    // number.
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

std::string endByDuration(std::chrono::nanoseconds length) {
    return "its duration (" + runLength(length) + ") has passed";
}

// Uses count both as the streak and as the option's value, so it fits only a run that ended just
// as the streak reached the limit.
std::string endByMaxSilent(std::uint64_t count) {
    return std::to_string(count) + " silent commands in a row (--max-silent " +
           std::to_string(count) + ")";
}

// port and target go in untouched because runEnd() puts its whole text through outside(); doing it
// here as well would do it twice.
std::string endNotOpened(std::string_view port, std::string_view target) {
    return std::string(port) + std::string(kLeadsTo) + std::string(target) + " could not be opened";
}

std::string runEnd(std::string_view how) {
    return std::string(kRunEnd) + outside(how);
}

// Adds the verdict to the plain form, so both begin alike. reasons should hold at least one entry,
// or the line ends in a comma and a blank.
std::string runEnd(std::string_view how, int code, const std::vector<std::string>& reasons) {
    return runEnd(how) + std::string(kVerdict) + std::to_string(code) + ", " + reasonsText(reasons);
}

std::string reasonsText(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons)
        text += (text.empty() ? "" : std::string(kAlso)) + reason;
    return text;
}

std::string sinceLastAnswered(std::optional<std::chrono::system_clock::time_point> lastAnswered,
                              std::uint64_t silentInARow) {
    if (silentInARow == 0)
        return {};
    // The shared tail, which closes the parenthesis. kNeverAnswered brings its own opening one,
    // while the answered form adds it after the clock time.
    const std::string since = std::to_string(silentInARow) + std::string(kSilentSince);
    if (!lastAnswered)
        return std::string(kNeverAnswered) + since;
    return std::string(kLastAnswered) + clockTime(*lastAnswered) + " (" + since;
}

std::string droppedText(std::uint64_t events, std::uint64_t bytes) {
    return std::to_string(events) + std::string(kDroppedEvents) + std::to_string(bytes) +
           std::string(kDroppedBytes);
}

std::string dropped(std::uint64_t events, std::uint64_t bytes) {
    return note(std::string(kLogNote) + droppedText(events, bytes));
}

std::string captureDroppedText(std::uint64_t bytes) {
    return std::to_string(bytes) + std::string(kCaptureDropped);
}

std::string captureDropped(std::uint64_t bytes) {
    return note(std::string(kCaptureNote) + captureDroppedText(bytes));
}

std::string sizeText(std::uint64_t bytes) {
    for (const auto& [unit, size] :
         {std::pair{" GiB", std::uint64_t{1} << 30}, std::pair{" MiB", std::uint64_t{1} << 20},
          std::pair{" KiB", std::uint64_t{1} << 10}}) {
        // The largest unit that divides evenly wins, so no digits are lost: 65536 is "64 KiB", 1.5
        // MiB is "1536 KiB" and 1536 stays in bytes. Without the first test 0 would come out as "0
        // GiB".
        if (bytes >= size && bytes % size == 0)
            return std::to_string(bytes / size) + unit;
    }
    return std::to_string(bytes) + std::string(kBytes);
}

std::string leftOut(std::string_view port, std::optional<std::string_view> command,
                    std::uint64_t bytes, std::uint64_t limit) {
    const std::string what = command ? "the reply to " + std::string(*command)
                                     : std::string("what came before the first command");
    return note(outside(port) + ": " + std::to_string(bytes) + std::string(kLeftOut) + what +
                std::string(kLeftOutOfTheLog) + sizeText(limit) +
                " of a reply (--log-reply-limit)");
}

std::string reopenFailed(std::string_view path, std::string_view error) {
    // The words promise that logging goes on in the old file, so the caller has to keep that one
    // open until the new one is.
    return note(std::string(kLogNote) + "could not open " + outside(path) + " again (" +
                std::string(error) + "); going on in the old file");
}

std::string reopened() {
    return note(std::string(kLogNote) + "opened again");
}

std::string runIdentity(const RunIdentity& identity) {
    return note(std::string(kRunIdentity) + std::string(kNameField) + outside(identity.name) +
                ", " + std::string(kPortField) + outside(identity.port) + ", " +
                std::string(kDeviceField) + outside(identity.device) + ", " +
                std::string(kOptionsField) +
                (identity.options.empty() ? std::string(kNoOptions) : outside(identity.options)));
}

// Unlike endNotOpened(), this passes port and target through outside() itself: the text is meant
// for note(), which does not.
std::string waitingFor(std::string_view port, std::string_view target,
                       std::chrono::nanoseconds length) {
    return std::string(kWaitingFor) + runLength(length) + " for " + outside(port) + " = " +
           outside(target);
}

std::string waited(std::string_view port, std::chrono::nanoseconds length, bool found) {
    return std::string(kWaited) + runLength(length) + " for " + outside(port) +
           (found ? "" : std::string(kInVain));
}

} // namespace vemra::logformat
