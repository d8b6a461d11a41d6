// The application's default error report: one error box with the message, then the program
// goes on. Errors travel as C++ exceptions and must end at the handler that Qt called, never
// cross Qt's event dispatch: wrap every handler body in RunGuarded.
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

void ShowErrorReport(const QString& Message);

// Reports the exception being handled; call only inside a catch block.
void ReportCurrentException();

template <typename Handler> void RunGuarded(Handler&& Body) noexcept {
    try {
        Body();
    } catch (...) {
        ReportCurrentException();
    }
}
