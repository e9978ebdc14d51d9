/*
 * Assembles received bytes into lines and works out what a simulated repeater sends back for each,
 * then spells those lines for the log. receive() keeps the unfinished line and the CR state
 * between calls, so a line or a CR LF may arrive in pieces. A command's reply is built by
 * answer(), lengthened by padded() and spoiled by misbehave(), in that order, because padding is
 * placed by counting back from a prompt that misbehave() may remove.
 */
#include "tools/repeater/device.h"

#include "base/ascii_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace vemra::repeater {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBs = '\b';
constexpr char kDel = '\x7F';
constexpr std::string_view kEol = "\r\n";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

// Joins reply lines into what goes on the wire: a leading CR LF, each line ended with CR LF,
// then the prompt.
std::string framed(std::initializer_list<std::string> lines) {
    std::string out(kEol);
    for (const std::string& line : lines)
        out.append(line).append(kEol);
    out.append(kPrompt);
    return out;
}

// Whether the `count`th (from 1) is one of every `n`th; never for n = 0.
bool nth(unsigned n, unsigned count) {
    return n > 0 && count % n == 0;
}

// splitmix64's finaliser: every bit of the result depends on every bit of `x`.
std::uint64_t mixed(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Text is cut at 159 characters, as the terminating NUL needs the last byte. The values pass
// through C varargs, so each must match its conversion in the format.
std::string formatted(const char* format, auto... values) {
    std::array<char, 160> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, values...);
    return buffer.data();
}

} // namespace

std::chrono::milliseconds jitterOf(std::uint64_t seed, std::string_view port, std::uint64_t n,
                                   std::chrono::milliseconds most) {
    std::uint64_t x = mixed(seed);
    for (const char c : port)
        x = mixed(x ^ static_cast<unsigned char>(c));
    // n + 1 keeps the first draw from adding nothing to the state.
    x = mixed(x + (n + 1) * 0x9E3779B97F4A7C15ULL);
    // The span counts both ends: a `most` of 5 ms gives 6, so the remainder is 0..5. A negative
    // `most` counts as 0, giving a span of 1 and a wait of 0.
    const auto span = static_cast<std::uint64_t>(std::max<long long>(most.count(), 0)) + 1;
    return std::chrono::milliseconds(static_cast<long long>(x % span));
}

std::string logText(const Completed& line) {
    std::string_view text = line.text;
    std::string out;
    // Blanks at the edges would be invisible at the end of a log line: spell them out.
    while (!text.empty() && text.front() == ' ') {
        out.append("\\x20");
        text.remove_prefix(1);
    }
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == ' ')
        ++trailing;
    out.append(escaped(text.substr(0, text.size() - trailing)));
    for (std::size_t i = 0; i < trailing; ++i)
        out.append("\\x20");
    if (line.cut)
        out.append("\\...");
    if (line.answer == Answer::Muted)
        out.append(" \\muted");
    else if (line.answer == Answer::Silent)
        out.append(" \\silent");
    for (const auto& [on, mark] :
         {std::pair{line.wrong, " \\wrong"}, std::pair{line.garbled, " \\garbled"},
          std::pair{line.noPrompt, " \\no-prompt"}}) {
        if (on)
            out.append(mark);
    }
    if (line.jitter)
        out.append(formatted(" \\jitter=%lldms", static_cast<long long>(line.jitter->count())));
    return out;
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, byte 0xFF would otherwise widen to a negative number and print as
        // eight hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out.append("\\\\");
        else if (byte >= 0x20 && byte <= 0x7E)
            out.push_back(c);
        else
            out.append(formatted("\\x%02X", static_cast<unsigned>(byte)));
    }
    return out;
}

Repeater::Repeater(std::string portName, Clock::time_point poweredUp, Behaviour behaviour)
    : portName_(std::move(portName))
    , poweredUp_(poweredUp)
    , behaviour_(behaviour) {
    line_.reserve(kMaxLine);
}

// The counters stay as they are. Clearing afterCr_ lets an LF that opens the next connection end a
// line of its own, not vanish as the pair of an old CR.
void Repeater::lineLost() {
    line_.clear();
    overflow_ = false;
    afterCr_ = false;
}

Received Repeater::receive(std::string_view bytes, Clock::time_point now) {
    Received out;
    const bool silent = this->silent(now);
    auto echo = [&](std::string_view what) {
        if (behaviour_.echo && !silent)
            out.echo.append(what);
    };
    for (const char c : bytes) {
        if (c == kLf && afterCr_) {
            afterCr_ = false; // the second half of CR LF: the line has already ended
            continue;
        }
        afterCr_ = c == kCr;
        if (c == kCr || c == kLf) {
            echo(std::string_view(&c, 1));
            Completed done;
            done.text = line_;
            done.cut = overflow_;
            done.command = overflow_ || !trimmed(line_).empty();
            // Silence is tested first, so lines taken while silent advance no counter.
            if (silent) {
                done.answer = Answer::Silent;
            } else if (!done.command) {
                done.reply = std::string(kEol) + std::string(kPrompt);
            } else if (nth(behaviour_.muteEvery, ++commands_)) {
                done.answer = Answer::Muted;
                answer(line_, done.cut, now, false); // counted all the same
            } else {
                // replies_ grows only here and misbehave() reads the same number: with wrongEvery
                // 2 and garbleEvery 3, reply 6 is both wrong and garbled.
                done.wrong = nth(behaviour_.wrongEvery, ++replies_);
                done.reply = padded(answer(line_, done.cut, now, done.wrong));
                misbehave(done);
            }
            if (!done.reply.empty() && behaviour_.jitter.count() > 0)
                done.jitter = jitterOf(behaviour_.seed, portName_, waits_++, behaviour_.jitter);
            out.lines.push_back(std::move(done));
            line_.clear();
            overflow_ = false;
        } else if (c == kBs || c == kDel) {
            // Characters past the limit are not counted, so an erase there is ignored. On an empty
            // line nothing is echoed, which leaves the prompt on the terminal intact.
            if (!overflow_ && !line_.empty()) {
                line_.pop_back();
                echo("\b \b");
            }
        } else {
            echo(std::string_view(&c, 1));
            if (overflow_)
                continue;
            // A line of exactly 255 characters is whole; the 256th sets the flag, and the first
            // 255 stay for the log.
            if (line_.size() == kMaxLine)
                overflow_ = true;
            else
                line_.push_back(c);
        }
    }
    return out;
}

// Needs a reply that opens with CR LF and ends with the prompt, as framed() makes it. The garble
// goes in at index 3, between the R and the P of INFO's first line; the prompt is then cut off by
// its length.
void Repeater::misbehave(Completed& done) {
    done.garbled = nth(behaviour_.garbleEvery, replies_);
    done.noPrompt = nth(behaviour_.noPromptEvery, replies_);
    if (done.garbled) // inside the first line, which follows the reply's opening CR LF
        done.reply.insert(std::min(kEol.size() + 1, done.reply.size()), kGarble);
    if (done.noPrompt)
        done.reply.resize(done.reply.size() - kPrompt.size());
}

// Counts the line by what was received, even when `wrong` picks another reply or the caller
// discards the result. This comes before a handler runs, so ERRORS shows current numbers.
std::string Repeater::answer(std::string_view text, bool cut, Clock::time_point now, bool wrong) {
    const std::string_view command = trimmed(text);
    using Handler = std::string (*)(const Repeater&, Clock::time_point);
    struct Row {
        std::string_view name;
        Handler handler;
    };
    static constexpr std::array<Row, 4> table{{
        {"INFO", [](const Repeater& r, Clock::time_point t) { return r.info(t); }},
        {"ERRORS", [](const Repeater& r, Clock::time_point) { return r.errors(); }},
        {"SETS", [](const Repeater&, Clock::time_point) { return Repeater::sets(); }},
        {"HELP", [](const Repeater&, Clock::time_point) { return Repeater::help(); }},
    }};
    // INFO followed by 300 blanks would still trim to INFO after the cut, so a cut line is kept
    // from matching at all.
    const auto* const known = std::ranges::find_if(
        table, [&](const Row& row) { return !cut && equalsIgnoringCase(command, row.name); });
    if (cut)
        ++tooLong_;
    else if (known == table.end())
        ++unknown_;
    if (wrong) { // the command two rows on: INFO and SETS swap, ERRORS and HELP; others get INFO's
        // ERRORS is row 1 and gets (1 + 2) % 4 = 3, HELP. A fifth row would end the swaps: SETS
        // would move on to row 4.
        const auto row = known == table.end() ? 0 : (known - table.begin() + 2) % table.size();
        return table[static_cast<std::size_t>(row)].handler(*this, now);
    }
    if (cut)
        return framed({formatted("?LINE TOO LONG (max %zu characters)", kMaxLine)});
    if (known != table.end())
        return known->handler(*this, now);
    return framed({"?UNKNOWN COMMAND: " + escaped(command)});
}

// Fills the gap with numbered lines of at most 66 bytes, put just before the prompt. With
// replySize 100 and a reply of 30 bytes, the gap of 70 takes one line of 66 and one of 4.
std::string Repeater::padded(std::string reply) const {
    if (reply.size() >= behaviour_.replySize)
        return reply;
    constexpr std::size_t kWidth = 64; // characters of a filler line, before its CR LF
    constexpr std::string_view kPattern =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::size_t gap = behaviour_.replySize - reply.size();
    std::string filler;
    filler.reserve(gap + kEol.size());
    for (unsigned number = 1; gap > 0; ++number) {
        std::size_t take = std::min(gap, kWidth + kEol.size());
        // A gap of 67 would leave 1 byte after a full line; taking 65 leaves 2, enough for an
        // empty line.
        if (gap > take && gap - take < kEol.size())
            take = gap - kEol.size(); // so the last line still has room for its CR LF
        // A gap of 1 still takes 2 bytes, which keeps the subtractions of the CR LF below from
        // wrapping.
        take = std::max(take, kEol.size());
        std::string line = formatted("FILLER %06u ", number);
        while (line.size() < take - kEol.size())
            line.append(kPattern);
        line.resize(take - kEol.size());
        filler.append(line).append(kEol);
        gap -= std::min(gap, take);
    }
    reply.insert(reply.size() - kPrompt.size(), filler);
    return reply;
}

std::string Repeater::info(Clock::time_point now) const {
    // 90061 s prints as 1d 01:01:01. A `now` before power-up counts as 0.
    const auto up = std::chrono::duration_cast<std::chrono::seconds>(now - poweredUp_).count();
    const long long seconds = up < 0 ? 0 : static_cast<long long>(up);
    return framed({"RPT-7400 VHF FM repeater (simulated)", //
                   "Serial number:  SIM-000417",           //
                   "Firmware:       2.14.3 (build 0912)",  //
                   "Hardware:       rev C",                //
                   "Serial port:    " + portName_,         //
                   formatted("Uptime:         %lldd %02lld:%02lld:%02lld (%lld s)", seconds / 86400,
                             seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, seconds),
                   "OK"});
}

// receive() has counted the command before the reply is built, so ERRORS as the very first command
// shows 1 received.
std::string Repeater::errors() const {
    auto counter = [](const char* label, unsigned value) {
        return formatted("  %-22s%6u", label, value);
    };
    return framed({"Error counters since power-up:", counter("RX CRC errors:", 3),
                   counter("TX timeouts:", 0), counter("PA VSWR alarms:", 1),
                   counter("Supply undervoltage:", 0), counter("Overtemperature:", 0),
                   counter("Commands received:", commands_), counter("Unknown commands:", unknown_),
                   counter("Lines too long:", tooLong_), "OK"});
}

// The offset is RX minus TX, 145.0 - 145.6 = -0.6 MHz, so these three lines have to change
// together.
std::string Repeater::sets() {
    return framed({"Current settings:",              //
                   "  TX frequency:   145.6000 MHz", //
                   "  RX frequency:   145.0000 MHz", //
                   "  Offset:         -0.600 MHz",   //
                   "  CTCSS tone:     88.5 Hz",      //
                   "  TX power:       25 W (high)",  //
                   "  Squelch:        level 5",      //
                   "  Hang time:      2.0 s",        //
                   "  Timeout timer:  180 s",        //
                   "  Station ID:     VEMRA-R1",     //
                   "OK"});
}

// Repeats the names of the table in answer(); a row added there needs a line here.
std::string Repeater::help() {
    return framed({"Commands (end each with CR; case does not matter):", //
                   "  INFO    model, firmware version and uptime",       //
                   "  ERRORS  error counters",                           //
                   "  SETS    frequencies, tone, power and timers",      //
                   "  HELP    this list",                                //
                   "OK"});
}

} // namespace vemra::repeater
