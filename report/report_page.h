#pragma once
// The page: one self-contained HTML file of the runs of one or more logs.
//
// - An overview first: one row per run (its verdict's colour, its counts, a sparkline of its
//   reply times), each linked to the run's section; then what was found in each file.
// - Per run: a banner with the verdict (vemra-soak's code and words) or, for a run of the
//   window, how it ended; the run's setup; a table per command; a chart of reply times over the
//   run per command (each reply a dot, or bands beyond ReplySeries::kPointLimit); a timeline of
//   its events; bytes received per minute; the first bad replies with what was received; notes
//   on reading the log.
// - Nothing is fetched: the style sheet and the one script are inline, the charts inline SVG,
//   and the Content-Security-Policy allows nothing else (the style sheet and the script by
//   their SHA-256 hashes, never 'unsafe-inline'). The script only adds details on hover: the
//   page reads the same without it. Every text from a log is escaped (charts/markup.h).
//
// Its parts: the figures of a run (run_figures.h, no markup), its charts (run_charts.h, SVG) and
// its tables (run_tables.h); the style sheet and script are files of their own, built in
// (page_assets.h). A run's section is written as soon as the run is added, so the runs
// themselves are not kept, and the overview and the sections are spilled to a temporary file
// past a little memory (spilled_text.h): however many runs the logs hold, memory stays bounded.

#include "report/run.h"
#include "report/spilled_text.h"

#include <string>
#include <string_view>

namespace vemra::report {

class ReportPage {
public:
    // `madeBy` names the program and its version on the page.
    explicit ReportPage(std::string madeBy);

    void addRun(const Run& run);
    // What a file held besides its runs, once it has been read.
    void addFile(const FileRead& file);

    // The page, piece by piece; false when `put` failed or the sections could not be kept
    // (errno says why).
    bool write(const PieceSink& put) const;
    // The page whole (for a small report: tests, the fuzz target).
    std::string html() const;

    static std::string_view styleSheet();
    static std::string_view script();
    // The Content-Security-Policy of the report's <meta> element.
    static std::string policy();

private:
    std::string madeBy_;
    SpilledText overview_;
    std::string files_;
    SpilledText sections_;
    std::size_t runs_ = 0;
    std::size_t fileCount_ = 0;
};

} // namespace vemra::report
