#pragma once
// The page: one self-contained HTML file of the runs of one or more logs, for a workshop lead to
// read at a glance which bay failed, why, and whether it is getting worse.
//
// - The shelf first: one line for the whole set ("6 runs of 6 bays: 1 passed, 5 failed (bay2
//   silent, ...)") and the hosts the runs came from; then the overview, a row per run (failed
//   runs first, then bay by bay in time order) with its bay, PASS or FAIL and its code, a short
//   reason, its counts, its first-byte p99, its time away and a line of its reply times, each
//   linked to the run's section.
// - Each bay's history across nights: a table of its runs and small charts of their reply times
//   and of their bad replies and silent commands.
// - What each log file held, and which files of a folder were skipped.
// - A section per run (run_section.h): in full for the first kFullSections runs of the
//   overview, brief for the rest, so that the page's size grows with the runs only by their
//   rows and brief sections.
// - Nothing is fetched: the style sheet and the one script are inline, the charts inline SVG,
//   and the Content-Security-Policy allows nothing else (the style sheet and the script by their
//   SHA-256 hashes, never 'unsafe-inline'). The script only adds details on hover: the page reads
//   the same without it. Every text from a log is escaped (charts/markup.h). A print style sheet
//   lays it out on A4, no row or chart split across pages.
//
// Its parts: the figures of a run (run_figures.h, no markup), its charts (run_charts.h, SVG) and
// its tables (run_tables.h); the shelf (shelf.h) and its markup (shelf_markup.h); the same
// figures as JSON and CSV (page_data.h); the style sheet and script, files of their own built in
// (page_assets.h). A run's section, its line of reply times and its JSON are made as soon as the
// run is added, and kept (spilled_text.h) past a little memory in a temporary file, so the runs
// themselves are not kept: only a digest of each (shelf.h). Runs may be added from several
// threads at once; the page is the same whatever the order they came in.

#include "report/run.h"
#include "report/shelf.h"
#include "report/spilled_text.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::report {

class ReportPage {
public:
    // How many runs have their section in full.
    static constexpr std::size_t kFullSections = 24;

    // `madeBy` names the program and its version on the page.
    explicit ReportPage(std::string madeBy, std::size_t fullSections = kFullSections);

    void addRun(const Run& run);
    // What a file held besides its runs, once it has been read; `place` is its place among the
    // files the page lists (they may be read in any order).
    void addFile(const FileRead& file, std::size_t place);
    // A file of a folder that holds no log line, which was not read.
    void addSkipped(std::string path, std::string why, std::size_t place);

    // The page, piece by piece; false when `put` failed or the sections could not be kept
    // (errno says why).
    bool write(const PieceSink& put) const;
    // The page whole (for a small page: tests, the fuzz target).
    std::string html() const;
    // The same figures as JSON (doc/report-json.md), and as CSV, one row per run.
    bool writeJson(const PieceSink& put) const;
    bool writeCsv(const PieceSink& put) const;

    static std::string_view styleSheet();
    static std::string_view script();
    // The Content-Security-Policy of the page's <meta> element.
    static std::string policy();

private:
    struct Kept {
        RunDigest digest;
        std::size_t sparkline = 0; // pieces
        std::size_t brief = 0;
        std::size_t json = 0;
        std::optional<std::size_t> full;
    };
    struct Listed {
        std::string item; // markup
        std::string json;
        std::size_t place = 0;
    };
    // Orders kept runs as the overview lists them.
    struct Before {
        const std::deque<Kept>* runs;
        bool operator()(std::size_t a, std::size_t b) const;
    };
    // The runs in the overview's order with their digests, bays and section ids, and the files
    // in their places.
    struct Listing {
        std::vector<std::size_t> runs;
        Digests digests;
        std::vector<Bay> bays;
        std::vector<std::string> ids;
        bool severalHosts = false;
        std::vector<const Listed*> files;
    };
    Listing listing() const;
    // Whether a run listed as `digest` would be among the full sections now.
    bool wouldBeFull(const RunDigest& digest) const;
    // The runs in the overview's order.
    std::vector<std::size_t> order() const;
    bool writeSection(const PieceSink& put, std::size_t run, std::size_t number) const;

    std::string madeBy_;
    std::size_t fullSections_;
    mutable std::mutex mutex_;
    std::deque<Kept> runs_; // grows without copying, and no more than it holds
    SpilledText pieces_;
    std::set<std::size_t, Before> full_{Before{&runs_}};
    std::vector<Listed> files_;
};

} // namespace vemra::report
