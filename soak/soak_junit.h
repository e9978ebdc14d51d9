#pragma once
// vemra-soak's JUnit XML file (--junit), in the shape CI systems read:
//   <testsuites name="vemra" ...>
//     <testsuite name="vemra NAME" tests= failures= errors= skipped= time= timestamp= hostname=>
//       <properties> port, device, options, verdict (the code the run ends with, or would now,
//                    and every reason), port away (the time, in how many outages)
//       <testcase classname="vemra.NAME" name="run">   the run's own state: an <error> while it
//                                                       has not ended ("not ended (written at
//                                                       T)"), when the port could not be opened
//                                                       at the start or nothing went out; a
//                                                       <failure> for what fails the run as a
//                                                       whole (commands that could not be sent,
//                                                       with the first kListed outages and
//                                                       their times; line errors with --strict;
//                                                       a record that is not whole), its
//                                                       message every such reason
//       <testcase classname="vemra.NAME" name="HELP">  one per command exercised: a <failure>
//                                                       when it fails the verdict (silent, bad
//                                                       replies that count, none answered) with
//                                                       its counts and the first kListed of them
//                                                       with their time and text; <system-out>
//                                                       with its summary line
// A file written while the run goes on is never green: a run killed at any moment leaves one
// that says it did not end. Texts from the device and from outside are escaped as the log
// escapes them (logformat::outside, log text) and then as XML needs: no character XML forbids
// reaches the file.

#include "exercise/run_counts.h"
#include "exercise/session.h"
#include "soak/run_file.h"
#include "soak/run_output.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vemra::soak {

struct OutputSetup;
struct Options;
class RunOutput;

// One run's <testsuite> element as the file holds it, and what it counts.
struct JunitSuiteText {
    std::string xml;
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
};

class JunitSuite : public RunListener {
public:
    static constexpr std::size_t kListed = 20;

    explicit JunitSuite(RunFileSetup setup)
        : setup_(std::move(setup)) {}

    // RunListener: the silences and bad replies, the first kListed of each command; the first
    // kListed outages.
    void replyClosed(const ReplyEvent& event) override;
    void outageEnded(const OutageEvent& outage) override;

    // The run's suite as it stands.
    JunitSuiteText suite(const RunCounts& counts, const RunState& state) const;
    // The whole file of this run alone.
    std::string text(const RunCounts& counts, const RunState& state) const;

private:
    struct Listed {
        std::chrono::system_clock::time_point at;
        std::string text; // as its log line says it
        bool bad = false; // a bad reply (false: a silence)
    };

    // The run's own testcase, and one command's.
    std::string runCase(const RunCounts& counts, const RunState& state, std::size_t& failures,
                        std::size_t& errors) const;
    std::string commandCase(Command command, const RunCounts& counts, const RunOutcome& outcome,
                            const std::vector<std::string>& summary, std::size_t& failures) const;
    std::string properties(const RunState& state) const;

    RunFileSetup setup_;
    PerCommand<std::vector<Listed>> listed_;
    std::vector<std::string> outages_; // as their log lines say them, with their end's time
};

// The whole file: `suites` under <testsuites name="vemra">, which sums their counts; `length` is
// its time.
std::string junitFile(std::span<const JunitSuiteText> suites, std::chrono::nanoseconds length);

// --junit FILE: the run's suite, kept in FILE (run_file_output.h).
std::unique_ptr<RunOutput> makeJunitOutput(const OutputSetup& setup, Options& options);
// A shelf's: a suite a bay.
std::unique_ptr<ShelfFileOutput>
makeJunitShelfFile(std::string path, std::function<void(const std::string&)> tell, ShelfBays bays);

// `text` for XML's text and attribute values: & < > " ' as entities; a character XML 1.0 does
// not allow (C0 controls but tab, line feed and carriage return; U+FFFE, U+FFFF), and bytes
// that are no UTF-8, as the log writes a byte ("\x01").
std::string xmlText(std::string_view text);

} // namespace vemra::soak
