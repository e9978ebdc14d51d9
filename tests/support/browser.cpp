/*
 * Runs headless Chromium on a local page and turns what it writes into values a test can check.
 * Both entry points find the browser on PATH, share one argument builder and give the run a
 * temporary profile that is also its working directory. One waits for the browser to end; the
 * other keeps it running, learns its debugging port from the profile and parses what a separate
 * Python client prints. A missing browser is reported in the result, not thrown.
 */
#include "browser.h"

#include "child_process.h"
#include "temp_dir.h"
#include "wait.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vemra::test {

namespace {

using namespace std::chrono_literals;

// Chromium's command line for `page` in `profile`, with `what` before the page.
std::vector<std::string> browserLine(const std::filesystem::path& browser,
                                     const std::filesystem::path& profile,
                                     const std::vector<std::string>& what,
                                     const std::filesystem::path& page) {
    std::vector<std::string> argv = {browser.string(),
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--enable-logging=stderr",
                                     "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0)
        argv.push_back("--no-sandbox"); // its sandbox refuses to run as root
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back("file://" + page.string());
    return argv;
}

} // namespace

// Tries the PATH entries from left to right. With /opt/bin::/usr/bin it tests /opt/bin/chromium,
// skips the empty entry, then tests /usr/bin/chromium; with PATH unset only /usr/bin is tried.
std::optional<std::filesystem::path> chromium() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / "chromium";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

Browsed browse(const std::filesystem::path& page, const std::vector<std::string>& what) {
    const auto browser = chromium();
    if (!browser)
        return {std::nullopt, {}, "chromium is not on PATH (tools/packages.sh installs it)"};
    // Declared before the process and so destroyed after it: a browser still running is killed
    // before its profile is removed.
    TempDir profile;
    ChildProcess process(browserLine(*browser, profile.path(), what, page), {}, profile.path());
    Browsed browsed;
    // Stays empty if 90 seconds pass without an exit; the output and errors are then whatever was
    // written so far.
    browsed.exitCode = process.waitExit(90s);
    browsed.output = process.output();
    browsed.errors = process.errors();
    return browsed;
}

std::vector<std::string> consoleLines(const std::string& errors) {
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        if (line.find(":CONSOLE") != std::string::npos ||
            line.find("Content Security Policy") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

Measured measureInDevTools(const std::filesystem::path& page, const std::vector<int>& widths) {
    Measured measured;
    const auto browser = chromium();
    if (!browser) {
        measured.problem = "chromium is not on PATH (tools/packages.sh installs it)";
        return measured;
    }
    TempDir profile;
    // Port 0: Chromium picks a free port on loopback and names it in DevToolsActivePort.
    ChildProcess process(
        browserLine(*browser, profile.path(),
                    {"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0"}, page),
        {}, profile.path());
    const std::filesystem::path active = profile / "DevToolsActivePort";
    std::string port;
    // The file may be absent or still empty at first, so each try opens it afresh and succeeds
    // only on a non-empty first line, which stays in port.
    if (!waitFor(
            [&] {
                std::ifstream in(active);
                return std::getline(in, port) && !port.empty();
            },
            30s)) {
        measured.problem = "no DevToolsActivePort: " + process.errors();
        return measured;
    }
    std::vector<std::string> probe = {"/usr/bin/python3", VEMRA_DEVTOOLS_PROBE, port,
                                      "file://" + page.string()};
    for (const int width : widths)
        probe.push_back(std::to_string(width));
    ChildProcess client(probe);
    // A timeout gives an empty optional, which also differs from 0, so a client that hangs and one
    // that fails both end here.
    if (client.waitExit(90s) != 0) {
        measured.problem = "the probe failed (python3-websocket: tools/packages.sh installs it): " +
                           client.errors();
        return measured;
    }
    std::istringstream lines(client.output());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("console: ")) {
            measured.console.push_back(line.substr(9));
            continue;
        }
        PageFit fit;
        std::istringstream fields(line);
        // Fields split at blanks: "400 520 400 div.menu" gives width 400, scrollWidth 520,
        // innerWidth 400 and wide "div.menu".
        fields >> fit.width >> fit.scrollWidth >> fit.innerWidth >> fit.wide;
        measured.fits.push_back(fit);
    }
    return measured;
}

} // namespace vemra::test
