#pragma once
// The line rules of private-profile files (profile.h) as a scan over a file's bytes, which may
// arrive in pieces of any size: for one section and key it finds the places that a read and a
// write need. It keeps no line, only the first kilobyte of the one value it looks for, so a
// file of any size with lines of any length is scanned in constant memory.
//
// How this works:
// - Bytes go through one small state machine per line: the blanks before its first other
//   byte, then a section name after "[" or a key name before "=", each compared with the name
//   looked for as it passes (letter case aside, blanks at its end allowed), then the wanted
//   value, kept up to kValueBytes. Bytes that can tell nothing more are jumped over: to the
//   line's "\n" once its kind and name are settled, to the "]" or "=" once the name cannot
//   match any more.
// - A "\r" is held back until the next byte shows whether it belongs to a "\r\n" (or ends the
//   last line) and so is no text; otherwise it is text like any other byte.
// - Lines outside a section of the wanted name are only looked at for section lines; a key
//   line counts only inside one.
// - A UTF-8 byte-order mark at the very start is no part of the first line.
// - A scanner for every key of a section (the second constructor) hands each key line of the
//   sections of that name to its caller as it ends, by the same rules: so that several keys, or
//   all of a section's, are read in one pass (profile.h, readProfileSections).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

// Where one line stands in the file: offsets from the file's start.
struct LinePlace {
    std::uint64_t begin = 0;   // its first byte
    std::uint64_t textEnd = 0; // where its line end starts (the file's end when it has none)
    std::uint64_t end = 0;     // after its line end
    bool newline = false;      // its line end holds a "\n" (only the last line may lack one)
    bool blank = false;        // its text is blanks only
};

// What a scan found.
struct ProfilePlaces {
    std::optional<LinePlace> keyLine;      // the key's first occurrence in a section of that name
    std::string value;                     // that line's value text, its first kValueBytes bytes
    std::optional<LinePlace> sectionStart; // the first section line of that name
    std::optional<LinePlace> lastInFirst;  // the first such section's last key line
    std::optional<LinePlace> lastLine;     // the file's last line
    bool crlf = false;                     // the file's first line end is "\r\n"
    std::uint64_t size = 0;                // bytes scanned
};

class ProfileScanner {
public:
    // Enough of a value for the 255 characters a read delivers (4 bytes each at most).
    static constexpr std::size_t kValueBytes = 1024;

    // A key longer than this (without its blanks) is passed over by a scanner for every key.
    static constexpr std::size_t kKeyBytes = 1024;

    // What a scanner for every key is handed at each key line: the key without the blanks at
    // either end, and its value text's first kValueBytes bytes. False: nothing more is wanted.
    using KeyLine = std::function<bool(std::string_view key, std::string_view value)>;

    // The names are kept as views: they must outlive the scanner.
    ProfileScanner(std::string_view section, std::string_view key) noexcept
        : section_(section)
        , key_(key) {}
    // A scanner for every key line of the sections named `section`.
    ProfileScanner(std::string_view section, KeyLine onKeyLine)
        : section_(section)
        , onKeyLine_(std::move(onKeyLine)) {}

    // Takes the file's next bytes. False once the key's line has been seen whole: nothing
    // after it can change what the scan found, so the caller may stop.
    bool feed(std::string_view piece);

    // Ends the scan at the end of the file, which ends its last line, and gives what it found.
    const ProfilePlaces& finish();

private:
    // A name compared with the wanted one as its bytes pass: a match when the name, without
    // the blanks at either end, equals the wanted one regardless of ASCII letter case.
    struct NameMatch {
        std::string_view wanted;
        std::uint64_t length = 0;         // bytes of the name so far, from its first non-blank
        std::uint64_t nonBlankLength = 0; // up to its last byte that is no blank
        bool equalSoFar = true;           // those bytes equal the wanted name's first ones

        void take(char c) noexcept;
        bool matches() const noexcept { return equalSoFar && nonBlankLength == wanted.size(); }
        bool hopeless() const noexcept { return !equalSoFar || nonBlankLength > wanted.size(); }
    };

    enum class Phase {
        Lead,        // blanks before the line's first other byte
        SectionName, // after "[": the name up to "]"
        KeyName,     // a key up to "=", in a section of the wanted name
        Value,       // the wanted key's value text, being kept
        Rest,        // nothing more to learn from this line
    };
    enum class Kind { Other, Section, Key };

    // The byte up to which the coming bytes may be skipped ('\n' for the line end), or '\0'
    // when each one counts.
    char skippableUpTo() const noexcept;
    void byte(char c);
    void text(char c);
    // A key name's byte, for a scanner for every key.
    void everyKeyName(char c);
    void endLine(std::uint64_t textEnd, std::uint64_t end, bool newline);

    std::string_view section_;
    std::string_view key_;
    KeyLine onKeyLine_;   // set for a scanner for every key
    std::string keyText_; // such a scanner's key so far, from its first byte that is no blank
    bool keyTooLong_ = false;
    ProfilePlaces places_;

    std::string bomHeld_;  // the file's first bytes while they may still be a byte-order mark
    bool bomDone_ = false; // the start of the file has been settled
    bool done_ = false;    // the key's line is complete
    bool finished_ = false;

    // The current line.
    std::uint64_t offset_ = 0; // of the next byte
    std::uint64_t lineBegin_ = 0;
    Phase phase_ = Phase::Lead;
    Kind kind_ = Kind::Other;
    bool wanted_ = false;      // a section line of the wanted name, or the wanted key's line
    bool heldCr_ = false;      // a "\r" whose meaning the next byte decides
    bool lastWasCr_ = false;   // the byte before the next one is a "\r"
    bool lineEndSeen_ = false; // the file's first "\n" has come
    NameMatch name_;

    // Where the scan stands in the file's sections.
    bool inWantedSection_ = false;
    bool inFirstWantedSection_ = false;
};

} // namespace vemra
