/*
 * Turns each run into finished pieces of text as it is added, keeping its digest and the numbers
 * of its pieces, and puts the report together from them when HTML, JSON or CSV is asked for. Runs
 * and files are stored as they arrive and sorted only at writing time, so threads may add them in
 * any order. One mutex guards the runs, their pieces, the set of full sections and the files.
 */
#include "report/report_page.h"

#include "charts/markup.h"
#include "report/page_assets.h"
#include "report/page_data.h"
#include "report/page_text.h"
#include "report/run_charts.h"
#include "report/run_figures.h"
#include "report/run_section.h"
#include "report/shelf_markup.h"

#include <algorithm>
#include <numeric>

namespace vemra::report {

using charts::escaped;

namespace {

// The digests of `runs` in the order given, and the id of each one's section by its place.
Digests digestsIn(const auto& kept, const std::vector<std::size_t>& order) {
    Digests digests;
    digests.reserve(order.size());
    for (const std::size_t run : order)
        digests.push_back(&kept[run].digest);
    return digests;
}

// Ids count from 1: three runs give run-1, run-2 and run-3. writeSection and writeCsv build the
// same id themselves, so its form must change in all three places together.
std::vector<std::string> idsOf(std::size_t runs) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < runs; ++i)
        ids.push_back("run-" + std::to_string(i + 1));
    return ids;
}

bool severalHostsIn(const std::vector<Bay>& bays) {
    // Comparing with the first bay is enough: if two hosts differ, at least one of them differs
    // from the first.
    return std::any_of(bays.begin(), bays.end(),
                       [&](const Bay& bay) { return bay.key.host != bays.front().key.host; });
}

} // namespace

// The last comparison, of indexes, matters to full_: a std::set would drop a second run whose
// digest sorts level with one it holds.
bool ReportPage::Before::operator()(std::size_t a, std::size_t b) const {
    const RunDigest& first = (*runs)[a].digest;
    const RunDigest& second = (*runs)[b].digest;
    if (listedBefore(first, second))
        return true;
    if (listedBefore(second, first))
        return false;
    return a < b; // the same log given twice: the same runs, either way round
}

ReportPage::ReportPage(std::string madeBy, std::size_t fullSections)
    : madeBy_(std::move(madeBy))
    , fullSections_(fullSections) {}

// Call with mutex_ held. The last element of full_ is the full run listed latest, the one a
// newcomer must come before; a tie leaves it in place. With fullSections_ at 0 the set is empty,
// and the test for 0 keeps rbegin() from being read.
bool ReportPage::wouldBeFull(const RunDigest& digest) const {
    if (full_.size() < fullSections_)
        return true;
    return fullSections_ > 0 && listedBefore(digest, runs_[*full_.rbegin()].digest);
}

void ReportPage::addRun(const Run& run) {
    const std::vector<CommandFigures> figures = commandFigures(run);
    const RunTotals totals = totalsOf(figures);
    const RunVerdict verdict = verdictOf(run, totals);
    RunDigest digest = digestOf(run, totals, verdict);
    const std::string spark = sparkline(run);
    const std::string brief = briefSection(run, verdict);
    const std::string json = runJson(run, figures, verdict, digest);
    bool full = false;
    {
        // A first look, to spare making a section that would not be used. A no is final, since a
        // full run only gives way to one listed earlier; a yes may be out of date once the section
        // is made.
        std::lock_guard lock(mutex_);
        full = wouldBeFull(digest);
    }
    // Made outside the lock: the sections of runs read at once are made at once.
    const std::string section = full ? fullSection(run, figures, verdict) : std::string();
    std::lock_guard lock(mutex_);
    Kept kept{std::move(digest), pieces_.add(spark), pieces_.add(brief), pieces_.add(json), {}};
    // Asked again because other threads may have taken the places while the lock was free.
    if (full && wouldBeFull(kept.digest))
        kept.full = pieces_.add(section);
    // Must come before the insert into full_, whose comparison looks the new index up in runs_.
    runs_.push_back(std::move(kept));
    if (runs_.back().full) {
        full_.insert(runs_.size() - 1);
        // At most one too many: with 24 places, a 25th entry pushes out the run listed last, which
        // falls back to its brief section.
        if (full_.size() > fullSections_) {
            runs_[*full_.rbegin()].full.reset();
            full_.erase(std::prev(full_.end()));
        }
    }
}

void ReportPage::addFile(const FileRead& file, std::size_t place) {
    std::lock_guard lock(mutex_);
    files_.push_back({fileItem(file), fileJson(file), place});
}

void ReportPage::addSkipped(std::string path, std::string why, std::size_t place) {
    std::lock_guard lock(mutex_);
    files_.push_back({skippedItem(path, why), skippedJson(path, why), place});
}

std::vector<std::size_t> ReportPage::order() const {
    // The result holds indexes into runs_: {2, 0, 1} lists the run added third first. The caller
    // holds mutex_.
    std::vector<std::size_t> order(runs_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), Before{&runs_});
    return order;
}

std::string_view ReportPage::styleSheet() {
    return assets::styleSheet();
}

std::string_view ReportPage::script() {
    return assets::script();
}

std::string ReportPage::policy() {
    // A browser hashes the exact text inside the inline elements, so write() must put the style
    // sheet and script between their tags with nothing added, not even a line break.
    return "default-src 'none'; style-src " + std::string(assets::styleSheetHash()) +
           "; script-src " + std::string(assets::scriptHash()) +
           "; img-src 'none'; base-uri 'none'; form-action 'none'";
}

bool ReportPage::writeSection(const PieceSink& put, std::size_t run, std::size_t number) const {
    const Kept& kept = runs_[run];
    const RunDigest& d = kept.digest;
    const std::string id = "run-" + std::to_string(number);
    // `number` is the place in the overview, `run` the index in runs_. A start text shorter than
    // 19 characters is used whole.
    return put("<section class=\"run " + d.verdict.css() + (kept.full ? "" : " brief") +
               "\" id=\"" + id + "\"><h2>Run " + std::to_string(number) + ": " +
               escaped(d.bay.name) + ", " + escaped(d.startText.substr(0, 19)) + "</h2>") &&
           pieces_.writeTo(put, kept.full ? *kept.full : kept.brief) &&
           put("<p><a href=\"#overview\">Back to the overview</a></p></section>");
}

// Entry i of runs, digests and ids is the same run. The digests and files are pointers into runs_
// and files_, so a listing is to be used only under the lock it was made under.
ReportPage::Listing ReportPage::listing() const {
    Listing l;
    l.runs = order();
    l.digests = digestsIn(runs_, l.runs);
    l.bays = baysOf(l.digests);
    l.ids = idsOf(l.runs.size());
    l.severalHosts = !l.bays.empty() && severalHostsIn(l.bays);
    for (const Listed& file : files_)
        l.files.push_back(&file);
    std::stable_sort(l.files.begin(), l.files.end(),
                     [](const Listed* a, const Listed* b) { return a->place < b->place; });
    return l;
}

bool ReportPage::write(const PieceSink& put) const {
    // Held until the last piece is put, so `put` must not call a method of this page that locks:
    // the mutex is not recursive.
    std::lock_guard lock(mutex_);
    const Listing l = listing();
    const std::vector<std::size_t>& runs = l.runs;
    const Digests& digests = l.digests;
    const std::vector<Bay>& bays = l.bays;
    const std::vector<std::string>& ids = l.ids;
    const bool severalHosts = l.severalHosts;
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    head += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy() + "\">";
    head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    head += "<title>Vemra report: " + countText(runs.size()) +
            (runs.size() == 1 ? " run" : " runs") + "</title>";
    head += "<style>" + std::string(styleSheet()) + "</style></head><body>";
    head += "<header><h1>Vemra report</h1><p class=\"made\">" + countText(runs.size()) +
            (runs.size() == 1 ? " run" : " runs") + " from " + countText(files_.size()) +
            (files_.size() == 1 ? " log" : " logs") + ", made by " + escaped(madeBy_) +
            "</p></header><main><section id=\"overview\">";
    if (runs.empty()) {
        head += "<p class=\"note\">The logs hold no run.</p>";
    } else {
        head += shelfHeader(digests, bays) + overviewHead();
        if (!put(head))
            return false;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (!put(overviewRowHead(*digests[i], ids[i], severalHosts)) ||
                !pieces_.writeTo(put, runs_[runs[i]].sparkline) || !put(overviewRowTail()))
                return false;
        }
        // Assigned, not appended: what head held before has been put already.
        head = "</tbody></table>";
    }
    head += "</section>";
    if (!bays.empty()) {
        if (!put(head + "<section id=\"bays\"><h2>Bays</h2>"))
            return false;
        for (std::size_t b = 0; b < bays.size(); ++b) {
            if (!put(bayHistory(bays[b], b + 1, digests, ids, severalHosts)))
                return false;
        }
        head = "</section>";
    }
    head += "<section id=\"logs\"><h2>Logs</h2><ul class=\"files\">";
    for (const Listed* file : l.files)
        head += file->item;
    head += "</ul></section>";
    if (!put(head))
        return false;
    bool briefNoted = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Full runs come first in this order, so one note covers all the brief ones. With 30 runs
        // and 24 full sections it stands before section 25, when i is 24.
        if (!runs_[runs[i]].full && !briefNoted) {
            briefNoted = true;
            if (!put(briefSectionsNote(i + 1, fullSections_)))
                return false;
        }
        if (!writeSection(put, runs[i], i + 1))
            return false;
    }
    return put("</main><script>" + std::string(script()) + "</script></body></html>\n");
}

std::string ReportPage::html() const {
    std::string page;
    write([&](std::string_view piece) {
        page += piece;
        return true;
    });
    return page;
}

bool ReportPage::writeJson(const PieceSink& put) const {
    std::lock_guard lock(mutex_);
    const Listing l = listing();
    if (!put("{" + jsonHead(madeBy_, l.digests, l.bays) + ",\"runs\":["))
        return false;
    for (std::size_t i = 0; i < l.runs.size(); ++i) {
        // The stored piece holds an object's members without the braces, because the id depends on
        // the final order and can only be written now.
        if (!put(std::string(i == 0 ? "" : ",") + "{\"id\":\"" + l.ids[i] + "\",") ||
            !pieces_.writeTo(put, runs_[l.runs[i]].json) || !put("}"))
            return false;
    }
    std::string tail = "],\"bays\":" + baysJson(l.bays, l.ids, l.severalHosts) + ",\"files\":[";
    for (std::size_t i = 0; i < l.files.size(); ++i)
        tail += (i == 0 ? "" : ",") + l.files[i]->json;
    return put(tail + "]}\n");
}

bool ReportPage::writeCsv(const PieceSink& put) const {
    std::lock_guard lock(mutex_);
    const std::vector<std::size_t> runs = order();
    std::string csv = csvHead();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        csv += csvRow(runs_[runs[i]].digest, "run-" + std::to_string(i + 1));
        // Rows are passed on once they exceed kHeld bytes, so the text held does not grow with the
        // number of runs. The last put sends the rest, or the header alone when there is no run.
        if (csv.size() > SpilledText::kHeld) {
            if (!put(csv))
                return false;
            csv.clear();
        }
    }
    return put(csv);
}

} // namespace vemra::report
