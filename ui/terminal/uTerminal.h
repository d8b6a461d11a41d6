// The terminal window: a coloured log of the traffic with the repeater and, as the log's last
// line, the line the user types; Enter sends that line through the line sink it is given.
// It lives from its creation to the end of the program, hidden between uses, so the log
// outlasts the window; it keeps the newest MaxLogLines lines, each with its time of arrival.
#pragma once

#include "ui/terminal/uTerminalEdit.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QFrame;
class QMenu;
class QPushButton;

class TfTerminal : public QWidget {
    Q_OBJECT

public:
    explicit TfTerminal(QWidget* Parent = nullptr);
    ~TfTerminal() override;

    // Text as received or sent: one new line of the log, control bytes shown as {0Ah}; Stamp
    // (ms since the epoch) is when it went out or its first byte came, -1: now.
    void AppendText(const QByteArray& Text, TColor Colour, bool Bold, qint64 Stamp = -1);
    // A line of the program's own (a port opened, closed, lost), in grey, after its time.
    void AppendMark(const QString& Text);
    // Names for screen readers in the current language: the log, and the buttons by caption.
    void NameControls();
    // The last line logged, as it went to or came from the port (a kept carriage return
    // included); the line being typed is not logged yet, a line still waiting for its turn
    // in the view is.
    QString LastLine() const;
    // Where typed lines go (the main window's link); none: they go nowhere.
    using TLineSink = std::function<void(const QByteArray& Line)>;
    void SetLineSink(TLineSink Sink) { FLineSink = std::move(Sink); }
    // Every logged line with its date and time, those still waiting for their turn in the view
    // too, as UTF-8 text; false (and a message) when the file cannot be written, which is then
    // left as it was.
    bool SaveLog(const QString& Path);

    // Older lines go first; a babbling line at 9600 Bd fills this in about an hour.
    static constexpr int MaxLogLines = 50000;

    QFrame* pClient;
    TTerminalEdit* RichEdit1;
    QFrame* pBottom;
    QPushButton* Button1;
    QPushButton* bClose;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void Button1Click();
    void bCloseClick();
    void SaveLogAs();
    void AddMenuEntries(QMenu* Menu);

    TLineSink FLineSink;
    QAction* FSaveAction;
    QString FSaveFolder;
};

// The one terminal window, from its construction to its destruction.
extern TfTerminal* fTerminal;
