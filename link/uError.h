// Errors travel as C++ exceptions and must end at the handler that Qt called, never cross Qt's
// event dispatch: wrap every handler body in RunGuarded. What the user is told goes through one
// reporter, so that this needs no widgets: the window's controls put their error box there
// (controls/uErrorReport.h); without them, the message goes to the standard error.
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

// An error whose message is meant for the user (UTF-8 in what()).
class EKV720Error : public std::runtime_error {
public:
    explicit EKV720Error(const QString& Message) : std::runtime_error(Message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

using TErrorReporter = std::function<void(const QString& Message)>;
// Reporter (none: the standard error) tells the user from now on; returns the one it replaces.
TErrorReporter SetErrorReporter(TErrorReporter Reporter);
// Tells the user Message through the reporter.
void ReportError(const QString& Message);

// Reports the exception being handled; call only inside a catch block.
void ReportCurrentException();

template <typename Handler> void RunGuarded(Handler&& Body) noexcept {
    try {
        Body();
    } catch (...) {
        ReportCurrentException();
    }
}
