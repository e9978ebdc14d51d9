/*
 * Turns the prompt and the patterns people type into rules, and judges each reply by them.
 * promptFromText() and patternFromText() check a text and give either a usable value, the prompt's
 * bytes or a compiled expression, or a RuleError with a message; promptText() goes the other way,
 * for display. judgeReply() then takes those rules with the reply's raw bytes, makes its cheap
 * checks on the bytes and on how the reply ended, and decodes the text only when the command has a
 * pattern. The functions share no state, so their results depend on their arguments alone.
 */
#include "exercise/reply_rules.h"

#include "base/integer_text.h"
#include "logformat/log_vocabulary.h"

#include <cstdio>

namespace vemra {

namespace {

// Lines end at CR LF, CR or LF, whatever PCRE2 was built with.
constexpr std::string_view kLineEnds = "(*ANYCRLF)";

// The reply as the pattern sees it: the code page's characters, control bytes as themselves.
QString decoded(std::span<const std::uint8_t> bytes, CodePage page) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const std::uint8_t byte : bytes) {
        // Control bytes go round the code page table, so that the CR and LF that ^ and $ look for
        // reach the pattern unchanged. Each byte gives exactly one QChar, U+FFFD where the page
        // has no character.
        if (byte < 0x20 || byte == 0x7F)
            text += QChar(char16_t(byte));
        else if (const char16_t c = characterOf(page, byte); c != 0)
            text += QChar(c);
        else
            text += QChar(char16_t(0xFFFD));
    }
    return text;
}

} // namespace

// `strict` does not count here, and a false answer does not mean that every reply is good:
// judgeReply() still finds garbled ones without a prompt or a pattern.
bool ReplyRules::judgesText() const noexcept {
    if (prompt)
        return true;
    for (const auto& pattern : patterns) {
        if (pattern)
            return true;
    }
    return false;
}

// Works through the text one UTF-16 unit at a time and stops at the first error. Typed as \r\n>
// the prompt becomes the three bytes 0D 0A 3E. The length limit is on the UTF-8 text as typed,
// before any escape is read.
std::variant<std::string, RuleError> promptFromText(std::string_view text, CodePage page) {
    if (text.size() > kLongestPromptText)
        return RuleError{"a prompt is at most " + std::to_string(kLongestPromptText) +
                         " bytes as typed, and this one has " + std::to_string(text.size()) +
                         "; give the text the device ends each reply with, such as '> '"};
    const QString characters = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string bytes;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char16_t c = characters[i].unicode();
        if (c != u'\\') {
            const auto byte = byteOf(page, c);
            if (!byte)
                return RuleError{"'" + QString(QChar(c)).toStdString() + "' is not in code page " +
                                 std::string(codePageName(page)) + "; give it as \\xNN"};
            bytes += static_cast<char>(*byte);
            continue;
        }
        // A backslash at the very end has no next character; the zero sends it to the default
        // case, whose message then names a bare backslash.
        const char16_t next = i + 1 < characters.size() ? characters[i + 1].unicode() : u'\0';
        switch (next) {
        case u'r':
            bytes += '\r';
            break;
        case u'n':
            bytes += '\n';
            break;
        case u't':
            bytes += '\t';
            break;
        case u'\\':
            bytes += '\\';
            break;
        case u'x': {
            // A digit past the end of the text counts as -1, so \x0 is refused like \xZZ. For \x0D
            // the digits are 0 and 13, and 0 * 16 + 13 gives byte 0x0D. This byte does not pass
            // through the code page.
            const int high =
                i + 2 < characters.size() ? hexDigitValue(characters[i + 2].toLatin1()) : -1;
            const int low =
                i + 3 < characters.size() ? hexDigitValue(characters[i + 3].toLatin1()) : -1;
            if (high < 0 || low < 0)
                return RuleError{"\\x needs two hexadecimal digits, as in \\x0D"};
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return RuleError{"there is no escape \\" +
                             (next ? QString(QChar(next)).toStdString() : std::string()) +
                             "; the escapes are \\r, \\n, \\t, \\xNN and \\\\"};
        }
        // Steps over the escape's letter; the loop's own ++i then passes the last character read.
        // \xNN has already moved on by 2, so four characters go in all.
        ++i;
    }
    if (bytes.empty())
        return RuleError{"an empty prompt ends nothing; give the text the device ends each "
                         "reply with, such as '> '"};
    return bytes;
}

// The backslash is doubled because the bytes 5C 6E, shown bare, would read back as a line feed.
std::string promptText(std::string_view bytes, CodePage page) {
    std::string text;
    for (const char c : bytes) {
        // Taken as unsigned first: a negative char would be sign-extended for %02X and print eight
        // digits instead of two.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (c == '\\')
            text += "\\\\";
        else if (const char16_t character = characterOf(page, byte); character != 0)
            appendUtf8(text, character);
        else {
            // Room for the backslash, the x, two digits and the closing null.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        }
    }
    return text;
}

std::variant<ReplyPattern, RuleError> patternFromText(std::string_view text) {
    if (text.size() > kLongestPatternText)
        return RuleError{"a pattern is at most " + std::to_string(kLongestPatternText) +
                         " bytes, and this one has " + std::to_string(text.size())};
    const QString given = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // PCRE2 reads (*ANYCRLF) only at the very start of a pattern, so it goes before the given
    // text. It also keeps a dot from matching CR or LF.
    QRegularExpression expression(QString::fromLatin1(kLineEnds) + given,
                                  QRegularExpression::MultilineOption);
    if (!expression.isValid()) {
        // The offset counts the ten characters put in front: 13 is reported as 3. An error placed
        // inside them is reported as 0.
        const qsizetype at = std::max<qsizetype>(0, expression.patternErrorOffset() -
                                                        static_cast<qsizetype>(kLineEnds.size()));
        return RuleError{expression.errorString().toStdString() + " after " + std::to_string(at) +
                         " characters"};
    }
    // Compiles now, not at the first match, so that a reply does not wait for it.
    expression.optimize();
    return ReplyPattern{std::move(expression), std::string(text)};
}

// There is no default case, so a compiler that checks enum switches can point out a missing
// outcome; one left out would be named as good.
std::string_view outcomeName(ReplyOutcome outcome) noexcept {
    switch (outcome) {
    case ReplyOutcome::Wrong:
        return logformat::kWrong;
    case ReplyOutcome::Garbled:
        return logformat::kGarbled;
    case ReplyOutcome::Incomplete:
        return logformat::kIncomplete;
    case ReplyOutcome::Cut:
        return logformat::kCut;
    case ReplyOutcome::Good:
        break;
    }
    return logformat::kGood;
}

Judgement judgeReply(const ReplyRules& rules, Command command, std::span<const std::uint8_t> reply,
                     ReplyEnd end, std::string_view lineError, CodePage page) {
    if (end == ReplyEnd::RunEnd) // cut by the run, not by the device: what came says nothing
        return {ReplyOutcome::Cut, {}};
    // Only the first such byte is named, counted from 1: index 11 is "at 12".
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (isGarbledByte(reply[i])) {
            char why[48];
            std::snprintf(why, sizeof why, "byte 0x%02X at %zu", reply[i], i + 1);
            return {ReplyOutcome::Garbled, why};
        }
    }
    if (!lineError.empty())
        return {ReplyOutcome::Garbled, std::string(lineError)};
    // The prompt's bytes are not searched for here; the caller tells through `end` whether they
    // came.
    if (rules.prompt && end != ReplyEnd::Prompt)
        return {ReplyOutcome::Incomplete, {}};
    if (const auto& pattern = rules.patterns[command]) {
        const QRegularExpressionMatch match = pattern->expression.match(decoded(reply, page));
        // hasMatch() is false here too, so this test has to come first to tell a match given up
        // from a plain mismatch.
        if (!match.isValid()) // PCRE2 gave up: its match or its stack limit
            return {ReplyOutcome::Wrong, "the match gave up (the pattern backtracks too much)"};
        if (!match.hasMatch())
            return {ReplyOutcome::Wrong, {}};
    }
    return {ReplyOutcome::Good, {}};
}

} // namespace vemra
