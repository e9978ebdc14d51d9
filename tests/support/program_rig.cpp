/*
 * Runs a copy of the window program against the rig's own folder and display. A run goes through
 * run(), which checks the ports and replaces the earlier process; mainWindow() must then find the
 * window before click() can do anything.
 */
#include "program_rig.h"

#include <stdexcept>
#include <system_error>

namespace vemra::test {

ProgramRig::ProgramRig(const std::filesystem::path& binary) {
    std::filesystem::copy_file(binary, this->binary());
}

ChildProcess& ProgramRig::start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{binary().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(std::move(argv));
}

ChildProcess& ProgramRig::run(std::vector<std::string> argv,
                              const std::map<std::string, std::string>& environment) {
    // symlink_status looks at the link itself, so an unplugged port, whose link leads nowhere,
    // still counts as present.
    for (const int number : {1, 2}) {
        std::error_code error;
        if (std::filesystem::symlink_status(dir.com(number), error).type() ==
            std::filesystem::file_type::not_found)
            throw std::logic_error("COM" + std::to_string(number) +
                                   " is not in the folder: the program would take the system's "
                                   "own serial port");
    }
    auto merged = display.environment();
    for (const auto& [name, value] : environment)
        merged[name] = value;
    // The old window belonged to the earlier process; until mainWindow() finds the new one,
    // click() returns false.
    window.reset();
    program.emplace(std::move(argv), std::move(merged), dir.path());
    return *program;
}

std::optional<unsigned long> ProgramRig::mainWindow(std::chrono::milliseconds timeout,
                                                    const std::string& caption) {
    window = display.findWindow(caption, timeout);
    const auto area = window ? display.windowRect(*window) : std::nullopt;
    client = area.value_or(QRect());
    // A window whose rectangle cannot be read counts as not found, so a filled window comes with a
    // valid client.
    if (!area)
        window.reset();
    return window;
}

bool ProgramRig::click(QPoint at) {
    const auto area = window ? display.windowRect(*window) : std::nullopt;
    if (!area)
        return false;
    client = *area;
    // Alternates between 1 and 0: clicks at x 60 land on 61, then 60, then 61.
    nudge_ = 1 - nudge_;
    return display.xdotool({"mousemove", "--sync", std::to_string(client.x() + at.x() + nudge_),
                            std::to_string(client.y() + at.y()), "click", "1"});
}

bool ProgramRig::startSending(const std::vector<std::string>& arguments) {
    start(arguments);
    return mainWindow() && pressStart();
}

} // namespace vemra::test
