#include "application.h"

#include "error_box.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>
#include <QToolTip>

// The icons' resource file is compiled into this static library, where nothing refers to it: the
// linker would leave it out of the program unless it is registered by name (outside any
// namespace, as Qt's macro asks).
static void registerIcons() {
    Q_INIT_RESOURCE(icons);
}

namespace vemra {

namespace {

// With no base style passed in, the proxy wraps the application's default style, so everything but
// the one overridden answer stays as it was.
class HintTimingStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return kHintPauseMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// The settings are the application's, set through its static functions once it exists.
void SetUpApplication(QApplication& /*application*/) {
    registerIcons();
    QApplication::setApplicationName(ApplicationTitle());
    // The desktop entry's name: how a Wayland compositor (and a desktop on X11) finds the entry,
    // and so the icon and the name it shows for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("vemra"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/MAINICON.png")));
    QApplication::setStyle(new HintTimingStyle); // the application takes ownership

    QPalette hints = QToolTip::palette();
    hints.setColor(QPalette::ToolTipBase, QColor(255, 255, 128));
    hints.setColor(QPalette::ToolTipText, Qt::black);
    hints.setColor(QPalette::Window, QColor(255, 255, 128));
    hints.setColor(QPalette::WindowText, Qt::black);
    QToolTip::setPalette(hints);
}

} // namespace vemra
