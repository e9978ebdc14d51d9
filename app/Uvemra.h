#pragma once
// The main window TForm1 and the command cycle.
//
// How it works
// - TForm1 holds the controls at their designed positions (scaled when the window font measures
//   other than designed), the serial-port component ComPort with the terminal panel linked to
//   it, and the 100 ms timer Timer1. Its handlers are named after component and event and ignore
//   the sender; each is entered through one guard that shows a failure in the error box.
// - The command cycle (exercise/command_cycle.h) keeps its state at namespace level, not in
//   the window: Running, the four Countdowns, DrawSeed and TxBuffer. Timer1Timer runs one tick
//   of it on the window's controls: the check boxes, the pause boxes and the start button's
//   caption.
// - Form1 is the one window; it is set as construction begins and cleared when construction
//   fails, so FormDestroy then saves nothing.

#include "exercise/command_cycle.h"
#include "serial/comm_target.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace vemra {

class Session;
class TApdComPort;
class TApdTerminal;

// What the program gives its window: the session of the run the window reports to, and which of
// its settings the command line fixed already (the settings file then does not change them).
struct WindowSetup {
    Session* session = nullptr;
    bool logFromOption = false;
    bool replyTimeoutFromOption = false;
    // The folder of the COMn links was given in place of the program's own (--dir).
    bool folderFromOption = false;
    // Ports mapped by --map (relative device paths start at the program's folder).
    PortMap portsFromOption = {};
};

// The layout-scaling rule: the window font's pixel height at a display's resolution, the factor
// from the measured height of "0" in that font (designed: 16 pixels), and a control's bounds
// under that factor.
int WindowFontPixels(double dotsPerInch);
double LayoutScaleFor(int measuredTextHeight);
QRect ScaledBounds(const QRect& designed, double scale);
// The window font at `pixels`, and the factor its "0" gives.
QFont WindowFont(int pixels);
double LayoutScaleOf(const QFont& windowFont);

// The start button's designed bounds.
inline constexpr QRect kStartButtonBounds{4, 8, 213, 37};

// The window's own texts as designed: its caption, the start button's two captions and the
// pause boxes' hint. They are the source texts of the translation (context kTextContext), and
// what the window shows unless another language is installed (window_language.h).
inline constexpr const char* kTextContext = "TForm1";
inline constexpr const char* kFormCaption =
    QT_TRANSLATE_NOOP("TForm1", "Тестирование у репитера порта RS232");
inline constexpr const char* kStartCaption = QT_TRANSLATE_NOOP("TForm1", "Начать посылку команд:");
inline constexpr const char* kStopCaption =
    QT_TRANSLATE_NOOP("TForm1", "Прекратить посылку команд:");
inline constexpr const char* kPauseHint =
    QT_TRANSLATE_NOOP("TForm1", "Пауза после команды в секундах");
// A text of the window's own in the language installed.
QString WindowText(const char* source);

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // `executablePath` names the program file: its directory holds the COMn port links and the
    // settings file. Opens the port on its design values; throws when that fails. With a
    // session in `setup`, it watches the port and the cycle from the start.
    explicit TForm1(std::filesystem::path executablePath, WindowSetup setup = {});
    ~TForm1() override;
    Q_DISABLE_COPY_MOVE(TForm1)

    // Shows the window for the first time: FormShow, then the window becomes visible.
    void ShowFirst();

    // The components, named as designed.
    TApdComPort* ComPort = nullptr;
    QPushButton* StartBtn = nullptr;
    QTimer* Timer1 = nullptr;
    QCheckBox* InfoBox = nullptr;
    QCheckBox* ErrBox = nullptr;
    QCheckBox* SetsBox = nullptr;
    QLineEdit* pInfoEd = nullptr;
    QLineEdit* pErrEd = nullptr;
    QLineEdit* pSetsEd = nullptr;
    QCheckBox* HelpBox = nullptr;
    QLineEdit* pHelpEd = nullptr;
    TApdTerminal* ApdTerminal1 = nullptr;

    // The handlers. Each may throw; the event dispatch shows the failure.
    void FormShow(QObject* sender);
    void FormDestroy(QObject* sender);
    void Timer1Timer(QObject* sender);
    void StartBtnClick(QObject* sender);

    // The scroll area that is the window's client area, and the widget inside it that holds
    // the controls.
    QScrollArea* ClientArea() const { return clientArea_; }
    QWidget* Client() const { return client_; }
    // Factor from designed to actual control geometry (the layout-scaling rule).
    double LayoutScale() const { return layoutScale_; }
    // The start button's captions, in the language the window was made in.
    const QString& StartCaption() const { return startCaption_; }
    const QString& StopCaption() const { return stopCaption_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createComponents();
    // The parts of the window, made as the designer's components are, in their order.
    void createControls();
    void createPort();
    // With a network COM1 the window shows only once its opening is over: says so at once.
    void sayOpeningFirst() const;
    void destroyComponents();
    void placeTerminal();

    std::filesystem::path executablePath_;
    QScrollArea* clientArea_ = nullptr;
    QWidget* client_ = nullptr;
    double layoutScale_ = 1.0;
    QString startCaption_;
    QString stopCaption_;
    bool shown_ = false;
    WindowSetup setup_;
    PortMap settingsPorts_; // [Ports], read at the show
};

// The one main window, or nullptr when there is none (before creation, after a failed one).
extern TForm1* Form1;

} // namespace vemra
