#pragma once
// Small searches in texts a program wrote (logs, reports, scrapes), for tests.

#include <sstream>
#include <string>
#include <vector>

namespace vemra::test {

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// `text` with every run of blanks and line ends as one blank: a wrapped text read as one line.
inline std::string asOneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c != ' ' && c != '\n')
            line += c;
        else if (!line.ends_with(' '))
            line += ' ';
    }
    return line;
}

// The value of `series` (its name and labels as written) in Prometheus' text format, or "" when
// the series is not there.
inline std::string sampleValue(const std::string& exposition, const std::string& series) {
    const std::string text = "\n" + exposition;
    const auto at = text.find("\n" + series + " ");
    if (at == std::string::npos)
        return "";
    const auto from = at + series.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

} // namespace vemra::test
