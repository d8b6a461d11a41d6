// The application's default error report: one error box with the message, then the program
// goes on. The error type and RunGuarded are in link/uError.h; this puts the box behind them.
#pragma once

#include "link/uError.h"

#include <QString>

void ShowErrorReport(const QString& Message);

namespace ErrorReportDetail {
// Makes ShowErrorReport the error reporter, once for the whole program; true.
bool InstallErrorReport();
// Every file that includes this header puts the box in place before main. A registration in
// uErrorReport.cpp alone would be lost in programs that take nothing else from that file: the
// linker leaves such a file of a static library out.
[[maybe_unused]] static const bool ErrorReportInstalled = InstallErrorReport();
} // namespace ErrorReportDetail
