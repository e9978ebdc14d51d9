#pragma once
// End-to-end tests run the real program on a display of their own: an Xvfb server started for
// the test (on a free display number it picks itself) and stopped at the end. The helpers here
// find a window by its title, read its place on the screen, take a picture of a screen region
// and ask a window to close as a window manager would (WM_DELETE_WINDOW). Clicks and keys go
// through xdotool, as a person's would through the X server.

#include "child_process.h"

#include <QImage>
#include <QRect>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vemra::test {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; } // such as ":17"
    int pid() const;                                  // the server's process
    // Ends the server now, under the programs still on it, as when a display goes away.
    void stop();
    // The environment a program needs to run on this display.
    std::map<std::string, std::string> environment() const;

    // The top-level window whose title contains `title`, once it is mapped.
    std::optional<unsigned long> findWindow(const std::string& title,
                                            std::chrono::milliseconds timeout) const;
    // The window's client area on the screen.
    std::optional<QRect> windowRect(unsigned long window) const;
    // The pictures a window gives for its icon (_NET_WM_ICON, which window managers and task
    // bars show), each at its own size; none when it gives no icon.
    std::vector<QImage> windowIcons(unsigned long window) const;
    // A picture of a screen region, in screen coordinates.
    QImage grab(const QRect& region) const;
    // The close request a window manager sends for Alt+F4 or the Close menu item.
    bool requestClose(unsigned long window) const;

    // xdotool on this display; true when it succeeded.
    bool xdotool(const std::vector<std::string>& arguments) const;

private:
    std::optional<ChildProcess> server_;
    std::string name_;
    void* connection_ = nullptr; // Display*, kept away from the X headers' macros
};

} // namespace vemra::test
