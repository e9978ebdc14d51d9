#pragma once
// The commands the cycle exercises, in one table: everything that is said about a command once,
// by its row. The row order is the order in which the draw's result is read (DrawIndex gives a
// row), and the order of the summary; the draw's modulus is the table's size.
//
// To add a command: its row here; its two controls in the window (their members in app/Uvemra.h,
// their places and their tab order in the tables at the top of app/Uvemra.cpp); its reply in the
// simulator (tools/repeater/device.cpp: its row, its text and its line in HELP's list). The draw
// takes the table's size as its modulus, so every drawn sequence changes: the tests that follow
// one (the window's, the session's, the log's recorded run) get new rows, and so do those that
// spell the commands' names out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

enum class Command : std::uint8_t { Info, Errors, Sets, Help };

struct CommandRow {
    Command command;
    // What goes out on the line, followed by kCommandEnd; also the command's name everywhere
    // (the window's check box, the log, the summary, vemra-soak's --send NAME in any case).
    std::string_view text;
    // The pause box's text when the program starts, in seconds.
    std::string_view startPause;
    // Whether the check box is ticked when the program starts; vemra-soak sends these commands,
    // with their start pauses, when no --send is given.
    bool tickedAtStart;
};

// Every command is framed the same way: its text and a carriage return, nothing more.
inline constexpr std::uint8_t kCommandEnd = 13;

inline constexpr CommandRow CommandTable[] = {
    {Command::Info, "INFO", "4", false},
    {Command::Errors, "ERRORS", "10", false},
    {Command::Sets, "SETS", "7", false},
    {Command::Help, "HELP", "4", true},
};

inline constexpr std::size_t kCommandCount = std::size(CommandTable);

static_assert(
    [] {
        for (std::size_t row = 0; row < kCommandCount; ++row) {
            if (static_cast<std::size_t>(CommandTable[row].command) != row)
                return false;
        }
        return true;
    }(),
    "each command's row is its value");

// The row of `command`, and the command of a row.
constexpr std::size_t rowOf(Command command) noexcept {
    return static_cast<std::size_t>(command);
}
constexpr const CommandRow& commandRow(Command command) noexcept {
    return CommandTable[rowOf(command)];
}
constexpr Command commandAt(std::size_t row) noexcept {
    return CommandTable[row].command;
}

// Every command, in the table's order, for loops.
constexpr std::array<Command, kCommandCount> allCommands() noexcept {
    std::array<Command, kCommandCount> all{};
    for (std::size_t row = 0; row < kCommandCount; ++row)
        all[row] = CommandTable[row].command;
    return all;
}

// The bytes a command puts on the line.
constexpr std::size_t framedLength(Command command) noexcept {
    return commandRow(command).text.size() + 1;
}

// The command whose text is `name` in any letter case (ASCII), or nothing.
std::optional<Command> commandNamed(std::string_view name) noexcept;

// The names for people, in the table's order: "INFO, ERRORS, SETS and HELP".
const std::string& commandNamesText();

// A value per command, indexed by the command.
template <class T> class PerCommand {
public:
    T& operator[](Command command) noexcept { return values_[rowOf(command)]; }
    const T& operator[](Command command) const noexcept { return values_[rowOf(command)]; }
    auto begin() noexcept { return values_.begin(); }
    auto end() noexcept { return values_.end(); }
    auto begin() const noexcept { return values_.begin(); }
    auto end() const noexcept { return values_.end(); }

private:
    std::array<T, kCommandCount> values_{};
};

} // namespace vemra
