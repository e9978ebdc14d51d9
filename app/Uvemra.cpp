#include "Uvemra.h"

#include "app/window_settings.h"
#include "base/integer_text.h"
#include "error_box.h"
#include "exercise/session.h"
#include "logformat/duration_text.h"
#include "logformat/log_vocabulary.h"
#include "serial/comm_driver.h"
#include "serial/comm_port.h"
#include "serial/comm_port_name.h"
#include "settings/settings.h"
#include "terminal/terminal_panel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace vemra {

TForm1* Form1 = nullptr;

namespace {

using namespace std::chrono_literals;

constexpr auto kTimerInterval = 100ms;

// The window as designed: client area, font, and the controls at 96 pixels per inch with a
// window font whose "0" measures 16 pixels high.
constexpr int kDesignedClientWidth = 376;
constexpr int kDesignedClientHeight = 494;
constexpr int kDesignedLeft = 586;
constexpr int kDesignedTop = 122;
constexpr int kDesignedFontPixels = 13;
constexpr int kDesignedTextHeight = 16;
constexpr int kDesignedDpi = 96;

// Each command's two controls, by the command table's rows (exercise/command_table.h, which
// gives their caption and start values), at their designed places.
struct CommandControls {
    QCheckBox* TForm1::*box = nullptr;
    QLineEdit* TForm1::*pause = nullptr;
    QRect boxBounds;
    QRect pauseBounds;
};

constexpr CommandControls kCommandControls[] = {
    {&TForm1::InfoBox, &TForm1::pInfoEd, {48, 60, 97, 17}, {128, 56, 81, 24}},
    {&TForm1::ErrBox, &TForm1::pErrEd, {48, 84, 97, 17}, {128, 80, 81, 24}},
    {&TForm1::SetsBox, &TForm1::pSetsEd, {48, 108, 97, 17}, {128, 104, 81, 24}},
    {&TForm1::HelpBox, &TForm1::pHelpEd, {48, 132, 97, 17}, {128, 128, 81, 24}},
};
static_assert(std::size(kCommandControls) == kCommandCount,
              "every command of the table has its controls in the window");

// The controls in their creation order, which is the tab order: the HELP row comes after the
// SETS pause box.
struct Control {
    Command command;
    bool pause; // the pause box; otherwise the check box
};

constexpr Control kTabOrder[] = {
    {Command::Info, false}, {Command::Errors, false}, {Command::Sets, false},
    {Command::Info, true},  {Command::Errors, true},  {Command::Sets, true},
    {Command::Help, false}, {Command::Help, true},
};
static_assert(std::size(kTabOrder) == 2 * kCommandCount, "each control once in the tab order");

const CommandControls& controlsOf(Command command) {
    return kCommandControls[rowOf(command)];
}

// The first 255 characters of a pause box, converted by the integer text rule. The digits are
// copied into a fixed buffer, so a valid pause costs no allocation; a character outside ASCII
// can never be valid, and the conversion then reports the text as it was read.
std::int32_t readPause(const QLineEdit* edit) {
    const QString text = edit->text();
    const QStringView read = QStringView(text).left(255);
    std::array<char, 256> buffer{};
    std::size_t length = 0;
    for (const QChar c : read) {
        if (c.unicode() >= 0x80)
            return StrToInt(read.toUtf8().toStdString());
        buffer[length++] = static_cast<char>(c.unicode());
    }
    return StrToInt(std::string_view(buffer.data(), length));
}

// What the settings load sets: the position through Form1, the port of the showing window.
class FormSettings : public SettingsTarget {
public:
    explicit FormSettings(TApdComPort& port)
        : port_(port) {}
    void setLeft(std::int16_t left) override { Form1->move(left, Form1->y()); }
    void setTop(std::int16_t top) override { Form1->move(Form1->x(), top); }
    void setComNumber(std::uint16_t number) override { port_.SetComNumber(number); }
    void setBaud(std::int32_t baud) override { port_.SetBaud(baud); }

private:
    TApdComPort& port_;
};

// The cycle's controls are the window's: the check boxes, the pause boxes, the start button.
class WindowControls final : public CycleControls {
public:
    explicit WindowControls(TForm1& form)
        : form_(form) {}
    bool ticked(Command command) const override {
        return (form_.*controlsOf(command).box)->checkState() == Qt::Checked;
    }
    void setPauseEnabled(Command command, bool enabled) override {
        (form_.*controlsOf(command).pause)->setEnabled(enabled);
    }
    std::int32_t pause(Command command) const override {
        return readPause(form_.*controlsOf(command).pause);
    }
    void showRunning(bool running) override {
        form_.StartBtn->setText(running ? form_.StopCaption() : form_.StartCaption());
    }

private:
    TForm1& form_;
};

} // namespace

QString WindowText(const char* source) {
    return QCoreApplication::translate(kTextContext, source);
}

int WindowFontPixels(double dotsPerInch) {
    return static_cast<int>(std::lround(kDesignedFontPixels * dotsPerInch / kDesignedDpi));
}

double LayoutScaleFor(int measuredTextHeight) {
    return static_cast<double>(measuredTextHeight) / kDesignedTextHeight;
}

QFont WindowFont(int pixels) {
    QFont font(QStringLiteral("System"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

double LayoutScaleOf(const QFont& windowFont) {
    return LayoutScaleFor(
        QFontMetrics(windowFont).size(Qt::TextSingleLine, QStringLiteral("0")).height());
}

QRect ScaledBounds(const QRect& designed, double scale) {
    // Edges are scaled, not sizes, so controls that meet in the design still meet.
    const auto scaled = [scale](int value) { return static_cast<int>(std::lround(value * scale)); };
    const int left = scaled(designed.left());
    const int top = scaled(designed.top());
    return QRect(left, top, scaled(designed.left() + designed.width()) - left,
                 scaled(designed.top() + designed.height()) - top);
}

TForm1::TForm1(std::filesystem::path executablePath, WindowSetup setup)
    : executablePath_(std::move(executablePath))
    , setup_(std::move(setup)) {
    Form1 = this;
    try {
        createComponents();
    } catch (...) {
        // The half-built window goes: its destroy handler runs with no window to save.
        Form1 = nullptr;
        dispatchAndShow([this] { FormDestroy(this); });
        destroyComponents();
        throw;
    }
}

TForm1::~TForm1() {
    hide();
    dispatchAndShow([this] { FormDestroy(this); });
    destroyComponents();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::destroyComponents() {
    // The panel unlinks from the port as it goes, so it must go first; the port then closes.
    delete ApdTerminal1;
    ApdTerminal1 = nullptr;
    delete ComPort;
    ComPort = nullptr;
}

void TForm1::createComponents() {
    startCaption_ = WindowText(kStartCaption);
    stopCaption_ = WindowText(kStopCaption);
    setWindowTitle(WindowText(kFormCaption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/form.png")));
    // The minimised program is labelled with the application title.
    setWindowIconText(ApplicationTitle());

    // Window font, scaled to the display's resolution first; the controls then follow the
    // height of "0" in it.
    const QFont windowFont =
        WindowFont(WindowFontPixels(screen() ? screen()->logicalDotsPerInchY() : kDesignedDpi));
    setFont(windowFont);
    layoutScale_ = LayoutScaleOf(windowFont);

    // The window's colour is the button face.
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
    setPalette(windowPalette);

    clientArea_ = new QScrollArea(this);
    clientArea_->setFrameShape(QFrame::NoFrame);
    clientArea_->setFocusPolicy(Qt::NoFocus);
    clientArea_->setWidgetResizable(true);
    client_ = new QWidget;
    client_->setAutoFillBackground(false);
    clientArea_->setWidget(client_);
    clientArea_->viewport()->setAutoFillBackground(false);
    client_->installEventFilter(this);

    createPort();
    createControls();

    resize(kDesignedClientWidth, kDesignedClientHeight);
    move(kDesignedLeft, kDesignedTop);

    // Loading is complete: the port opens on its design values and the panel links to it.
    sayOpeningFirst();
    ComPort->Loaded();
}

void TForm1::createPort() {
    const std::filesystem::path folder = executablePath_.parent_path();
    for (auto& [number, target] : setup_.portsFromOption) {
        if (target.isDevice() && target.device.is_relative())
            target.device = (folder / target.device).lexically_normal();
    }
    const std::string fromSettings =
        "from [" + std::string(kPortsSection) + "] in " +
        std::filesystem::path(settingsPath(executablePath_.string())).filename().string();
    ComPort = new TApdComPort(
        makeSystemCommDriver(),
        mappedFirst({{&setup_.portsFromOption, "from --map"}, {&settingsPorts_, fromSettings}},
                    portsIn(folder, portDirectoryWhere(folder, setup_.folderFromOption))),
        this);
    if (setup_.session)
        setup_.session->watch(*ComPort);
}

void TForm1::createControls() {
    auto place = [this](QWidget* control, QRect designed) {
        control->setGeometry(ScaledBounds(designed, layoutScale_));
    };
    // Creation order is the tab order.
    StartBtn = new QPushButton(startCaption_, client_);
    StartBtn->setAutoDefault(true); // Enter presses the focused button, as Space does
    place(StartBtn, kStartButtonBounds);
    Timer1 = new QTimer(this);
    for (const Control control : kTabOrder) {
        const CommandRow& entry = commandRow(control.command);
        const CommandControls& controls = controlsOf(control.command);
        if (control.pause) {
            auto* edit = new QLineEdit(QString::fromLatin1(entry.startPause), client_);
            edit->setToolTip(WindowText(kPauseHint));
            place(edit, controls.pauseBounds);
            this->*controls.pause = edit;
        } else {
            auto* box = new QCheckBox(QString::fromLatin1(entry.text), client_);
            box->setCheckState(entry.tickedAtStart ? Qt::Checked : Qt::Unchecked);
            place(box, controls.boxBounds);
            this->*controls.box = box;
        }
    }
    ApdTerminal1 = new TApdTerminal(*ComPort, client_); // asks to be linked to the port

    // Scroll bars appear when the client area is smaller than what the controls need: the
    // unaligned controls' right and bottom edges plus the bottom-aligned panel.
    QRect extent = StartBtn->geometry();
    for (const CommandControls& controls : kCommandControls)
        extent |= (this->*controls.box)->geometry() | (this->*controls.pause)->geometry();
    client_->setMinimumSize(extent.right() + 1, extent.bottom() + 1 + ApdTerminal1->height());

    connect(StartBtn, &QPushButton::clicked, this,
            [this] { dispatch([this] { StartBtnClick(StartBtn); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { dispatch([this] { Timer1Timer(Timer1); }); });
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->start(kTimerInterval);
}

void TForm1::sayOpeningFirst() const {
    const PortTarget first = ComPort->Target();
    if (!first.onNetwork())
        return;
    const std::string opening =
        logformat::outside(portName(ComPort->ComNumber()) + " = " + first.description) +
        ": opening, at most " + std::to_string(kNetworkOpeningTimeout.count()) +
        " s; the window shows once it is over";
    std::fprintf(stderr, "%s\n", opening.c_str());
    std::fflush(stderr);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == client_ && event->type() == QEvent::Resize)
        placeTerminal();
    return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    clientArea_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void TForm1::placeTerminal() {
    ApdTerminal1->placeAtBottom(client_->size());
}

void TForm1::ShowFirst() {
    if (shown_)
        return;
    shown_ = true;
    dispatchAndShow([this] { FormShow(this); });
    show();
    StartBtn->setFocus();
}

void TForm1::FormShow(QObject* /*sender*/) {
    // The sections the window only reads, in one pass: the ports they map, then the run's
    // settings, with which its session begins. What cannot be used is shown in the standard error
    // box, and the run goes on without it.
    const std::string path = settingsPath(executablePath_.string());
    const std::filesystem::path folder = executablePath_.parent_path();
    const WindowSections sections = readWindowSections(path, expectKeys());
    std::vector<std::string> refused;
    settingsPorts_ =
        portsFromSettings(sections.ports, folder, setup_.portsFromOption, path, refused);
    if (setup_.session) {
        takeRunSettings(sections, setup_, folder, path, refused);
        setup_.session->begin();
    }
    for (const std::string& message : refused)
        ShowStandardErrorBox(QString::fromStdString(message));
    FormSettings target(*ComPort);
    loadSettings(path, target);
    ResetCycle();
}

void TForm1::FormDestroy(QObject* /*sender*/) {
    if (!Form1)
        return; // the window was never made: there is no position to keep
    // The position as the window system last reported it; for a maximised window, its corner.
    saveWindowPosition(settingsPath(executablePath_.string()),
                       static_cast<std::int16_t>(Form1->x()),
                       static_cast<std::int16_t>(Form1->y()));
}

void TForm1::StartBtnClick(QObject* /*sender*/) {
    ToggleRunning();
    if (setup_.session)
        setup_.session->sendingSwitched(Running != 0);
}

void TForm1::Timer1Timer(QObject* /*sender*/) {
    WindowControls controls(*this);
    CycleTick(controls, *ComPort, setup_.session);
}

} // namespace vemra
