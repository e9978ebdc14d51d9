#pragma once
// vemra-soak --shelf FILE: many bays in one process. Each line of FILE (written as an options
// file is: quotes, backslashes, a backslash at a line's end joining it to the next, # comments)
// holds one bay's options: its --name (required), --port, --send, rules, --log, ... The other
// options of the command line are every bay's defaults; an option a bay's line gives replaces
// the default's (all of its values, for one given more than once, such as --send). --junit and
// --metrics on the command line are the shelf's own files: one JUnit file with a suite per
// bay, one metrics file with every bay's series; a bay's line may not name them.
//
// Every bay's options are checked as one run's would be before any file is opened, and so is the
// shelf as a whole: a name given twice, two bays on one port, and two bays on one log or capture
// are refused. Each refusal is one line that names the bay's line, and exit code 2.

#include "exercise/run_options.h"
#include "soak/soak_options.h"

#include <QStringList>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace vemra::soak {

struct Bay {
    int line = 0; // of the shelf file
    Options options;
    // The command line that gives a run of its own these options: the defaults the bay keeps,
    // then its line's.
    QStringList arguments;
};

struct ShelfOptions {
    std::string file; // as given
    std::vector<Bay> bays;
    std::vector<Options::OutputFile> files; // the shelf's run files (--junit, --metrics)
};

// How many open files a shelf of `bays` needs at the most: each bay's port, log, capture, its
// wait's watch and a network opening's, and the program's own. Reading the shelf raises the soft
// limit to it (up to the hard limit), or refuses the shelf.
std::size_t filesNeeded(std::size_t bays) noexcept;

// Whether the command line names a shelf (--shelf FILE or --shelf=FILE).
bool asksForShelf(const QStringList& arguments);

// `folder` stands for the program's own, where a bay's COMn is found unless it gives --dir.
std::variant<ShelfOptions, EarlyExit> parseShelfOptions(const QStringList& arguments,
                                                        const std::string& version,
                                                        const std::filesystem::path& folder);

} // namespace vemra::soak
