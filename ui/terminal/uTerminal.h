// The terminal window: a coloured log of the traffic with the repeater and, as the log's last
// line, the line the user types; Enter sends that line through the line sink it is given.
// It lives from its creation to the end of the program, hidden between uses, so the log
// outlasts the window; it keeps the newest MaxLogLines lines, each with its time of arrival.
#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextCharFormat>
#include <QWidget>

#include <cstdint>
#include <functional>

class QAction;
class QFrame;
class QMenu;
class QPushButton;
class TStampMargin;

// A colour laid out 0x00BBGGRR, red in the low byte.
using TColor = std::uint32_t;
inline constexpr TColor clNavy = 0x800000, clRed = 0x0000FF, clGreen = 0x008000, clBlue = 0xFF0000,
                        clGray = 0x808080;

QColor ToQColor(TColor Colour);

// The log and, in its last block, the input line. The log is read-only: what the keyboard, a
// paste, a drop or an input method would put into it goes to the input line, and what would
// delete from it deletes nothing. Lines are logged above the input line, which they never touch;
// the view follows them only while it shows the end, and moves at most once per event-loop turn.
class TTerminalEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TTerminalEdit(QWidget* Parent = nullptr);

    // Where the input line starts; everything before it is the log.
    int InputStart() const;
    // One line into the log, above the input line; Stamp in ms since the epoch.
    void AppendLine(const QString& Line, const QTextCharFormat& Format, qint64 Stamp);
    // Empties the log; the line being typed stays.
    void ClearLog();

    // When a line was logged, in ms since the epoch; -1 for the input line.
    static qint64 StampOf(const QTextBlock& Block);
    bool ShowsStamps() const { return FShowStamps; }
    void SetShowStamps(bool Show);

    // Earlier typed lines, the newest last; Up and Down bring them back.
    const QStringList& History() const { return FHistory; }
    static constexpr int MaxHistory = 500;

    // Told of each line Enter sends, once it is in the log.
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

    void BeginChange();
    void RequestSettle();
    void FollowInput();
    void DropOldest();
    void KeepTop();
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

    bool FShowStamps = false;
    TStampMargin* FMargin;
};

class TfTerminal : public QWidget {
    Q_OBJECT

public:
    explicit TfTerminal(QWidget* Parent = nullptr);
    ~TfTerminal() override;

    // Text as received or sent: one new line of the log, control bytes shown as {0Ah}.
    void AppendText(const QByteArray& Text, TColor Colour, bool Bold);
    // A line of the program's own (a port opened, closed, lost), in grey, after its time.
    void AppendMark(const QString& Text);
    // Names for screen readers in the current language: the log, and the buttons by caption.
    void NameControls();
    // The last line logged, as it went to or came from the port (a kept carriage return
    // included); the line being typed is not logged yet.
    QString LastLine() const;
    // Where typed lines go (the main window's link); none: they go nowhere.
    using TLineSink = std::function<void(const QByteArray& Line)>;
    void SetLineSink(TLineSink Sink) { FLineSink = std::move(Sink); }
    // Every logged line with its date and time, as UTF-8 text; false (and a message) when the
    // file cannot be written, which is then left as it was.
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
