// The terminal's log: the lines logged and, as its last block, the line the user types.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>

class QMenu;
class QTimer;
class TStampMargin;

// A colour laid out 0x00BBGGRR, red in the low byte.
using TColor = std::uint32_t;
inline constexpr TColor clNavy = 0x800000, clRed = 0x0000FF, clGreen = 0x008000, clBlue = 0xFF0000,
                        clGray = 0x808080;

QColor ToQColor(TColor Colour);

// How a line stands in the log, for the log and its window alike.
namespace TerminalText {

// A line is one block, so a CR the device sent stays in the line as this invisible, zero-width
// character and turns back into a CR wherever text leaves the log.
constexpr QChar CrStandIn(0x200B);

// A line's time, beside it in the log and before the window's own marks.
inline const QString StampFormat = QStringLiteral("hh:mm:ss.zzz");

// The line as it went to or came from the port.
QString LogText(QString Text);
QTextCharFormat InsertFormat(TColor Colour, bool Bold);
QTextCharFormat InputFormat();

} // namespace TerminalText

// The log and, in its last block, the input line. The log is read-only: what the keyboard, a
// paste, a drop or an input method would put into it goes to the input line, and what would
// delete from it deletes nothing. Lines are logged above the input line, which they never touch;
// the view follows them only while it shows the end, and moves at most once per event-loop turn.
// Each turn logs a few milliseconds' worth of lines: those that come faster wait, in order, for
// the next turns, so a flood never holds the window.
class TTerminalEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TTerminalEdit(QWidget* Parent = nullptr);

    // Where the input line starts; everything before it is the log.
    int InputStart() const;
    // One line into the log, above the input line; Stamp in ms since the epoch. A line that
    // opens with its own time (StampInText characters of it) is not given another.
    void AppendLine(const QString& Line, const QTextCharFormat& Format, qint64 Stamp,
                    int StampInText = 0);
    // Empties the log, lines still waiting included; the line being typed stays.
    void ClearLog();
    // Everything, the input line and the lines still waiting too (QPlainTextEdit's own would
    // leave those to come in afterwards).
    void clear();

    // Logs the lines still waiting, all of them, now.
    void AppendPending();
    qsizetype PendingLines() const { return qsizetype(FPending.size()); }
    // The last line received, waiting or logged, as the log has it; empty: none.
    QString LastLine() const;
    // The lines the log holds once the waiting ones are in, the oldest first.
    using TLineVisitor = std::function<void(const QString& Text, qint64 Stamp, int StampInText)>;
    void ForEachLine(const TLineVisitor& Visit) const;

    // What one event-loop turn spends on logging at most, and the lines it logs whatever that
    // took (so that a slow line cannot stop the log).
    static constexpr qint64 TurnBudgetNs = 4'000'000;
    static constexpr int MinLinesPerTurn = 8;
    // The clock that budget is counted on, in ns; none: the steady clock.
    void SetWorkClock(std::function<qint64()> Clock) { FClock = std::move(Clock); }

    // When a line was logged, in ms since the epoch; -1 for the input line.
    static qint64 StampOf(const QTextBlock& Block);
    // How many characters at the start of the line are its time (0: none).
    static int StampInTextOf(const QTextBlock& Block);
    bool ShowsStamps() const { return FShowStamps; }
    void SetShowStamps(bool Show);

    // Earlier typed lines, the newest last; Up and Down bring them back.
    const QStringList& History() const { return FHistory; }
    static constexpr int MaxHistory = 500;

    // Told of each line Enter sends, once it is in the log or waits there behind the lines
    // received before it.
    void SetOnLine(std::function<void(const QString& Line)> Handler) {
        FOnLine = std::move(Handler);
    }
    // Adds the window's own entries to the context menu.
    void SetOnContextMenu(std::function<void(QMenu* Menu)> Handler) {
        FOnContextMenu = std::move(Handler);
    }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;
    bool canInsertFromMimeData(const QMimeData* Source) const override;
    void insertFromMimeData(const QMimeData* Source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    friend class TStampMargin;

    bool EditsInput() const;
    void MoveToInputEnd();
    void InsertIntoInput(const QString& Text);
    void SetInputLine(const QString& Text);
    void Enter();
    void Recall(int Step);
    void RestoreEditable();

    struct TWaitingLine {
        QString Text;
        QTextCharFormat Format;
        qint64 Stamp;
        int StampInText;
    };
    int Room() const;
    qint64 Now() const;
    bool TurnHasRoom() const;
    void Wait(TWaitingLine Line);
    void InsertLine(const TWaitingLine& Line);
    void AppendWaiting(bool All);

    void BeginChange();
    void RequestSettle();
    void FollowInput();
    void DropOldest();
    void KeepTop();
    void EndTurn();
    void SettleView();

    int StampWidth() const;
    void PlaceMargin();
    void PaintStamps(QPaintEvent* Event);

    std::function<void(const QString& Line)> FOnLine;
    std::function<void(QMenu* Menu)> FOnContextMenu;
    bool FComposing = false;
    bool FDragGuard = false; // editing is off while a drag from the log may start

    QStringList FHistory;
    qsizetype FHistoryAt = 0; // FHistory.size(): the line being typed
    QString FDraft;           // the line being typed while earlier ones are recalled

    bool FFollow = true; // the view shows the end and keeps showing it
    int FAdjusting = 0;  // the view moves by the program's doing, not the user's
    bool FSettlePending = false;
    int FTopBlock = 0; // the view's first block and row when the burst began
    int FTopRow = 0;
    int FDropped = 0; // blocks dropped from the top since

    std::deque<TWaitingLine> FPending; // received, not logged yet, the oldest first
    QTimer* FNextSlice;
    std::function<qint64()> FClock;
    QElapsedTimer FSteady;
    qint64 FTurnWork = 0; // ns spent logging in this event-loop turn
    int FTurnLines = 0;

    bool FShowStamps = false;
    TStampMargin* FMargin;
};
