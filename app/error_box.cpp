#include "error_box.h"

#include "app/app_title.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <filesystem>
#include <new>

namespace vemra {

namespace {

bool standardBoxOpen = false;

} // namespace

QString ApplicationTitle() {
    return applicationTitle(QCoreApplication::applicationFilePath());
}

QString FailureMessage(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return QString::fromUtf8(EOutOfMemory().message());
    return QString::fromUtf8(failure.what());
}

void ShowStandardErrorBox(const QString& message) {
    if (standardBoxOpen)
        return;
    standardBoxOpen = true;
    QMessageBox box(QMessageBox::Critical, errorBoxCaption(ApplicationTitle()),
                    message + QLatin1Char('.'), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    standardBoxOpen = false;
}

QString ApplicationErrorText(const Exception& failure) {
    const auto& where = failure.where();
    QString message = QString::fromUtf8(failure.message());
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
    std::fprintf(stderr, "Application Error: %s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

} // namespace vemra
