/*
 * Shows each reported error in a critical box over the active window, registered as the reporter
 * once.
 */
#include "controls/uErrorReport.h"

#include "controls/uMessageBox.h"

#include <QApplication>

void ShowErrorReport(const QString& Message) {
    ShowMessageBox({QApplication::activeWindow(), QMessageBox::Critical,
                    QGuiApplication::applicationDisplayName(), Message});
}

bool ErrorReportDetail::InstallErrorReport() {
    static const bool Installed = (SetErrorReporter(ShowErrorReport), true);
    return Installed;
}
