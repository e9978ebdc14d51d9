/*
 * Writes a run's results as JUnit XML. While the run goes on, JunitSuite gathers the texts of
 * silent and bad replies and of outages; when a report is asked for, these are joined with the
 * counts and state passed in to make one suite: a test case for the run as a whole and one for
 * each command. Making the text changes nothing in the suite, so a report can be made repeatedly,
 * also before the run has ended. junitFile puts finished suites under one root, and serves both
 * the single run's output and the shelf's, which holds a suite for each bay.
 */
#include "soak/soak_junit.h"

#include "base/utf8_text.h"
#include "exercise/run_summary.h"
#include "logformat/log_format.h"
#include "soak/run_file_output.h"
#include "soak/soak_options.h"

#include <cstdio>

namespace vemra::soak {

namespace {

// "2026-12-22T08:52:59": local time as JUnit's timestamp has it (no fraction, no zone).
std::string isoTimestamp(std::chrono::system_clock::time_point time) {
    // The date fills positions 0 to 9, so position 10 is the gap before the time and 19 characters
    // end with the seconds.
    std::string text = localTimestamp(time).substr(0, 19);
    text[10] = 'T';
    return text;
}

std::string seconds(std::chrono::nanoseconds length) {
    char text[32];
    // Rounds to milliseconds: 1234567890 ns gives "1.235". The longest length a 64-bit count of
    // nanoseconds can hold has ten digits before the point, so the buffer has room.
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(length).count());
    return text;
}

std::string attribute(std::string_view name, std::string_view value) {
    // The leading space lets calls be joined straight after an element's name. Only the value is
    // escaped, so `name` must already be a valid XML name.
    return " " + std::string(name) + "=\"" + xmlText(value) + "\"";
}

std::string counted(std::size_t tests, std::size_t failures, std::size_t errors) {
    return attribute("tests", std::to_string(tests)) +
           attribute("failures", std::to_string(failures)) +
           attribute("errors", std::to_string(errors));
}

// Why a command fails the verdict, when it does: "2 silent, 1 bad (wrong 1, garbled 0,
// incomplete 0) of 120 sent".
std::optional<std::string> commandFailure(const CommandCounts& c, const RunOutcome& outcome) {
    if (!outcome.replyCheck)
        return std::nullopt;
    const bool badCounts = outcome.judgesText && c.bad() > 0;
    // None answered (or none judged whole) fails the verdict for the whole run only: a command
    // whose one send is still awaited at the end fails nothing while the others were answered.
    const bool noneAnswered = outcome.answered == outcome.cut && c.sent > 0;
    if (c.silent == 0 && !badCounts && !noneAnswered)
        return std::nullopt;
    std::string text = std::to_string(c.silent) + " silent";
    if (outcome.judgesText)
        text += ", " + std::to_string(c.bad()) + " bad (wrong " + std::to_string(c.wrong) +
                ", garbled " + std::to_string(c.garbled) + ", incomplete " +
                std::to_string(c.incomplete) + ")";
    text += " of " + std::to_string(c.sent) + " sent";
    // Zero answers is tested first because with 0 answered and 0 cut the next test would hold too
    // and speak of replies cut by the run's end.
    if (c.answered == 0)
        text += ", not one answered";
    else if (c.answered == c.cut)
        text += ", not one judged whole (" + std::to_string(c.cut) + " cut by the run's end)";
    return text;
}

} // namespace

// Makes text fit for both element content and attribute values, since both kinds of quote are
// escaped too. Bytes XML cannot carry are written out: byte 0x1B becomes the four characters
// "\x1B". Text that is already escaped must not come through again, or its "&" would be escaped a
// second time.
std::string xmlText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8SequenceLength(text);
        // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
        const bool nonCharacter = length == 3 && lead == 0xEF &&
                                  static_cast<unsigned char>(text[1]) == 0xBF &&
                                  static_cast<unsigned char>(text[2]) >= 0xBE;
        const bool control =
            length == 1 && lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r';
        if (length == 0 || control || nonCharacter) {
            // A length of 0 marks a byte that starts no valid sequence. It counts as 1 here and in
            // remove_prefix below; otherwise the loop would never get past it. U+FFFE gives three
            // escapes, one a byte.
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
                const auto byte = static_cast<unsigned char>(text[i]);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        } else if (lead == '&') {
            out += "&amp;";
        } else if (lead == '<') {
            out += "&lt;";
        } else if (lead == '>') {
            out += "&gt;";
        } else if (lead == '"') {
            out += "&quot;";
        } else if (lead == '\'') {
            out += "&apos;";
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    return out;
}

void JunitSuite::replyClosed(const ReplyEvent& event) {
    std::vector<Listed>& listed = listed_[event.command];
    // Once kListed texts are held, later ones are dropped here; commandCase() still includes them
    // in its "more" line, which it works out from the command's counts.
    if (listed.size() >= kListed || (!event.silent && !isBad(event.outcome)))
        return;
    // The silence's text, or the bad reply's as its "!" line gives it.
    std::string text = event.silent ? event.detail
                                    : logformat::badReply(commandRow(event.command).text,
                                                          outcomeName(event.outcome), event.detail)
                                          .substr(2);
    listed.push_back({event.sentAt, std::move(text), !event.silent});
}

void JunitSuite::outageEnded(const OutageEvent& outage) {
    if (outages_.size() < kListed)
        outages_.push_back(localTimestamp(outage.to) + " " +
                           logformat::portAway(outage.port, outage.from, outage.to, outage.length,
                                               outage.notSent));
}

// Returns the case still open: suite() adds the system-out and the closing tag, and another caller
// would have to do the same. `failures` and `errors` are added to, not set.
std::string JunitSuite::runCase(const RunCounts& counts, const RunState& state,
                                std::size_t& failures, std::size_t& errors) const {
    const RunOutcome& outcome = state.outcome;
    std::optional<std::pair<std::string, std::string>> error; // type, message
    // The first that holds wins, and the order matters: a report made during the run says
    // "not-ended" even when nothing has been sent yet, which would otherwise read as
    // "nothing-sent".
    if (!state.ended)
        error = {"not-ended", "not ended (written at " + localTimestamp(state.now) + ")"};
    else if (!outcome.portOpenedAtStart)
        error = {"not-opened", state.endedHow};
    else if (outcome.sent == 0)
        error = {"nothing-sent", std::string(verdictText(Verdict::NothingSent, outcome))};
    // What fails the run as a whole, worst first: one failure that names every reason.
    std::vector<std::string> runReasons;
    std::string failureType;
    // Escaped piece by piece as it is filled, so it goes into the element as it is.
    std::string failureBody;
    for (const Verdict verdict : verdictsOf(outcome)) {
        // A verdict not listed here gives null and adds nothing to this failure. The first listed
        // one sets the type: with NotSent before LineErrors it is "not-sent", while the message
        // names both reasons.
        const char* type = verdict == Verdict::NotSent          ? "not-sent"
                           : verdict == Verdict::LineErrors     ? "line-errors"
                           : verdict == Verdict::RecordNotWhole ? "record"
                                                                : nullptr;
        if (!type)
            continue;
        if (failureType.empty())
            failureType = type;
        runReasons.push_back(reasonText(verdict, outcome));
        if (verdict == Verdict::NotSent) {
            for (const std::string& outage : outages_)
                failureBody += xmlText(outage) + "\n";
            // outages_ stops at kListed while the count goes on: 25 outages with 20 held give "(5
            // more)". The test also keeps the unsigned subtraction from wrapping below zero.
            if (counts.away.outages > outages_.size())
                failureBody +=
                    "(" + std::to_string(counts.away.outages - outages_.size()) + " more)\n";
        }
        if (verdict == Verdict::RecordNotWhole) {
            for (const std::string& lost : outcome.recordLost)
                failureBody += xmlText("not whole: " + lost) + "\n";
        }
    }
    const std::string classname = "vemra." + logformat::outside(setup_.name);
    std::string xml = "    <testcase" + attribute("classname", classname) +
                      attribute("name", "run") + attribute("time", seconds(state.length)) + ">\n";
    if (error) {
        ++errors;
        xml += "      <error" + attribute("type", error->first) +
               attribute("message", error->second) + "/>\n";
    }
    if (!failureType.empty()) {
        ++failures;
        xml += "      <failure" + attribute("type", failureType) +
               attribute("message", logformat::reasonsText(runReasons)) + ">" + failureBody +
               "</failure>\n";
    }
    return xml;
}

std::string JunitSuite::commandCase(Command command, const RunCounts& counts,
                                    const RunOutcome& outcome,
                                    const std::vector<std::string>& summary,
                                    std::size_t& failures) const {
    const CommandCounts& c = counts.commands[command];
    const std::string_view name = commandRow(command).text;
    const std::string classname = "vemra." + logformat::outside(setup_.name);
    std::string xml =
        "    <testcase" + attribute("classname", classname) + attribute("name", name) + ">\n";
    if (const auto failure = commandFailure(c, outcome)) {
        ++failures;
        xml += "      <failure" + attribute("type", c.silent > 0 ? "silent" : "replies") +
               attribute("message", *failure) + ">";
        std::size_t shown = 0;
        for (const Listed& item : listed_[command]) {
            if (item.bad && !outcome.judgesText)
                continue;
            xml += xmlText(localTimestamp(item.at) + " " + item.text) + "\n";
            ++shown;
        }
        // Counted by the same rule as the list above, or the difference would be wrong: 30 silent
        // and 5 bad with 20 shown give "(15 more)"; when the text is not judged, the 5 bad are in
        // neither figure.
        const std::uint64_t all = c.silent + (outcome.judgesText ? c.bad() : 0);
        if (all > shown)
            xml += "(" + std::to_string(all - shown) + " more)\n";
        xml += "</failure>\n";
    }
    // The space at the end keeps a command "AB" from taking the line of a command "ABC".
    const std::string prefix = std::string(logformat::kSummary) + std::string(name) + " ";
    for (const std::string& line : summary) {
        if (line.starts_with(prefix)) {
            xml += "      <system-out>" + xmlText(line) + "\n</system-out>\n";
            break;
        }
    }
    xml += "    </testcase>\n";
    return xml;
}

std::string JunitSuite::properties(const RunState& state) const {
    const RunOutcome& outcome = state.outcome;
    std::string xml = "    <properties>\n";
    for (const auto& [property, value] :
         {std::pair<std::string_view, std::string>{"port", logformat::outside(setup_.port)},
          {"device", logformat::outside(setup_.device)},
          {"options", logformat::outside(setup_.options)},
          {"verdict", std::to_string(exitCodeOf(verdictOf(outcome))) + ", " +
                          logformat::reasonsText(reasonsOf(outcome)) +
                          (state.ended ? "" : " (so far)")},
          {"port away", logformat::awayText(outcome.away, outcome.outages)}})
        xml += "      <property" + attribute("name", property) + attribute("value", value) + "/>\n";
    xml += "    </properties>\n";
    return xml;
}

JunitSuiteText JunitSuite::suite(const RunCounts& counts, const RunState& state) const {
    // Made once and divided: a command's case picks its line from those that start with kSummary,
    // and the other lines go into the run's case.
    const auto summary =
        logformat::summaryLines(counts, state.outcome.replyCheck, state.prompt, state.length);
    JunitSuiteText suite{.xml = {}, .tests = setup_.commands.size() + 1};
    // The cases are built before the suite's opening tag, since that tag carries the failures and
    // errors counted on the way.
    std::string cases = runCase(counts, state, suite.failures, suite.errors);
    cases += "      <system-out>";
    for (const std::string& line : summary) {
        if (!line.starts_with(logformat::kSummary))
            cases += xmlText(line) + "\n";
    }
    if (state.ended)
        cases += xmlText(state.endedHow) + "\n";
    cases += "</system-out>\n    </testcase>\n";
    for (const Command command : setup_.commands)
        cases += commandCase(command, counts, state.outcome, summary, suite.failures);

    suite.xml = "  <testsuite" + attribute("name", "vemra " + logformat::outside(setup_.name)) +
                counted(suite.tests, suite.failures, suite.errors) + attribute("skipped", "0") +
                attribute("time", seconds(state.length)) +
                attribute("timestamp", isoTimestamp(setup_.started)) +
                attribute("hostname", logformat::outside(setup_.hostname)) + ">\n";
    suite.xml += properties(state);
    suite.xml += cases;
    suite.xml += "  </testsuite>\n";
    return suite;
}

std::string JunitSuite::text(const RunCounts& counts, const RunState& state) const {
    const JunitSuiteText one = suite(counts, state);
    return junitFile(std::span(&one, 1), state.length);
}

// `suites` hold finished XML, which is appended unescaped. The totals are summed in a first pass
// because the root's attributes come before the suites. The time is the length passed in, not a
// sum of the suites' times. An empty span gives a root with no suites and zero counts.
std::string junitFile(std::span<const JunitSuiteText> suites, std::chrono::nanoseconds length) {
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::size_t size = 0;
    for (const JunitSuiteText& suite : suites) {
        tests += suite.tests;
        failures += suite.failures;
        errors += suite.errors;
        size += suite.xml.size();
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml.reserve(size + 256);
    xml += "<testsuites" + attribute("name", "vemra") + counted(tests, failures, errors) +
           attribute("time", seconds(length)) + ">\n";
    for (const JunitSuiteText& suite : suites)
        xml += suite.xml;
    xml += "</testsuites>\n";
    return xml;
}

namespace {

class JunitOutput final : public RunFileOutput {
public:
    JunitOutput(const OutputSetup& setup, std::string path)
        : RunFileOutput(std::move(path), setup.tell, "the JUnit report", "the JUnit report")
        , suite_(setup.run) {}

    std::chrono::milliseconds interval() const override { return std::chrono::minutes(1); }
    void replyClosed(const ReplyEvent& event) override { suite_.replyClosed(event); }
    void outageEnded(const OutageEvent& outage) override { suite_.outageEnded(outage); }
    std::string text(const RunMoment& moment) const override {
        return suite_.text(moment.counts, moment.state);
    }

private:
    JunitSuite suite_;
};

// A suite a bay, in one file.
class JunitShelfFile final : public ShelfFileOutput {
public:
    JunitShelfFile(std::string path, std::function<void(const std::string&)> tell, ShelfBays bays)
        : ShelfFileOutput(std::move(path), std::move(tell), "the JUnit report", "the JUnit report",
                          std::move(bays)) {}

    std::chrono::milliseconds interval() const override { return std::chrono::minutes(1); }
    // Each suite is held by pointer so that the reference given out stays valid when the vector
    // grows. A bay's place in suites_ is the order of these calls.
    RunListener& addBay(const RunFileSetup& setup) override {
        return *suites_.emplace_back(std::make_unique<JunitSuite>(setup));
    }

private:
    std::string shelfText(std::span<const BayMoment> bays,
                          std::chrono::nanoseconds length) const override {
        std::vector<JunitSuiteText> suites;
        suites.reserve(bays.size());
        // Pairs moments and suites by index, so addBay() must have been called once for each bay,
        // in the order of `bays`.
        for (std::size_t i = 0; i < bays.size(); ++i)
            suites.push_back(suites_[i]->suite(bays[i].counts, bays[i].state));
        return junitFile(suites, length);
    }

    std::vector<std::unique_ptr<JunitSuite>> suites_; // by bay
};

} // namespace

std::unique_ptr<RunOutput> makeJunitOutput(const OutputSetup& setup, Options& options) {
    const std::string* path = options.fileFor("junit");
    if (!path)
        return nullptr;
    return std::make_unique<JunitOutput>(setup, *path);
}

std::unique_ptr<ShelfFileOutput>
makeJunitShelfFile(std::string path, std::function<void(const std::string&)> tell, ShelfBays bays) {
    // Unlike makeJunitOutput(), this never gives null: whether there is a report is decided before
    // the call.
    return std::make_unique<JunitShelfFile>(std::move(path), std::move(tell), std::move(bays));
}

} // namespace vemra::soak
