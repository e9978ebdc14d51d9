#pragma once
// A run's tables and lists, as markup for its section: its setup and how it went (a list of
// facts), a table per command, its outages, its first bad replies, and the notes on reading its
// log. Every text from the log is escaped.

#include "report/run.h"
#include "report/run_figures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::report {

// A table's cell of a count (an em dash when not known), its key for whoever reads the page;
// red when `hotWhenNonZero` and it is not zero.
std::string numberCell(std::string_view key, const std::optional<std::uint64_t>& value,
                       bool hotWhenNonZero = false);

// Its bay, host, log, times, ports, setup and how it went; briefFacts leaves its setup out.
std::string facts(const Run& run);
std::string briefFacts(const Run& run);
// `figures`: what the table shows of each of the run's commands, in their order.
std::string commandsTable(const Run& run, const std::vector<CommandFigures>& figures);
std::string outagesTable(const Run& run);
// Bad replies and failures, each kind once: how often, when first and last.
std::string badRepliesTable(const Run& run);
std::string failuresTable(const Run& run);
// "3 lines are not log lines, alike ones once:" and a list of them.
std::string strayLines(std::uint64_t count, const std::vector<StrayLine>& first);
// What the log does not say as a run writes it; empty when there is nothing to note.
std::string readingNotes(const Run& run);

} // namespace vemra::report
