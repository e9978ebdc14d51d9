/*
 * Drives the main window by calling its handlers directly, on ports plugged into a folder of the
 * rig's own; show() comes first, since the other methods dereference the form it makes.
 */
#include "window_rig.h"

#include "serial/comm_port.h"
#include "wait.h"

#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace vemra::test {

WindowRig::WindowRig()
    : com1(dir.plug(1))
    , com2(dir.plug(2)) {}

TForm1& WindowRig::show(WindowSetup setup) {
    form = std::make_unique<TForm1>(dir / "Vemra", std::move(setup));
    form->Timer1->stop();
    form->ShowFirst();
    return *form;
}

const PtyPair& WindowRig::line() const {
    return form->ComPort->ComNumber() == 1 ? com1 : com2;
}

void WindowRig::tick() {
    form->Timer1Timer(form->Timer1);
}

void WindowRig::click() {
    form->StartBtnClick(form->StartBtn);
}

void WindowRig::helpAndReply(const std::string& reply) {
    const CommandCounts& help = session->counts().commands[Command::Help];
    // The starting sum is taken before any tick; the wait below then ends on either outcome, a
    // reply counted as answered or a silence.
    const auto closed = help.answered + help.silent;
    for (int i = 0; i < 60 && com2.read(5, std::chrono::milliseconds(0)).empty(); ++i)
        tick(); // HELP is drawn at a tick of its own; its pause is 4 s of ticks after
    if (!reply.empty())
        com2.write(reply);
    EXPECT_TRUE(waitFor([&] { return help.answered + help.silent > closed; }))
        << "HELP's reply window did not close";
}

} // namespace vemra::test
