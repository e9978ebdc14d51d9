/*
 * Prepares a private home folder, an environment and a gtkterm child process on a pty, then steers
 * its window with synthetic mouse and key events until the process has the pty's slave side open.
 * The order in start() matters: settings and runtime folder must exist before the process is
 * spawned, and its window must show before input is sent to it. Success is judged by
 * holdsThePort(), which looks through the child's open descriptors in /proc, so it does not depend
 * on what the window displays.
 */
#include "gtkterm_beside.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

namespace vemra::bench {

namespace {

using namespace std::chrono_literals;

// gtkterm's own default settings (what it writes on its first start), on `port`.
std::string settingsFor(const std::string& port) {
    return "[default]\n"
           "port\t= " +
           port +
           "\n"
           "speed\t= 115200\n"
           "bits\t= 8\n"
           "stopbits\t= 1\n"
           "parity\t= none\n"
           "flow\t= none\n"
           "wait_delay\t= 0\n"
           "wait_char\t= -1\n"
           "rs485_rts_time_before_tx\t= 30\n"
           "rs485_rts_time_after_tx\t= 30\n"
           "echo\t= False\n"
           "crlfauto\t= False\n"
           "timestamp\t= False\n"
           "font\t= \"Monospace 12\"\n"
           "term_block_cursor\t= True\n"
           "term_rows\t= 80\n"
           "term_columns\t= 25\n"
           "term_scrollback\t= 10000\n"
           "term_visual_bell\t= True\n"
           "term_foreground_red\t= 0.660000\n"
           "term_foreground_blue\t= 0.660000\n"
           "term_foreground_green\t= 0.660000\n"
           "term_foreground_alpha\t= 1.000000\n"
           "term_background_red\t= 0.000000\n"
           "term_background_blue\t= 0.000000\n"
           "term_background_green\t= 0.000000\n"
           "term_background_alpha\t= 1.000000\n";
}

// The predicate is tested before the clock is read, so it runs at least once whatever the timeout,
// and a success found on the last, slightly late test still counts.
template <class Predicate>
bool waitUntil(Predicate&& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

bool GtktermBeside::installed() {
    return std::filesystem::exists(kProgram);
}

GtktermBeside::GtktermBeside(std::filesystem::path preload)
    : preload_(std::move(preload)) {}

bool GtktermBeside::holdsThePort() const {
    if (!process_)
        return false;
    // With an error code passed in, a /proc folder that cannot be opened (the process has just
    // ended) gives an empty range instead of an exception, and the answer is false.
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(process_->pid()) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        // A descriptor may be closed between the listing and this read. read_symlink() then
        // returns an empty path, which matches no slave path, and the search goes on.
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd.path(), unreadable) == pty_.slavePath())
            return true;
    }
    return false;
}

// A failure after the spawn leaves the child in process_, so pid() and running() still answer for
// it. A second call replaces it, as emplace() destroys the earlier one first.
bool GtktermBeside::start(std::string& failure) {
    const std::string port = pty_.slavePath().string();
    std::filesystem::create_directories(home_ / ".config");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before gtkterm starts and reads it.
    std::ofstream(home_ / ".config" / ".gtktermrc") << settingsFor(port);
    const std::filesystem::path runtime = home_ / "runtime";
    std::filesystem::create_directories(runtime);
    // This replaces the folder's mode with 0700, which the XDG rules demand of a runtime folder.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    auto environment = display_.environment();
    environment["HOME"] = home_.path().string();
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    environment["NO_AT_BRIDGE"] = "1"; // no accessibility bus to look for
    // Keeps GTK on X even when the environment also names a Wayland session, where xdotool could
    // not reach the window.
    environment["GDK_BACKEND"] = "x11";
    environment["LD_PRELOAD"] = preload_.string();
    process_.emplace(std::vector<std::string>{kProgram, "-p", port, "-s", "115200", "-L"},
                     std::move(environment), home_.path());

    const auto window = display_.findWindow("GTKTerm", 20s);
    if (!window) {
        failure = "its window did not show: " + process_->errors();
        return false;
    }
    // An unknown rectangle is no failure here: the pointer just stays where it was.
    const auto area = display_.windowRect(*window);
    if (area)
        display_.xdotool(
            {"mousemove", std::to_string(area->center().x()), std::to_string(area->center().y())});
    // It drops the port it opened at start once udev has not heard of it: give it that time.
    std::this_thread::sleep_for(500ms);
    if (holdsThePort())
        return true;
    display_.xdotool({"key", "shift+ctrl+s"});
    const auto dialog = display_.findWindow("Configuration", 10s);
    // A dialog that never appeared and one whose rectangle cannot be read both become nullopt, so
    // one test covers both.
    const auto dialogArea = dialog ? display_.windowRect(*dialog) : std::nullopt;
    if (!dialogArea) {
        failure = "its Port dialog did not show";
        return false;
    }
    // OK is the first of the two buttons at the dialog's bottom right.
    display_.xdotool({"mousemove", std::to_string(dialogArea->right() - 139),
                      std::to_string(dialogArea->bottom() - 23), "click", "1"});
    // The click only requests the opening, so the descriptor is polled for until it appears.
    if (!waitUntil([&] { return holdsThePort(); }, 5s)) {
        failure = "it did not open " + port + " from its Port dialog";
        return false;
    }
    return true;
}

} // namespace vemra::bench
