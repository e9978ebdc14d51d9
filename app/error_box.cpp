#include "error_box.h"

#include "app/app_title.h"
#include "serial/port_wait.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <cstdio>
#include <filesystem>

namespace vemra {

namespace {

// A standard error box is open, or about to open.
bool standardBoxTaken = false;
std::function<void(const QString&, FailureNote)> failureReportHandler;

void report(const QString& text, FailureNote note) {
    if (failureReportHandler)
        failureReportHandler(text, note);
}

// The box itself, once it is ours to open.
void execStandardErrorBox(const QString& text) {
    QMessageBox box(QMessageBox::Critical, errorBoxCaption(ApplicationTitle()), text,
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // A plain-text box label does not wrap, and not at all inside a word: a long pause text
    // would make the box wider than the screen and hide the end of the message.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setWordWrap(true);
        label->setText(withBreakOpportunities(text));
    }
    box.exec();
    standardBoxTaken = false;
}

// Reports the failure and takes the box: false when another box has it.
bool takeStandardErrorBox(const QString& text, bool aboutThePort) {
    report(text, {.shown = !standardBoxTaken, .aboutThePort = aboutThePort});
    if (standardBoxTaken)
        return false;
    standardBoxTaken = true;
    return true;
}

} // namespace

void setFailureReportHandler(std::function<void(const QString& text, FailureNote note)> handler) {
    failureReportHandler = std::move(handler);
}

QString withBreakOpportunities(const QString& text) {
    constexpr QChar kZeroWidthSpace(0x200B);
    QString result;
    result.reserve(text.size() * 2);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        result += c;
        run = c.isSpace() ? 0 : run + 1;
        // Never between the halves of a surrogate pair.
        const bool pairContinues = c.isHighSurrogate() && i + 1 < text.size();
        if (run > kUnbrokenRun && !pairContinues)
            result += kZeroWidthSpace;
    }
    return result;
}

QString ApplicationTitle() {
    return titleOfExecutable(QCoreApplication::applicationFilePath());
}

void ShowStandardErrorBox(const QString& message, bool aboutThePort) {
    const QString text = message + QLatin1Char('.');
    if (takeStandardErrorBox(text, aboutThePort))
        execStandardErrorBox(text);
}

void RaiseStandardErrorBox(const QString& message, bool aboutThePort) {
    const QString text = message + QLatin1Char('.');
    if (!takeStandardErrorBox(text, aboutThePort))
        return;
    // A posted call, not a timer: the box's loop then runs beneath no slot of ours. Nor inside a
    // network port's wait: the box would take input there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [text] { afterPortWait([text] { execStandardErrorBox(text); }); }, Qt::QueuedConnection);
}

QString ApplicationErrorText(const Exception& failure) {
    const auto& where = failure.where();
    QString message = QString::fromStdString(failure.message());
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    return QStringLiteral("Exception %1 in module %2 at %3:%4.\n%5")
        .arg(QString::fromUtf8(failure.className()),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
             QString::fromStdString(std::filesystem::path(where.file_name()).filename().string()),
             QString::number(where.line), message);
}

void ShowApplicationErrorBox(const Exception& failure) {
    const QString text = ApplicationErrorText(failure);
    // One line in the log, and nothing more on standard error: the text is printed just below.
    report(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), {.standardError = false});
    std::fprintf(stderr, "Application Error: %s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

} // namespace vemra
