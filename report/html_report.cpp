/*
 * Turns run records into one HTML page with its style, script and SVG charts inline. addRun()
 * works out what each command can show, sums it, judges the run, and from that appends an overview
 * row and a section; addFile() appends a list item for a log. write() later sends the head, the
 * rows, the list of logs and the sections to a sink in page order. A count the log cannot give
 * stays an empty optional until it is printed as a dash, not as zero. Log text that this code puts
 * into markup itself goes through escaped().
 */
#include "report/html_report.h"

#include "logformat/duration_text.h"
#include "logformat/log_vocabulary.h"
#include "report/markup.h"
#include "report/sha256.h"
#include "report/svg_chart.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace vemra::report {

namespace {

namespace lf = logformat;

// An em dash: what the report shows where nothing is known (a figure, a verdict's code, the
// reply times of a run without replies).
constexpr std::string_view kNotKnown = "\xE2\x80\x94";

// policy() hashes exactly these bytes, the leading line feed included, and write() puts them
// between the style tags with nothing added. A browser drops the sheet if the two differ by one
// byte. The class names are tied to strings in the code below: pass, fail, cut and warn for
// verdicts, fb, cp and bad for marks, and the css words of kEventRows. The verdict class "none"
// has no rule of its own and takes the default colour.
constexpr std::string_view kStyle = R"css(
:root{--pass:#1b7f3b;--fail:#b3261e;--cut:#b26a00;--none:#44617b;--warn:#8a6d00;
--fb:#1f5fbf;--cp:#2e8b57;--bad:#c0392b;--ink:#1d232a;--soft:#5b6670;--rule:#d5dbe1}
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 "DejaVu Sans",system-ui,sans-serif;color:var(--ink);background:#f6f7f9}
header,main{max-width:1010px;margin:0 auto;padding:0 12px}
header h1{margin:18px 0 2px;font-size:22px}
.made{margin:0 0 12px;color:var(--soft)}
h2{font-size:18px;margin:22px 0 8px}
h3{font-size:15px;margin:18px 0 6px}
section.run{background:#fff;border:1px solid var(--rule);border-radius:6px;padding:4px 16px 16px;
margin:18px 0}
table{border-collapse:collapse;background:#fff}
th,td{border:1px solid var(--rule);padding:3px 6px;text-align:left;vertical-align:top}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.wide{overflow-x:auto}table.commands{font-size:12.5px}table.commands td,table.commands th{padding:2px 4px}
td.hot{color:var(--fail);font-weight:bold}
table.overview tr>td:first-child{border-left:6px solid var(--none)}
table.overview tr.pass>td:first-child{border-left-color:var(--pass)}
table.overview tr.fail>td:first-child{border-left-color:var(--fail)}
table.overview tr.cut>td:first-child{border-left-color:var(--cut)}
table.overview tr.warn>td:first-child{border-left-color:var(--warn)}
.banner{display:flex;gap:14px;align-items:center;padding:10px 14px;border-radius:6px;color:#fff;
background:var(--none);margin:10px 0}
.banner.pass{background:var(--pass)}.banner.fail{background:var(--fail)}
.banner.cut{background:var(--cut)}.banner.warn{background:var(--warn)}
.banner .code{font-size:28px;font-weight:bold;min-width:2ch;text-align:center}
.banner .words{font-size:16px;font-weight:bold}.banner .how{opacity:.92}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:8px 0}
dl.facts dt{color:var(--soft)}dl.facts dd{margin:0;overflow-wrap:anywhere}
code,pre{font:12px/1.35 "DejaVu Sans Mono",monospace}
pre{margin:0;white-space:pre-wrap;overflow-wrap:anywhere;max-height:12em;overflow:auto}
.note{color:var(--soft)}
figure{margin:8px 0 14px}figcaption{color:var(--soft);margin-bottom:2px}
.key{display:inline-block;width:10px;height:10px;border-radius:5px;margin:0 3px 0 10px}
.key.fb{background:var(--fb)}.key.cp{background:var(--cp)}.key.bad{background:var(--bad)}
svg.chart{display:block;max-width:100%;height:auto;background:#fff}
svg .plot{fill:#fbfcfd;stroke:var(--rule)}svg .grid{stroke:#e6eaee;fill:none}
svg text{font:11px "DejaVu Sans",sans-serif;fill:var(--soft)}
svg .mark{fill:none;stroke-linecap:round;stroke-linejoin:round}
svg .dot{stroke-width:3.2}svg .dot.fb{stroke:var(--fb)}svg .dot.cp{stroke:var(--cp);stroke-width:2.4}
svg .dot.bad{stroke:var(--bad);stroke-width:4}
svg .band{stroke:none;fill-opacity:.25}svg .band.fb{fill:var(--fb)}svg .band.cp{fill:var(--cp)}
svg .median{stroke-width:1.4}svg .median.fb{stroke:var(--fb)}svg .median.cp{stroke:var(--cp)}
svg .badband{stroke:var(--bad);stroke-width:3}
svg .bars{fill:#7b8fa3;stroke:none}
svg .bars.partial{fill:#7b8fa3;fill-opacity:.3;stroke:#7b8fa3;stroke-width:1;stroke-dasharray:2 2}
svg .away{fill:#e8b04a;fill-opacity:.28;stroke:none}.key.away{background:#f0cf92;border-radius:0}
.also{margin-top:2px}
svg .ev{stroke:none}svg .ev.silent{fill:#7b4fbf}svg .ev.badreply{fill:var(--bad)}
svg .ev.failure{fill:#000}svg .ev.closed{fill:#777}svg .ev.hangup{fill:var(--cut)}
svg .ev.lineerrors{fill:#d4a017}svg .ev.on{fill:var(--pass)}svg .ev.off{fill:#9aa5b1}
svg.spark{background:none}svg.spark .plot{fill:none;stroke:none}
svg .line{stroke:var(--fb);stroke-width:1.3}
a{color:#1f5fbf}
.tip{position:absolute;background:#1d232a;color:#fff;padding:2px 6px;border-radius:3px;
font-size:12px;pointer-events:none}
)css";

// Details on hover: the clock time (and value) under the pointer in a chart. The report reads
// the same without it.
constexpr std::string_view kScript = R"js(
(()=>{const t=document.createElement('div');t.className='tip';t.hidden=true;
document.body.append(t);document.documentElement.dataset.hover='on';
for(const s of document.querySelectorAll('svg[data-t0]')){
s.addEventListener('mousemove',e=>{const r=s.getBoundingClientRect(),v=s.viewBox.baseVal,
k=v.width/r.width,x=(e.clientX-r.left)*k,y=(e.clientY-r.top)*k,d=s.dataset,
L=+d.l,R=+d.r,T=+d.t,B=+d.b;if(x<L||x>R){t.hidden=true;return}
let w=new Date(+d.t0+(x-L)/(R-L)*(d.t1-d.t0)).toISOString().slice(11,19);
if(d.y1&&y>=T&&y<=B)w+=' \u00b7 '+((B-y)/(B-T)*d.y1).toFixed(1)+' '+d.unit;
t.textContent=w;t.hidden=false;t.style.left=e.pageX+12+'px';t.style.top=e.pageY+12+'px'});
s.addEventListener('mouseleave',()=>{t.hidden=true})}})();
)js";

std::string count(std::uint64_t value) {
    return std::to_string(value);
}

// One decimal, so 12.34 is shown as "12.3". The result has no unit; the table's headings name it.
std::string ms(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// What the table shows of a command: its summary's figures, or what its lines show.
struct Shown {
    // Empty means that the log cannot tell, zero that it tells of none. The first prints as a
    // dash, the second as 0.
    std::optional<std::uint64_t> sent, answered, good, wrong, garbled, incomplete, cut, silent,
        open, failed, streak;
    std::optional<Quantiles> firstByte, complete;

    // Known only when all three parts are, since a sum with a part missing would look like a full
    // count. Replies cut by the run's end are not in it.
    std::optional<std::uint64_t> bad() const {
        if (!wrong || !garbled || !incomplete)
            return std::nullopt;
        return *wrong + *garbled + *incomplete;
    }
};

// The totals of a run's commands: each the sum of what is shown, known (the overview shows it)
// when every command's is.
struct Total {
    // The sum goes on growing after an unknown value, because verdictOf() wants whatever is known.
    // For 3, unknown and 2 the sum is 5, while shown() is empty and the overview prints a dash. A
    // run without commands stays known, with 0.
    std::uint64_t sum = 0;
    bool known = true;

    void add(const std::optional<std::uint64_t>& value) {
        known = known && value.has_value();
        sum += value.value_or(0);
    }
    std::optional<std::uint64_t> shown() const { return known ? std::optional(sum) : std::nullopt; }
};

struct Totals {
    Total sent, answered, silent, failed, bad;
};

Totals totalsOf(const std::vector<Shown>& shown) {
    Totals totals;
    for (const Shown& s : shown) {
        totals.sent.add(s.sent);
        totals.answered.add(s.answered);
        totals.silent.add(s.silent);
        totals.failed.add(s.failed);
        totals.bad.add(s.bad());
    }
    return totals;
}

// The summary line's quantiles in their order, then the maximum.
static_assert(std::size(lf::kQuantiles) == 3, "Quantiles holds three and the maximum");

// The check for no times comes first because quantile() and max() are dereferenced below without a
// test of their own.
std::optional<Quantiles> quantilesOf(const LatencyHistogram& times) {
    if (times.count() == 0)
        return std::nullopt;
    using Ms = std::chrono::duration<double, std::milli>;
    // A duration of double milliseconds keeps the fraction that whole milliseconds would lose, and
    // ms() later shows one digit of it.
    const auto at = [&](double fraction) { return Ms(*times.quantile(fraction)).count(); };
    return Quantiles{at(lf::kQuantiles[0].fraction), at(lf::kQuantiles[1].fraction),
                     at(lf::kQuantiles[2].fraction), Ms(*times.max()).count()};
}

// Takes a command's figures either from its summary or from its lines and does not mix the two.
// What the source cannot tell is left empty: that depends on the reply check, on whether replies
// were judged and, for the lines, on the log's format version.
Shown shownFor(const RunRecord& run, const CommandRecord& command) {
    Shown shown;
    if (const auto& s = command.summary) {
        shown.sent = s->sent;
        shown.failed = s->failed;
        // Without the reply check nobody waited for replies, so answered, silent and open stay
        // unknown instead of showing a misleading 0.
        if (s->replyCheck) {
            shown.answered = s->answered;
            shown.silent = s->silent;
            shown.open = s->open;
        }
        // These come from judging replies. A summary without it leaves them empty, and bad() is
        // then empty too.
        if (s->judged) {
            shown.good = s->good;
            shown.wrong = s->wrong;
            shown.garbled = s->garbled;
            shown.incomplete = s->incomplete;
            shown.cut = s->cut;
            shown.streak = s->longestSilentStreak;
        }
        shown.firstByte = s->firstByte;
        shown.complete = s->complete;
        return shown;
    }
    // From here on the figures come from the lines. `failed` stays empty on this path, because a
    // failed send names no command in the log.
    shown.sent = command.sent;
    if (run.replyTimeout == lf::kReplyCheckOff)
        return shown;
    shown.silent = command.silent;
    if (run.version == 1)
        return shown; // its lines show no replies
    shown.answered = command.answered();
    shown.good = command.good;
    shown.wrong = command.wrong;
    shown.garbled = command.garbled;
    shown.incomplete = command.incomplete;
    if (run.version != 2) // version 2 judged a cut reply on its bytes
        shown.cut = command.cut;
    // Commands sent but neither answered nor silent are still open: 10 sent, 7 answered and 2
    // silent leave 1. The lines may start in the middle of a run, so more can be closed than sent;
    // the test then gives 0, where the unsigned subtraction would wrap round to a huge number.
    const std::uint64_t closed = command.answered() + command.silent;
    shown.open = command.sent > closed ? command.sent - closed : 0;
    shown.streak = command.longestSilentStreak;
    shown.firstByte = quantilesOf(command.firstByteTimes);
    shown.complete = quantilesOf(command.completeTimes);
    return shown;
}

// `key` is written into the markup as it is, so pass fixed words only. An unknown value or a zero
// is not marked hot, even where the column asks for it.
std::string cell(std::string_view key, const std::optional<std::uint64_t>& value,
                 bool hotWhenNonZero = false) {
    std::string td = "<td class=\"n";
    if (hotWhenNonZero && value && *value > 0)
        td += " hot";
    td += "\" data-k=\"" + std::string(key) + "\">";
    td += value ? count(*value) : std::string(kNotKnown);
    return td + "</td>";
}

// Gives four cells whether the times are known or not, so that the row keeps its columns. The key
// gets the quantile's name added, as in "first-byte-" and the name.
std::string quantileCells(std::string_view key, const std::optional<Quantiles>& q) {
    std::string cells;
    const std::string_view names[] = {lf::kQuantiles[0].name, lf::kQuantiles[1].name,
                                      lf::kQuantiles[2].name, lf::kMaxField};
    // The zeros only fill the array when `q` is empty; the loop prints a dash for them. The order
    // here must match `names` above.
    const double values[] = {q ? q->p50 : 0, q ? q->p95 : 0, q ? q->p99 : 0, q ? q->max : 0};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        cells += "<td class=\"n\" data-k=\"" + std::string(key) + "-" + std::string(names[i]) +
                 "\">" + (q ? ms(values[i]) : std::string(kNotKnown)) + "</td>";
    }
    return cells;
}

// The verdict's colour and words.
struct Verdict {
    std::string css; // pass, fail, cut, warn, none
    std::string code;
    std::string words;
    std::string how;
    std::vector<std::string> also; // the further reasons, worst first
};

// Tries three cases in order: a run cut short, a run with a logged exit code, and a run that gives
// none. Only the last one looks at the totals, so a logged verdict is shown as it stands and not
// judged again from the counts.
Verdict verdictOf(const RunRecord& run, const Totals& totals) {
    Verdict v;
    if (run.cutShort()) {
        v.css = "cut";
        v.code = kNotKnown;
        v.words = "Cut short: no summary";
        v.how = "The log ends at " + run.endText +
                " without the run's last lines: it was killed, or its log was cut. The counts "
                "are what its lines show.";
        return v;
    }
    if (run.verdict) {
        // Code 0 alone counts as a pass; any other code gets the fail colour, whatever its reason.
        v.css = *run.verdict == 0 ? "pass" : "fail";
        v.code = std::to_string(*run.verdict);
        v.words = run.verdictReasons.empty() ? run.verdictWords : run.verdictReasons.front();
        // The first reason is already the banner's words, so the rest start at the second: of
        // three reasons, two go to `also`. The size test also keeps begin() + 1 off an empty
        // vector.
        if (run.verdictReasons.size() > 1)
            v.also.assign(run.verdictReasons.begin() + 1, run.verdictReasons.end());
        v.how = "Ended: " + run.howEnded.value_or("") + ".";
        return v;
    }
    // Whatever is known of them: a command whose lines do not show it adds nothing.
    const std::uint64_t troubles = totals.silent.sum + totals.bad.sum;
    // Uses the sums and not shown(): a command with unknown counts must not hide the silent or bad
    // replies of the others. A known trouble gives "warn"; without one the colour stays neutral,
    // not green, as nothing was judged.
    v.css = troubles > 0 ? "warn" : "none";
    v.code = kNotKnown;
    v.words = troubles > 0 ? "No verdict; commands were silent or answered badly" : "No verdict";
    v.how = run.howEnded ? "Ended: " + *run.howEnded + "."
                         : "Ended with its summary (a log of format 1 does not say how).";
    // Either sign is enough at this point, where no verdict was logged. A log of format 1 does not
    // say how the run ended, so there only the program's name tells.
    if (run.program == "Vemra" || run.howEnded)
        v.how = "A run of the window program, which gives no verdict. " + v.how;
    return v;
}

// The length the log states goes first; without it, the time between the run's first and last
// stamps is used.
std::string runLengthText(const RunRecord& run) {
    if (!run.length.empty())
        return run.length;
    return runLength(std::chrono::milliseconds(run.endMs - run.startMs));
}

std::string portNames(const RunRecord& run) {
    std::string names;
    for (const PortRecord& port : run.ports)
        names += (names.empty() ? "" : ", ") + port.name;
    return names;
}

// Plain text, not markup: addRun() escapes it where it puts it into the page.
std::string title(const RunRecord& run) {
    return run.file + ", run " + std::to_string(run.runInFile);
}

// ---- Charts --------------------------------------------------------------------------------

constexpr int kChartWidth = 960;
// The reply, event and byte charts share these two edges and timeScale(), so one moment of a run
// stands at the same x in all of them and they can be read one below the other.
constexpr double kLeft = 70;
constexpr double kRight = 948;

// Maps clock time in milliseconds to pixels. The end moves out to the latest reply point if that
// lies after the run's last stamp, or its mark would fall outside the plot. The range is at least
// 1000 ms, so a run whose start and end are equal still has a scale that does not divide by zero.
Scale timeScale(const RunRecord& run) {
    std::int64_t end = run.endMs;
    for (const CommandRecord& c : run.commands)
        end =
            std::max({end, run.startMs + c.firstByte.lastAt(), run.startMs + c.complete.lastAt()});
    return Scale(static_cast<double>(run.startMs),
                 static_cast<double>(std::max(end, run.startMs + 1000)), kLeft, kRight);
}

// A chart with its caption (markup, escaped already), the caption's full stop added.
std::string figure(const std::string& caption, SvgChart& chart) {
    return "<figure><figcaption>" + caption + ".</figcaption>" + chart.finish() + "</figure>";
}

// Values from 0 to about `top` up the chart's side, in `unit`, for the hover script too.
Scale valueAxis(SvgChart& chart, double top, int ticks, std::string_view unit) {
    // The scale, the axis labels and the hover script all take range.top, not `top`. If one of
    // them used another value, the figure under the pointer would disagree with the axis.
    const ValueRange range = niceRange(top, ticks);
    const Scale y(0, range.top, chart.area().bottom, chart.area().top);
    chart.hoverValueTop(range.top, unit);
    chart.valueAxis(y, range, unit);
    return y;
}

// The run's time along the chart's bottom, for the hover script too.
Scale runTimeAxis(SvgChart& chart, const RunRecord& run) {
    // The hover script works out the time from where the pointer is between the plot's edges. It
    // therefore needs the scale's own end, x.to(), which can be later than run.endMs.
    const Scale x = timeScale(run);
    chart.hoverTimes(run.startMs, static_cast<std::int64_t>(x.to()));
    chart.timeAxis(x);
    return x;
}

// Draws one series in one of two ways: a dot for each reply while the series keeps its points, or
// bands once it has been banded. Times in the series count from the run's start, so `px` adds
// startMs before it asks the clock scale.
void drawSeries(SvgChart& chart, const ReplySeries& series, std::string_view css, const Scale& x,
                const Scale& y, std::int64_t startMs) {
    const auto px = [&](std::int64_t at) { return x(static_cast<double>(startMs + at)); };
    if (!series.banded()) {
        std::vector<Pixel> good, bad;
        for (const ReplyPoint& point : series.points())
            (point.bad ? bad : good).push_back({px(point.at), y(point.ms)});
        // Good dots go first and bad ones after them, so that a bad reply is not covered by good
        // ones at the same place.
        chart.dots("dot " + std::string(css), good);
        chart.dots("dot bad", bad);
        return;
    }
    // Each band adds two points to the lower edge and two to the upper, which makes flat steps. A
    // band from 60000 to 120000 ms with times from 5 to 40 ms gives (60000, 5) and (120000, 5)
    // below, (60000, 40) and (120000, 40) above, and its median point at 90000.
    std::vector<Pixel> low, high, median;
    std::vector<Pixel> bad;
    for (const ReplyBand& band : series.bands()) {
        const double x0 = px(band.from), x1 = px(band.to);
        low.push_back({x0, y(band.min)});
        low.push_back({x1, y(band.min)});
        high.push_back({x0, y(band.max)});
        high.push_back({x1, y(band.max)});
        median.push_back({(x0 + x1) / 2, y(band.median)});
        // One mark per band however many bad replies it holds, set at the band's longest time. It
        // tells that the band has a bad reply, not when that came or how long it took.
        if (band.bad > 0)
            bad.push_back({(x0 + x1) / 2, y(band.max)});
    }
    chart.band("band " + std::string(css), low, high);
    chart.line("median " + std::string(css), median);
    chart.dots("dot bad", bad);
}

// Both series share one chart and one value axis, so the gap between first byte and complete reply
// can be read straight off. A command without times gets a sentence instead of an empty plot.
std::string replyChart(const RunRecord& run, const CommandRecord& command) {
    const ReplySeries& fb = command.firstByte;
    const ReplySeries& cp = command.complete;
    if (fb.count() == 0 && cp.count() == 0)
        return "<p class=\"note\">" + escaped(command.name) +
               ": no reply times (nothing was answered" +
               (run.version == 1 ? ", and a log of format 1 has none" : std::string()) + ").</p>";
    const PlotArea area{kLeft, 18, kRight, 190};
    SvgChart chart("reply", kChartWidth, 214, area,
                   "Reply times of " + command.name + " over the run");
    const Scale y = valueAxis(chart, std::max(fb.max(), cp.max()), 4, "ms");
    const Scale x = runTimeAxis(chart, run);
    // Drawn before the first-byte series, whose marks then lie on top where the two meet.
    drawSeries(chart, cp, "cp", x, y, run.startMs);
    drawSeries(chart, fb, "fb", x, y, run.startMs);

    std::string caption = "<b>" + escaped(command.name) + "</b>: " + count(fb.count()) +
                          " replies<span class=\"key fb\"></span>first byte";
    if (cp.count() > 0)
        caption += "<span class=\"key cp\"></span>complete (to the prompt)";
    caption += "<span class=\"key bad\"></span>bad reply";
    // The two series may differ, one banded and the other still in dots. The width named in the
    // caption comes from the first-byte series if that one is banded, else from the complete one,
    // and the first band's width stands for all of them.
    if (fb.banded() || cp.banded()) {
        const auto bands = (fb.banded() ? fb : cp).bands();
        const std::int64_t width = bands.empty() ? 0 : bands.front().to - bands.front().from;
        caption += ". More than " + count(ReplySeries::kPointLimit) + " replies: each band is " +
                   runLength(std::chrono::milliseconds(width)) +
                   " of the run, from its shortest to its longest time, the line its median";
    }
    return figure(caption, chart);
}

struct EventRow {
    EventKind kind;
    const char* css;
    const char* name;
};
// The order here is the order of the rows from top to bottom. Each css word needs its ".ev" rule
// in kStyle, or the marks have no colour of their own.
constexpr EventRow kEventRows[] = {
    {EventKind::Silent, "silent", "silent"},
    {EventKind::BadReply, "badreply", "bad reply"},
    {EventKind::Failure, "failure", "failure"},
    {EventKind::PortClosed, "closed", "port closed"},
    {EventKind::HangUp, "hangup", "hung up"},
    {EventKind::LineErrors, "lineerrors", "line errors"},
    {EventKind::SendingOn, "on", "sending on"},
    {EventKind::SendingOff, "off", "sending off"},
};
// Compares only the number of rows with the number of kinds: a kind listed twice in place of
// another would still pass, so check the list by eye when a kind is added.
static_assert(std::size(kEventRows) == kEventKinds, "a row for every kind of event");

// Bins as pixel columns: each column from x0 to x1 that has any.
std::vector<SvgChart::Bar> columns(const TimeBins& bins, const Scale& x, std::int64_t startMs,
                                   double top) {
    // Relies on the bins being in time order, because each column is compared only with the last
    // one made.
    std::vector<SvgChart::Bar> bars;
    const auto& counts = bins.counts();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0)
            continue;
        const auto from = startMs + static_cast<std::int64_t>(i) * bins.width();
        double x0 = x(static_cast<double>(from));
        // At least 2 pixels wide. In a long run a bin can be far narrower than a pixel, and a
        // single event would vanish.
        double x1 = std::max(x(static_cast<double>(from + bins.width())), x0 + 2);
        // A column at the right edge is cut at kRight and then moved left to keep its 2 pixels:
        // one starting at 947.5 would end at 949.5, so it becomes 946 to 948.
        x1 = std::min(x1, kRight);
        x0 = std::min(x0, x1 - 2);
        // A column that touches the last one, or is at most half a pixel away, extends it: 100 to
        // 102 and then 101.5 to 103.5 become one bar from 100 to 103.5. This keeps the SVG small
        // and stops half-transparent edges from adding up.
        if (!bars.empty() && x0 <= bars.back().x1 + 0.5)
            bars.back().x1 = std::max(bars.back().x1, x1); // one pixel's events, one mark
        else
            bars.push_back({x0, x1, top});
    }
    return bars;
}

// The port's outages as intervals of the run (ms from its start): each one as its line gave it
// while every one is kept, else the intervals of the time-away bins that hold any.
std::vector<std::pair<std::int64_t, std::int64_t>> awayIntervals(const RunRecord& run) {
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
    // run.outages counts every outage, while firstOutages holds the records that were kept. Equal
    // numbers mean that none is missing and the exact times can be used; no outages gives an empty
    // list.
    if (run.outages <= run.firstOutages.size()) {
        for (const OutageRecord& outage : run.firstOutages)
            intervals.emplace_back(outage.fromMs, outage.toMs);
        return intervals;
    }
    // Coarser than the records: a bin with any time away counts as away from end to end.
    // Neighbouring bins are joined, so with a width of 1000 ms, time away in bins 3 and 4 gives
    // one interval from 3000 to 5000.
    const auto& amounts = run.away.counts();
    const std::int64_t width = run.away.width();
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        if (amounts[i] == 0)
            continue;
        const std::int64_t from = static_cast<std::int64_t>(i) * width;
        if (!intervals.empty() && intervals.back().second == from)
            intervals.back().second = from + width;
        else
            intervals.emplace_back(from, from + width);
    }
    return intervals;
}

// Bands across the plot where the port was away, behind the chart's marks.
void awayBands(SvgChart& chart, const RunRecord& run, const Scale& x) {
    // Call this after the axes and before the chart's own marks, as both callers do, since SVG
    // paints later shapes over earlier ones.
    std::vector<SvgChart::Bar> bands;
    for (const auto& [from, to] : awayIntervals(run)) {
        // Stopping the start at kRight - 1 leaves room for the one pixel each band gets at least,
        // even for an outage at the very end of the run.
        const double x0 = std::min(x(static_cast<double>(run.startMs + from)), kRight - 1);
        const double x1 =
            std::min(std::max(x(static_cast<double>(run.startMs + to)), x0 + 1), kRight);
        bands.push_back({x0, x1, chart.area().top});
    }
    chart.bars("away", bands, chart.area().bottom);
}

// Whether the port was away for any of [from, to) (ms from the run's start).
bool awayDuring(const std::vector<std::pair<std::int64_t, std::int64_t>>& away, std::int64_t from,
                std::int64_t to) {
    // Two intervals overlap when each starts before the other ends. An outage from 5000 to 6000
    // does not touch a bin from 6000 to 7000, as 6000 < 6000 is false. An outage of no length at
    // 5500 still counts for the bin from 5000 to 6000.
    return std::any_of(away.begin(), away.end(), [&](const auto& interval) {
        return interval.first < to && from < interval.second;
    });
}

// Only kinds that occurred get a row, so the chart's height follows their number; the others are
// named in the caption, which shows that they were looked for. With no events at all a sentence
// takes the chart's place.
std::string timeline(const RunRecord& run) {
    std::vector<const EventRow*> rows;
    std::string none;
    for (const EventRow& row : kEventRows) {
        if (run.eventsOf(row.kind).total() > 0)
            rows.push_back(&row);
        else
            none += std::string(none.empty() ? "" : ", ") + row.name;
    }
    if (rows.empty())
        return "<p class=\"note\">No events: nothing was silent or answered badly, nothing "
               "failed, no port closed, no line errors and sending was never switched.</p>";
    // Pixels per row, of which a bar takes 12 with 3 free above and below. Three rows end at 6 +
    // 54 = 60, and the 22 pixels added for the time labels make the chart 82 high.
    constexpr double kRow = 18;
    const PlotArea area{kLeft, 6, kRight, 6 + kRow * static_cast<double>(rows.size())};
    SvgChart chart("timeline", kChartWidth, static_cast<int>(area.bottom) + 22, area,
                   "The run's events over its time");
    const Scale x = runTimeAxis(chart, run);
    awayBands(chart, run, x);
    std::string counts;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TimeBins& bins = run.eventsOf(rows[r]->kind);
        // The second row (r = 1) starts at 6 + 18 + 3 = 27: its bars reach from 27 to 39, and its
        // label sits at the middle, 33.
        const double top = area.top + kRow * static_cast<double>(r) + 3;
        chart.rowLabel(top + (kRow - 6) / 2, rows[r]->name);
        chart.bars("ev " + std::string(rows[r]->css), columns(bins, x, run.startMs, top),
                   top + kRow - 6);
        counts +=
            std::string(counts.empty() ? "" : ", ") + rows[r]->name + " " + count(bins.total());
    }
    std::string caption = escaped(counts);
    if (!none.empty())
        caption += "; none of: " + escaped(none);
    if (run.outages > 0)
        caption += "<span class=\"key away\"></span>the port away";
    return figure(caption, chart);
}

std::string receivedChart(const RunRecord& run) {
    const TimeBins& bins = run.received;
    if (bins.total() == 0)
        return "<p class=\"note\">Nothing was received.</p>";
    // Brings a bin's bytes to a rate whatever its width. With bins of five minutes the factor is
    // 0.2, so 600 bytes in one bin are drawn as 120 bytes a minute, and runs of different lengths
    // can be compared.
    const double perMinute = static_cast<double>(kMinuteMs) / static_cast<double>(bins.width());
    // The axis must hold the tallest bar, so the highest rate is found before anything is drawn.
    double top = 0;
    for (const std::uint64_t c : bins.counts())
        top = std::max(top, static_cast<double>(c) * perMinute);
    const PlotArea area{kLeft, 18, kRight, 132};
    SvgChart chart("bytes", kChartWidth, 156, area, "Bytes received per minute");
    const Scale y = valueAxis(chart, top, 3, "bytes/min");
    const Scale x = runTimeAxis(chart, run);
    awayBands(chart, run, x);
    // A bar whose interval the port was away for part of is drawn pale and dashed: its bytes
    // are of less than the whole interval, so it must not look like a full one.
    const auto away = awayIntervals(run);
    std::vector<SvgChart::Bar> whole, partial;
    const auto& counts = bins.counts();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0)
            continue;
        // Counted from the run's start, as the outage intervals are, so awayDuring() can compare
        // them directly. Only the x scale needs startMs added.
        const auto from = static_cast<std::int64_t>(i) * bins.width();
        const double x0 = x(static_cast<double>(run.startMs + from));
        // The last bin can reach past the end of the run, so its bar stops at the plot's edge.
        // Each bar also gives up 0.6 pixel on its right to part it from the next, but keeps at
        // least one pixel.
        const double x1 =
            std::min(x(static_cast<double>(run.startMs + from + bins.width())), kRight);
        (awayDuring(away, from, from + bins.width()) ? partial : whole)
            .push_back(
                {x0, std::max(x1 - 0.6, x0 + 1), y(static_cast<double>(counts[i]) * perMinute)});
    }
    chart.bars("bars", whole, area.bottom);
    chart.bars("bars partial", partial, area.bottom);
    std::string caption = count(bins.total()) +
                          " bytes in the received lines (their text and a line feed each; the "
                          "summary counts every byte that came)";
    if (run.outages > 0)
        caption += "<span class=\"key away\"></span>the port away; a pale bar's interval was "
                   "not whole";
    // Said only when the bins are wider than a minute, because a bar then no longer stands for the
    // bytes of one actual minute but for an average over its interval.
    if (bins.width() > kMinuteMs)
        caption += "; each bar is " + runLength(std::chrono::milliseconds(bins.width())) +
                   ", as bytes per minute";
    return figure(caption, chart);
}

// The run's reply times in a small line: per column the median of what it holds.
std::string sparkline(const RunRecord& run) {
    // Uses the run's one series over all its commands, unlike replyChart(), which draws each
    // command's own.
    const ReplySeries& series = run.replies;
    if (series.count() == 0)
        return std::string(kNotKnown);
    constexpr int kWidth = 140, kHeight = 26, kColumns = 70;
    // Reaches at least one millisecond past the last reply, so that reply falls inside the last
    // column and the span is not zero for a run of a single moment.
    const double span =
        static_cast<double>(std::max<std::int64_t>(run.endMs - run.startMs, series.lastAt() + 1));
    // 70 columns over 140 pixels, two pixels each. A reply at 30000 ms in a run of 60000 goes to
    // column 30000 / 60000 * 70 = 35. The min() in `column` keeps the index inside the vector
    // whatever the rounding does.
    std::vector<std::vector<double>> columns(kColumns);
    const auto column = [&](std::int64_t at) {
        return std::min<std::size_t>(
            static_cast<std::size_t>(static_cast<double>(at) / span * kColumns), kColumns - 1);
    };
    // A banded series no longer gives single replies here, so each band's median stands for it, in
    // the column where the band starts. The value of such a column is then a median of medians.
    if (series.banded()) {
        for (const ReplyBand& band : series.bands())
            columns[column(band.from)].push_back(band.median);
    } else {
        for (const ReplyPoint& point : series.points())
            columns[column(point.at)].push_back(point.ms);
    }
    std::vector<std::pair<std::size_t, double>> medians;
    double top = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto& values = columns[i];
        if (values.empty())
            continue;
        // Only the middle element has to be in place, so a full sort is not needed. With an even
        // number of values the upper of the two middle ones is taken: 4, 6, 8, 10 gives 8.
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                         values.end());
        medians.push_back({i, values[values.size() / 2]});
        top = std::max(top, medians.back().second);
    }
    const PlotArea area{1, 2, kWidth - 1.0, kHeight - 2.0};
    SvgChart chart("spark", kWidth, kHeight, area, "Median reply times over the run");
    const Scale x(0, kColumns - 1, area.left, area.right);
    // If all medians are 0, a range of 1 stands in, as a scale from 0 to 0 could not place
    // anything.
    const Scale y(0, top > 0 ? top : 1, area.bottom, area.top);
    std::vector<Pixel> line;
    // Columns without replies have no entry, so the line runs straight across such a gap and does
    // not drop to zero.
    for (const auto& [i, median] : medians)
        line.push_back({x(static_cast<double>(i)), y(median)});
    // A line through one point has no length to draw, so a second point 2 pixels to the right
    // makes a short dash of it.
    if (line.size() == 1)
        line.push_back({line.front().first + 2, line.front().second});
    chart.line("line", line);
    return chart.finish();
}

// ---- The run's parts -----------------------------------------------------------------------

std::string fact(std::string_view name, std::string_view value) {
    // Escapes both parts, so callers pass plain text; text escaped before would show its entities.
    return "<dt>" + escaped(name) + "</dt><dd>" + escaped(value) + "</dd>";
}

// Lists what is known of the run as pairs of name and value. Where the run's own closing lines
// give a figure, that is shown; figures gathered from the other lines take its place only when it
// is missing, and most of those say so in their words.
std::string facts(const RunRecord& run) {
    std::string dl = "<dl class=\"facts\">";
    for (const PortRecord& port : run.ports) {
        dl += fact("Port " + port.name, port.device.empty() ? "not opened" : port.device);
        std::string opened = "opened " + count(port.openings) + ", closed " + count(port.closings);
        if (port.hangUps > 0)
            opened += " (hung up " + count(port.hangUps) + ")";
        if (!port.lineSummary.empty())
            opened += "; line: " + port.lineSummary;
        // The empty name puts this under the device as a second line of the same port.
        dl += fact("", opened);
    }
    if (run.ports.empty())
        dl += fact("Port", "none opened");
    dl += fact("Log", run.file + ": run " + std::to_string(run.runInFile) + ", lines " +
                          std::to_string(run.firstLine) + " to " + std::to_string(run.lastLine));
    // Program, options and folder, and further down the code page, timeout and rules, are shown
    // only if the run's first line was read. Without it their fields hold nothing worth showing,
    // so one sentence says why.
    if (run.startSeen) {
        dl += fact("Program", run.program + " " + run.programVersion + ", log format " +
                                  std::to_string(run.version));
        dl += fact("Options", run.options.empty() ? "none" : run.options);
        dl += fact("Folder", run.folder);
    } else {
        dl += fact("Program", "not known: the run's first line is not in this log");
    }
    dl += fact("Start", run.startText + (run.localTime.empty() ? "" : " (" + run.localTime + ")"));
    dl += fact("End", run.endText + ", after " + runLengthText(run));
    // Three cases: the log says how, the log stops before the run's end, or the run ended properly
    // in a format that does not record how.
    dl += fact("How it ended", run.howEnded     ? *run.howEnded
                               : run.cutShort() ? "not said: the log ends before the run's end"
                                                : "not said (a log of format 1)");
    if (run.startSeen) {
        dl += fact("Code page", run.codePage);
        dl += fact("Reply timeout", run.replyTimeout);
        // Joined with commas from the parts that are set, for example "prompt '>', expect OK,
        // strict". With none of them set the fact reads "none".
        std::string rules;
        if (!run.prompt.empty())
            rules += "prompt '" + run.prompt + "'";
        for (const std::string& expect : run.expects)
            rules += (rules.empty() ? "" : ", ") + ("expect " + expect);
        if (run.strict)
            rules += std::string(rules.empty() ? "" : ", ") + "strict";
        dl += fact("Reply rules", rules.empty() ? "none" : rules);
    }
    if (run.totalSeen)
        dl += fact("Bytes",
                   "received " + count(run.bytesReceived) + ", sent " + count(run.bytesSent));
    // The words the log itself gives go first. Else the same kind of text is built from the
    // outages that were read, and a run without any gets no such line.
    if (!run.portAway.empty())
        dl += fact("Port away", run.portAway);
    else if (run.outages > 0)
        dl += fact("Port away", lf::awayText(std::chrono::milliseconds(run.awayMs), run.outages));
    // The run's own figure is shown even when it is 0. The one counted from the lines appears only
    // above 0 and not for format 1, and its words say where it comes from.
    if (run.longestSilentInARow)
        dl += fact("Longest silent streak", count(*run.longestSilentInARow) +
                                                " in a row, whichever command (the run's own)");
    else if (run.version != 1 && run.longestSilentInARowSeen > 0)
        dl += fact("Longest silent streak",
                   count(run.longestSilentInARowSeen) + " in a row, as the lines show");
    // The count from the lines is used only for a run cut short. An ended run without this figure
    // gets no line here, so the report does not claim more than the log said.
    if (run.silentAtTheEnd)
        dl += fact("Last answered", (run.lastAnswered.empty() ? "never" : run.lastAnswered) +
                                        "; the run ended " + count(*run.silentAtTheEnd) +
                                        " silent in a row after it");
    else if (run.cutShort() && run.silentInARowSeen > 0)
        dl += fact("Last answered",
                   (run.lastAnsweredSeen.empty() ? "never" : run.lastAnsweredSeen) + "; then " +
                       count(run.silentInARowSeen) + " silent in a row, as the lines show");
    return dl + "</dl>";
}

// `shown`: what the table shows of each of the run's commands, in their order.
std::string commandsTable(const RunRecord& run, const std::vector<Shown>& shown) {
    // `shown` must have one entry per command in the same order, as the loop below reads both by
    // the same index.
    if (run.commands.empty())
        return "<p class=\"note\">No command went out.</p>";
    // Two heading rows: the single columns span both, and the two groups of times span four
    // columns each. The second row fills just those eight places, three quantiles and the maximum
    // twice, so the streak column does not appear there.
    std::string table =
        "<div class=\"wide\"><table class=\"commands\"><thead><tr><th rowspan=\"2\">Command</th>"
        "<th class=\"n\" rowspan=\"2\">sent</th><th class=\"n\" rowspan=\"2\">answered</th>"
        "<th class=\"n\" rowspan=\"2\">good</th><th class=\"n\" rowspan=\"2\">wrong</th>"
        "<th class=\"n\" rowspan=\"2\">garbled</th><th class=\"n\" rowspan=\"2\">incomplete</th>"
        "<th class=\"n\" rowspan=\"2\">cut</th><th class=\"n\" rowspan=\"2\">silent</th><th "
        "class=\"n\" rowspan=\"2\">open</th>"
        "<th class=\"n\" rowspan=\"2\">failed</th><th colspan=\"4\">first byte, ms</th>"
        "<th colspan=\"4\">complete, ms</th><th class=\"n\" rowspan=\"2\">longest silent "
        "streak</th></tr><tr>";
    for (int i = 0; i < 2; ++i) {
        for (const lf::Quantile& q : lf::kQuantiles)
            table += "<th class=\"n\">" + std::string(q.name) + "</th>";
        table += "<th class=\"n\">" + std::string(lf::kMaxField) + "</th>";
    }
    table += "</tr></thead><tbody>";
    for (std::size_t i = 0; i < run.commands.size(); ++i) {
        const CommandRecord& command = run.commands[i];
        const Shown& s = shown[i];
        // The cells must stay in the order of the headings: the name, ten counts, twice four
        // times, and the streak. Only wrong, garbled, incomplete, silent and failed are marked
        // when they are not zero; a cut or open reply is no fault of the device.
        table += "<tr data-command=\"" + escaped(command.name) + "\"><th>" + escaped(command.name) +
                 "</th>" + cell("sent", s.sent) + cell("answered", s.answered) +
                 cell("good", s.good) + cell("wrong", s.wrong, true) +
                 cell("garbled", s.garbled, true) + cell("incomplete", s.incomplete, true) +
                 cell("cut", s.cut) + cell("silent", s.silent, true) + cell("open", s.open) +
                 cell("failed", s.failed, true) + quantileCells("first-byte", s.firstByte) +
                 quantileCells("complete", s.complete) + cell("streak", s.streak) + "</tr>";
    }
    table += "</tbody></table></div>";
    // One command without a summary is enough to change the note, since its row then comes from
    // the lines. The text tells a run with no summary at all from one where it covers only some
    // commands.
    bool summaries = true;
    for (const CommandRecord& command : run.commands)
        summaries = summaries && command.summary.has_value();
    table += "<p class=\"note\">";
    if (summaries)
        table += "From the run's summary lines.";
    else
        table += "The run has no summary" +
                 std::string(run.summarySeen ? " for every command" : "") +
                 ": the counts are what its lines show. A failed send names no command in the "
                 "log, so failures are counted apart (" +
                 count(run.failures) + ").";
    table += " A reply the run's end cut short is counted cut, neither good nor bad.";
    if (run.version == 1)
        table += " A log of format 1 judges no replies: there is nothing to say of good, wrong, "
                 "garbled or incomplete ones, nor of reply times.";
    return table + "</p>";
}

// The sentence above the table gives the totals over all outages, while the rows are just the
// records kept. With more outages than records it adds how many of the first are listed.
std::string outagesTable(const RunRecord& run) {
    // No outages means "never away" only where the log would have told. Formats 1 and 2 do not
    // record it, so the text says that instead; version 0 gets the same words as 3 and later.
    if (run.outages == 0)
        return "<p class=\"note\">" +
               std::string(run.version >= 3 || run.version == 0
                               ? "The port was never away."
                               : "A log of format " + std::to_string(run.version) +
                                     " does not say when the port was away.") +
               "</p>";
    std::string table = "<p>" + count(run.outages) + (run.outages == 1 ? " outage" : " outages") +
                        ", " + escaped(lf::awayLength(std::chrono::milliseconds(run.awayMs))) +
                        " away in all, " + count(run.notSent) + " commands not sent";
    if (run.outages > run.firstOutages.size())
        table += "; the first " + count(run.firstOutages.size()) + ":";
    table += "</p><table class=\"outages\"><thead><tr><th>Port</th><th>From</th><th>To</th>"
             "<th class=\"n\">Length</th><th class=\"n\">Commands not sent</th></tr></thead>"
             "<tbody>";
    for (const OutageRecord& outage : run.firstOutages)
        table += "<tr><td>" + escaped(outage.port) + "</td><td>" + escaped(outage.from) +
                 "</td><td>" + escaped(outage.to) + "</td><td class=\"n\">" +
                 escaped(outage.length) + "</td><td class=\"n\" data-k=\"not-sent\">" +
                 count(outage.notSent) + "</td></tr>";
    return table + "</tbody></table>";
}

std::string badRepliesTable(const RunRecord& run) {
    if (run.firstBadReplies.empty())
        return "<p class=\"note\">No reply was wrong, garbled or incomplete.</p>";
    std::string table = "<p>" + count(run.badReplies) + " bad replies";
    // The total counts every bad reply, the rows only those kept. If 250 were counted and 20 kept,
    // it reads "250 bad replies; the first 20:".
    if (run.badReplies > run.firstBadReplies.size())
        table += "; the first " + count(run.firstBadReplies.size()) + ":";
    table += "</p><table class=\"bad\"><thead><tr><th>Time</th><th>Command</th><th>Outcome</th>"
             "<th>What the log says</th><th>What came</th></tr></thead><tbody>";
    for (const BadReply& bad : run.firstBadReplies) {
        table += "<tr><td>" + escaped(bad.time) + "</td><td>" + escaped(bad.command) + "</td><td>" +
                 escaped(bad.outcome) + "</td><td><code>" + escaped(bad.detail) +
                 "</code></td><td><pre>" + escaped(bad.reply) + "</pre></td></tr>";
    }
    return table + "</tbody></table>";
}

// The parameter `count` hides the function of that name in here, which is why the number goes
// through std::to_string. Returns markup, a sentence and then a list, that both callers place
// inside a list item and must not escape again.
std::string strayLines(std::uint64_t count, const std::vector<StrayLine>& first) {
    std::string text =
        std::to_string(count) + (count == 1 ? " line is" : " lines are") + " not log lines";
    text += first.size() < count ? "; the first:" : ":";
    std::string list = "<ul>";
    for (const StrayLine& line : first)
        list += "<li>line " + std::to_string(line.number) + ": <code>" + escaped(line.text) +
                "</code></li>";
    return escaped(text) + list + "</ul>";
}

// Collects what limits the trust in the run's figures: a missing start, stray lines, dropped
// events, bytes left out, names not followed, and failures. Each becomes one list item, and a run
// with none of these gets no heading either.
std::string readingNotes(const RunRecord& run) {
    std::string notes;
    if (!run.startSeen)
        notes += "<li>The run's first line is not in this log: its start is in an earlier "
                 "file (a log opened again when it was rotated), or these lines came after a "
                 "run's end.</li>";
    if (run.strayLines > 0)
        notes += "<li>" + strayLines(run.strayLines, run.firstStrayLines) + "</li>";
    if (run.droppedEvents > 0)
        notes += "<li>The log's writer fell behind and dropped " + count(run.droppedEvents) +
                 " events: the lines show less than happened.</li>";
    if (run.leftOutBytes > 0)
        notes += "<li>" + count(run.leftOutBytes) +
                 " received bytes of replies beyond the log's bound were left out of it (the "
                 "counts hold them).</li>";
    if (run.captureDroppedBytes > 0)
        notes += "<li>The capture's writer fell behind and dropped " +
                 count(run.captureDroppedBytes) + " bytes; the log has them.</li>";
    if (run.unfollowed > 0)
        notes += "<li>" + count(run.unfollowed) + " lines named commands or ports beyond the " +
                 "first " + count(kNamesKept) + " and were not followed.</li>";
    // Failures are listed here for the whole run and not in the command table, because the log
    // does not tie a failed send to a command.
    if (run.failures > 0) {
        notes += "<li>" + count(run.failures) + " failures";
        notes += run.failures > run.firstFailures.size() ? "; the first:" : ":";
        notes += "<ul>";
        for (const std::string& failure : run.firstFailures)
            notes += "<li><code>" + escaped(failure) + "</code></li>";
        notes += "</ul></li>";
    }
    if (notes.empty())
        return {};
    return "<h3>Reading the log</h3><ul class=\"notes\">" + notes + "</ul>";
}

} // namespace

HtmlReport::HtmlReport(std::string madeBy)
    : madeBy_(std::move(madeBy)) {}

// Call it once per run, in the order the runs are to appear: the number it takes becomes the row's
// number, the section's heading and the id that the row links to. The record is turned into text
// at once and is not kept.
void HtmlReport::addRun(const RunRecord& run) {
    const std::string id = "run-" + std::to_string(++runs_);
    // Worked out once and used for both the totals and the command table, so the overview and the
    // section cannot show different figures.
    std::vector<Shown> shown;
    shown.reserve(run.commands.size());
    for (const CommandRecord& command : run.commands)
        shown.push_back(shownFor(run, command));
    const Totals totals = totalsOf(shown);
    const Verdict verdict = verdictOf(run, totals);

    // Thirteen cells, in the order of the headings that write() puts above them; a column added
    // here needs its heading there. A total is a dash as soon as one command's value is unknown.
    overview_ +=
        "<tr class=\"" + verdict.css + "\" data-run=\"" + id + "\"><td class=\"n\"><a " +
        "href=\"#" + id + "\">" + std::to_string(runs_) + "</a></td><td>" + escaped(verdict.code) +
        " " + escaped(verdict.words) + "</td><td>" + escaped(title(run)) + "</td><td>" +
        escaped(portNames(run)) + "</td><td>" + escaped(run.program) + "</td><td>" +
        escaped(run.startText) + "</td><td>" + escaped(runLengthText(run)) + "</td>" +
        cell("sent", totals.sent.shown()) + cell("answered", totals.answered.shown()) +
        cell("silent", totals.silent.shown(), true) + cell("bad", totals.bad.shown(), true) +
        cell("failed", totals.failed.shown(), true) + "<td>" + sparkline(run) + "</td></tr>";

    std::string s = "<section class=\"run " + verdict.css + "\" id=\"" + id + "\"><h2>Run " +
                    std::to_string(runs_) + ": " + escaped(title(run)) + "</h2>";
    s += "<div class=\"banner " + verdict.css + "\"><span class=\"code\">" + escaped(verdict.code) +
         "</span><div><div class=\"words\">" + escaped(verdict.words) + "</div>";
    for (const std::string& also : verdict.also)
        s += "<div class=\"also\">Also: " + escaped(also) + "</div>";
    // The banner tells when the device was last heard, since a run that ended in silence is read
    // differently from one with silent commands scattered through it.
    if (run.silentAtTheEnd)
        s += "<div class=\"also\">" +
             escaped(run.lastAnswered.empty()
                         ? "The device never answered (" + count(*run.silentAtTheEnd) +
                               " silent in a row)"
                         : "The device last answered at " + run.lastAnswered + " (" +
                               count(*run.silentAtTheEnd) + " silent in a row since)") +
             "</div>";
    s += "<div class=\"how\">" + escaped(verdict.how) + "</div></div></div>";
    s += facts(run);
    s += "<h3>Commands</h3>" + commandsTable(run, shown);
    s += "<h3>Reply times</h3>";
    for (const CommandRecord& command : run.commands)
        s += replyChart(run, command);
    if (run.commands.empty())
        s += "<p class=\"note\">No command went out.</p>";
    s += "<h3>Events</h3>" + timeline(run);
    s += "<h3>Outages</h3>" + outagesTable(run);
    s += "<h3>Bytes received per minute</h3>" + receivedChart(run);
    s += "<h3>First bad replies</h3>" + badRepliesTable(run);
    s += readingNotes(run);
    s += "<p><a href=\"#overview\">Back to the overview</a></p></section>";
    sections_ += s;
}

// Adds one log to the list under the overview and to the count in the page's head. It does not
// depend on addRun(), so a log without any run is still listed and can be seen to have been read.
void HtmlReport::addFile(const FileRecord& file) {
    ++fileCount_;
    std::string item = "<li><b>" + escaped(file.file) + "</b>: ";
    if (file.bytes == 0) {
        item += "empty, no runs";
    } else {
        item += count(file.lines) + (file.lines == 1 ? " line, " : " lines, ") + count(file.runs) +
                (file.runs == 1 ? " run" : " runs");
        if (file.runs == 0)
            item += " (no log lines in it)";
    }
    if (file.cutLine)
        item += "; it ends inside line " + count(*file.cutLine) +
                " (cut while it was written), which is not read";
    // Only lines that belong to no run are given here. Those inside a run are told in that run's
    // own notes.
    if (file.strayLines > 0)
        item += "; outside its runs " + strayLines(file.strayLines, file.firstStrayLines);
    files_ += item + "</li>";
}

std::string_view HtmlReport::styleSheet() {
    return kStyle;
}

std::string_view HtmlReport::script() {
    return kScript;
}

// Forbids everything and then allows one style sheet and one script by their hashes, so the page
// loads nothing from elsewhere. Style attributes and inline event handlers in the markup are
// blocked too: colours must come from classes, and hover code must add its listeners from the
// script. The script may still set element.style, which the policy does not cover.
std::string HtmlReport::policy() {
    return "default-src 'none'; style-src " + hashSource(kStyle) + "; script-src " +
           hashSource(kScript) + "; img-src 'none'; base-uri 'none'; form-action 'none'";
}

// Sends the page in its final order and stops at the first piece that `put` refuses, returning
// false; what was sent before that stays with the sink.
bool HtmlReport::write(const PieceSink& put) const {
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    // Stands before the style and the script because a policy in a meta element applies only to
    // what follows it.
    head += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy() + "\">";
    head += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    head += "<title>Vemra report: " + std::to_string(runs_) + (runs_ == 1 ? " run" : " runs") +
            "</title>";
    head += "<style>" + std::string(kStyle) + "</style></head><body>";
    head += "<header><h1>Vemra report</h1><p class=\"made\">" + std::to_string(runs_) +
            (runs_ == 1 ? " run" : " runs") + " from " + std::to_string(fileCount_) +
            (fileCount_ == 1 ? " log" : " logs") + ", made by " + escaped(madeBy_) +
            "</p></header><main>";
    head += "<section id=\"overview\"><h2>Runs</h2>";
    // Without runs nothing is sent yet, and `head` grows on until the last statement. With runs it
    // is sent here, the stored rows follow, and the same string starts again with the end of the
    // table.
    if (runs_ == 0) {
        head += "<p class=\"note\">The logs hold no run.</p>";
    } else {
        head += "<table class=\"overview\"><thead><tr><th class=\"n\">#</th><th>Verdict</th>"
                "<th>Log</th><th>Port</th><th>Program</th><th>Start</th><th>Length</th>"
                "<th class=\"n\">sent</th><th class=\"n\">answered</th><th class=\"n\">silent</th>"
                "<th class=\"n\">bad</th><th class=\"n\">failed</th><th>Reply times</th></tr>"
                "</thead><tbody>";
        if (!put(head) || !overview_.writeTo(put))
            return false;
        head = "</tbody></table>";
    }
    head += "<h3>Logs</h3><ul class=\"files\">" + files_ + "</ul></section>";
    // The order is joined by &&, so a failure in one part skips the rest. The script comes last,
    // when the charts it looks for are already in the document.
    return put(head) && sections_.writeTo(put) &&
           put("</main><script>" + std::string(kScript) + "</script></body></html>\n");
}

// Builds the whole page in memory from the same pieces as write(), which suits small reports; for
// large ones write() can pass them straight on.
std::string HtmlReport::html() const {
    std::string page;
    write([&](std::string_view piece) {
        page += piece;
        return true;
    });
    return page;
}

} // namespace vemra::report
