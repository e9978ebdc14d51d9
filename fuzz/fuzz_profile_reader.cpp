// The private-profile reader and writer on arbitrary file bytes, names and values, through real
// files, against a plain reference that holds the whole file and splits it into lines. The
// file is read and copied in pieces of a size the input picks, so piece boundaries fall
// anywhere in a line. Checked on every input:
// - a read delivers what the reference reads, never more than 255 characters, also when the
//   key is read in one pass with others (readProfileSections);
// - a write is refused exactly when the reference refuses it, leaving the file as it was, and
//   otherwise leaves exactly the bytes the reference writes;
// - after a write, the written key reads back as written (cut as a read cuts it), and every
//   other key of the file, and WindowPosition Left, reads as before (the first few of them
//   also through the reader under test).
//
// Input: one byte for the section name's length (low five bits; the top three pick the piece
// size), one for the key's (low five bits), one for the value's, then the names, the value
// and the file's contents.
#include "base/ascii_text.h"
#include "base/atomic_file.h"
#include "base/short_string.h"
#include "settings/profile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

using vemra::isBlank;
using vemra::sameIgnoringCase;
using vemra::trimmed;

// --- The reference: the line rules of profile.h on the whole contents -----------------------

struct Line {
    std::size_t begin = 0, textEnd = 0, end = 0;
    enum { Other, Section, Key } kind = Other;
    std::string_view name, value;
    bool blank = false;
};

std::vector<Line> linesOf(std::string_view contents) {
    std::vector<Line> lines;
    std::size_t pos = contents.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < contents.size()) {
        Line line;
        line.begin = pos;
        const auto newline = contents.find('\n', pos);
        line.end = newline == std::string_view::npos ? contents.size() : newline + 1;
        line.textEnd = newline == std::string_view::npos ? contents.size() : newline;
        if (line.textEnd > line.begin && contents[line.textEnd - 1] == '\r')
            --line.textEnd;
        pos = line.end;
        const std::string_view text = contents.substr(line.begin, line.textEnd - line.begin);
        const std::string_view lead = trimmed(text);
        line.blank = lead.empty();
        if (lead.empty() || lead.front() == ';' || lead.front() == '#') {
        } else if (lead.front() == '[') {
            if (const auto close = lead.find(']'); close != std::string_view::npos) {
                line.kind = Line::Section;
                line.name = trimmed(lead.substr(1, close - 1));
            }
        } else if (const auto equals = text.find('='); equals != std::string_view::npos) {
            if (const auto key = trimmed(text.substr(0, equals)); !key.empty()) {
                line.kind = Line::Key;
                line.name = key;
                line.value = text.substr(equals + 1);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// Every key line with the section it stands in (nothing before the first section line).
struct KeyOfFile {
    std::optional<std::string_view> section;
    std::string_view key;
};

std::vector<KeyOfFile> keysOf(const std::vector<Line>& lines) {
    std::vector<KeyOfFile> keys;
    std::optional<std::string_view> section;
    for (const auto& line : lines) {
        if (line.kind == Line::Section)
            section = line.name;
        else if (line.kind == Line::Key)
            keys.push_back({section, line.name});
    }
    return keys;
}

std::string referenceRead(const std::vector<Line>& lines, std::string_view section,
                          std::string_view key) {
    bool inSection = false;
    for (const auto& line : lines) {
        if (line.kind == Line::Section)
            inSection = sameIgnoringCase(line.name, section);
        else if (line.kind == Line::Key && inSection && sameIgnoringCase(line.name, key))
            return std::string(vemra::utf8Prefix(line.value));
    }
    return std::string();
}

std::optional<std::string> referenceWrite(std::string_view contents, std::string_view section,
                                          std::string_view key, std::string_view value) {
    const auto goodName = [](std::string_view name) {
        return !name.empty() && !isBlank(name.front()) && !isBlank(name.back()) &&
               name.find_first_of("\r\n") == std::string_view::npos;
    };
    if (!goodName(section) || section.find(']') != std::string_view::npos || !goodName(key) ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
        key.front() == '#' || value.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;

    const auto lines = linesOf(contents);
    const Line* keyLine = nullptr;
    const Line* sectionStart = nullptr;
    const Line* lastInFirst = nullptr;
    bool inSection = false, inFirst = false;
    for (const auto& line : lines) {
        if (line.kind == Line::Section) {
            inSection = sameIgnoringCase(line.name, section);
            inFirst = inSection && !sectionStart;
            if (inFirst)
                sectionStart = &line;
        } else if (line.kind == Line::Key && inSection) {
            if (inFirst)
                lastInFirst = &line;
            if (!keyLine && sameIgnoringCase(line.name, key))
                keyLine = &line;
        }
    }
    const std::string keyText = std::string(key) + "=" + std::string(value);
    if (keyLine)
        return std::string(contents.substr(0, keyLine->begin)) + keyText +
               std::string(contents.substr(keyLine->textEnd));

    const auto firstNewline = contents.find('\n');
    const std::string lineEnd = firstNewline != std::string_view::npos && firstNewline > 0 &&
                                        contents[firstNewline - 1] == '\r'
                                    ? "\r\n"
                                    : "\n";
    // Every byte of the line stays; a line without "\n" gets one (a "\r" there already was one).
    const auto after = [&](const Line& line, const std::string& added) {
        std::string result(contents.substr(0, line.end));
        if (line.end == 0 || contents[line.end - 1] != '\n')
            result += line.textEnd < line.end ? "\n" : lineEnd;
        return result + added + std::string(contents.substr(line.end));
    };
    if (sectionStart)
        return after(lastInFirst ? *lastInFirst : *sectionStart, keyText + lineEnd);
    std::string added;
    if (!lines.empty() && !lines.back().blank)
        added += lineEnd;
    added += "[" + std::string(section) + "]" + lineEnd + keyText + lineEnd;
    if (lines.empty())
        return std::string(contents) + added;
    return after(lines.back(), added);
}

// --- The run ----------------------------------------------------------------------------------

std::string directory;
std::string filePath;

void removeScratch() {
    std::remove(filePath.c_str());
    std::remove(directory.c_str());
}

std::string_view take(std::string_view& input, std::size_t length) {
    const auto piece = input.substr(0, std::min(length, input.size()));
    input.remove_prefix(piece.size());
    return piece;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::string fileBytes() {
    std::ifstream in(filePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every write syncs its file and directory: a memory file system keeps that quick.
    const char* root = std::getenv("TMPDIR");
    struct stat st {};
    const std::string base = root && *root                                       ? root
                             : stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                                                                                 : "/tmp";
    std::string pattern = base + "/vemra-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    directory = pattern;
    filePath = pattern + "/vemra.ini";
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 3)
        return 0;
    constexpr std::array<std::size_t, 8> kPieceSizes = {0, 1, 2, 3, 4, 5, 8, 13}; // 0: usual
    const std::size_t pieceSize = kPieceSizes[static_cast<std::uint8_t>(input[0]) >> 5];
    const std::size_t sectionLength = static_cast<std::uint8_t>(input[0]) % 32;
    const std::size_t keyLength = static_cast<std::uint8_t>(input[1]) % 32;
    const std::size_t valueLength = static_cast<std::uint8_t>(input[2]);
    input.remove_prefix(3);
    const std::string_view section = take(input, sectionLength);
    const std::string_view key = take(input, keyLength);
    const std::string_view value = take(input, valueLength);
    const std::string_view contents = input;

    {
        std::ofstream out(filePath, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    vemra::setPieceSize(pieceSize);

    const std::string read = vemra::readProfileString(section, key, filePath);
    check(vemra::utf8Prefix(read).size() == read.size()); // at most 255 characters
    const auto linesBefore = linesOf(contents);
    check(read == referenceRead(linesBefore, section, key));
    // The same key read in one pass with other sections, by name and among all of its section's
    // key lines, gives the same (the reference says what the first line is).
    const auto sections = vemra::readProfileSections(
        {{"WindowPosition", {"Left"}}, {section, {key}}, {section, {}, 1 << 16}}, filePath);
    check(vemra::valueOf(sections[1], key) == read);
    check(vemra::valueOf(sections[2], key) == read);

    const auto expected = referenceWrite(contents, section, key, value);
    check(vemra::writeProfileString(section, key, value, filePath) == expected.has_value());
    const std::string after = fileBytes();
    check(after == expected.value_or(std::string(contents)));
    if (expected) {
        check(vemra::readProfileString(section, key, filePath) == vemra::utf8Prefix(value));
        const auto linesAfter = linesOf(after);
        auto others = keysOf(linesBefore);
        others.push_back({"WindowPosition", "Left"});
        for (std::size_t i = 0; i < others.size() && i < 64; ++i) {
            const auto& other = others[i];
            if (!other.section ||
                (sameIgnoringCase(*other.section, section) && sameIgnoringCase(other.key, key)))
                continue;
            const std::string before = referenceRead(linesBefore, *other.section, other.key);
            check(referenceRead(linesAfter, *other.section, other.key) == before);
            if (i < 8)
                check(vemra::readProfileString(*other.section, other.key, filePath) == before);
        }
    }
    vemra::setPieceSize(0);
    return 0;
}
