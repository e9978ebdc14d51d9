/*
 * Finds a command by its name in any ASCII letter case and builds the readable list of names, both
 * straight from CommandTable.
 */
#include "exercise/command_table.h"

namespace vemra {

namespace {

char upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::optional<Command> commandNamed(std::string_view name) noexcept {
    for (const CommandRow& entry : CommandTable) {
        if (entry.text.size() != name.size())
            continue;
        bool same = true;
        // Only the given name is raised to upper case, so a table text with a lower-case letter
        // would never match.
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = upper(name[i]) == entry.text[i];
        if (same)
            return entry.command;
    }
    return std::nullopt;
}

const std::string& commandNamesText() {
    static const std::string names = [] {
        std::string text;
        for (std::size_t row = 0; row < kCommandCount; ++row) {
            // With four rows, rows 1 and 2 get a comma before them and row 3 gets "and".
            if (row > 0)
                text += row + 1 == kCommandCount ? " and " : ", ";
            text += CommandTable[row].text;
        }
        return text;
    }();
    return names;
}

} // namespace vemra
