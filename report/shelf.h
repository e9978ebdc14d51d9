#pragma once
// The runs of a set of logs as a shelf of bays: what the page keeps of each run once its section
// is written (RunDigest, a few hundred bytes), the order the overview lists them in (failed runs
// first, then bay by bay, each bay's runs in time order), the line that says the whole set at a
// glance, and each bay's history across nights. Pure: no markup.

#include "report/run.h"
#include "report/run_figures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemra::report {

// What the overview, the bays' tables, the JSON and the CSV take of a run.
struct RunDigest {
    BayKey bay;
    std::string file; // its log, where it began
    std::size_t runInFile = 0;
    std::uint64_t firstLine = 0;
    std::string lastFile;
    std::uint64_t lastLine = 0;
    std::string program; // empty: its first line is not there
    std::string startText;
    std::int64_t startMs = 0;
    std::int64_t lengthMs = 0;
    std::string length;
    VerdictWord verdict; // its full words are in its section and its JSON
    RunTotals totals;
    std::optional<Quantiles> firstByte; // every command's together, from its lines
    std::uint64_t outages = 0;
    std::int64_t awayMs = 0;
    std::optional<std::uint64_t> longestSilentInARow;
    std::string lastAnswered; // when it ended inside a silent streak
};

RunDigest digestOf(const Run& run, const RunTotals& totals, const RunVerdict& verdict);

// The overview's order: failed runs first, then by bay (host, then name as people sort them),
// then by start; ties by their log and place in it, so that the order never depends on the order
// the logs were read in.
bool listedBefore(const RunDigest& a, const RunDigest& b);

// The digests of runs, in the overview's order (kept where the page keeps them).
using Digests = std::vector<const RunDigest*>;

// A bay's runs, in time order (indices into the digests).
struct Bay {
    BayKey key;
    std::vector<std::size_t> runs;
    std::size_t failed = 0;
};
// The bays of `runs`, in the order of their names.
std::vector<Bay> baysOf(const Digests& runs);

// "6 runs of 6 bays: 1 passed, 5 failed (bay2 silent, bay3 bad replies, ...)": the first part,
// and what is in the brackets.
struct ShelfLine {
    std::string counts;
    std::string failures; // empty when none failed
};
ShelfLine shelfLineOf(const Digests& runs, const std::vector<Bay>& bays);
// "bench1, bench2"; and how many runs name no host.
std::vector<std::string> hostsOf(const Digests& runs, std::size_t& unnamed);
// A bay as people read it: "bay2", with " on bench1" where the runs come from several hosts.
std::string bayTitle(const BayKey& bay, bool severalHosts);

} // namespace vemra::report
