/*
 * Runs an Xvfb server and keeps one Xlib connection to it for finding, measuring, picturing and
 * closing windows, while typed keys and clicks go through a separate xdotool process. The
 * constructor learns the display number from the server over a pipe and connects under that name.
 * An id from findWindow() feeds the other window calls, and since its window may vanish between
 * two calls, X errors are ignored and failures show in the return values. The queries need the
 * connection, so they must come before stop().
 */
#include "x_display.h"

#include "child_process.h"

#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace vemra::test {

namespace {

Display* asDisplay(void* connection) {
    return static_cast<Display*>(connection);
}

// A window's property of the given type, as Xlib hands it over: `count` items of `format` bits
// (32-bit items as longs), freed with it. Empty when the window has none.
struct Property {
    // `longest` counts 32-bit units whatever the item format: 1024 lets through up to 4096 bytes
    // of a title, and a longer value is cut. A property of another type comes back with a count of
    // 0.
    Property(Display* display, Window window, const char* name, Atom type, long longest) {
        Atom actual = 0;
        unsigned long remaining = 0;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, longest,
                               False, type, &actual, &format, &count, &remaining,
                               &data) != Success) {
            data = nullptr;
            count = 0;
        }
    }
    ~Property() {
        if (data)
            XFree(data);
    }
    // A copy would free the same Xlib buffer a second time.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    unsigned char* data = nullptr;
    unsigned long count = 0;
    int format = 0;
};

std::string windowTitle(Display* display, Window window) {
    const Property name(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False),
                        1024);
    std::string title;
    if (name.data)
        title.assign(reinterpret_cast<const char*>(name.data), name.count);
    // Windows without the UTF-8 title may still have the older WM_NAME, which XFetchName reads
    // into a buffer the caller must free.
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Ignores errors about windows that went away while we looked at them.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

XvfbDisplay::XvfbDisplay() {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other child processes; the server gets the write
    // end through the descriptor map, as its descriptor 3.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    try {
        server_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                        std::map<std::string, std::string>{}, std::filesystem::path{},
                        std::map<int, int>{{3, fds[1]}});
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);

    // Xvfb writes the display number it took once it is ready for clients.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on to the newline, with up to 20 s for each
    // wait. With this process's copy of the write end closed, a server that dies early gives end
    // of file and ends the loop at once.
    while (number.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) > 0) {
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not start: " + server_->errors());
    name_ = ':' + number.substr(0, number.find('\n'));
    // Xlib's default handler ends the process on an error such as BadWindow. The replacement holds
    // for the whole process, not just this connection.
    XSetErrorHandler(ignoreErrors);
    connection_ = XOpenDisplay(name_.c_str());
    if (!connection_)
        throw std::runtime_error("cannot connect to Xvfb on " + name_);
}

XvfbDisplay::~XvfbDisplay() {
    stop();
}

// Both parts are guarded and cleared, so a test may call this and the destructor may call it
// again.
void XvfbDisplay::stop() {
    // Our own connection goes first: Xlib ends a process whose server went away under it.
    if (connection_) {
        XCloseDisplay(asDisplay(connection_));
        connection_ = nullptr;
    }
    // Asked to end, the server removes its socket and lock file; killed, it would leave them.
    if (server_) {
        server_->signal(SIGTERM);
        server_->waitExit(std::chrono::seconds(10));
        server_.reset();
    }
}

int XvfbDisplay::pid() const {
    // Valid only until stop(), which empties server_.
    return server_->pid();
}

std::map<std::string, std::string> XvfbDisplay::environment() const {
    return {{"DISPLAY", name_}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}};
}

std::optional<unsigned long> XvfbDisplay::findWindow(const std::string& title,
                                                     std::chrono::milliseconds timeout) const {
    Display* display = asDisplay(connection_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<unsigned long> found;
        // Only direct children of the root are looked at. They come in stacking order from the
        // bottom up, so of several matching windows the lowest is returned.
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable &&
                    windowTitle(display, children[i]).find(title) != std::string::npos)
                    found = children[i];
            }
            if (children)
                XFree(children);
        }
        // The deadline is checked after a search, so even a zero timeout gets one full pass.
        if (found || std::chrono::steady_clock::now() >= deadline)
            return found;
        QThread::msleep(20);
    }
}

std::optional<QRect> XvfbDisplay::windowRect(unsigned long window) const {
    Display* display = asDisplay(connection_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent window; translating the window's own
    // origin to the root gives the place on the screen.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

std::vector<QImage> XvfbDisplay::windowIcons(unsigned long window) const {
    // Width, height and the ARGB pixels row by row, for each icon in turn.
    const Property icon(asDisplay(connection_), window, "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
    std::vector<QImage> icons;
    const auto* items = reinterpret_cast<const unsigned long*>(icon.data);
    const unsigned long count = icon.count;
    // Each icon takes two items plus its pixels: a 16 x 16 icon at item 0 has its pixels in items
    // 2 to 257, and the next icon starts at 258.
    for (unsigned long at = 0; icon.format == 32 && at + 2 <= count;) {
        const unsigned long width = items[at];
        const unsigned long height = items[at + 1];
        at += 2;
        // The limits on each side come before the product, which therefore cannot overflow. An
        // icon whose pixels run past the data ends the reading, and those already decoded are
        // kept.
        if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
            width * height > count - at)
            break;
        QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
        for (unsigned long y = 0; y < height; ++y) {
            for (unsigned long x = 0; x < width; ++x)
                picture.setPixel(static_cast<int>(x), static_cast<int>(y),
                                 static_cast<QRgb>(items[at + y * width + x]));
        }
        at += width * height;
        icons.push_back(std::move(picture));
    }
    return icons;
}

QImage XvfbDisplay::grab(const QRect& region) const {
    Display* display = asDisplay(connection_);
    // The region must lie wholly on the screen; otherwise the server refuses the request and an
    // empty image is returned.
    XImage* image = XGetImage(display, DefaultRootWindow(display), region.x(), region.y(),
                              static_cast<unsigned>(region.width()),
                              static_cast<unsigned>(region.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage picture(region.size(), QImage::Format_RGB32);
    for (int y = 0; y < region.height(); ++y) {
        // A pixel of the 24-bit screen carries no alpha, so the top byte is set to opaque, as
        // Format_RGB32 expects: 0x336699 becomes 0xFF336699.
        for (int x = 0; x < region.width(); ++x)
            picture.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
    }
    XDestroyImage(image);
    return picture;
}

bool XvfbDisplay::requestClose(unsigned long window) const {
    Display* display = asDisplay(connection_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. The result
    // says only that the event could be sent, not that the window closed.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // XSendEvent waits for no reply, so without the flush the request could stay in Xlib's output
    // buffer.
    XFlush(display);
    return sent;
}

bool XvfbDisplay::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The command's output is dropped; only whether runCommand gave a result counts.
    return runCommand(argv, {{"DISPLAY", name_}}).has_value();
}

} // namespace vemra::test
