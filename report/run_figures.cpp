/*
 * Works out what the page shows of a run: counts, reply times, verdict, advice and names. Data
 * goes one way: commandFigures takes each command's counts from its summary or its lines, totalsOf
 * sums them, and verdictOf judges the run by those sums, so its totals must come from the same
 * run's figures. A count the log can't give stays an empty optional, which is not the same as
 * zero, and it makes its total unknown. The functions share no state.
 */
#include "report/run_figures.h"

#include "logformat/duration_text.h"
#include "logformat/log_vocabulary.h"
#include "logformat/soak_verdict.h"
#include "report/page_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vemra::report {

namespace lf = logformat;

// A missing figure adds 0 and marks its total unknown: sent counts of 5 and nothing give a sum of
// 5 with known false. Without commands each total is a known 0.
RunTotals totalsOf(const std::vector<CommandFigures>& shown) {
    RunTotals totals;
    for (const CommandFigures& s : shown) {
        totals.sent.add(s.sent);
        totals.answered.add(s.answered);
        totals.silent.add(s.silent);
        totals.failed.add(s.failed);
        totals.bad.add(s.bad());
        totals.cut.add(s.cut);
        totals.open.add(s.open);
    }
    return totals;
}

// The summary line's quantiles in their order, then the maximum.
static_assert(std::size(lf::kQuantiles) == 3, "Quantiles holds three and the maximum");

// The test for an empty histogram must stay ahead of the dereferences below, which need a value to
// be there.
std::optional<Quantiles> quantilesOf(const LatencyHistogram& times) {
    if (times.count() == 0)
        return std::nullopt;
    using Ms = std::chrono::duration<double, std::milli>;
    // Milliseconds in a double keep their fraction: 1500 microseconds come out as 1.5.
    const auto at = [&](double fraction) { return Ms(*times.quantile(fraction)).count(); };
    return Quantiles{at(lf::kQuantiles[0].fraction), at(lf::kQuantiles[1].fraction),
                     at(lf::kQuantiles[2].fraction), Ms(*times.max()).count()};
}

// A summary, where there is one, is used alone; its figures are never mixed with those of the
// lines. Fields left untouched stay empty, so they read as not known instead of 0.
CommandFigures commandFigures(const Run& run, const RunCommand& command) {
    CommandFigures shown;
    if (const auto& s = command.summary) {
        shown.sent = s->sent;
        shown.failed = s->failed;
        // With the check off these three stay empty, since a 0 would claim that nothing was
        // silent.
        if (s->replyCheck) {
            shown.answered = s->answered;
            shown.silent = s->silent;
            shown.open = s->open;
        }
        // bad() needs wrong, garbled and incomplete together, so a command that was not judged has
        // no count of bad replies, instead of 0.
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
    shown.sent = command.sent;
    // The exits below go from the least a log can tell to the most: only sent with the check off,
    // then silent too for version 1, then the rest, less cut for version 2. A figure must be set
    // after the exit that rules it out.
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
    // Open commands are those neither answered nor silent: 10 sent, 8 answered and 1 silent leave
    // 1. The counts are unsigned, so without the comparison 10 sent against 11 closed would wrap
    // to a huge number; it gives 0.
    const std::uint64_t closed = command.answered() + command.silent;
    shown.open = command.sent > closed ? command.sent - closed : 0;
    shown.streak = command.longestSilentStreak;
    shown.firstByte = quantilesOf(command.firstByteTimes);
    shown.complete = quantilesOf(command.completeTimes);
    return shown;
}

// One entry per command, in the run's order, so entry i belongs to run.commands[i].
std::vector<CommandFigures> commandFigures(const Run& run) {
    std::vector<CommandFigures> figures;
    figures.reserve(run.commands.size());
    for (const RunCommand& command : run.commands)
        figures.push_back(commandFigures(run, command));
    return figures;
}

namespace {

using soak::Verdict;

// "4 silent", "1 line error".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    // Only 1 takes the singular; zero reads "0 events".
    return countText(count) + " " + std::string(count == 1 ? one : many);
}

// What vemra-soak's rules would have made of a run that gave no verdict.
soak::RunOutcome outcomeOf(const Run& run, const RunTotals& totals) {
    // Serves runs without a verdict, and also runs with one, whose further codes verdictOf looks
    // up through it. Totals go in as plain sums, so an unknown one looks like 0; replyCheck
    // carries whether replies may be judged. A run with no howEnded compares unequal to the text
    // for a port not made, so it counts as opened when it lists a port or sent something.
    soak::RunOutcome outcome;
    // The window opens its port as it is made; a port is open where a command went out.
    outcome.portOpenedAtStart =
        run.howEnded != std::string(lf::kEndNotMade) && (!run.ports.empty() || totals.sent.sum > 0);
    outcome.sent = totals.sent.sum;
    outcome.silent = totals.silent.sum;
    outcome.answered = totals.answered.sum;
    outcome.bad = totals.bad.sum;
    outcome.cut = totals.cut.sum;
    outcome.lineErrors = run.lineErrors;
    // Replies the log does not judge (format 1, the check off) judge nothing; but a silence its
    // lines show (format 1 writes those) is one, whatever the replies were.
    outcome.replyCheck = run.replyTimeout != lf::kReplyCheckOff && totals.answered.known &&
                         totals.silent.known && run.version != 1;
    // Format 1 with 10 sent and 3 silent lands here: answered is unknown, so its sum is 0, and is
    // set to 10. That leaves the 3 silences as the only thing to judge.
    if (!outcome.replyCheck && run.replyTimeout != lf::kReplyCheckOff && totals.silent.known &&
        totals.silent.sum > 0) {
        outcome.replyCheck = true;
        outcome.answered = outcome.sent; // not known: only the silence may judge it
        outcome.bad = 0;
        outcome.cut = 0;
    }
    outcome.judgesText = !run.prompt.empty() || !run.expects.empty();
    outcome.strict = run.strict;
    outcome.notSent = totals.failed.sum;
    outcome.outages = run.outages;
    outcome.away = lengthOf(run.awayMs);
    // Both losses may apply to one run; each then adds its own entry, the cut first.
    if (run.cutShort())
        outcome.recordLost.push_back("the log (it ends at " + run.endText +
                                     ", before the run's end)");
    if (run.droppedEvents > 0)
        outcome.recordLost.push_back("the log (" + counted(run.droppedEvents, "event", "events") +
                                     " dropped while writing fell behind)");
    return outcome;
}

// The time away as a reason says it: "away 15 s", "away 3m 05s".
std::string awayShort(std::int64_t ms) {
    // The limit is tested before rounding, so 60 000 ms already goes to runLength. Dividing by
    // 1000.0 keeps the fraction for lround: 15 600 ms gives 16 s, where integer division would
    // give 15.
    if (ms < 60'000)
        return "away " + std::to_string(static_cast<long long>(std::lround(ms / 1000.0))) + " s";
    return "away " + runLength(lengthOf(ms));
}

// A code's reason, short, in the run's counts.
std::string shortReason(int code, const Run& run, const RunTotals& totals) {
    // The code may come from a log, so it need not match a known verdict: such a number leaves the
    // switch and reads "verdict N". Without a default label, a compiler that warns about switches
    // can point out a Verdict added without its words.
    switch (static_cast<Verdict>(code)) {
    case Verdict::Answered:
        return run.replyTimeout == lf::kReplyCheckOff ? "sent, replies not checked"
                                                      : "all answered";
    case Verdict::PortNotOpened:
        return "port not opened at the start";
    case Verdict::NothingSent:
        return "nothing sent";
    case Verdict::Silent:
        // The verdict can be Silent with no silence counted, and "0 silent" would explain nothing.
        // With 10 answered it says that no reply was judged whole, with 0 that none was answered.
        if (totals.silent.sum > 0)
            return countText(totals.silent.sum) + " silent";
        return totals.answered.sum > 0 ? "no reply judged whole" : "none answered";
    case Verdict::BadReplies:
        return counted(totals.bad.sum, "bad reply", "bad replies");
    case Verdict::LineErrors:
        return counted(run.lineErrors, "line error", "line errors");
    case Verdict::NotSent: {
        const std::string notSent = countText(totals.failed.sum) + " not sent";
        // The outage goes first as the cause, the commands it cost after it.
        return run.outages > 0 ? awayShort(run.awayMs) + ", " + notSent : notSent;
    }
    case Verdict::RecordNotWhole:
        return run.cutShort() ? "cut short" : "record not whole";
    case Verdict::BadOptions:
        break;
    }
    return "verdict " + std::to_string(code);
}

// Follows the cases of shortReason but leaves out the counts, so runs with 4 and with 9 silent
// commands share one word. A new Verdict needs its case in both.
std::string kindOf(int code, const Run& run) {
    switch (static_cast<Verdict>(code)) {
    case Verdict::Answered:
        return "passed";
    case Verdict::PortNotOpened:
        return "port not opened";
    case Verdict::NothingSent:
        return "nothing sent";
    case Verdict::Silent:
        return "silent";
    case Verdict::BadReplies:
        return "bad replies";
    case Verdict::LineErrors:
        return "line errors";
    case Verdict::NotSent:
        return run.outages > 0 ? "away" : "not sent";
    case Verdict::RecordNotWhole:
        return run.cutShort() ? "cut short" : "record not whole";
    case Verdict::BadOptions:
        break;
    }
    return "verdict " + std::to_string(code);
}

// At most about 40 characters: the first reason, then as many further ones as fit, else their
// number.
std::string withFurther(std::string reason, const std::vector<std::string>& further) {
    // Limits what is added, not the first reason, which is kept whole even if it is longer by
    // itself.
    constexpr std::size_t kShort = 40;
    for (std::size_t i = 0; i < further.size(); ++i) {
        const std::string more = "; " + further[i];
        // Room for the " +N" that may have to follow is counted in before a reason is taken. "4
        // silent" with "11 bad replies" needs 8 + 16 + 3 = 27 and is taken; a last "away 15 s, 7
        // not sent" would make 24 + 23 = 47, so the result is "4 silent; 11 bad replies +1".
        const std::string rest =
            i + 1 < further.size() ? " +" + std::to_string(further.size() - i - 1) : "";
        if (reason.size() + more.size() + rest.size() > kShort)
            return reason + " +" + std::to_string(further.size() - i);
        reason += more;
    }
    return reason;
}

} // namespace

// The first entry of codes is the verdict, the others belong to the further reasons. A run cut
// short is judged from its lines even if it holds a verdict.
RunVerdict verdictOf(const Run& run, const RunTotals& totals) {
    RunVerdict v;
    v.cutShort = run.cutShort();
    std::vector<int> codes;
    if (run.verdict && !v.cutShort) {
        codes.push_back(*run.verdict);
        // The first logged reason becomes the headline and the others go to also; with none
        // logged, the verdict's own words stand in and also stays empty.
        v.words = run.verdictReasons.empty() ? run.verdictWords : run.verdictReasons.front();
        if (run.verdictReasons.size() > 1)
            v.also.assign(run.verdictReasons.begin() + 1, run.verdictReasons.end());
        v.how = "Ended: " + run.howEnded.value_or("") + ".";
    } else {
        // Codes and reasons come from the same outcome, and front() needs at least one of each.
        const soak::RunOutcome outcome = outcomeOf(run, totals);
        for (const Verdict verdict : soak::verdictsOf(outcome))
            codes.push_back(soak::exitCodeOf(verdict));
        std::vector<std::string> reasons = soak::reasonsOf(outcome);
        v.words = reasons.front();
        v.also.assign(reasons.begin() + 1, reasons.end());
        v.wouldBe = true;
        const std::string judged =
            "vemra-soak's rules would make it verdict " + std::to_string(codes.front());
        if (v.cutShort)
            v.how = "The log ends at " + run.endText +
                    " without the run's last lines: it was killed, or its log was cut. The "
                    "counts are what its lines show; by them " +
                    judged + ".";
        else
            v.how = "A run of the window program, which gives no verdict; " + judged +
                    ". Ended: " + (run.howEnded ? *run.howEnded : "not said (a log of format 1)") +
                    ".";
    }
    v.code = codes.front();
    v.passed = v.code == 0;
    if (!v.wouldBe) {
        // The end line's further reasons are words: their codes are those the rules find in the
        // run's figures, when the rules agree with the line.
        std::vector<int> found;
        for (const Verdict verdict : soak::verdictsOf(outcomeOf(run, totals)))
            found.push_back(soak::exitCodeOf(verdict));
        // Both the number of codes and the first code must agree with the end line. Two further
        // reasons need three codes found, led by the logged one; otherwise codes keeps only the
        // logged code.
        if (found.size() == v.also.size() + 1 && found.front() == v.code)
            codes = found;
    }
    std::vector<std::string> further;
    for (std::size_t i = 1; i < codes.size(); ++i)
        further.push_back(shortReason(codes[i], run, totals));
    v.reason = shortReason(v.code, run, totals);
    // Further reasons are named only when each has a code. If two reasons have none, the text ends
    // in "+2", so they are still counted. With no further reasons the text stays as it is.
    if (further.size() == v.also.size())
        v.reason = withFurther(v.reason, further);
    else
        v.reason += " +" + std::to_string(v.also.size());
    v.kind = kindOf(v.code, run);
    v.next = nextStep(v.code, v.cutShort, portKindOf(run));
    return v;
}

// The loop has no break, so the last matching port decides; with no command port named, every port
// matches. A target without either prefix, an empty one included, counts as a device.
PortKind portKindOf(const Run& run) {
    // The port's target as its opening line names it, else as the run names the port.
    std::string_view target;
    for (const RunPort& port : run.ports) {
        if (port.name == run.commandPort || run.commandPort.empty())
            target = port.device.empty() ? std::string_view(port.name) : port.device;
    }
    if (target.empty())
        target = !run.identityPort.empty() ? std::string_view(run.identityPort)
                                           : std::string_view(run.commandPort);
    if (target.starts_with("rfc2217://"))
        return PortKind::Rfc2217;
    if (target.starts_with("socket://"))
        return PortKind::RawTcp;
    return PortKind::Device;
}

// The kind of port changes the advice for a port not opened, for silence and for commands not
// sent, and both network kinds read alike there. cutShort matters only for a record that is not
// whole. An unknown code gets the pointer to the README.
std::string nextStep(int code, bool cutShort, PortKind kind) {
    const bool network = kind != PortKind::Device;
    switch (static_cast<Verdict>(code)) {
    case Verdict::Answered:
        return "Nothing to do.";
    case Verdict::PortNotOpened:
        return network ? "The port server did not answer at the start: check that it runs, and "
                         "the address and port the run names."
                       : "The adapter was not there at the start: check that it is plugged in "
                         "and what its name leads to (ls -l /dev/serial/by-id/).";
    case Verdict::NothingSent:
        return "Not one command went out: check the commands the run sends (--send) and its "
               "port's opening lines.";
    case Verdict::Silent:
        return network ? "The repeater did not answer through the port server: check the "
                         "repeater's power, the server's cable to it and the server's line "
                         "settings."
                       : "The repeater did not answer: check its power, the cable to the adapter "
                         "and the speed; see when it last answered.";
    case Verdict::BadReplies:
        return "Replies came wrong, garbled or incomplete: check the speed and framing (8N1), "
               "the cable's ground and screening, and the --prompt and --expect rules.";
    case Verdict::LineErrors:
        return "The device counted line errors: check the cable (its length, ground and "
               "screening) and that both ends use the same speed.";
    case Verdict::NotSent:
        return network ? "The port server or the network went away: check the server, its "
                         "power and the network path to it."
                       : "The port went away: check the USB adapter, its hub and their power "
                         "(journalctl -k shows when it was unplugged).";
    case Verdict::RecordNotWhole:
        return cutShort ? "The log ends before the run did: the program was killed or the "
                          "machine stopped; the system's journal says which."
                        : "The run's record is not whole: check the free space and the medium "
                          "the log was written to (df -h).";
    case Verdict::BadOptions:
        break;
    }
    return "See the README's table of verdicts.";
}

// Each fallback is tried only while the name is still empty. The last port listed stands in for a
// missing command port, and runs of one host with no name at all share the bay "no port".
BayKey bayOf(const Run& run) {
    BayKey key{run.host, run.name};
    if (key.name.empty())
        key.name = run.commandPort;
    if (key.name.empty() && !run.ports.empty())
        key.name = run.ports.back().name;
    if (key.name.empty())
        key.name = "no port";
    return key;
}

namespace {

// Digits compared as numbers, everything else as bytes; names whose only difference is leading
// zeros are alike here.
bool numbersFirstLess(std::string_view a, std::string_view b) {
    // A plain range test also takes bytes above 127, which std::isdigit must not be given as a
    // negative char.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (!a.empty() && !b.empty()) {
        if (digit(a.front()) && digit(b.front())) {
            const std::size_t na = std::find_if_not(a.begin(), a.end(), digit) - a.begin();
            const std::size_t nb = std::find_if_not(b.begin(), b.end(), digit) - b.begin();
            std::string_view da = a.substr(0, na), db = b.substr(0, nb);
            // Leading zeros go so that length can stand for size, but one digit is kept, so "000"
            // becomes "0". The digits are never turned into an integer, so a run of any length
            // can't overflow: "2" is less than "10" because it is shorter.
            while (da.size() > 1 && da.front() == '0')
                da.remove_prefix(1);
            while (db.size() > 1 && db.front() == '0')
                db.remove_prefix(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            // Equal numbers are skipped at their full length, zeros included, so "007x" and "7x"
            // go on together at "x".
            a.remove_prefix(na);
            b.remove_prefix(nb);
            continue;
        }
        if (a.front() != b.front())
            return a.front() < b.front();
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    // One name has run out here: "bay" goes before "bay1", and two that end together are not less.
    return a.size() < b.size();
}

} // namespace

// Breaks the ties numbersFirstLess leaves: "bay02" and "bay2" are alike to it, and the byte
// comparison puts "bay02" first. Different names thus never count as equal in a sort.
bool naturalLess(std::string_view a, std::string_view b) {
    if (numbersFirstLess(a, b))
        return true;
    if (numbersFirstLess(b, a))
        return false;
    return a < b;
}

std::string runLengthText(const Run& run) {
    if (!run.length.empty())
        return run.length;
    return runLength(lengthOf(run.endMs - run.startMs));
}

// Keeps the run's order and repeats a name that is listed twice; without ports the text is empty.
std::string portNames(const Run& run) {
    std::string names;
    for (const RunPort& port : run.ports)
        names += (names.empty() ? "" : ", ") + port.name;
    return names;
}

std::string runTitle(const Run& run) {
    return run.file + ", run " + std::to_string(run.runInFile);
}

} // namespace vemra::report
