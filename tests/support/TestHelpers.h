// Small helpers the window and link tests share.
#pragma once

#include "controls/uErrorReport.h"
#include "controls/uMessageBox.h"
#include "ui/terminal/uTerminal.h"

#include <QGuiApplication>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>
#include <utility>
#include <vector>

// Takes the user's place at every message box of the program (the link's, the error report,
// the integer edit's) and records them. The user presses OK at once, unless HoldOpen: then the
// boxes stay open until CloseAll.
struct TBox {
    QString Owner; // the owner's object name, or "application"
    QMessageBox::Icon Icon;
    QString Caption;
    QString Text;
};

class TBoxRecorder {
public:
    TBoxRecorder() {
        FPrevious =
            SetMessageBoxHook([this](const TMessage& Message, std::function<void()> Closed) {
                Boxes << TBox{Message.Owner ? Message.Owner->objectName()
                                            : QStringLiteral("application"),
                              Message.Icon, Message.Caption, Message.Text};
                if (HoldOpen)
                    FOpen.push_back(std::move(Closed));
                else
                    Closed();
            });
    }
    ~TBoxRecorder() { SetMessageBoxHook(FPrevious); }
    TBoxRecorder(const TBoxRecorder&) = delete;
    TBoxRecorder& operator=(const TBoxRecorder&) = delete;

    QList<TBox> Boxes;
    bool HoldOpen = false;

    int OpenCount() const { return int(FOpen.size()); }
    // Closes the boxes open now (not those that open as these close).
    void CloseAll() {
        for (auto& Closed : std::exchange(FOpen, {}))
            Closed();
    }
    // "caption|text" of each box.
    QStringList Texts() const {
        QStringList Result;
        for (const TBox& Box : Boxes)
            Result << Box.Caption + "|" + Box.Text;
        return Result;
    }
    // The texts of the default error report's boxes (captioned with the program's name).
    QStringList Reports() const {
        QStringList Result;
        for (const TBox& Box : Boxes)
            if (Box.Caption == QGuiApplication::applicationDisplayName())
                Result << Box.Text;
        return Result;
    }
    // The other boxes, "caption|text".
    QStringList LinkBoxes() const {
        QStringList Result;
        for (const TBox& Box : Boxes)
            if (Box.Caption != QGuiApplication::applicationDisplayName())
                Result << Box.Caption + "|" + Box.Text;
        return Result;
    }
    void Clear() { Boxes.clear(); }

private:
    TMessageBoxHook FPrevious;
    std::vector<std::function<void()>> FOpen;
};

// The terminal's log as "colour:text" lines (navy, red, green), a kept carriage return shown
// as Cr; neither empty lines, the program's own marks (grey) nor the line being typed.
inline QStringList LogLines(const TfTerminal& Terminal, const QString& Cr = QStringLiteral("\\r")) {
    QStringList Lines;
    const QTextBlock Input = Terminal.RichEdit1->document()->lastBlock();
    for (QTextBlock Block = Terminal.RichEdit1->document()->begin();
         Block.isValid() && Block != Input; Block = Block.next()) {
        if (Block.text().isEmpty())
            continue;
        QTextCursor At(Block);
        At.movePosition(QTextCursor::NextCharacter);
        const QColor Colour = At.charFormat().foreground().color();
        const QString Name = Colour == QColor(0, 0, 0x80)   ? "navy"
                             : Colour == QColor(0xFF, 0, 0) ? "red"
                             : Colour == QColor(0, 0x80, 0) ? "green"
                                                            : Colour.name();
        if (Colour == ToQColor(clGray))
            continue;
        Lines << Name + ":" + QString(Block.text()).replace(QChar(0x200B), Cr);
    }
    return Lines;
}

// The program's own marks in the log (a port opened, closed, lost), without their times.
inline QStringList MarkLines(const TfTerminal& Terminal) {
    QStringList Lines;
    for (QTextBlock Block = Terminal.RichEdit1->document()->begin(); Block.isValid();
         Block = Block.next()) {
        QTextCursor At(Block);
        At.movePosition(QTextCursor::NextCharacter);
        if (!Block.text().isEmpty() && At.charFormat().foreground().color() == ToQColor(clGray))
            Lines << Block.text().section(QStringLiteral(" — "), 1);
    }
    return Lines;
}
