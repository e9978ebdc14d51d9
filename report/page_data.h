#pragma once
// The figures the page shows, for other programs: a JSON document (--json, its schema in
// doc/report-json.md) of the shelf, its runs (with their commands and outages), its bays and its
// files, and a CSV file (--csv) of one row per run, for a spreadsheet. The JSON of a run is made
// as the run is added (its commands and outages are not kept after); the rest from the digests.

#include "report/run.h"
#include "report/run_figures.h"
#include "report/shelf.h"

#include <string>
#include <string_view>
#include <vector>

namespace vemra::report {

// The JSON document's version: a change that a reader of it would notice goes with a new one.
inline constexpr int kJsonVersion = 1;

// A run's members after its "id", without the braces.
std::string runJson(const Run& run, const std::vector<CommandFigures>& figures,
                    const RunVerdict& verdict, const RunDigest& digest);
// The document's members before "runs", without the opening brace.
std::string jsonHead(std::string_view madeBy, const Digests& runs, const std::vector<Bay>& bays);
// The bays, each with its runs' ids in time order.
std::string baysJson(const std::vector<Bay>& bays, const std::vector<std::string>& ids,
                     bool severalHosts);
std::string fileJson(const FileRead& file);
std::string skippedJson(std::string_view path, std::string_view why);

// The CSV's first line, and a run's row (RFC 4180: a field with a comma, a quote or a line end
// is quoted), each ended by CR LF.
std::string csvHead();
std::string csvRow(const RunDigest& run, std::string_view id);

} // namespace vemra::report
