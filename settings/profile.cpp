#include "profile.h"

#include "base/ascii_text.h"
#include "base/atomic_file.h"
#include "base/short_string.h"
#include "profile_scan.h"

#include <algorithm>
#include <new>

namespace vemra {

namespace {

bool canBeName(std::string_view name) noexcept {
    return !name.empty() && !isBlank(name.front()) && !isBlank(name.back()) &&
           name.find_first_of("\r\n") == std::string_view::npos;
}

bool canWrite(std::string_view section, std::string_view key, std::string_view value) noexcept {
    return canBeName(section) && section.find(']') == std::string_view::npos && canBeName(key) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';' &&
           key.front() != '#' && value.find_first_of("\r\n") == std::string_view::npos;
}

// Scans the file from its start; nothing when it cannot be read.
std::optional<ProfilePlaces> scan(PieceReader& file, std::string_view section,
                                  std::string_view key) {
    ProfileScanner scanner(section, key);
    if (!file.read(0, PieceReader::kToTheEnd,
                   [&](std::string_view piece) { return scanner.feed(piece); }))
        return std::nullopt;
    return scanner.finish();
}

// The line end that makes `line` a complete line before new lines go after it: none when it
// has one, "\n" after a last line that ends in a lone "\r" (which the reading rule already took
// for its line end, so the byte stays and means the same), else the file's own.
std::string_view closing(const LinePlace& line, std::string_view lineEnd) noexcept {
    if (line.newline)
        return {};
    return line.textEnd < line.end ? std::string_view("\n") : lineEnd;
}

// `lines` put right after `after`, whose bytes all stay.
Splice insertedAfter(const LinePlace& after, std::string_view lines, std::string_view lineEnd) {
    Splice splice{after.end, after.end, std::string(closing(after, lineEnd))};
    splice.insert += lines;
    return splice;
}

Splice spliceFor(const ProfilePlaces& places, std::string_view section, std::string_view key,
                 std::string_view value) {
    std::string keyLine = std::string(key) + "=" + std::string(value);
    if (const auto& line = places.keyLine) // the line's own line end stays
        return Splice{line->begin, line->textEnd, std::move(keyLine)};

    const std::string_view lineEnd = places.crlf ? "\r\n" : "\n";
    keyLine += lineEnd;
    if (places.sectionStart)
        return insertedAfter(places.lastInFirst ? *places.lastInFirst : *places.sectionStart,
                             keyLine, lineEnd);

    // A new section is set off from the text before it by a blank line.
    std::string newSection;
    if (places.lastLine && !places.lastLine->blank)
        newSection.append(lineEnd);
    newSection.append("[").append(section).append("]").append(lineEnd).append(keyLine);
    if (!places.lastLine) // empty, or only the byte-order mark
        return Splice{places.size, places.size, std::move(newSection)};
    return insertedAfter(*places.lastLine, newSection, lineEnd);
}

} // namespace

std::string readProfileString(std::string_view section, std::string_view key,
                              const std::string& path) {
    try {
        auto file = openRegularFile(path);
        if (!file)
            return std::string();
        const auto places = scan(*file, section, key);
        return places && places->keyLine ? std::string(utf8Prefix(places->value)) : std::string();
    } catch (const std::bad_alloc&) {
        return std::string(); // reading never fails
    }
}

std::vector<SectionLines> readProfileSections(const std::vector<SectionQuery>& queries,
                                              const std::string& path) {
    std::vector<SectionLines> sections(queries.size());
    try {
        auto file = openRegularFile(path);
        if (!file)
            return sections;
        // A scanner for every key per section, all fed the same pieces: one pass over the file.
        std::vector<ProfileScanner> scanners;
        scanners.reserve(queries.size());
        for (std::size_t i = 0; i < queries.size(); ++i) {
            scanners.emplace_back(queries[i].section, [&, i](std::string_view key,
                                                             std::string_view value) {
                const SectionQuery& query = queries[i];
                SectionLines& lines = sections[i];
                if (query.keys.empty()) {
                    lines.emplace_back(key, utf8Prefix(value));
                    return lines.size() < query.most;
                }
                const bool wanted = std::any_of(query.keys.begin(), query.keys.end(),
                                                [&](auto k) { return sameIgnoringCase(k, key); });
                const bool seen = std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
                    return sameIgnoringCase(line.first, key);
                });
                if (wanted && !seen)
                    lines.emplace_back(key, utf8Prefix(value));
                return lines.size() < query.keys.size();
            });
        }
        std::vector<bool> reading(scanners.size(), true);
        file->read(0, PieceReader::kToTheEnd, [&](std::string_view piece) {
            bool more = false;
            for (std::size_t i = 0; i < scanners.size(); ++i) {
                if (reading[i])
                    reading[i] = scanners[i].feed(piece);
                more = more || reading[i];
            }
            return more;
        });
        for (std::size_t i = 0; i < scanners.size(); ++i) {
            if (reading[i])
                scanners[i].finish();
        }
    } catch (const std::bad_alloc&) {
        sections.assign(queries.size(), {}); // reading never fails
    }
    return sections;
}

std::string valueOf(const SectionLines& lines, std::string_view key) {
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const auto& l) { return sameIgnoringCase(l.first, key); });
    return line == lines.end() ? std::string() : line->second;
}

bool writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path) {
    if (!canWrite(section, key, value))
        return false;
    return rewriteFileAtomically(path, [&](PieceReader& old) -> std::optional<Splice> {
        const auto places = scan(old, section, key);
        if (!places)
            return std::nullopt;
        return spliceFor(*places, section, key, value);
    });
}

} // namespace vemra
