#pragma once
// The window program's command line, read before the application object exists (so --help,
// --version and a bad option need no display, and nothing is opened or shown for them).
// Besides the options both programs share (entry/run_options.h) there are --map, --monitor,
// --traffic, --language, --help and --version, and Qt's own options (-platform, -display, -style,
// ...) are let through for the application object. Without any option the program is what it has
// always been.

#include "app/window_language.h"
#include "exercise/run_options.h"
#include "serial/comm_target.h"

#include <QStringList>
#include <optional>
#include <string>
#include <variant>

namespace vemra {

struct WindowOptions {
    CommonOptions common;
    // --map COMn=TARGET, the window's own: a port number mapped to a target, which wins over
    // the settings file's [Ports] and over a COMn link. A relative device path is kept relative
    // (it starts at the program's folder, which is known later).
    PortMap ports;
    std::string given;    // the options as given, for the log's first line
    bool monitor = false; // a live view beside the main window (live_view.h)
    bool traffic = false; // a traffic view beside the main window (traffic_view.h)
    std::optional<WindowLanguage> language; // --language: the window's own texts
};

std::variant<WindowOptions, EarlyExit> parseWindowOptions(const QStringList& arguments,
                                                          const std::string& version);

} // namespace vemra
