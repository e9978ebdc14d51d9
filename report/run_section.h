#pragma once
// A run's section on the page, all but its opening and its heading, which the page writes once
// it knows the run's place among the others:
// - in full: the banner (its PASS or FAIL, its code and every reason, when the device last
//   answered, what to do next), its facts, its commands' counts and times, its charts of reply
//   times, events and bytes, its outages, its bad replies and failures (each kind once), and the
//   notes on reading its log;
// - brief, for runs past the page's limit of full sections: the banner and the facts that say
//   who the run was and where its lines are; the overview and its bay's table give its counts.

#include "report/run.h"
#include "report/run_figures.h"

#include <string>
#include <vector>

namespace vemra::report {

std::string banner(const Run& run, const RunVerdict& verdict);
std::string fullSection(const Run& run, const std::vector<CommandFigures>& figures,
                        const RunVerdict& verdict);
std::string briefSection(const Run& run, const RunVerdict& verdict);
// Said once, before the first brief section (the `firstBrief`th run of the overview), for them
// all, rather than in each.
std::string briefSectionsNote(std::size_t firstBrief, std::size_t fullSections);

} // namespace vemra::report
