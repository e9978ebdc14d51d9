/*
 * Plugs both lines before a window exists, then builds the window, stops its timer and shows it;
 * line(), tick() and click() dereference `form`, so show() must have succeeded first.
 */
#include "window_rig.h"

#include "serial/comm_port.h"

#include <QPushButton>
#include <QTimer>

namespace vemra::test {

WindowRig::WindowRig()
    : com1(dir.plug(1))
    , com2(dir.plug(2)) {}

TForm1& WindowRig::show(WindowSession record) {
    form = std::make_unique<TForm1>(dir / "Vemra", record);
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

} // namespace vemra::test
