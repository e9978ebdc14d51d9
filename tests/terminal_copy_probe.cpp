// A small program for the copy test: the terminal panel on the real X platform, with text typed
// into it (half duplex shows it; no port is open) and a block marked by mouse events sent to the
// widget. It reports each step on standard output and waits for the test to ask for the next
// one by making a file in the folder it was given, because the X selections it owns can only be
// read while it runs:
//   "marked"  after the block is marked and the button released (the primary selection);
//   "copied"  after Ctrl+Insert, once <dir>/copy exists (the clipboard);
//   "clicked" after a plain click, once <dir>/click exists;
// and it ends with 0 once <dir>/stop exists (3 if nothing comes within a minute).
//
//   terminal_copy_probe DIR

#include "serial/comm_port.h"
#include "terminal/terminal_panel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

bool waitForFile(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QTest::qWait(20); // the event loop runs, so the selections are served meanwhile
    }
    return true;
}

void report(const char* step) {
    std::printf("%s\n", step);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const std::filesystem::path dir = argv[1];
    vemra::TApdComPort port(dir); // never loaded, so never opened
    vemra::TApdTerminal panel(port);
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel))
        return 4;

    QTest::keyClicks(&panel, "  first row  ");
    QTest::keyClick(&panel, Qt::Key_Return);
    QTest::keyClick(&panel, Qt::Key_J, Qt::ControlModifier); // a line feed
    for (const char16_t c : std::u16string(u"привет"))
        QTest::sendKeyEvent(QTest::Click, &panel, Qt::Key(QChar(c).toUpper().unicode()),
                            QString(QChar(c)), Qt::NoModifier);
    QTest::keyClick(&panel, Qt::Key_Return);
    QTest::keyClick(&panel, Qt::Key_J, Qt::ControlModifier);
    QTest::keyClicks(&panel, "third");
    QTest::qWait(50);

    const QSize cell = panel.cellSize();
    const auto centre = [&](int row, int column) {
        return QPoint(column * cell.width() + cell.width() / 2,
                      row * cell.height() + cell.height() / 2);
    };
    QTest::mousePress(&panel, Qt::LeftButton, {}, centre(0, 2));
    QMouseEvent move(QEvent::MouseMove, centre(2, 2), panel.mapToGlobal(centre(2, 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &move);
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, centre(2, 2));
    report("marked");

    if (!waitForFile(dir / "copy"))
        return 3;
    QTest::keyClick(&panel, Qt::Key_Insert, Qt::ControlModifier);
    report("copied");

    if (!waitForFile(dir / "click"))
        return 3;
    QTest::mouseClick(&panel, Qt::LeftButton, {}, centre(5, 5));
    report("clicked");

    return waitForFile(dir / "stop") ? 0 : 3;
}
