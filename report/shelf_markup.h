#pragma once
// The shelf's parts of the page, as markup: the line that says the whole set at a glance and the
// hosts the runs came from, the overview's rows (a run each: its bay, PASS or FAIL with its
// code, a short reason, its counts, its first-byte p99, its time away and a line of its reply
// times), each bay's history across nights (a table and small charts of its reply times and of
// its bad and silent commands per run), and what each log file held.

#include "report/run.h"
#include "report/shelf.h"

#include <string>
#include <string_view>
#include <vector>

namespace vemra::report {

// The line of the whole set, and the hosts.
std::string shelfHeader(const Digests& runs, const std::vector<Bay>& bays);

std::string overviewHead();
// A run's row up to its sparkline's cell, which the page fills (the sparkline is kept apart) and
// closes with overviewRowTail(). `id` is its section's.
std::string overviewRowHead(const RunDigest& run, std::string_view id, bool severalHosts);
std::string_view overviewRowTail();

// A bay's history: `ids` holds each run's section id, by its index in `runs`.
std::string bayHistory(const Bay& bay, std::size_t number, const Digests& runs,
                       const std::vector<std::string>& ids, bool severalHosts);

// What a file held: its lines and runs, where it was cut, its stray lines; or, for a file in a
// folder that holds no log line, that it was skipped.
std::string fileItem(const FileRead& file);
std::string skippedItem(std::string_view path, std::string_view why);

} // namespace vemra::report
