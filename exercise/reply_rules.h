#pragma once
// What the repeater should say: the rules a reply is judged by, and the judgement.
//
// - The prompt: the text that ends every reply, given with the escapes \r, \n, \t, \xNN and a
//   doubled backslash (the simulator's is "> "). An empty one is refused.
// - A pattern per command: a Perl-compatible regular expression (QRegularExpression), searched
//   in the reply decoded from the code page, the echo and the prompt left out, with ^ and $
//   anchoring at every line's start and end (lines end at CR LF, CR or LF).
// - Strict: line errors the device counted fail a run too (vemra-soak's verdict 6).
//
// judgeReply() gives the first outcome that applies, to a reply that ended by its own rule (its
// prompt, the next command, its quiet); one the run's end cut short is "cut", neither good nor
// bad, whatever it holds so far:
//   garbled     the reply holds a byte no text reply holds (0x00-0x06, 0x0E-0x1A, 0x1C-0x1F,
//               0x7F; BEL, BS, TAB, LF, VT, FF, CR and ESC are text), or the device counted a
//               line error while the reply window was open;
//   incomplete  a prompt is set and the reply ended without it;
//   wrong       a pattern is set for the command and the reply does not match it (also when the
//               engine gives up on the match);
//   good        otherwise.

#include "base/code_page.h"
#include "exercise/command_table.h"

#include <QRegularExpression>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vemra {

struct ReplyPattern {
    QRegularExpression expression;
    std::string text; // as given
};

struct ReplyRules {
    std::optional<std::string> prompt; // its bytes
    PerCommand<std::optional<ReplyPattern>> patterns;
    bool strict = false;

    // Whether a reply can be anything but good for what it says (a prompt or a pattern is set).
    bool judgesText() const noexcept;
};

// What is wrong in a rule's text, for people.
struct RuleError {
    std::string message;
};

// The longest texts of a prompt (as typed, escapes and all) and of a pattern: far more than a
// device's prompt or a reply's pattern needs, little enough that a mistaken file given as one
// costs nothing.
inline constexpr std::size_t kLongestPromptText = 1024;
inline constexpr std::size_t kLongestPatternText = 4096;

// The bytes of a text (UTF-8) with the prompt's escapes, each other character as its byte in
// `page`, or what is wrong in it.
std::variant<std::string, RuleError> promptFromText(std::string_view text, CodePage page);
// The prompt as people type it: the escapes back ("> ", "\r\n>"), its other bytes as their
// characters in `page`.
std::string promptText(std::string_view bytes, CodePage page);

// A compiled pattern, or the message for what is wrong in it, with its place in the pattern as
// given ("missing closing parenthesis after 3 characters").
std::variant<ReplyPattern, RuleError> patternFromText(std::string_view text);

// A byte that no text reply holds.
constexpr bool isGarbledByte(std::uint8_t byte) noexcept {
    return byte <= 0x06 || (byte >= 0x0E && byte <= 0x1A) || (byte >= 0x1C && byte <= 0x1F) ||
           byte == 0x7F;
}

enum class ReplyOutcome { Good, Wrong, Garbled, Incomplete, Cut };
std::string_view outcomeName(ReplyOutcome outcome) noexcept; // "good", "wrong", ...
// Wrong, garbled or incomplete: neither good nor cut.
constexpr bool isBad(ReplyOutcome outcome) noexcept {
    return outcome == ReplyOutcome::Wrong || outcome == ReplyOutcome::Garbled ||
           outcome == ReplyOutcome::Incomplete;
}

// How a reply ended.
enum class ReplyEnd { Prompt, Quiet, NextCommand, RunEnd };

struct Judgement {
    ReplyOutcome outcome = ReplyOutcome::Good;
    // Why it is not good: "byte 0x01 at 12", "2 frame errors", "the match gave up (...)"; empty
    // for a wrong reply that simply did not match, and for an incomplete one (its end says it).
    std::string why;
};

// Judges `reply` (the bytes after the echo, the prompt left out) to `command`; `lineError` is
// what the device counted while its window was open ("2 frame errors"), empty for nothing.
Judgement judgeReply(const ReplyRules& rules, Command command, std::span<const std::uint8_t> reply,
                     ReplyEnd end, std::string_view lineError, CodePage page);

} // namespace vemra
