/*
 * A 5 ms timer looks for the active modal message box, copies what it shows into boxes_ and then
 * presses a button, so the call that opened the box can return.
 */
#include "error_box_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace vemra::test {

ErrorBoxWatcher::ErrorBoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, &ErrorBoxWatcher::poll);
    timer_.start(5);
}

void ErrorBoxWatcher::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // The label may carry invisible break opportunities that let a long word wrap.
    SeenBox seen{box->windowTitle(), box->text().remove(QChar(0x200B)), box->icon(), {}};
    for (QAbstractButton* button : box->buttons())
        seen.buttons << button->text();
    // Recorded before the press, which ends the box's own loop and may let its owner destroy it.
    boxes_.push_back(seen);
    QAbstractButton* press = box->defaultButton();
    if (!press && !box->buttons().isEmpty())
        press = box->buttons().first();
    if (press)
        press->click();
    else
        box->reject();
}

} // namespace vemra::test
