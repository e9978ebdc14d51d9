/*
 * Finds the lines a profile read or write needs, with their offsets, in a file fed in pieces cut
 * at any byte. feed() jumps over stretches that cannot matter and hands the other bytes to byte(),
 * which settles line ends, and text() works out the kind of line. That result takes effect in
 * endLine(), once the line's extent is known. finish() must follow the last piece, since a last
 * line without "\n" is handled there.
 */
#include "profile_scan.h"

#include "base/ascii_text.h"

#include <cstring>

namespace vemra {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

} // namespace

// Blanks before the name are not counted and those after it do not move nonBlankLength: " Left "
// ends with length 5 and nonBlankLength 4.
void ProfileScanner::NameMatch::take(char c) noexcept {
    if (length == 0 && isBlank(c))
        return;
    if (length < wanted.size() && asciiLower(c) != asciiLower(wanted[length]))
        equalSoFar = false;
    ++length;
    if (!isBlank(c))
        nonBlankLength = length;
}

bool ProfileScanner::feed(std::string_view piece) {
    std::size_t i = 0;
    // The mark may be split between pieces, so its bytes are held until they equal it or no longer
    // can; then they are replayed as ordinary text. After a mark, offsets start at 3, so a change
    // to the first line leaves it in place.
    while (!bomDone_ && i < piece.size()) {
        bomHeld_ += piece[i++];
        if (bomHeld_ == kByteOrderMark) {
            bomDone_ = true;
            offset_ = lineBegin_ = kByteOrderMark.size();
        } else if (!kByteOrderMark.starts_with(bomHeld_)) {
            bomDone_ = true;
            for (const char c : bomHeld_)
                byte(c);
        }
    }
    while (i < piece.size() && !done_ && !finished_) {
        if (const char end = skippableUpTo(); end != '\0') {
            // The bytes up to `end` or the line end tell nothing: jump over them.
            std::size_t stop = i;
            if (end == '\n') {
                const auto* newline =
                    static_cast<const char*>(std::memchr(piece.data() + i, '\n', piece.size() - i));
                stop = newline ? static_cast<std::size_t>(newline - piece.data()) : piece.size();
            } else {
                while (stop < piece.size() && piece[stop] != end && piece[stop] != '\n')
                    ++stop;
            }
            if (stop > i) {
                // Skipped bytes bypass byte(), yet a "\r" right before the "\n" must still be left
                // out of the line's text.
                lastWasCr_ = piece[stop - 1] == '\r';
                offset_ += stop - i;
                i = stop;
            }
            if (i == piece.size())
                break;
        }
        byte(piece[i++]);
    }
    return !done_;
}

char ProfileScanner::skippableUpTo() const noexcept {
    if (heldCr_)
        return '\0';
    switch (phase_) {
    case Phase::Rest:
        return '\n';
    case Phase::SectionName:
        return name_.hopeless() ? ']' : '\0'; // only whether the line is a section line matters
    case Phase::KeyName:
        if (onKeyLine_)
            return keyTooLong_ ? '=' : '\0';
        return name_.hopeless() ? '=' : '\0'; // only whether it is a key line matters
    default:
        return '\0';
    }
}

void ProfileScanner::byte(char c) {
    const std::uint64_t at = offset_++;
    if (c == '\n') {
        endLine(lastWasCr_ ? at - 1 : at, at + 1, true); // a "\r" before it is no text
        lastWasCr_ = false;
        return;
    }
    // A "\r" waits for the next byte to show whether it belongs to the line end. In "Left=25\r\n"
    // it never reaches the value, and the line gets textEnd 7 and end 9.
    if (heldCr_) {
        heldCr_ = false;
        text('\r');
    }
    if (c == '\r' && phase_ != Phase::Rest)
        heldCr_ = true;
    else if (phase_ != Phase::Rest)
        text(c);
    lastWasCr_ = c == '\r';
}

void ProfileScanner::text(char c) {
    switch (phase_) {
    case Phase::Lead:
        if (isBlank(c))
            return;
        if (c == '[') {
            phase_ = Phase::SectionName;
            name_ = NameMatch{section_};
        } else if (c == ';' || c == '#' || c == '=' || !inWantedSection_) {
            // A comment, a key line with an empty key, or a line outside the wanted sections,
            // where key lines count for nothing.
            phase_ = Phase::Rest;
        } else {
            phase_ = Phase::KeyName;
            if (onKeyLine_) {
                keyText_.assign(1, c);
                keyTooLong_ = false;
            } else {
                name_ = NameMatch{key_};
                name_.take(c);
            }
        }
        return;
    case Phase::SectionName:
        if (c == ']') {
            // Until the "]" this is no section line: "[Other]" ends the wanted section, "[Other"
            // does not.
            kind_ = Kind::Section;
            wanted_ = name_.matches();
            phase_ = Phase::Rest;
        } else {
            name_.take(c);
        }
        return;
    case Phase::KeyName:
        if (onKeyLine_) {
            everyKeyName(c);
            return;
        }
        if (c == '=') {
            // An unwanted key still makes a key line, since endLine() may record it as the one a
            // new key goes after.
            kind_ = Kind::Key;
            wanted_ = name_.matches();
            phase_ = wanted_ ? Phase::Value : Phase::Rest;
        } else {
            name_.take(c);
            // Past the first wanted section only the wanted key's line matters.
            if (!inFirstWantedSection_ && name_.hopeless())
                phase_ = Phase::Rest;
        }
        return;
    case Phase::Value:
        places_.value += c;
        // Going to Rest bounds the memory a long value takes; endLine() still gets the line's true
        // end.
        if (places_.value.size() == kValueBytes)
            phase_ = Phase::Rest;
        return;
    case Phase::Rest:
        return;
    }
}

void ProfileScanner::everyKeyName(char c) {
    if (c == '=') {
        kind_ = Kind::Key;
        wanted_ = !keyTooLong_;
        phase_ = wanted_ ? Phase::Value : Phase::Rest;
    } else if (keyText_.size() < kKeyBytes) {
        keyText_ += c;
    } else if (!isBlank(c)) {
        keyTooLong_ = true; // blanks past the limit may still end the key; nothing else may
    }
}

void ProfileScanner::endLine(std::uint64_t textEnd, std::uint64_t end, bool newline) {
    const LinePlace line{lineBegin_, textEnd, end, newline, phase_ == Phase::Lead};
    if (newline && !lineEndSeen_) {
        lineEndSeen_ = true;
        places_.crlf = textEnd + 2 == end;
    }
    switch (kind_) {
    case Kind::Section:
        inWantedSection_ = wanted_;
        // With [A], [B], [A] and A wanted, a key under the third line can be found, but a new key
        // still goes into the first block.
        inFirstWantedSection_ = wanted_ && !places_.sectionStart;
        if (inFirstWantedSection_)
            places_.sectionStart = line;
        break;
    case Kind::Key:
        if (inFirstWantedSection_)
            places_.lastInFirst = line;
        if (wanted_ && onKeyLine_) {
            // The value is cleared after this call, so the callback must copy what it keeps.
            done_ = !onKeyLine_(trimmed(keyText_), places_.value);
            places_.value.clear();
        } else if (wanted_) {
            places_.keyLine = line;
            done_ = true;
        }
        break;
    case Kind::Other:
        break;
    }
    places_.lastLine = line;
    lineBegin_ = end;
    phase_ = Phase::Lead;
    kind_ = Kind::Other;
    wanted_ = false;
    heldCr_ = false;
}

const ProfilePlaces& ProfileScanner::finish() {
    if (!finished_ && !done_) {
        if (!bomDone_) { // a file shorter than the mark, holding its first bytes
            bomDone_ = true;
            for (const char c : bomHeld_)
                byte(c);
        }
        // For "Left=25\r" the line gets textEnd 7 and end 8; after a final "\n" there is no line
        // left to end.
        if (offset_ > lineBegin_)
            endLine(lastWasCr_ ? offset_ - 1 : offset_, offset_, false);
    }
    finished_ = true;
    // After an early stop this is how far the scan got, not the file's size.
    places_.size = offset_;
    return places_;
}

} // namespace vemra
