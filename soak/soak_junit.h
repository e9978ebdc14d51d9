#pragma once
// vemra-soak's JUnit XML report (--junit), in the shape CI systems read:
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
// A report written while the run goes on is never green: a run killed at any moment leaves one
// that says it did not end. Texts from the device and from outside are escaped as the log
// escapes them (logformat::outside, log text) and then as XML needs: no character XML forbids
// reaches the file.

#include "exercise/run_counts.h"
#include "exercise/session.h"
#include "soak/run_report.h"

#include <array>
#include <string>
#include <vector>

namespace vemra::soak {

class JunitReport : public RunListener {
public:
    static constexpr std::size_t kListed = 20;

    explicit JunitReport(ReportSetup setup)
        : setup_(std::move(setup)) {}

    // RunListener: the silences and bad replies, the first kListed of each command; the first
    // kListed outages.
    void replyClosed(const ReplyEvent& event) override;
    void outageEnded(const OutageEvent& outage) override;

    // The whole report as it stands.
    std::string text(const RunCounts& counts, const RunState& state) const;

private:
    struct Listed {
        std::chrono::system_clock::time_point at;
        std::string text; // as its log line says it
        bool bad = false; // a bad reply (false: a silence)
    };

    ReportSetup setup_;
    PerCommand<std::vector<Listed>> listed_;
    std::vector<std::string> outages_; // as their log lines say them, with their end's time
};

// `text` for XML's text and attribute values: & < > " ' as entities; a character XML 1.0 does
// not allow (C0 controls but tab, line feed and carriage return; U+FFFE, U+FFFF), and bytes
// that are no UTF-8, as the log writes a byte ("\x01").
std::string xmlText(std::string_view text);

} // namespace vemra::soak
