#include "ui/terminal/uTerminal.h"

#include "controls/uErrorReport.h"
#include "ui/main/uFormUtils.h"
#include "protocol/uKV720Core.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

TfTerminal* fTerminal = nullptr;

using namespace FormUtils;

namespace {

// The window's client area and its buttons, at 96 dpi.
constexpr QSize ClientSize(569, 435);
constexpr QSize ButtonSize(75, 25);

// QTextCursor turns every CR into a paragraph break, so a CR the device sent stays in the line
// as this invisible, zero-width character and turns back into a CR wherever text leaves the log.
constexpr QChar CrStandIn(0x200B);

QString DisplayLine(const QByteArray& Bytes) {
    QStringList Pieces;
    for (const QByteArray& Piece : Bytes.split('\r'))
        Pieces << QString::fromLatin1(
            ShownBytes(std::string_view(Piece.constData(), Piece.size()), true));
    return Pieces.join(CrStandIn);
}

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

// What QTextEdit itself would insert for the key (its rule, without its private header).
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
    return First.isPrint() || First.category() == QChar::Other_PrivateUse ||
           (First.isHighSurrogate() && Text.size() > 1 && Text.at(1).isLowSurrogate());
}

} // namespace

QColor ToQColor(TColor Colour) {
    return QColor(Colour & 0xFF, (Colour >> 8) & 0xFF, (Colour >> 16) & 0xFF);
}

TTerminalEdit::TTerminalEdit(QWidget* Parent) : QTextEdit(Parent) {
    setAcceptRichText(false);
}

void TTerminalEdit::keyPressEvent(QKeyEvent* Event) {
    const int Key = Event->key();
    const Qt::KeyboardModifiers Chord =
        Event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if ((Key == Qt::Key_Return || Key == Qt::Key_Enter) && Chord == Qt::NoModifier) {
        KeyPress(QLatin1Char('\r'));
        // Shift+Enter would break the line inside its paragraph, and the line sent is a
        // paragraph: every Enter ends one.
        QKeyEvent Plain(Event->type(), Key, Event->modifiers() & Qt::KeypadModifier, Event->text(),
                        Event->isAutoRepeat(), Event->count());
        QTextEdit::keyPressEvent(&Plain);
        Event->setAccepted(Plain.isAccepted());
        return;
    }
    if (Key == Qt::Key_Backspace)
        KeyPress(QLatin1Char('\b'));
    else if (Event->matches(QKeySequence::Paste))
        KeyPress(QChar(0x16));
    else if (TypesCharacter(Event))
        KeyPress(Event->text().front());
    QTextEdit::keyPressEvent(Event);
}

void TTerminalEdit::inputMethodEvent(QInputMethodEvent* Event) {
    // Told once per composed text, when it starts: moving the caret mid-composition would
    // strand the text being composed.
    const QString Text =
        Event->preeditString().isEmpty() ? Event->commitString() : Event->preeditString();
    if (!Text.isEmpty() && !FComposing)
        KeyPress(Text.front());
    FComposing = !Event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(Event);
}

bool TTerminalEdit::canInsertFromMimeData(const QMimeData* Source) const {
    return Source->hasText();
}

void TTerminalEdit::insertFromMimeData(const QMimeData* Source) {
    if (!Source->hasText())
        return;
    QTextCursor Caret = textCursor();
    Caret.insertText(Source->text());
    setTextCursor(Caret);
    ensureCursorVisible();
}

QMimeData* TTerminalEdit::createMimeDataFromSelection() const {
    auto* Data = new QMimeData;
    Data->setText(LogText(textCursor().selection().toPlainText()));
    return Data;
}

void TTerminalEdit::KeyPress(QChar Key) {
    if (FOnKeyPress)
        RunGuarded([&] { FOnKeyPress(this, Key); });
}

TfTerminal::TfTerminal(QWidget* Parent) : QWidget(Parent, Qt::Window) {
    fTerminal = this;
    setObjectName(QStringLiteral("fTerminal"));
    setWindowTitle(QStringLiteral("Terminal"));
    setFont(Font(SansSerif, 11, false, QFont::SansSerif));
    // The window role is the button face.
    setAutoFillBackground(true);
    // Closing the main window ends the program even while the terminal is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(ClientSize);

    pClient = Make<QFrame>(this, "pClient");
    pClient->setFrameShape(QFrame::NoFrame);
    RichEdit1 = Make<TTerminalEdit>(pClient, "RichEdit1");
    RichEdit1->setFont(Font(CourierNew, 13, false, QFont::Monospace));
    RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEdit1->setTabChangesFocus(true);
    // The undo stack would keep every line ever logged.
    RichEdit1->document()->setUndoRedoEnabled(false);
    // The lines and the one being typed.
    RichEdit1->document()->setMaximumBlockCount(MaxLogLines + 1);
    RichEdit1->SetOnKeyPress([this](QObject*, QChar Key) { RichEdit1KeyPress(Key); });

    pBottom = Make<QFrame>(this, "pBottom");
    pBottom->setFrameShape(QFrame::NoFrame);
    pBottom->setFixedHeight(41);
    Button1 = MakeButton(pBottom, "Button1", QStringLiteral("smazat"));
    bClose = MakeButton(pBottom, "bClose", QStringLiteral("Zavřít"));
    for (QPushButton* Button : {Button1, bClose})
        Button->setFixedSize(ButtonSize);

    auto* Bands = new QVBoxLayout(this);
    Bands->setContentsMargins(0, 0, 0, 0);
    Bands->setSpacing(0);
    Bands->addWidget(pClient, 1);
    Bands->addWidget(pBottom);

    auto* Client = new QVBoxLayout(pClient);
    Client->setContentsMargins(5, 5, 5, 5);
    Client->addWidget(RichEdit1);

    // bClose keeps its distance to the right edge: left 464 at the design width.
    auto* Buttons = new QHBoxLayout(pBottom);
    Buttons->setContentsMargins(8, 8, ClientSize.width() - 464 - ButtonSize.width(), 8);
    Buttons->setSpacing(0);
    Buttons->addWidget(Button1, 0, Qt::AlignTop);
    Buttons->addStretch(1);
    Buttons->addWidget(bClose, 0, Qt::AlignTop);

    connect(Button1, &QPushButton::clicked, this, &TfTerminal::Button1Click);
    connect(bClose, &QPushButton::clicked, this, &TfTerminal::bCloseClick);

    // A log that shows its end keeps showing it when its size changes, above all at its first
    // showing: until then it is laid out at a placeholder size.
    QScrollBar* Bar = RichEdit1->verticalScrollBar();
    connect(Bar, &QScrollBar::valueChanged, this,
            [this, Bar](int Value) { FAtEnd = Value == Bar->maximum(); });
    connect(Bar, &QScrollBar::rangeChanged, this, [this, Bar](int, int Maximum) {
        if (FAtEnd)
            Bar->setValue(Maximum);
    });

    if (const QScreen* Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
}

TfTerminal::~TfTerminal() {
    if (fTerminal == this)
        fTerminal = nullptr;
}

void TfTerminal::AppendText(const QByteArray& Text, TColor Colour, bool Bold) {
    if (Text.isEmpty())
        return;
    SetInsertStyle(Colour, Bold);
    const QTextCharFormat Format = InsertFormat(Colour, Bold);
    QTextCursor Caret = RichEdit1->textCursor();
    // Every logged line ends with a line break, so what the user types starts on a line of
    // its own; a line the user was typing is ended first.
    if (Caret.block().length() > 1)
        Caret.insertBlock(Caret.blockFormat(), Format);
    Caret.insertText(DisplayLine(Text), Format);
    Caret.insertBlock(Caret.blockFormat(), Format);
    RichEdit1->setTextCursor(Caret);
    QScrollBar* Bar = RichEdit1->verticalScrollBar();
    Bar->setValue(Bar->maximum());
    FAtEnd = true;
}

// The last line of the log's line list, which does not count an empty final line.
QString TfTerminal::LastLine() const {
    QTextBlock Last = RichEdit1->document()->lastBlock();
    if (Last.length() <= 1 && Last.previous().isValid())
        Last = Last.previous();
    return LogText(Last.text());
}

void TfTerminal::closeEvent(QCloseEvent* Event) {
    hide();
    Event->ignore();
}

void TfTerminal::SetInsertStyle(TColor Colour, bool Bold) {
    QTextCursor Caret = RichEdit1->textCursor();
    Caret.movePosition(QTextCursor::End);
    RichEdit1->setTextCursor(Caret);
    RichEdit1->setCurrentCharFormat(InsertFormat(Colour, Bold));
}

void TfTerminal::Button1Click() {
    RichEdit1->clear();
    RichEdit1->document()->setUndoRedoEnabled(false);
}

void TfTerminal::bCloseClick() {
    hide();
}

void TfTerminal::RichEdit1KeyPress(QChar Key) {
    SetInsertStyle(clBlue, true);
    if (Key != QLatin1Char('\r') || !FLineSink)
        return;
    // The line is in the log already, as it was typed, in the log's last paragraph; an empty
    // one sends a lone carriage return, never the line logged before it.
    const QString Typed = LogText(RichEdit1->document()->lastBlock().text());
    FLineSink(Typed.toLatin1() + '\r');
}
