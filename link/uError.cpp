#include "link/uError.h"

#include <QDebug>

#include <exception>
#include <utility>

namespace {

// Made at its first use: the box is put here while the program's statics are set up.
TErrorReporter& Installed() {
    static TErrorReporter Reporter;
    return Reporter;
}

} // namespace

TErrorReporter SetErrorReporter(TErrorReporter Reporter) {
    return std::exchange(Installed(), std::move(Reporter));
}

void ReportError(const QString& Message) {
    // A copy: a reporter that keeps the loop turning (a modal box) may see itself replaced.
    const TErrorReporter Current = Installed();
    if (Current)
        Current(Message);
    else
        qWarning().noquote() << Message;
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
        ReportError(Message);
    } catch (...) {
        // Nothing sensible is left to do; above all, nothing may escape into Qt.
    }
}
