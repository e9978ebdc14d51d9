/*
 * Writes figures worked out elsewhere as JSON and CSV text; beyond counting passed runs and
 * turning milliseconds into seconds it calculates little itself. Small helpers make one JSON value
 * or one CSV cell each, and the functions outside the unnamed namespace join them, so members
 * appear in the order the code adds them. What is handed to member() as a value is JSON text
 * already: strings go through jsonString first. No state is kept between calls. runJson needs the
 * whole Run with its commands and outages, while csvRow, jsonHead and baysJson manage with digests
 * and bays.
 */
#include "report/page_data.h"

#include "charts/markup.h"
#include "logformat/log_vocabulary.h"
#include "report/json_text.h"

#include <chrono>

namespace vemra::report {

namespace {

// Without quantiles the whole object is null, so a reader can tell "no figures" from times of 0
// ms.
std::string quantilesJson(const std::optional<Quantiles>& q) {
    if (!q)
        return "null";
    return "{" + member("p50", jsonNumber(q->p50)) + "," + member("p95", jsonNumber(q->p95)) + "," +
           member("p99", jsonNumber(q->p99)) + "," + member("max", jsonNumber(q->max)) + "}";
}

std::string stringsJson(const std::vector<std::string>& texts) {
    std::string json = "[";
    // Once an element is in, the text is longer than its opening bracket, which is what decides on
    // the comma. Even an empty string adds its two quotes, so the test holds for it too.
    for (const std::string& text : texts)
        json += (json.size() > 1 ? "," : "") + jsonString(text);
    return json + "]";
}

// passed and wouldBe are JSON booleans here; the CSV row gives the verdict's word() instead of
// passed, and wouldBe as 1 or 0.
std::string verdictJson(const RunVerdict& v) {
    return "{" + member("code", std::to_string(v.code)) + "," +
           member("passed", v.passed ? "true" : "false") + "," +
           member("wouldBe", v.wouldBe ? "true" : "false") + "," +
           member("words", jsonString(v.words)) + "," + member("also", stringsJson(v.also)) + "," +
           member("reason", jsonString(v.reason)) + "," + member("kind", jsonString(v.kind)) + "," +
           member("next", jsonString(v.next)) + "}";
}

// Each count is taken through shown(), as csvRow does, so that both outputs give the same figure.
// The member called failed here is the CSV's not_sent column.
std::string totalsJson(const RunTotals& t) {
    return "{" + member("sent", jsonCount(t.sent.shown())) + "," +
           member("answered", jsonCount(t.answered.shown())) + "," +
           member("silent", jsonCount(t.silent.shown())) + "," +
           member("bad", jsonCount(t.bad.shown())) + "," + member("cut", jsonCount(t.cut.shown())) +
           "," + member("open", jsonCount(t.open.shown())) + "," +
           member("failed", jsonCount(t.failed.shown())) + "}";
}

// `figures` runs parallel to run.commands: entry i holds the counts of command i. It must have at
// least as many entries as there are commands, since the index is not checked.
std::string commandsJson(const Run& run, const std::vector<CommandFigures>& figures) {
    std::string json = "[";
    for (std::size_t i = 0; i < run.commands.size(); ++i) {
        const CommandFigures& f = figures[i];
        json +=
            std::string(i == 0 ? "" : ",") + "{" +
            member("name", jsonString(run.commands[i].name)) + "," +
            member("sent", jsonCount(f.sent)) + "," + member("answered", jsonCount(f.answered)) +
            "," + member("good", jsonCount(f.good)) + "," + member("wrong", jsonCount(f.wrong)) +
            "," + member("garbled", jsonCount(f.garbled)) + "," +
            member("incomplete", jsonCount(f.incomplete)) + "," + member("cut", jsonCount(f.cut)) +
            "," + member("silent", jsonCount(f.silent)) + "," + member("open", jsonCount(f.open)) +
            "," + member("failed", jsonCount(f.failed)) + "," +
            member("longestSilentStreak", jsonCount(f.streak)) + "," +
            member("firstByteMs", quantilesJson(f.firstByte)) + "," +
            member("completeMs", quantilesJson(f.complete)) + "}";
    }
    return json + "]";
}

// Lists the outages kept in firstOutages only. The number of outages that runJson gives under
// "away" comes from run.outages, a separate count, so take the total from there and not from this
// list's length.
std::string outagesJson(const Run& run) {
    std::string json = "[";
    for (const Outage& o : run.firstOutages)
        json += std::string(json.size() > 1 ? "," : "") + "{" + member("port", jsonString(o.port)) +
                "," + member("from", jsonString(o.from)) + "," + member("to", jsonString(o.to)) +
                "," + member("length", jsonString(o.length)) + "," +
                member("notSent", std::to_string(o.notSent)) + "}";
    return json + "]";
}

// A bay whose host is not known gets null, not an empty string; baysJson writes its host by the
// same rule, so the two can be matched.
std::string bayJson(const BayKey& bay) {
    return "{" + member("host", bay.host.empty() ? "null" : jsonString(bay.host)) + "," +
           member("name", jsonString(bay.name)) + "}";
}

// A CSV field, quoted when it must be.
std::string field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    // A quote inside the field is doubled, then the whole is wrapped: a"b becomes "a""b". Commas
    // and line ends stay as they are, since the outer quotes cover them.
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// An absent count leaves the cell empty, which keeps it apart from a count of 0.
std::string countField(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// `at` picks which quantile to print, so one function serves both the p50 and the p99 column.
// Without quantiles the cell is empty, where the JSON has null.
std::string msField(const std::optional<Quantiles>& q, double Quantiles::*at) {
    return q ? charts::number((*q).*at, 3) : std::string();
}

} // namespace

// All four arguments must describe the same run: counts per command come from `figures`, length,
// totals and last file from `digest`, and the rest from `run` and `verdict`.
std::string runJson(const Run& run, const std::vector<CommandFigures>& figures,
                    const RunVerdict& verdict, const RunDigest& digest) {
    std::string json = member("bay", bayJson(digest.bay));
    json += "," + member("log", "{" + member("file", jsonString(run.file)) + "," +
                                    member("run", std::to_string(run.runInFile)) + "," +
                                    member("firstLine", std::to_string(run.firstLine)) + "," +
                                    member("lastFile", jsonString(digest.lastFile)) + "," +
                                    member("lastLine", std::to_string(run.lastLine)) + "}");
    // Program, version and log format are read from the run's start line, so without it they are
    // null and whatever the Run's fields hold is not passed off as known.
    json += "," + member("program", run.startSeen ? jsonString(run.program) : "null");
    json += "," + member("programVersion", run.startSeen ? jsonString(run.programVersion) : "null");
    json += "," + member("logFormat", run.startSeen ? std::to_string(run.version) : "null");
    json += "," + member("start", jsonString(run.startText));
    json += "," + member("end", jsonString(run.endText));
    json += "," + member("lengthMs", std::to_string(digest.lengthMs));
    json += "," + member("cutShort", run.cutShort() ? "true" : "false");
    json += "," + member("verdict", verdictJson(verdict));
    json += "," + member("totals", totalsJson(digest.totals));
    json += "," + member("firstByteMs", quantilesJson(digest.firstByte));
    json += "," + member("away", "{" + member("ms", std::to_string(run.awayMs)) + "," +
                                     member("outages", std::to_string(run.outages)) + "," +
                                     member("notSent", std::to_string(run.notSent)) + "}");
    json += "," + member("longestSilentStreak", jsonCount(digest.longestSilentInARow));
    // An empty text means that no answer's time is known and becomes null; the CSV leaves that
    // cell empty.
    json += "," + member("lastAnswered",
                         digest.lastAnswered.empty() ? "null" : jsonString(digest.lastAnswered));
    json += "," + member("commands", commandsJson(run, figures));
    json += "," + member("outages", outagesJson(run));
    return json;
}

std::string jsonHead(std::string_view madeBy, const Digests& runs, const std::vector<Bay>& bays) {
    // Failed is worked out as the remainder, so a run that did not pass counts as failed: 5 runs
    // with 3 passed give 2. The two figures therefore add up to "runs".
    std::size_t passed = 0;
    for (const RunDigest* run : runs)
        passed += run->verdict.passed ? 1 : 0;
    std::size_t unnamed = 0;
    const ShelfLine line = shelfLineOf(runs, bays);
    std::string json = member("format", jsonString("vemra-report")) + "," +
                       member("version", std::to_string(kJsonVersion)) + "," +
                       member("madeBy", jsonString(madeBy)) + ",";
    json += member(
        "shelf",
        "{" + member("runs", std::to_string(runs.size())) + "," +
            member("bays", std::to_string(bays.size())) + "," +
            member("passed", std::to_string(passed)) + "," +
            member("failed", std::to_string(runs.size() - passed)) + "," +
            member("line", jsonString(line.counts +
                                      (line.failures.empty() ? "" : " (" + line.failures + ")"))) +
            "," + member("hosts", stringsJson(hostsOf(runs, unnamed))) + "," +
            member("runsWithoutHost", std::to_string(unnamed)) + "}");
    return json;
}

std::string baysJson(const std::vector<Bay>& bays, const std::vector<std::string>& ids,
                     bool severalHosts) {
    std::string json = "[";
    for (const Bay& bay : bays) {
        std::vector<std::string> runs;
        // bay.runs holds positions, so `ids` must be in the order those positions refer to:
        // positions 0 and 2 with ids a, b, c give a and c.
        for (const std::size_t run : bay.runs)
            runs.push_back(ids[run]);
        json += std::string(json.size() > 1 ? "," : "") + "{" +
                member("host", bay.key.host.empty() ? "null" : jsonString(bay.key.host)) + "," +
                member("name", jsonString(bay.key.name)) + "," +
                member("title", jsonString(bayTitle(bay.key, severalHosts))) + "," +
                member("failed", std::to_string(bay.failed)) + "," +
                member("runs", stringsJson(runs)) + "}";
    }
    return json + "]";
}

// Shares "path" and "skipped" with skippedJson, so a reader can test "skipped" first and then
// knows which other members to expect. cutLine is null when the file did not end inside a line.
std::string fileJson(const FileRead& file) {
    return "{" + member("path", jsonString(file.file)) + "," + member("skipped", "false") + "," +
           member("bytes", std::to_string(file.bytes)) + "," +
           member("lines", std::to_string(file.lines)) + "," +
           member("logLines", std::to_string(file.logLines)) + "," +
           member("runs", std::to_string(file.runs)) + "," +
           member("strayLines", std::to_string(file.strayLines)) + "," +
           member("cutLine", file.cutLine ? std::to_string(*file.cutLine) : "null") + "}";
}

std::string skippedJson(std::string_view path, std::string_view why) {
    return "{" + member("path", jsonString(path)) + "," + member("skipped", "true") + "," +
           member("why", jsonString(why)) + "}";
}

// The column names stand in the same order as the fields of csvRow; a column added, moved or
// dropped here needs the same change there, or values land under the wrong name.
std::string csvHead() {
    return "id,host,bay,result,code,would_be,reason,start,length_s,sent,answered,silent,bad,"
           "not_sent,first_byte_p50_ms,first_byte_p99_ms,away_s,outages,longest_silent_streak,"
           "last_answered,log,first_line,last_log,last_line\r\n";
}

std::string csvRow(const RunDigest& run, std::string_view id) {
    const RunTotals& t = run.totals;
    // Texts taken from the logs go through field() for quoting; the id and the verdict's word are
    // written bare, so they must hold no comma, quote or line end. Lengths are turned into
    // seconds: 1500 ms is 1.5.
    const std::string fields[] = {
        std::string(id),
        field(run.bay.host),
        field(run.bay.name),
        run.verdict.word(),
        std::to_string(run.verdict.code),
        run.verdict.wouldBe ? "1" : "0",
        field(run.verdict.reason),
        field(run.startText),
        charts::number(static_cast<double>(run.lengthMs) / 1000.0, 3),
        countField(t.sent.shown()),
        countField(t.answered.shown()),
        countField(t.silent.shown()),
        countField(t.bad.shown()),
        countField(t.failed.shown()),
        msField(run.firstByte, &Quantiles::p50),
        msField(run.firstByte, &Quantiles::p99),
        charts::number(static_cast<double>(run.awayMs) / 1000.0, 3),
        std::to_string(run.outages),
        countField(run.longestSilentInARow),
        field(run.lastAnswered),
        field(run.file),
        std::to_string(run.firstLine),
        field(run.lastFile),
        std::to_string(run.lastLine),
    };
    std::string row;
    // The comma depends on the row having text already, so the id, which comes first, must not be
    // empty: otherwise the host would follow without a comma and the later cells would shift one
    // column.
    for (const std::string& f : fields)
        row += (row.empty() ? "" : ",") + f;
    return row + "\r\n";
}

} // namespace vemra::report
