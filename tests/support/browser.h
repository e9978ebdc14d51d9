#pragma once
// Chromium headless on a page of the test's: a profile of its own for each start (removed
// afterwards), nothing fetched, ended by its PID if it does not end by itself.
// - browse(): one run with what to do (--dump-dom, --screenshot=..., --print-to-pdf=...);
// - measureInDevTools(): the page kept open with its DevTools protocol on 127.0.0.1, laid out
//   at each width asked for and measured by a small Python client (devtools_probe.py, through
//   Debian's python3-websocket), which also gathers the console's messages;
// - consoleLines(): the console's messages in its logging.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vemra::test {

// The browser on PATH, as a person would start it.
std::optional<std::filesystem::path> chromium();

struct Browsed {
    std::optional<int> exitCode;
    std::string output; // standard output: the DOM, when dumped
    std::string errors; // its logging, the console's messages among it
};
Browsed browse(const std::filesystem::path& page, const std::vector<std::string>& what);

std::vector<std::string> consoleLines(const std::string& errors);

// The page laid out `width` pixels wide.
struct PageFit {
    int width = 0;
    long scrollWidth = 0; // document.documentElement.scrollWidth
    long innerWidth = 0;  // window.innerWidth
    std::string wide;     // the elements past the window's edge, "-" for none
};
struct Measured {
    std::vector<PageFit> fits;
    std::vector<std::string> console;
    std::string problem; // why nothing was measured
};
Measured measureInDevTools(const std::filesystem::path& page, const std::vector<int>& widths);

} // namespace vemra::test
