// Small helpers the window and link tests share.
#pragma once

#include "uErrorReport.h"
#include "uTerminal.h"

#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// Gathers what reaches the user through the default error report.
class TReportCatcher {
public:
    TReportCatcher() {
        FPrevious = SetErrorReportSink([this](const QString& Message) { Reports << Message; });
    }
    ~TReportCatcher() { SetErrorReportSink(FPrevious); }
    TReportCatcher(const TReportCatcher&) = delete;
    TReportCatcher& operator=(const TReportCatcher&) = delete;
    QStringList Reports;

private:
    TErrorReportSink FPrevious;
};

// The terminal's log as "colour:text" lines (navy, red, green), a kept carriage return shown
// as Cr.
inline QStringList LogLines(const TfTerminal& Terminal, const QString& Cr = QStringLiteral("\\r")) {
    QStringList Lines;
    for (QTextBlock Block = Terminal.RichEdit1->document()->begin(); Block.isValid();
         Block = Block.next()) {
        if (Block.text().isEmpty())
            continue;
        QTextCursor At(Block);
        At.movePosition(QTextCursor::NextCharacter);
        const QColor Colour = At.charFormat().foreground().color();
        const QString Name = Colour == QColor(0, 0, 0x80)   ? "navy"
                             : Colour == QColor(0xFF, 0, 0) ? "red"
                             : Colour == QColor(0, 0x80, 0) ? "green"
                                                            : Colour.name();
        Lines << Name + ":" + QString(Block.text()).replace(QChar(0x200B), Cr);
    }
    return Lines;
}
