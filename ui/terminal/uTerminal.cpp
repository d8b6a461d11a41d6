/*
 * Builds the terminal window: a log edit over a bottom band holding a clear and a close button. A
 * line typed in the edit goes out, ended by a carriage return, through FLineSink, and traffic and
 * program events come in through AppendText and AppendMark, each with its time. Closing only hides
 * the window, so the log lives on, and fTerminal points at the window from its construction until
 * its destruction. The save action is shared by Ctrl+S and the edit's context menu, and writes
 * every line with its time.
 */
#include "ui/terminal/uTerminal.h"

#include "controls/uErrorReport.h"
#include "controls/uMessageBox.h"
#include "link/uFileWrite.h"
#include "localization/uLanguage.h"
#include "protocol/uKV720Core.h"
#include "ui/main/uFormUtils.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

TfTerminal* fTerminal = nullptr;

using namespace FormUtils;
using namespace TerminalText;

namespace {

// The window's client area and its buttons, at 96 dpi.
constexpr QSize ClientSize(569, 435);
constexpr QSize ButtonSize(75, 25);

// Before any language is loaded, Lang is null and the built-in Default is shown.
QString LangText(const char* Key, const QString& Default) {
    return Lang ? Lang->GetConstText(QString::fromLatin1(Key), Default) : Default;
}

QString DisplayLine(const QByteArray& Bytes) {
    QStringList Pieces;
    for (const QByteArray& Piece : Bytes.split('\r'))
        Pieces << QString::fromLatin1(
            ShownBytes(std::string_view(Piece.constData(), Piece.size())));
    return Pieces.join(CrStandIn);
}

} // namespace

// --- The window ---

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
    RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEdit1->setTabChangesFocus(true);
    RichEdit1->document()->setUndoRedoEnabled(false);
    // The lines and the one being typed.
    RichEdit1->document()->setMaximumBlockCount(MaxLogLines + 1);
    RichEdit1->setCurrentCharFormat(InputFormat());
    // The typed line is sent as Latin-1 with '\r' appended; with no sink set it is dropped.
    RichEdit1->SetOnLine([this](const QString& Line) {
        if (FLineSink)
            FLineSink(Line.toLatin1() + '\r');
    });
    RichEdit1->SetOnContextMenu([this](QMenu* Menu) { AddMenuEntries(Menu); });

    pBottom = Make<QFrame>(this, "pBottom");
    pBottom->setFrameShape(QFrame::NoFrame);
    pBottom->setFixedHeight(41);
    Button1 = MakeButton(pBottom, "Button1", QStringLiteral("&smazat"));
    bClose = MakeButton(pBottom, "bClose", QStringLiteral("&Zavřít"));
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
    // The right margin is 569 - 464 - 75 = 30, so bClose keeps its right edge 30 px from the
    // window's edge at any width.
    Buttons->setContentsMargins(8, 8, ClientSize.width() - 464 - ButtonSize.width(), 8);
    Buttons->setSpacing(0);
    Buttons->addWidget(Button1, 0, Qt::AlignTop);
    Buttons->addStretch(1);
    Buttons->addWidget(bClose, 0, Qt::AlignTop);

    connect(Button1, &QPushButton::clicked, this, &TfTerminal::Button1Click);
    connect(bClose, &QPushButton::clicked, this, &TfTerminal::bCloseClick);

    FSaveAction = new QAction(LangText("UlozitZaznam", QStringLiteral("Uložit záznam…")), this);
    FSaveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    FSaveAction->setShortcutContext(Qt::WindowShortcut);
    addAction(FSaveAction);
    // Ctrl+S works anywhere in this window, since the action is added to the window with a window
    // shortcut context.
    connect(FSaveAction, &QAction::triggered, this,
            [this] { RunGuarded([this] { SaveLogAs(); }); });

    // Escape puts the window away, as its close button does.
    auto* Away = new QAction(this);
    Away->setShortcut(QKeySequence(Qt::Key_Escape));
    Away->setShortcutContext(Qt::WindowShortcut);
    addAction(Away);
    connect(Away, &QAction::triggered, this, &TfTerminal::bCloseClick);

    NameControls();
    // Centres the window on the available area of its screen; with no screen it stays where it was
    // placed.
    if (const QScreen* Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
}

void TfTerminal::NameControls() {
    // Buttons get their names from their captions through PlainCaption, so a new language's
    // captions need this call again.
    RichEdit1->setAccessibleName(LangText("ZaznamKomunikace", QStringLiteral("Záznam komunikace")));
    for (QPushButton* Button : {Button1, bClose})
        Button->setAccessibleName(PlainCaption(Button->text()));
}

TfTerminal::~TfTerminal() {
    // Only clears the global when it still names this window, so a newer terminal is not lost.
    if (fTerminal == this)
        fTerminal = nullptr;
}

void TfTerminal::AppendText(const QByteArray& Text, TColor Colour, bool Bold, qint64 Stamp) {
    if (Text.isEmpty())
        return;
    // A negative Stamp means "now": the line is stamped when it is appended.
    RichEdit1->AppendLine(DisplayLine(Text), InsertFormat(Colour, Bold),
                          Stamp < 0 ? QDateTime::currentMSecsSinceEpoch() : Stamp);
}

void TfTerminal::AppendMark(const QString& Text) {
    if (Text.isEmpty())
        return;
    const qint64 Now = QDateTime::currentMSecsSinceEpoch();
    const QString Time = QDateTime::fromMSecsSinceEpoch(Now).toString(StampFormat) + u' ';
    QString Line = Time + QStringLiteral("— ") + Text;
    // Every line break becomes a blank, so one mark always stays one line of the log.
    for (const QChar Break : {QChar(u'\r'), QChar(u'\n'), QChar(QChar::LineSeparator),
                              QChar(QChar::ParagraphSeparator)})
        Line.replace(Break, QLatin1Char(' '));
    QTextCharFormat Format = InsertFormat(clGray, false);
    Format.setFontItalic(true);
    // The length of the time prefix is passed on, so SaveLog can cut it off and write the time
    // only once.
    RichEdit1->AppendLine(Line, Format, Now, int(Time.size()));
}

QString TfTerminal::LastLine() const {
    return LogText(RichEdit1->LastLine());
}

bool TfTerminal::SaveLog(const QString& Path) {
    QByteArray Text;
    RichEdit1->ForEachLine([&Text](const QString& Line, qint64 Stamp, int StampInText) {
        // The stamp format is 23 characters wide, so a line without a stamp gets 23 blanks and the
        // text columns stay aligned.
        const QString When = Stamp < 0 ? QString(23, QLatin1Char(' '))
                                       : QDateTime::fromMSecsSinceEpoch(Stamp).toString(
                                             QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        // A mark's own time is the line's time: written once.
        Text += (When + QStringLiteral("  ") +
                 Line.mid(StampInText).replace(CrStandIn, QStringLiteral("{0Dh}")) + u'\n')
                    .toUtf8();
    });
    QString Reason;
    // On failure Reason holds the cause, shown in the box; the log is kept and false is returned.
    if (WriteWholeFile(Path, Text, Reason))
        return true;
    ShowMessageBox({this, QMessageBox::Critical, LangText("Chyba", QStringLiteral("Chyba!")),
                    LangText("ZaznamNelzeUlozit", QStringLiteral("Záznam nelze uložit do %1: %2"))
                        .arg(QDir::toNativeSeparators(Path), Reason)});
    return false;
}

void TfTerminal::closeEvent(QCloseEvent* Event) {
    // Hiding and ignoring the event keeps the window and its log for the next time it is shown.
    hide();
    Event->ignore();
}

void TfTerminal::Button1Click() {
    RichEdit1->ClearLog();
}

void TfTerminal::bCloseClick() {
    hide();
}

void TfTerminal::SaveLogAs() {
    // The caption is read again so that the dialog title follows the current language.
    FSaveAction->setText(LangText("UlozitZaznam", QStringLiteral("Uložit záznam…")));
    if (FSaveFolder.isEmpty())
        FSaveFolder = QDir::homePath();
    const QString Name =
        QStringLiteral("kv720-%1.log")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString Title = FSaveAction->text();
    // The title is the caption without its ellipsis or accelerator: "&Save log…" becomes "Save
    // log".
    Title.remove(QChar(0x2026)).remove(QLatin1String("...")).remove(QLatin1Char('&'));
    const QString Path =
        QFileDialog::getSaveFileName(this, Title.trimmed(), QDir(FSaveFolder).filePath(Name));
    // An empty path means the dialog was cancelled.
    if (Path.isEmpty())
        return;
    // The folder is kept even if the write then fails, so the next dialog opens there.
    FSaveFolder = QFileInfo(Path).absolutePath();
    SaveLog(Path);
}

void TfTerminal::AddMenuEntries(QMenu* Menu) {
    Menu->addSeparator();
    QAction* Stamps = Menu->addAction(LangText("CasoveZnacky", QStringLiteral("Časové značky")));
    Stamps->setCheckable(true);
    Stamps->setChecked(RichEdit1->ShowsStamps());
    // The check box toggles stamp display in the edit directly; its state is read fresh each time
    // the menu is built.
    connect(Stamps, &QAction::toggled, RichEdit1, &TTerminalEdit::SetShowStamps);
    FSaveAction->setText(LangText("UlozitZaznam", QStringLiteral("Uložit záznam…")));
    Menu->addAction(FSaveAction);
    QAction* Clear = Menu->addAction(LangText("Smazat", QStringLiteral("Smazat")));
    connect(Clear, &QAction::triggered, this, &TfTerminal::Button1Click);
}
