/*
 * Names the application object, gives it an icon and a style, then recolours the hints through
 * Qt's shared tooltip palette.
 */
#include "application.h"

#include "error_box.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>
#include <QToolTip>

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

void SetUpApplication(QApplication& application) {
    // The title comes from the executable's path, which Qt can give only once the application
    // object exists.
    application.setApplicationName(ApplicationTitle());
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/MAINICON.png")));
    application.setStyle(new HintTimingStyle); // the application takes ownership

    // Starts from a copy, so the colour roles not set below keep their values.
    QPalette hints = QToolTip::palette();
    hints.setColor(QPalette::ToolTipBase, QColor(255, 255, 128));
    hints.setColor(QPalette::ToolTipText, Qt::black);
    hints.setColor(QPalette::Window, QColor(255, 255, 128));
    hints.setColor(QPalette::WindowText, Qt::black);
    QToolTip::setPalette(hints);
}

} // namespace vemra
