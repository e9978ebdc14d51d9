/*
 * Boils a run down to a digest, orders and groups the digests by bay, and sums the set up in one
 * line. digestOf needs the whole Run; the other functions work on pointers to digests. baysOf
 * returns indices into the vector it was given, so that vector must keep its order while the bays
 * are in use. shelfLineOf relies on the time order that baysOf gives a bay's runs.
 */
#include "report/shelf.h"

#include "report/page_text.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace vemra::report {

namespace {

// How many failed bays the shelf's line names before it says how many more.
constexpr std::size_t kBaysNamed = 8;

bool bayBefore(const BayKey& a, const BayKey& b) {
    if (a.host != b.host)
        return naturalLess(a.host, b.host);
    if (a.name != b.name)
        return naturalLess(a.name, b.name);
    return false;
}

} // namespace

RunDigest digestOf(const Run& run, const RunTotals& totals, const RunVerdict& verdict) {
    RunDigest d;
    d.bay = bayOf(run);
    d.file = run.file;
    d.runInFile = run.runInFile;
    d.firstLine = run.firstLine;
    d.lastFile = run.lastFile.empty() ? run.file : run.lastFile;
    d.lastLine = run.lastLine;
    if (run.startSeen)
        d.program = run.program;
    d.startText = run.startText;
    d.startMs = run.startMs;
    d.lengthMs = run.endMs - run.startMs;
    d.length = runLengthText(run);
    // The cast copies just the VerdictWord part, so the rest of the RunVerdict is not carried
    // along.
    d.verdict = static_cast<const VerdictWord&>(verdict);
    d.totals = totals;
    d.firstByte = quantilesOf(run.firstByteTimes);
    d.outages = run.outages;
    d.awayMs = run.awayMs;
    // The run's own figure comes first, then the one counted from its lines. Format 1 yields no
    // value, which is not the same as zero.
    d.longestSilentInARow =
        run.longestSilentInARow
            ? run.longestSilentInARow
            : (run.version != 1 ? std::optional(run.longestSilentInARowSeen) : std::nullopt);
    // Stays empty unless the run ended or broke off silent; "never" means that it did so without
    // an answer before.
    if (run.silentAtTheEnd)
        d.lastAnswered = run.lastAnswered.empty() ? "never" : run.lastAnswered;
    else if (run.cutShort() && run.silentInARowSeen > 0)
        d.lastAnswered = run.lastAnsweredSeen.empty() ? "never" : run.lastAnsweredSeen;
    return d;
}

bool listedBefore(const RunDigest& a, const RunDigest& b) {
    if (a.verdict.passed != b.verdict.passed)
        return !a.verdict.passed;
    // Asking in both directions shows whether the bays differ in this order; if neither comes
    // first, start, file and place in it decide.
    if (bayBefore(a.bay, b.bay) || bayBefore(b.bay, a.bay))
        return bayBefore(a.bay, b.bay);
    return std::tie(a.startMs, a.file, a.runInFile) < std::tie(b.startMs, b.file, b.runInFile);
}

std::vector<Bay> baysOf(const Digests& runs) {
    std::vector<Bay> bays;
    std::map<BayKey, std::size_t> index;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // For a new key this stores bays.size(), the place that the push_back below fills; a known
        // key gives back its old place.
        const auto [at, made] = index.try_emplace(runs[i]->bay, bays.size());
        if (made)
            bays.push_back({runs[i]->bay, {}, 0});
        // Taken after the push_back, which may move the vector's elements.
        Bay& bay = bays[at->second];
        bay.runs.push_back(i);
        bay.failed += runs[i]->verdict.passed ? 0 : 1;
    }
    for (Bay& bay : bays)
        std::sort(bay.runs.begin(), bay.runs.end(), [&](std::size_t a, std::size_t b) {
            return std::tie(runs[a]->startMs, runs[a]->file, runs[a]->runInFile) <
                   std::tie(runs[b]->startMs, runs[b]->file, runs[b]->runInFile);
        });
    // Has to come after the grouping, because the places held in `index` no longer fit once the
    // bays move.
    std::sort(bays.begin(), bays.end(),
              [](const Bay& a, const Bay& b) { return bayBefore(a.key, b.key); });
    return bays;
}

ShelfLine shelfLineOf(const Digests& runs, const std::vector<Bay>& bays) {
    std::size_t passed = 0;
    for (const RunDigest* run : runs)
        passed += run->verdict.passed ? 1 : 0;
    ShelfLine line;
    line.counts = countText(runs.size()) + (runs.size() == 1 ? " run" : " runs") + " of " +
                  countText(bays.size()) + (bays.size() == 1 ? " bay" : " bays") + ": " +
                  countText(passed) + " passed, " + countText(runs.size() - passed) + " failed";
    // Runs without a host count as one more host here, so bench1 together with unnamed ones makes
    // the titles say the host.
    std::size_t hosts = 0;
    std::set<std::string> seen;
    for (const Bay& bay : bays)
        hosts += seen.insert(bay.key.host).second ? 1 : 0;
    std::size_t named = 0, unnamed = 0;
    for (const Bay& bay : bays) {
        if (bay.failed == 0)
            continue;
        // From the ninth failed bay on they are just counted: 10 failed bays end the line in ",
        // and 2 more bays".
        if (named == kBaysNamed) {
            ++unnamed;
            continue;
        }
        // The kind its failed runs failed by most often; among as often, the latest run's.
        std::map<std::string, std::size_t> kinds;
        std::string kind;
        for (const std::size_t run : bay.runs) {
            if (runs[run]->verdict.passed)
                continue;
            const std::size_t times = ++kinds[runs[run]->verdict.kind];
            // With >= a later run wins a tie. Runs that fail as silent, bad replies, silent go
            // from silent to bad replies (1 against 1) and back to silent (2 against 1).
            if (kind.empty() || times >= kinds[kind])
                kind = runs[run]->verdict.kind;
        }
        std::string text = bayTitle(bay.key, hosts > 1) + " " + kind;
        if (bay.runs.size() > 1)
            text += " (" + countText(bay.failed) + " of " + countText(bay.runs.size()) + ")";
        line.failures += (line.failures.empty() ? "" : ", ") + text;
        ++named;
    }
    if (unnamed > 0)
        line.failures += ", and " + countText(unnamed) + " more " + (unnamed == 1 ? "bay" : "bays");
    return line;
}

std::vector<std::string> hostsOf(const Digests& runs, std::size_t& unnamed) {
    std::set<std::string,
             decltype([](const std::string& a, const std::string& b) { return naturalLess(a, b); })>
        hosts;
    // Set anew, so what the caller had in it does not count. It counts runs, while the result
    // holds a host once.
    unnamed = 0;
    for (const RunDigest* run : runs) {
        if (run->bay.host.empty())
            ++unnamed;
        else
            hosts.insert(run->bay.host);
    }
    return {hosts.begin(), hosts.end()};
}

std::string bayTitle(const BayKey& bay, bool severalHosts) {
    if (!severalHosts)
        return bay.name;
    return bay.name + " on " + (bay.host.empty() ? "a host not named" : bay.host);
}

} // namespace vemra::report
