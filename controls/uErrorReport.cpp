#include "controls/uErrorReport.h"

#include "controls/uMessageBox.h"

#include <QApplication>

#include <exception>
#include <utility>

void ShowErrorReport(const QString& Message) {
    ShowMessageBox({QApplication::activeWindow(), QMessageBox::Critical,
                    QGuiApplication::applicationDisplayName(), Message});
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
