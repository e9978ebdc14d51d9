// The window with the session of its run: the session log and the reply counts follow what the
// cycle sends, what the repeater answers, what is typed and what fails; the settings file's
// [Log] keys; the error boxes' texts. A real window on real ptys, ticked by hand.

#include "app/Uvemra.h"
#include "app/error_box.h"
#include "child_process.h"
#include "error_box_watcher.h"
#include "exercise/session.h"
#include "files.h"
#include "port_server_rig.h"
#include "serial/comm_port.h"
#include "terminal/terminal_panel.h"
#include "texts.h"
#include "wait.h"
#include "window_rig.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

class RecordedWindow : public testing::Test, protected test::WindowRig {
protected:
    // The window with a session that logs to run.log (when `logOption`), as --log would.
    // `rules` are the command line's (--prompt, --expect, --strict).
    void show(bool logOption = true, bool replyTimeoutOption = true, PortMap ports = {},
              ReplyRules rules = {}) {
        session.emplace(SessionSetup{.program = "Vemra",
                                     .version = "test",
                                     .folder = dir.path().string(),
                                     .options = "--log run.log",
                                     .replyTimeout = 300ms,
                                     .rules = std::move(rules)});
        if (logOption) {
            const auto path = (dir / "run.log").string();
            session->setLog(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644),
                            path);
        }
        setFailureReportHandler([this](const QString& text, FailureNote note) {
            session->failureShown(text.toStdString(), note);
        });
        WindowSetup setup{&*session, logOption, replyTimeoutOption};
        setup.portsFromOption = std::move(ports);
        WindowRig::show(std::move(setup));
    }
    void TearDown() override {
        form.reset();
        setFailureReportHandler(nullptr);
    }

    // Ticks as the timer gives them, with the event loop running between them: a failure
    // goes to the error box, which opens once its tick has returned.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            dispatch([this] { form->Timer1Timer(form->Timer1); });
            QCoreApplication::processEvents();
        }
    }
    std::string finishedLog() {
        form.reset();
        session->finish();
        return test::readFile(dir / "run.log");
    }
};

TEST_F(RecordedWindow, CommandsRepliesSilencesAndTypingAreLoggedAndCounted) {
    show();
    form->StartBtnClick(form->StartBtn);
    ticks(3); // with only HELP ticked the first HELP goes out at tick 3, the next at tick 53
    ASSERT_EQ(com2.read(5, 5s), "HELP\r");
    com2.write("HELP\r\n"); // only the echo
    const CommandCounts& help = session->counts().commands[Command::Help];
    ASSERT_TRUE(test::waitFor([&] { return help.silent == 1; }));

    ticks(50);
    ASSERT_EQ(com2.read(5, 5s), "HELP\r");
    com2.write("HELP\r\nOK\r\n> ");
    ASSERT_TRUE(test::waitFor([&] { return help.answered == 1; }));

    form->ApdTerminal1->setFocus();
    QTest::keyClicks(form->ApdTerminal1, "ab");
    QTest::keyClick(form->ApdTerminal1, Qt::Key_Return);
    EXPECT_EQ(com2.read(3, 5s), "ab\r");
    EXPECT_EQ(help.sent, 2u) << "typed bytes are no command";

    const std::string log = finishedLog();
    EXPECT_TRUE(test::contains(log, " = COM2 = ")) << log;
    EXPECT_TRUE(test::contains(log, " = COM2 speed 300\n")) << log;
    EXPECT_TRUE(test::contains(log, " = sending on\n")) << log;
    EXPECT_TRUE(test::contains(log, " COM2 > HELP\n")) << log;
    EXPECT_TRUE(test::contains(log, " COM2 ! no reply to HELP within 0.3 s\n")) << log;
    EXPECT_TRUE(test::contains(log, " COM2 < OK\n")) << log;
    EXPECT_TRUE(test::contains(log, " COM2 > typed: ab\n")) << log;
    EXPECT_TRUE(test::contains(log,
                               " = summary HELP sent 2 answered 1 silent 1 open 0 failed 0, last "
                               "silent "))
        << log;
    EXPECT_TRUE(test::contains(log, " = total ")) << log;
}

TEST_F(RecordedWindow, FailuresAreLoggedWithTheBoxTextAndFailedSendsCounted) {
    show();
    test::ErrorBoxWatcher watcher;
    form->pHelpEd->setText(QStringLiteral("4.5"));
    form->StartBtnClick(form->StartBtn);
    ticks(3);
    ASSERT_EQ(watcher.boxes().size(), 1u);

    // The device goes away: the send after it fails (HELP is drawn again at tick 14).
    form->pHelpEd->setText(QStringLiteral("0"));
    com2.closeMaster();
    ASSERT_TRUE(test::waitFor([&] { return !form->ComPort->Open(); }));
    ticks(11);
    ASSERT_GE(watcher.boxes().size(), 2u);
    EXPECT_GE(session->counts().commands[Command::Help].failed, 1u);
    EXPECT_EQ(session->counts().commands[Command::Help].sent, 0u);

    const std::string log = finishedLog();
    EXPECT_TRUE(test::contains(log, " x '4.5' is not a valid integer value.\n")) << log;
    EXPECT_TRUE(test::contains(log, " = COM2: closed (device hung up)\n")) << log;
    EXPECT_TRUE(test::contains(log, " x Specified comport does not exist (ie_BadId).\n")) << log;
}

TEST_F(RecordedWindow, TheSettingsFileCanStartTheLogAndSetTheTimeoutButNeverGetsThemWritten) {
    const std::string logKeys = "[Log]\nFile=from-key.log\nReplyTimeout=0.5\n";
    test::writeFile(dir / "vemra.ini", logKeys);
    show(false, false);
    EXPECT_TRUE(session->logging());
    EXPECT_EQ(session->replyTimeout(), 500ms);
    form.reset();
    session->finish();
    EXPECT_TRUE(test::contains(test::readFile(dir / "from-key.log"), " = run start: Vemra test"));
    EXPECT_EQ(test::readFile(dir / "vemra.ini"),
              logKeys + "\n[WindowPosition]\nLeft=100\nTop=100\n");
}

// The run's first line states the settings in force once the window has read its keys, and the
// lines of what happened before (COM1 opening as the window was made) follow it.
TEST_F(RecordedWindow, TheRunsFirstLineComesWithTheSettingsInForceAndTheEarlierLinesAfterIt) {
    test::writeFile(dir / "vemra.ini", "[Log]\nReplyTimeout=3\n");
    show(true, false);
    std::string log = finishedLog();
    EXPECT_TRUE(test::contains(log, ", reply timeout 3.0 s, local time ")) << log;

    std::filesystem::remove(dir / "run.log");
    session.reset();
    test::writeFile(dir / "vemra.ini", "[Log]\nFile=from-key.log\n");
    show(false, false);
    form.reset();
    session->finish();
    log = test::readFile(dir / "from-key.log");
    const auto start = log.find(" = run start: ");
    const auto opened = log.find(" = COM1 = " + com1.slavePath().string());
    const auto closed = log.find(" = COM1: closed (another port was chosen)\n");
    ASSERT_NE(opened, std::string::npos) << log;
    EXPECT_EQ(start, 23u) << "the first line" << log;
    EXPECT_LT(opened, closed) << log;
}

// A log named in the settings that is a FIFO nobody reads is refused at once: the window shows
// as ever, its box says so.
TEST_F(RecordedWindow, AFifoNobodyReadsAsTheLogIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    test::writeFile(dir / "vemra.ini", "[Log]\nFile=fifo.log\n");
    test::ErrorBoxWatcher watcher;
    show(false, false);
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text.toStdString(),
              "Unable to write to " + (dir / "fifo.log").string() + ".");
    EXPECT_TRUE(form->isVisible());
}

// Each reply rule the command line gives wins over the settings file's; the file gives the rest.
TEST_F(RecordedWindow, TheCommandLinesReplyRulesWinOverTheSettingsFiles) {
    test::writeFile(dir / "vemra.ini",
                    "[Reply]\nPrompt=#\nStrict=1\n[Expect]\nHELP=^Never\nINFO=^MODEL\n");
    ReplyRules given;
    given.prompt = "> ";
    given.patterns[Command::Help] = std::get<ReplyPattern>(patternFromText("^Commands"));
    test::ErrorBoxWatcher watcher;
    show(true, true, {}, std::move(given));
    EXPECT_TRUE(watcher.boxes().empty());
    const ReplyRules& rules = session->replyRules();
    EXPECT_EQ(rules.prompt, "> ");
    ASSERT_TRUE(rules.patterns[Command::Help]);
    EXPECT_EQ(rules.patterns[Command::Help]->text, "^Commands");
    ASSERT_TRUE(rules.patterns[Command::Info]);
    EXPECT_EQ(rules.patterns[Command::Info]->text, "^MODEL");
    EXPECT_TRUE(rules.strict); // the command line gave none
}

// The reply rules from the settings file: a prompt and a pattern judge the replies; a pattern
// that is wrong is one box as the window shows, and the run goes on without it.
TEST_F(RecordedWindow, TheSettingsFilesReplyRulesJudgeTheReplies) {
    test::writeFile(dir / "vemra.ini",
                    "[Reply]\nPrompt=\\r\\n>\\x20\n[Expect]\nHELP=^Commands\nINFO=MODEL (\n");
    test::ErrorBoxWatcher watcher;
    show(true, true);
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text.toStdString(),
              "[Expect] INFO= in " + (dir / "vemra.ini").string() +
                  " is left out: missing closing parenthesis after 7 characters.");
    form->StartBtnClick(form->StartBtn);
    ticks(3); // HELP at tick 3, and at tick 53
    ASSERT_EQ(com2.read(5, 5s), "HELP\r");
    com2.write("HELP\r\nCommands:\r\n> ");
    const CommandCounts& help = session->counts().commands[Command::Help];
    ASSERT_TRUE(test::waitFor([&] { return help.good == 1; }));
    ticks(50);
    ASSERT_EQ(com2.read(5, 5s), "HELP\r");
    com2.write("?UNKNOWN COMMAND: HELP\r\n> ");
    ASSERT_TRUE(test::waitFor([&] { return help.wrong == 1; }));

    const std::string log = finishedLog();
    // The rules, then the host, last.
    const auto host = test::runCommand({"/bin/hostname"});
    ASSERT_TRUE(host);
    EXPECT_TRUE(test::contains(log, ", prompt '\\r\\n> ', expect HELP /^Commands/, host " + *host))
        << log;
    EXPECT_TRUE(test::contains(log, " = reply HELP good, first byte ")) << log;
    EXPECT_TRUE(test::contains(log, " COM2 ! wrong reply to HELP: ?UNKNOWN COMMAND: HELP\n"))
        << log;
    EXPECT_TRUE(
        test::contains(log, " good 1 wrong 1 garbled 0 incomplete 0 cut 0, first byte p50 "))
        << log;
    EXPECT_TRUE(test::contains(log, ", complete p50 ")) << log;
}

// [Ports] maps a port to a server: the port the settings file names opens there at the show.
// What cannot be used is shown, and --map wins over the section.
TEST_F(RecordedWindow, TheSettingsFilesPortsOpenOnAServerAndTheMapWins) {
    test::PtyPair device;
    test::Ser2NetRig server(device.slavePath());
    test::writeFile(dir / "vemra.ini", "[ComPort]\nCom=2\n[Ports]\nCOM2=" + server.rfc2217() +
                                           "\nJUNK=1\nCOM3=a\ncom3=b\nCOM4=rfc2217://nohost\n"
                                           "COM5=" +
                                           server.raw() + "\n");
    test::ErrorBoxWatcher watcher;
    PortMap ports;
    ports[5] = std::get<PortTarget>(parseTarget((dir / "COM1").string(), {}));
    show(true, true, std::move(ports));
    std::vector<std::string> texts;
    for (const auto& box : watcher.boxes())
        texts.push_back(box.text.toStdString());
    const std::string file = (dir / "vemra.ini").string();
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "[Ports] JUNK= in " + file + " is left out: it is no port name such as COM2.",
                  "[Ports] COM3= in " + file + " is left out: the port is mapped 2 times.",
                  "[Ports] COM4= in " + file +
                      " is left out: rfc2217://nohost has no port after the host."}));
    ASSERT_TRUE(form->ComPort->Open());
    form->StartBtnClick(form->StartBtn);
    ticks(3);
    EXPECT_EQ(device.read(5, 5s), "HELP\r");
    // COM5 is --map's pty, not the section's server.
    form->ComPort->SetComNumber(5);
    ASSERT_TRUE(form->ComPort->Open());

    const std::string log = finishedLog();
    EXPECT_TRUE(
        test::contains(log, " = COM2 = " + server.rfc2217() +
                                " (from [Ports] in vemra.ini): open at 9600 8N1, confirmed by "
                                "the server (DTR and RTS not confirmed)\n"))
        << log;
    EXPECT_TRUE(test::contains(log, " = COM2 speed 300\n")) << log;
    EXPECT_TRUE(test::contains(log, " = COM5 = " + com1.slavePath().string() + " (via " +
                                        (dir / "COM1").string() +
                                        ", from --map): open at 300 8N1\n"))
        << log;
}

// A network port's opening waits for the server without letting anything else in: the window
// paints, but no tick runs and no error box opens until the wait is over.
TEST_F(RecordedWindow, WhileANetworkPortIsOpeningTheWindowPaintsAndNothingElseRuns) {
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", {"--never-negotiate"});
    test::ErrorBoxWatcher watcher;
    PortMap ports;
    ports[2] = std::get<PortTarget>(parseTarget(server.target, {}));
    show(true, true, std::move(ports)); // COM2 fails at the show, after its wait
    ASSERT_EQ(watcher.boxes().size(), 1u);
    ASSERT_TRUE(server.process->waitForOutput("\\closed", 5s)); // one client at a time
    form->StartBtnClick(form->StartBtn);

    bool waited = false;
    bool painted = false;
    bool boxOpen = false;
    int handlersRun = 0;
    QTimer::singleShot(300, [&] {
        waited = portWaitUnderWay();
        painted = form->isVisible() && !form->grab().isNull();
        dispatch([&] { ++handlersRun; }); // a tick or click now would not run
        RaiseStandardErrorBox(QStringLiteral("Raised during the wait"));
    });
    QTimer::singleShot(1000, [&] { boxOpen = QApplication::activeModalWidget() != nullptr; });
    ticks(3); // HELP is due: COM2 opens on demand, and waits again
    EXPECT_TRUE(waited);
    EXPECT_TRUE(painted);
    EXPECT_EQ(handlersRun, 0);
    EXPECT_FALSE(boxOpen);
    // Once the wait is over the box opens; the tick's own failure came while it was taken.
    ASSERT_TRUE(test::waitFor([&] { return watcher.boxes().size() == 2; }));
    EXPECT_EQ(watcher.boxes()[1].text.toStdString(), "Raised during the wait.");
    const std::string log = finishedLog();
    EXPECT_TRUE(test::contains(log,
                               " did not negotiate Com Port Control (RFC 2217) within 5 s. (not "
                               "shown: a box was open)"))
        << log;
}

TEST_F(RecordedWindow, TheOptionsWinOverTheKeys) {
    test::writeFile(dir / "vemra.ini", "[Log]\nFile=from-key.log\nReplyTimeout=0.5\n");
    show(true, true);
    EXPECT_EQ(session->replyTimeout(), 300ms);
    EXPECT_FALSE(std::filesystem::exists(dir / "from-key.log"));
}

TEST_F(RecordedWindow, AReplyTimeoutThatIsNoNumberReadsAsTheDefault) {
    test::writeFile(dir / "vemra.ini", "[Log]\nReplyTimeout=2 s\n");
    show(false, false);
    EXPECT_EQ(session->replyTimeout(), kDefaultReplyTimeout);
    EXPECT_FALSE(session->logging());
}

TEST_F(RecordedWindow, ALogFileThatCannotBeOpenedIsShownAndTheWindowGoesOn) {
    test::writeFile(dir / "vemra.ini",
                    "[Log]\nFile=no/such/folder/run.log\n[ComPort]\nSpeed=1200\n");
    test::ErrorBoxWatcher watcher;
    show(false, false);
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text.toStdString(),
              "Unable to write to " + (dir / "no/such/folder/run.log").string() + ".");
    EXPECT_FALSE(session->logging());
    EXPECT_EQ(form->ComPort->ComNumber(), 2) << "the settings after it are applied";
    EXPECT_EQ(form->ComPort->Baud(), 1200);
}

// A modal box as it is shown: its text and its width, then OK.
struct ShownBox {
    QString text;
    int width = 0;
};

std::optional<ShownBox> nextBox(const std::function<void()>& opensIt) {
    std::optional<ShownBox> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || seen)
            return;
        seen = ShownBox{box->text().remove(QChar(0x200B)), box->frameGeometry().width()};
        box->accept();
    });
    poll.start(5);
    opensIt();
    return seen;
}

TEST_F(RecordedWindow, AnInvalidPauseIsShownWholeWithANulAndWrapsWhenLong) {
    show();
    form->StartBtnClick(form->StartBtn);
    form->pHelpEd->setText(QString::fromUtf8("12\0abc", 6));
    const auto withNul = nextBox([&] { ticks(3); }); // HELP is drawn at tick 3
    ASSERT_TRUE(withNul);
    EXPECT_EQ(withNul->text, QString::fromUtf8("'12\0abc' is not a valid integer value.", 38));
    form->pHelpEd->setText(QStringLiteral("4\r\x1b[2J\\"));
    ASSERT_TRUE(nextBox([&] { ticks(11); })); // HELP again at tick 14

    form->pHelpEd->setText(QString(150, QLatin1Char('9')) + QLatin1Char('x'));
    const auto longText = nextBox([&] { ticks(3); }); // and again at tick 17
    ASSERT_TRUE(longText);
    EXPECT_TRUE(longText->text.endsWith(QStringLiteral("' is not a valid integer value.")));
    EXPECT_LT(longText->width, 640) << "the box wraps instead of growing";

    // Text from outside never starts a line of the log: control bytes and the backslash go as
    // escapes.
    const std::string log = finishedLog();
    EXPECT_TRUE(test::contains(log, " x '12\\x00abc' is not a valid integer value.\n")) << log;
    EXPECT_TRUE(test::contains(log, " x '4\\x0D\\x1B[2J\\\\' is not a valid integer value.\n"))
        << log;
}

// The box a tick raises opens once the tick has returned, so the timer goes on beneath it: the
// commands whose pauses are valid keep going out, and a further failure shows no second box.
TEST_F(RecordedWindow, AnErrorBoxOpensAfterItsTickAndTheCycleRunsBeneathIt) {
    show();
    form->InfoBox->setChecked(true);
    form->pInfoEd->setText(QStringLiteral("x")); // INFO is drawn first, at tick 1
    form->pHelpEd->setText(QStringLiteral("0")); // and HELP at ticks 3, 14, 17, 19, ...
    form->StartBtnClick(form->StartBtn);
    dispatch([this] { form->Timer1Timer(form->Timer1); });
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no box inside the tick";

    int boxesSeen = 0;
    std::string sentWhileOpen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxesSeen = std::max(boxesSeen, 1);
        char buffer[256];
        for (ssize_t n; (n = ::read(com2.masterFd(), buffer, sizeof buffer)) > 0;)
            sentWhileOpen.append(buffer, static_cast<std::size_t>(n));
        if (sentWhileOpen.find("HELP\rHELP\r") != std::string::npos)
            box->accept();
    });
    watch.start(10);
    form->Timer1->start();
    // The box's own loop runs inside this wait; it ends once the watch has closed the box.
    ASSERT_TRUE(test::waitFor(
        [&] { return boxesSeen == 1 && QApplication::activeModalWidget() == nullptr; }, 10s));
    form->Timer1->stop();
    EXPECT_EQ(boxesSeen, 1);
    EXPECT_NE(sentWhileOpen.find("HELP\rHELP\r"), std::string::npos) << sentWhileOpen;

    const std::string log = finishedLog();
    EXPECT_NE(log.find(" x 'x' is not a valid integer value.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" x 'x' is not a valid integer value. (not shown: a box was open)\n"),
              std::string::npos)
        << "a failure under the box is logged too";
}

TEST(BreakOpportunities, GoOnlyIntoLongRunsAndLeaveTheTextReadable) {
    EXPECT_EQ(withBreakOpportunities(QStringLiteral("Failed to put entire block.")),
              QStringLiteral("Failed to put entire block."));
    const QString run(100, QLatin1Char('9'));
    QString broken = withBreakOpportunities(run);
    EXPECT_GT(broken.size(), run.size());
    EXPECT_EQ(broken.remove(QChar(0x200B)), run);
}

} // namespace
} // namespace vemra
