#pragma once
// The main window TForm1 and the command cycle.
//
// How it works
// - TForm1 holds the controls at their designed positions (scaled when the window font measures
//   other than designed), the serial-port component ComPort with the terminal panel linked to
//   it, and the 100 ms timer Timer1. Its handlers are named after component and event and ignore
//   the sender; each is entered through one guard that shows a failure in the error box.
// - The command cycle's state lives here at namespace level, not in the window: Running, the
//   four Countdowns, DrawSeed and TxBuffer. Every tick the pause boxes follow their check boxes
//   and the countdowns run down; while sending, a tick with all countdowns at zero draws a
//   command with DrawIndex, and a ticked one sets its pause in ticks and goes out through
//   SendCommand as one block: the text and a carriage return.
// - Form1 is the one window; it is set as construction begins and cleared when construction
//   fails, so FormDestroy then saves nothing.

#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace vemra {

class TApdComPort;
class TApdTerminal;

// The command cycle's state, all zero when the program starts.
inline constexpr std::size_t kCommandCount = 4;
extern std::uint8_t Running;
extern std::array<std::uint16_t, kCommandCount> Countdown;
extern std::uint32_t DrawSeed;
extern std::array<std::uint8_t, 512> TxBuffer;

// An index from 0 to n - 1 from the linear congruential generator; advances DrawSeed.
std::uint16_t DrawIndex(std::uint16_t n) noexcept;

// Empties the port's transmit queue and writes `text` and a carriage return in one block.
void SendCommand(std::string_view text);

// The layout-scaling rule: the window font's pixel height at a display's resolution, the factor
// from the measured height of "0" in that font (designed: 16 pixels), and a control's bounds
// under that factor.
int WindowFontPixels(double dotsPerInch);
double LayoutScaleFor(int measuredTextHeight);
QRect ScaledBounds(const QRect& designed, double scale);

// The main window's designed caption and the start button's two captions.
inline constexpr const char* kFormCaption = "Тестирование у репитера порта RS232";
inline constexpr const char* kStartCaption = "Начать посылку команд:";
inline constexpr const char* kStopCaption = "Прекратить посылку команд:";
inline constexpr const char* kPauseHint = "Пауза после команды в секундах";

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // `executablePath` names the program file: its directory holds the COMn port links and the
    // settings file. Opens the port on its design values; throws when that fails.
    explicit TForm1(std::filesystem::path executablePath);
    ~TForm1() override;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createComponents();
    void destroyComponents();
    void placeTerminal();

    std::filesystem::path executablePath_;
    QScrollArea* clientArea_ = nullptr;
    QWidget* client_ = nullptr;
    double layoutScale_ = 1.0;
    bool shown_ = false;
};

// The one main window, or nullptr when there is none (before creation, after a failed one).
extern TForm1* Form1;

} // namespace vemra
