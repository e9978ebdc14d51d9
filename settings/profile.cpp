#include "profile.h"

#include "atomic_file.h"
#include "base/short_string.h"

#include <algorithm>
#include <cstddef>

namespace vemra {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char asciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

enum class LineKind { Other, Section, Key };

// One line of the file, as offsets into the whole contents.
struct Line {
    std::size_t begin = 0;   // first byte
    std::size_t textEnd = 0; // end of the text, where the line end starts
    std::size_t end = 0;     // after the line end
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name
    std::string_view value; // key lines: the value text

    bool hasNewline(std::string_view contents) const noexcept {
        return end > begin && contents[end - 1] == '\n';
    }
    bool isBlankLine(std::string_view contents) const noexcept {
        return trimmed(contents.substr(begin, textEnd - begin)).empty();
    }
};

void classify(Line& line, std::string_view text) {
    const std::string_view lead = trimmed(text);
    if (lead.empty() || lead.front() == ';' || lead.front() == '#')
        return;
    if (lead.front() == '[') {
        const auto close = lead.find(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            line.name = trimmed(lead.substr(1, close - 1));
        }
        return;
    }
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = trimmed(text.substr(0, equals));
    if (key.empty())
        return;
    line.kind = LineKind::Key;
    line.name = key;
    line.value = text.substr(equals + 1);
}

// Walks the lines of a file's contents, one at a time.
class LineReader {
public:
    explicit LineReader(std::string_view contents)
        : contents_(contents)
        , pos_(contents.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0) {}

    std::optional<Line> next() {
        if (pos_ >= contents_.size())
            return std::nullopt;
        Line line;
        line.begin = pos_;
        const auto newline = contents_.find('\n', pos_);
        line.end = newline == std::string_view::npos ? contents_.size() : newline + 1;
        line.textEnd = newline == std::string_view::npos ? contents_.size() : newline;
        if (line.textEnd > line.begin && contents_[line.textEnd - 1] == '\r')
            --line.textEnd;
        pos_ = line.end;
        classify(line, contents_.substr(line.begin, line.textEnd - line.begin));
        return line;
    }

private:
    std::string_view contents_;
    std::size_t pos_;
};

// Where a key stands in a file, and where it would go.
struct KeyPlace {
    std::optional<Line> keyLine;      // the key's first occurrence in a section of that name
    std::optional<Line> sectionStart; // the first section line of that name
    std::optional<Line> lastInFirst;  // the first such section's last key line
    std::optional<Line> lastLine;     // the file's last line
};

KeyPlace findKey(std::string_view contents, std::string_view section, std::string_view key) {
    KeyPlace place;
    LineReader reader(contents);
    bool inMatchingSection = false;
    bool inFirstMatchingSection = false;
    while (const auto line = reader.next()) {
        place.lastLine = line;
        if (line->kind == LineKind::Section) {
            inMatchingSection = sameName(line->name, section);
            inFirstMatchingSection = inMatchingSection && !place.sectionStart;
            if (inFirstMatchingSection)
                place.sectionStart = line;
        } else if (line->kind == LineKind::Key && inMatchingSection) {
            if (inFirstMatchingSection)
                place.lastInFirst = line;
            if (!place.keyLine && sameName(line->name, key))
                place.keyLine = line;
        }
    }
    return place;
}

std::string_view lineEndOf(std::string_view contents) noexcept {
    const auto newline = contents.find('\n');
    return newline != std::string_view::npos && newline > 0 && contents[newline - 1] == '\r'
               ? std::string_view("\r\n")
               : std::string_view("\n");
}

bool canBeName(std::string_view name) noexcept {
    return !name.empty() && !isBlank(name.front()) && !isBlank(name.back()) &&
           name.find_first_of("\r\n") == std::string_view::npos;
}

bool canWrite(std::string_view section, std::string_view key, std::string_view value) noexcept {
    return canBeName(section) && section.find(']') == std::string_view::npos && canBeName(key) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';' &&
           key.front() != '#' && value.find_first_of("\r\n") == std::string_view::npos;
}

// `contents` with `lines` put after `after`, the line end of `after` made a real one first.
std::string insertedAfter(std::string_view contents, const Line& after, std::string_view lines,
                          std::string_view lineEnd) {
    std::string result(contents.substr(0, after.textEnd));
    result += after.hasNewline(contents) ? contents.substr(after.textEnd, after.end - after.textEnd)
                                         : lineEnd;
    result += lines;
    result += contents.substr(after.end);
    return result;
}

} // namespace

std::string profileValue(std::string_view contents, std::string_view section,
                         std::string_view key) {
    const auto place = findKey(contents, section, key);
    return place.keyLine ? std::string(utf8Prefix(place.keyLine->value)) : std::string();
}

std::optional<std::string> withProfileValue(std::string_view contents, std::string_view section,
                                            std::string_view key, std::string_view value) {
    if (!canWrite(section, key, value))
        return std::nullopt;
    const auto place = findKey(contents, section, key);
    const std::string_view lineEnd = lineEndOf(contents);
    std::string keyLine = std::string(key) + "=" + std::string(value);

    if (place.keyLine) {
        std::string result(contents.substr(0, place.keyLine->begin));
        result += keyLine;
        result += contents.substr(place.keyLine->textEnd);
        return result;
    }
    keyLine += lineEnd;
    if (place.sectionStart)
        return insertedAfter(contents, place.lastInFirst ? *place.lastInFirst : *place.sectionStart,
                             keyLine, lineEnd);

    // A new section is set off from the text before it by a blank line.
    std::string newSection;
    if (place.lastLine && !place.lastLine->isBlankLine(contents))
        newSection.append(lineEnd);
    newSection.append("[").append(section).append("]").append(lineEnd).append(keyLine);
    if (!place.lastLine)
        return std::string(contents) + newSection; // empty, or only the byte-order mark
    return insertedAfter(contents, *place.lastLine, newSection, lineEnd);
}

std::string readProfileString(std::string_view section, std::string_view key,
                              const std::string& path) {
    const auto contents = readRegularFile(path);
    return contents ? profileValue(*contents, section, key) : std::string();
}

bool writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path) {
    if (!canWrite(section, key, value))
        return false;
    return rewriteFileAtomically(
        path, [&](std::string_view old) { return *withProfileValue(old, section, key, value); });
}

} // namespace vemra
