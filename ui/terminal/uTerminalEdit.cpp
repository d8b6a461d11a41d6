#include "ui/terminal/uTerminalEdit.h"

#include "controls/uErrorReport.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QDateTime>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>

using namespace TerminalText;

namespace {

// Text from outside (a paste, a drop, an input method) for the input line: its line breaks
// stay as the carriage returns they will be sent as, the last one left to Enter.
QString InputText(QString Text) {
    Text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    for (const QChar Break :
         {QChar(u'\n'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        Text.replace(Break, QLatin1Char('\r'));
    if (Text.endsWith(QLatin1Char('\r')))
        Text.chop(1);
    return Text.replace(QLatin1Char('\r'), CrStandIn);
}

// What QPlainTextEdit itself would insert for the key (its rule, without its private header).
bool TypesCharacter(const QKeyEvent* Event) {
    const QString Text = Event->text();
    if (Text.isEmpty())
        return false;
    const QChar First = Text.front();
    if (First.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers Chord = Event->modifiers() & ~Qt::KeypadModifier;
    if (Chord == Qt::ControlModifier || Chord == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return First.isPrint() || First == QLatin1Char('\t') ||
           First.category() == QChar::Other_PrivateUse ||
           (First.isHighSurrogate() && Text.size() > 1 && Text.at(1).isLowSurrogate());
}

// Keys that would change the text at or after the caret (or its line's writing direction).
bool ChangesAtCaret(const QKeyEvent* Event) {
    return Event->key() == Qt::Key_Delete || Event->matches(QKeySequence::DeleteEndOfWord) ||
           Event->matches(QKeySequence::DeleteEndOfLine) ||
           Event->matches(QKeySequence::DeleteCompleteLine) ||
           Event->key() == Qt::Key_Direction_L || Event->key() == Qt::Key_Direction_R;
}

// The caret's row is the first (or last) of its wrapped line.
bool OnEdgeRow(const QTextCursor& Caret, bool First) {
    const QTextLayout* Layout = Caret.block().layout();
    if (!Layout || Layout->lineCount() <= 1)
        return true;
    const QTextLine Row = Layout->lineForTextPosition(Caret.positionInBlock());
    if (!Row.isValid())
        return true;
    return First ? Row.lineNumber() == 0 : Row.lineNumber() == Layout->lineCount() - 1;
}

class TStamp : public QTextBlockUserData {
public:
    TStamp(qint64 Ms, int InText) : Ms(Ms), InText(InText) {}
    const qint64 Ms;
    const int InText; // the line opens with its time already, this many characters
};

} // namespace

// The left margin that shows each line's time.
class TStampMargin : public QWidget {
public:
    explicit TStampMargin(TTerminalEdit* Edit) : QWidget(Edit), FEdit(Edit) {}

protected:
    void paintEvent(QPaintEvent* Event) override { FEdit->PaintStamps(Event); }

private:
    TTerminalEdit* FEdit;
};

QColor ToQColor(TColor Colour) {
    return QColor(Colour & 0xFF, (Colour >> 8) & 0xFF, (Colour >> 16) & 0xFF);
}

namespace TerminalText {

QString LogText(QString Text) {
    return Text.replace(CrStandIn, QLatin1Char('\r'));
}

QTextCharFormat InsertFormat(TColor Colour, bool Bold) {
    QTextCharFormat Format;
    Format.setForeground(ToQColor(Colour));
    Format.setFontWeight(Bold ? QFont::Bold : QFont::Normal);
    Format.setFontItalic(false);
    Format.setFontUnderline(false);
    Format.setFontStrikeOut(false);
    return Format;
}

QTextCharFormat InputFormat() {
    return InsertFormat(clBlue, true);
}

} // namespace TerminalText

// --- The log and its input line ---

TTerminalEdit::TTerminalEdit(QWidget* Parent)
    : QPlainTextEdit(Parent), FNextSlice(new QTimer(this)), FMargin(new TStampMargin(this)) {
    FMargin->hide();
    FSteady.start();
    // A timer, not a posted call: the window's input and paint events get their turn between
    // two slices.
    FNextSlice->setSingleShot(true);
    FNextSlice->setInterval(0);
    connect(FNextSlice, &QTimer::timeout, this, [this] {
        FTurnWork = 0;
        FTurnLines = 0;
        AppendWaiting(false);
        // Settled at once: the user's scrolling, next, finds the view on the lines it shows.
        SettleView();
    });
    // The undo stack would keep every line ever logged.
    setUndoRedoEnabled(false);

    // Whatever the user does to the scroll bar decides whether the view follows the end.
    QScrollBar* Bar = verticalScrollBar();
    connect(Bar, &QScrollBar::valueChanged, this, [this, Bar](int Value) {
        if (FAdjusting)
            return;
        FFollow = Value == Bar->maximum();
        KeepTop();
    });
    // A view that shows the end keeps showing it when its size changes, above all at its first
    // showing: until then it is laid out at a placeholder size.
    connect(Bar, &QScrollBar::rangeChanged, this, [this, Bar](int, int Maximum) {
        if (FAdjusting || !FFollow)
            return;
        ++FAdjusting;
        Bar->setValue(Maximum);
        --FAdjusting;
    });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& Rect, int Dy) {
        if (!FShowStamps)
            return;
        if (Dy)
            FMargin->scroll(0, Dy);
        else
            FMargin->update(0, Rect.y(), FMargin->width(), Rect.height());
    });
}

int TTerminalEdit::InputStart() const {
    return document()->lastBlock().position();
}

void TTerminalEdit::AppendLine(const QString& Line, const QTextCharFormat& Format, qint64 Stamp,
                               int StampInText) {
    QString Text = Line;
    for (const QChar Break : {QChar(u'\r'), QChar(u'\n'), QChar(QChar::LineSeparator),
                              QChar(QChar::ParagraphSeparator)})
        Text.replace(Break, CrStandIn);
    TWaitingLine Waiting{std::move(Text), Format, Stamp, StampInText};
    if (!FPending.empty() || !TurnHasRoom()) {
        Wait(std::move(Waiting));
        return;
    }
    BeginChange();
    {
        // The edit hears of the new lines once per burst, when the view settles; until then
        // nothing is laid out (the caret's move would have its line laid out at once).
        const QSignalBlocker QuietLayout(document()->documentLayout());
        const QSignalBlocker QuietLog(document());
        InsertLine(Waiting);
    }
    --FAdjusting;
}

void TTerminalEdit::ClearLog() {
    const QString Typed = document()->lastBlock().text();
    const QTextCursor Caret = textCursor();
    const int At =
        EditsInput() && !Caret.hasSelection() ? Caret.position() - InputStart() : int(Typed.size());
    clear();
    document()->setUndoRedoEnabled(false);
    if (Typed.isEmpty())
        return;
    QTextCursor Input(document());
    Input.insertText(Typed, InputFormat());
    Input.setPosition(At);
    setTextCursor(Input);
}

void TTerminalEdit::clear() {
    FPending.clear();
    FNextSlice->stop();
    QPlainTextEdit::clear();
}

void TTerminalEdit::AppendPending() {
    AppendWaiting(true);
}

QString TTerminalEdit::LastLine() const {
    if (!FPending.empty())
        return FPending.back().Text;
    const QTextBlock Logged = document()->lastBlock().previous();
    return Logged.isValid() ? Logged.text() : QString();
}

void TTerminalEdit::ForEachLine(const TLineVisitor& Visit) const {
    const QTextDocument* Log = document();
    const QTextBlock Input = Log->lastBlock();
    // The lines still waiting will push out as many of the oldest as the log has no room for.
    const qsizetype Logged = Log->blockCount() - 1;
    const qsizetype Leaving =
        Room() > 0 ? qBound(qsizetype(0), Logged + PendingLines() - Room(), Logged) : 0;
    for (QTextBlock Block = Log->findBlockByNumber(int(Leaving)); Block.isValid() && Block != Input;
         Block = Block.next())
        Visit(Block.text(), StampOf(Block), StampInTextOf(Block));
    for (const TWaitingLine& Line : FPending)
        Visit(Line.Text, Line.Stamp, Line.StampInText);
}

qint64 TTerminalEdit::StampOf(const QTextBlock& Block) {
    const auto* Stamp = dynamic_cast<const TStamp*>(Block.userData());
    return Stamp ? Stamp->Ms : -1;
}

int TTerminalEdit::StampInTextOf(const QTextBlock& Block) {
    const auto* Stamp = dynamic_cast<const TStamp*>(Block.userData());
    return Stamp ? Stamp->InText : 0;
}

void TTerminalEdit::SetShowStamps(bool Show) {
    if (Show == FShowStamps)
        return;
    FShowStamps = Show;
    PlaceMargin();
}

bool TTerminalEdit::EditsInput() const {
    return textCursor().selectionStart() >= InputStart();
}

void TTerminalEdit::MoveToInputEnd() {
    QTextCursor Caret = textCursor();
    Caret.movePosition(QTextCursor::End);
    setTextCursor(Caret);
}

void TTerminalEdit::InsertIntoInput(const QString& Text) {
    if (!EditsInput())
        MoveToInputEnd();
    QTextCursor Caret = textCursor();
    Caret.insertText(Text, InputFormat());
    setTextCursor(Caret);
}

void TTerminalEdit::SetInputLine(const QString& Text) {
    QTextCursor Input(document());
    Input.setPosition(InputStart());
    Input.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    Input.insertText(Text, InputFormat());
    setTextCursor(Input);
}

void TTerminalEdit::Enter() {
    const QString Line = document()->lastBlock().text();
    if (!Line.isEmpty() && (FHistory.isEmpty() || FHistory.last() != Line)) {
        FHistory << Line;
        if (FHistory.size() > MaxHistory)
            FHistory.removeFirst();
    }
    FHistoryAt = FHistory.size();
    FDraft.clear();

    const qint64 Stamp = QDateTime::currentMSecsSinceEpoch();
    if (!FPending.empty()) {
        // Lines received before it still wait: it waits behind them, and the user types on in
        // an empty input line meanwhile.
        Wait({Line, InputFormat(), Stamp, 0});
        SetInputLine(QString());
        setCurrentCharFormat(InputFormat());
        FollowInput();
    } else {
        // The typed line joins the log as it stands; a new, empty input line starts below it.
        QTextDocument* Log = document();
        BeginChange();
        DropOldest();
        QTextCursor End(Log);
        End.movePosition(QTextCursor::End);
        End.insertBlock(QTextBlockFormat(), InputFormat());
        Log->lastBlock().previous().setUserData(new TStamp(Stamp, 0));
        setTextCursor(End);
        setCurrentCharFormat(InputFormat());
        --FAdjusting;
        FFollow = true;
    }
    if (FOnLine)
        RunGuarded([&] { FOnLine(LogText(Line)); });
}

void TTerminalEdit::Recall(int Step) {
    const qsizetype To = qBound(qsizetype(0), FHistoryAt + Step, FHistory.size());
    if (To == FHistoryAt)
        return;
    if (FHistoryAt == FHistory.size())
        FDraft = document()->lastBlock().text();
    FHistoryAt = To;
    SetInputLine(To == FHistory.size() ? FDraft : FHistory.at(To));
    FollowInput();
}

void TTerminalEdit::RestoreEditable() {
    if (!FDragGuard)
        return;
    FDragGuard = false;
    setTextInteractionFlags(Qt::TextEditorInteraction);
}

void TTerminalEdit::keyPressEvent(QKeyEvent* Event) {
    RestoreEditable();
    const int Key = Event->key();
    const Qt::KeyboardModifiers Chord = Event->modifiers() & ~Qt::KeypadModifier;
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        // Every Enter sends the input line; none breaks it.
        if ((Chord & ~Qt::ShiftModifier) == Qt::NoModifier)
            Enter();
        Event->accept();
        return;
    }
    if ((Key == Qt::Key_Up || Key == Qt::Key_Down) && Chord == Qt::NoModifier && EditsInput() &&
        OnEdgeRow(textCursor(), Key == Qt::Key_Up)) {
        Recall(Key == Qt::Key_Up ? -1 : 1);
        Event->accept();
        return;
    }
    if (Event->matches(QKeySequence::Cut) && !EditsInput()) {
        copy();
        Event->accept();
        return;
    }
    bool Edits = true;
    if (Key == Qt::Key_Backspace || Event->matches(QKeySequence::DeleteStartOfWord)) {
        if (!EditsInput())
            MoveToInputEnd();
        const QTextCursor Caret = textCursor();
        if (!Caret.hasSelection() && Caret.position() == InputStart()) {
            Event->accept();
            return;
        }
    } else if (ChangesAtCaret(Event)) {
        if (!EditsInput()) {
            Event->accept();
            return;
        }
    } else if (TypesCharacter(Event)) {
        if (!EditsInput())
            MoveToInputEnd();
        setCurrentCharFormat(InputFormat());
    } else {
        Edits = false;
    }
    QPlainTextEdit::keyPressEvent(Event);
    if (Edits)
        FollowInput();
}

void TTerminalEdit::inputMethodEvent(QInputMethodEvent* Event) {
    RestoreEditable();
    // Moved once per composed text, when it starts: moving the caret mid-composition would
    // strand the text being composed.
    const bool Composes = !Event->preeditString().isEmpty() || !Event->commitString().isEmpty();
    if (Composes && !FComposing) {
        if (!EditsInput())
            MoveToInputEnd();
        setCurrentCharFormat(InputFormat());
    }
    FComposing = !Event->preeditString().isEmpty();
    if (Composes)
        FollowInput();

    // What the input method replaces around the caret stays inside the input line.
    const QString Commit = InputText(Event->commitString());
    int From = Event->replacementStart();
    int Length = Event->replacementLength();
    if (Length > 0) {
        const int Start = textCursor().position() + From;
        if (!EditsInput())
            Length = 0;
        else if (Start < InputStart()) {
            Length = qMax(0, Length - (InputStart() - Start));
            From += InputStart() - Start;
        }
    }
    if (Commit == Event->commitString() && From == Event->replacementStart() &&
        Length == Event->replacementLength()) {
        QPlainTextEdit::inputMethodEvent(Event);
        return;
    }
    QInputMethodEvent Kept(Event->preeditString(), Event->attributes());
    Kept.setCommitString(Commit, From, Length);
    QPlainTextEdit::inputMethodEvent(&Kept);
    Event->setAccepted(Kept.isAccepted());
}

bool TTerminalEdit::canInsertFromMimeData(const QMimeData* Source) const {
    return Source->hasText();
}

void TTerminalEdit::insertFromMimeData(const QMimeData* Source) {
    if (!Source->hasText())
        return;
    RestoreEditable();
    InsertIntoInput(InputText(Source->text()));
    FollowInput();
}

QMimeData* TTerminalEdit::createMimeDataFromSelection() const {
    auto* Data = new QMimeData;
    Data->setText(LogText(textCursor().selection().toPlainText()));
    return Data;
}

void TTerminalEdit::contextMenuEvent(QContextMenuEvent* Event) {
    RestoreEditable();
    QMenu* Menu = createStandardContextMenu();
    const bool InInput = EditsInput();
    for (QAction* Action : Menu->actions()) {
        const QString Name = Action->objectName();
        if (Name == QLatin1String("edit-undo") || Name == QLatin1String("edit-redo"))
            delete Action;
        else if (Name == QLatin1String("edit-cut") || Name == QLatin1String("edit-delete"))
            Action->setEnabled(Action->isEnabled() && InInput);
    }
    while (!Menu->actions().isEmpty() && Menu->actions().first()->isSeparator())
        delete Menu->actions().first();
    if (FOnContextMenu)
        FOnContextMenu(Menu);
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    Menu->popup(Event->globalPos());
}

void TTerminalEdit::mousePressEvent(QMouseEvent* Event) {
    RestoreEditable();
    const QTextCursor Caret = textCursor();
    if (Event->button() == Qt::LeftButton && Caret.hasSelection() &&
        Caret.selectionStart() < InputStart()) {
        const int At = cursorForPosition(Event->position().toPoint()).position();
        // A drag of logged text may copy it, never move it away: the edit takes its drags
        // for moves.
        if (At >= Caret.selectionStart() && At <= Caret.selectionEnd()) {
            FDragGuard = true;
            setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
    }
    QPlainTextEdit::mousePressEvent(Event);
}

void TTerminalEdit::mouseMoveEvent(QMouseEvent* Event) {
    QPlainTextEdit::mouseMoveEvent(Event);
    // After a drag the button is up without a release reaching the edit.
    if (FDragGuard && !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        RestoreEditable();
}

void TTerminalEdit::mouseReleaseEvent(QMouseEvent* Event) {
    QPlainTextEdit::mouseReleaseEvent(Event);
    RestoreEditable();
}

void TTerminalEdit::dragEnterEvent(QDragEnterEvent* Event) {
    dragMoveEvent(Event);
}

void TTerminalEdit::dragMoveEvent(QDragMoveEvent* Event) {
    if (Event->mimeData()->hasText() && (Event->possibleActions() & Qt::CopyAction)) {
        Event->setDropAction(Qt::CopyAction);
        Event->accept();
    } else {
        Event->ignore();
    }
}

void TTerminalEdit::dropEvent(QDropEvent* Event) {
    if (!Event->mimeData()->hasText() || !(Event->possibleActions() & Qt::CopyAction)) {
        Event->ignore();
        return;
    }
    RestoreEditable();
    InsertIntoInput(InputText(Event->mimeData()->text()));
    FollowInput();
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
    setFocus(Qt::MouseFocusReason);
}

void TTerminalEdit::resizeEvent(QResizeEvent* Event) {
    QPlainTextEdit::resizeEvent(Event);
    PlaceMargin();
}

void TTerminalEdit::changeEvent(QEvent* Event) {
    QPlainTextEdit::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        PlaceMargin();
}

// --- Lines that come faster than the log takes them ---

// The lines the log keeps; 0: as many as come.
int TTerminalEdit::Room() const {
    const int Blocks = document()->maximumBlockCount();
    return Blocks > 1 ? Blocks - 1 : 0;
}

qint64 TTerminalEdit::Now() const {
    return FClock ? FClock() : FSteady.nsecsElapsed();
}

bool TTerminalEdit::TurnHasRoom() const {
    return FTurnLines < MinLinesPerTurn || FTurnWork < TurnBudgetNs;
}

void TTerminalEdit::Wait(TWaitingLine Line) {
    FPending.push_back(std::move(Line));
    // The log would drop the oldest waiting line as soon as it was in: it never goes in.
    if (Room() > 0 && PendingLines() > Room())
        FPending.pop_front();
    if (!FNextSlice->isActive())
        FNextSlice->start();
}

// Inserted at the start of the input line and split off it: the input keeps its text, its
// formats and the user's caret. Counted against the turn's work.
void TTerminalEdit::InsertLine(const TWaitingLine& Line) {
    const qint64 From = Now();
    QTextDocument* Log = document();
    DropOldest();
    QTextCursor At(Log);
    At.setPosition(InputStart());
    At.beginEditBlock();
    At.insertText(Line.Text, Line.Format);
    At.insertBlock(QTextBlockFormat(), InputFormat());
    At.endEditBlock();
    Log->lastBlock().previous().setUserData(new TStamp(Line.Stamp, Line.StampInText));
    FTurnWork += Now() - From;
    ++FTurnLines;
}

// The waiting lines, oldest first, as many as this turn has room for (All: every one).
void TTerminalEdit::AppendWaiting(bool All) {
    if (FPending.empty())
        return;
    BeginChange();
    {
        const QSignalBlocker QuietLayout(document()->documentLayout());
        const QSignalBlocker QuietLog(document());
        do {
            InsertLine(FPending.front());
            FPending.pop_front();
        } while (!FPending.empty() && (All || TurnHasRoom()));
    }
    --FAdjusting;
    if (FPending.empty())
        FNextSlice->stop();
    else
        FNextSlice->start();
}

// --- The view: one move per burst of lines ---

void TTerminalEdit::BeginChange() {
    RequestSettle();
    ++FAdjusting;
}

void TTerminalEdit::RequestSettle() {
    if (FSettlePending)
        return;
    FSettlePending = true;
    KeepTop();
    QMetaObject::invokeMethod(this, &TTerminalEdit::EndTurn, Qt::QueuedConnection);
}

// Who works on the input line sees it, and what arrives meanwhile.
void TTerminalEdit::FollowInput() {
    FFollow = true;
    RequestSettle();
}

// Makes room for one more block. The document would drop its oldest blocks by itself, but
// it lays each of them out on the way.
void TTerminalEdit::DropOldest() {
    QTextDocument* Log = document();
    const int Excess = Log->blockCount() + 1 - Log->maximumBlockCount();
    if (Log->maximumBlockCount() <= 0 || Excess <= 0)
        return;
    QTextCursor Oldest(Log);
    Oldest.beginEditBlock();
    Oldest.setPosition(Log->findBlockByNumber(Excess).position(), QTextCursor::KeepAnchor);
    Oldest.removeSelectedText();
    Oldest.endEditBlock();
    FDropped += Excess;
}

void TTerminalEdit::KeepTop() {
    const QTextBlock Top = firstVisibleBlock();
    FTopBlock = Top.blockNumber();
    FTopRow = qMax(0, verticalScrollBar()->value() - Top.firstLineNumber());
    FDropped = 0;
}

// Posted by the first change of a turn, so it runs on the next.
void TTerminalEdit::EndTurn() {
    FTurnWork = 0;
    FTurnLines = 0;
    SettleView();
}

void TTerminalEdit::SettleView() {
    if (!FSettlePending)
        return;
    FSettlePending = false;
    QScrollBar* Bar = verticalScrollBar();
    ++FAdjusting;
    // The layout kept quiet while the lines came in: the edit hears of their size now, once.
    QAbstractTextDocumentLayout* Layout = document()->documentLayout();
    emit Layout->documentSizeChanged(Layout->documentSize());
    if (FFollow) {
        Bar->setValue(Bar->maximum());
    } else if (FDropped > 0) {
        // The lines dropped from the top took the view's lines with them: it goes up as far.
        const int Top = FTopBlock - FDropped;
        Bar->setValue(Top < 0 ? 0 : document()->findBlockByNumber(Top).firstLineNumber() + FTopRow);
    }
    FDropped = 0;
    viewport()->update();
    if (FShowStamps)
        FMargin->update();
    if (hasFocus())
        updateMicroFocus();
    --FAdjusting;
}

// --- Time stamps ---

int TTerminalEdit::StampWidth() const {
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 12;
}

void TTerminalEdit::PlaceMargin() {
    const int Width = FShowStamps ? StampWidth() : 0;
    if (viewportMargins().left() != Width)
        setViewportMargins(Width, 0, 0, 0);
    const QRect Frame = contentsRect();
    FMargin->setGeometry(Frame.left(), Frame.top(), Width, Frame.height());
    FMargin->setVisible(FShowStamps);
}

void TTerminalEdit::PaintStamps(QPaintEvent* Event) {
    QPainter Painter(FMargin);
    Painter.fillRect(Event->rect(), palette().color(QPalette::Window));
    Painter.setPen(ToQColor(clGray));
    Painter.setFont(font());
    const QTextBlock Input = document()->lastBlock();
    const int Row = fontMetrics().height();
    QTextBlock Block = firstVisibleBlock();
    qreal Top = blockBoundingGeometry(Block).translated(contentOffset()).top();
    while (Block.isValid() && Block != Input && Top <= Event->rect().bottom()) {
        const qreal Height = blockBoundingRect(Block).height();
        const qint64 Stamp = StampOf(Block);
        // A line that shows its time itself gets none beside it.
        if (Block.isVisible() && Stamp >= 0 && StampInTextOf(Block) == 0 &&
            Top + Height >= Event->rect().top())
            Painter.drawText(QRectF(0, Top, FMargin->width() - 6, Row), Qt::AlignRight,
                             QDateTime::fromMSecsSinceEpoch(Stamp).toString(StampFormat));
        Top += Height;
        Block = Block.next();
    }
}
