#pragma once
// Records and dismisses the modal message boxes the code under test opens. A modal box runs its
// own event loop, so the watcher must be running before the box opens: it polls for the active
// modal widget, notes its caption, text and icon, and presses its default button.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

namespace vemra::test {

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
};

class ErrorBoxWatcher : public QObject {
public:
    ErrorBoxWatcher();
    const std::vector<SeenBox>& boxes() const { return boxes_; }

private:
    void poll();
    QTimer timer_;
    std::vector<SeenBox> boxes_;
};

} // namespace vemra::test
