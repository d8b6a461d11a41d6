#include "uErrorReport.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <utility>

namespace {
TErrorReportSink& Sink() {
    static TErrorReportSink Instance;
    return Instance;
}
} // namespace

void ShowErrorReport(const QString& Message) {
    if (Sink()) {
        Sink()(Message);
        return;
    }
    QMessageBox Box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Message,
                    QMessageBox::Ok, QApplication::activeWindow());
    Box.exec();
}

void ReportCurrentException() {
    QString Message;
    try {
        throw;
    } catch (const std::exception& Error) {
        Message = QString::fromUtf8(Error.what());
    } catch (...) {
        Message = QStringLiteral("Unknown error");
    }
    try {
        ShowErrorReport(Message);
    } catch (...) {
        // Nothing sensible is left to do; above all, nothing may escape into Qt.
    }
}

TErrorReportSink SetErrorReportSink(TErrorReportSink NewSink) {
    return std::exchange(Sink(), std::move(NewSink));
}
