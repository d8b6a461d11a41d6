/*
 * Exercises TfTerminal, the window that logs received lines and lets the user type lines to send,
 * through its log edit RichEdit1 (a TTerminalEdit). The edit's document holds the logged lines as
 * blocks, followed by one last block, the input line. The helpers at the top tell these apart and
 * flush waiting lines via AppendPending before each look. Lines appended in bulk wait and enter
 * the document a slice per event-loop turn. Several tests replace the edit's work clock with
 * CountLinesAsWork so that slicing does not depend on machine speed. Tests with a serial link
 * start the simulator and join a main window whose port talks to it.
 */
#include "controls/uErrorReport.h"
#include "link/uAfComPort.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WindowFixture.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <csignal>

#include <sys/resource.h>

namespace {

// The log once every line received is in it, however many turns of the event loop that
// would take; a look at the log as it stands goes to the document itself.
QTextDocument* Log(const TfTerminal& Terminal) {
    // The flush matters: lines from AppendText may still be waiting for later event-loop turns,
    // and without it every helper would see a shorter log.
    Terminal.RichEdit1->AppendPending();
    return Terminal.RichEdit1->document();
}

// The log's lines; like the log's own line list, an empty final line does not count.
QStringList Lines(const TfTerminal& Terminal) {
    QStringList Result;
    for (QTextBlock Block = Log(Terminal)->begin(); Block.isValid(); Block = Block.next())
        Result << Block.text();
    // With nothing typed, the input line is an empty last block and is dropped. A draft such as
    // "ab" counts as a line, so the result is the logged lines plus the draft.
    if (!Result.isEmpty() && Result.last().isEmpty())
        Result.removeLast();
    return Result;
}

// The last line logged; the input line follows it.
QTextBlock LastLogged(const TfTerminal& Terminal) {
    const QTextBlock Last = Log(Terminal)->lastBlock();
    // When the document holds only the input line, there is no previous block, and the input line
    // itself is returned.
    return Last.previous().isValid() ? Last.previous() : Last;
}

// The format of the log's last character.
QTextCharFormat LastCharFormat(const TfTerminal& Terminal) {
    QTextCursor Cursor(Log(Terminal));
    // QTextCursor::charFormat gives the format of the character before the cursor, so at End it is
    // the last character's format.
    Cursor.movePosition(QTextCursor::End);
    return Cursor.charFormat();
}

bool ShowsEnd(const TfTerminal& Terminal) {
    const QScrollBar* Bar = Terminal.RichEdit1->verticalScrollBar();
    // True when the view is scrolled fully down, with the newest lines and the input line in view.
    return Bar->value() == Bar->maximum();
}

// The line being typed.
QString Input(const TfTerminal& Terminal) {
    return Log(Terminal)->lastBlock().text();
}

// The logged lines, without the input line.
QStringList Logged(const TfTerminal& Terminal) {
    QStringList Result;
    const QTextBlock Input = Log(Terminal)->lastBlock();
    // Stops at the input line, so an empty log gives an empty list even while text is typed.
    for (QTextBlock Block = Log(Terminal)->begin(); Block != Input; Block = Block.next())
        Result << Block.text();
    return Result;
}

// The line at the top of the view.
QString TopLine(const TfTerminal& Terminal) {
    // A point two pixels inside the viewport's top-left corner falls in the block at the top of
    // the view.
    return Terminal.RichEdit1->cursorForPosition(QPoint(2, 2)).block().text();
}

void Select(TfTerminal& Terminal, int Anchor, int Position) {
    QTextCursor Range(Log(Terminal));
    // Positions count over the whole document, with each block break taking one. After "first
    // line" and "second", position 18 is the input line's start.
    Range.setPosition(Anchor);
    Range.setPosition(Position, QTextCursor::KeepAnchor);
    Terminal.RichEdit1->setTextCursor(Range);
}

// The log's context menu, as the right mouse button opens it.
QMenu* OpenMenu(TfTerminal& Terminal) {
    QWidget* View = Terminal.RichEdit1->viewport();
    // A mouse-reason context menu event at (20, 20) in viewport coordinates. The menu opens as a
    // popup, so the result is null if none opened.
    QContextMenuEvent Click(QContextMenuEvent::Mouse, QPoint(20, 20),
                            View->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(View, &Click);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// An entry by Qt's name for it or by its text.
QAction* Entry(const QMenu* Menu, const QString& Name) {
    // Qt's standard edit actions carry object names such as "edit-copy"; the terminal's own
    // entries are found by their visible text.
    for (QAction* Action : Menu->actions())
        if (Action->objectName() == Name || Action->text() == Name)
            return Action;
    return nullptr;
}

// "yyyy-MM-dd hh:mm:ss.zzz  text" lines of a saved log, split.
struct TSavedLine {
    QDateTime When;
    QString Text;
};

// Returns an empty list for an unreadable file, for a non-empty file that does not end in a
// newline, and for any line not of the expected shape. A size check by a caller therefore also
// checks the format. Empty lines are skipped.
QList<TSavedLine> ReadSaved(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    const QString All = QString::fromUtf8(File.readAll());
    if (!All.isEmpty() && !All.endsWith(QLatin1Char('\n')))
        return {};
    // Date and time to the millisecond, two spaces, then the line's text, which may be empty.
    static const QRegularExpression Shape(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})  (.*)$"));
    QList<TSavedLine> Lines;
    for (const QString& Line : All.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch Match = Shape.match(Line);
        if (!Match.hasMatch())
            return {};
        // fromString reads the time as local time.
        Lines << TSavedLine{
            QDateTime::fromString(Match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
            Match.captured(2)};
    }
    return Lines;
}

bool ShowAndActivate(QWidget& Window) {
    Window.show();
    Window.activateWindow();
    // Waits only until the window is exposed; tests that need the active window wait for that
    // separately.
    return QTest::qWaitForWindowExposed(&Window);
}

// A main window whose port talks to the simulator; its own link stays out of the way.
// The main window on a fast simulated repeater, without its polls: what the terminal types
// goes out alone.
struct TLinkedMain {
    bool Open() {
        // Fails if the simulator does not start or the port does not open.
        if (!Sim.Start({"--fast"}))
            return false;
        // Stopping the main window's timer keeps its polls off the line, so the simulator sees
        // only what the terminal sends.
        Main.Timer->stop();
        // Neither polls nor the echo of answers: the log holds what the terminal put there.
        Main.AfComPort->SetOnPortOpen(nullptr);
        Main.AfComPort->SetOnDataRecived(nullptr);
        Main.AfComPort->SetPortName(Sim.DevicePath);
        Main.AfComPort->Open();
        return Main.AfComPort->IsOpen();
    }
    // Members are built in declaration order: Sim, then Windows, then Main. Main refers into
    // Windows and so must come after it. Destruction runs the other way, so the windows close
    // before the simulator stops.
    TSimProcess Sim;
    TWindowFixture Windows{TWindowFixture::RealLine};
    TfMain& Main = *Windows.Main;
};

// Count lines "<Name> <number>", numbered on from From, green and red by turns, one
// millisecond apart from Stamp on, all in one go.
void Burst(TfTerminal& Terminal, const QByteArray& Name, int From, int Count, qint64 Stamp) {
    // For example, From 300, Count 2 and Stamp S give "name 300" in green at S and "name 301" in
    // red at S + 1, both bold. Callers pass stamps in milliseconds since the epoch.
    for (int Line = From; Line < From + Count; ++Line)
        Terminal.AppendText(Name + ' ' + QByteArray::number(Line), Line % 2 ? clRed : clGreen, true,
                            Stamp + Line - From);
}

// A clock for the log's work that reads the same on any machine: every numbered line in the
// log (as Burst numbers them, from 0 on) took Step ns.
void CountLinesAsWork(TfTerminal& Terminal, qint64 Step) {
    TTerminalEdit* Edit = Terminal.RichEdit1;
    // The clock reads the last logged line (the block before the input line) and takes its last
    // word as a number. It reports (number + 1) × Step, never less than before. For example, Step
    // 40,000 with "burst 99" logged gives 4,000,000 ns. A line without a number, such as a mark or
    // a typed line, leaves the reading unchanged.
    Edit->SetWorkClock([Edit, Step, Latest = qint64(0)]() mutable {
        bool Numbered = false;
        const qint64 Number =
            Edit->document()->lastBlock().previous().text().section(u' ', -1).toLongLong(&Numbered);
        if (Numbered)
            Latest = qMax(Latest, (Number + 1) * Step);
        return Latest;
    });
}

// Each logged line as its text, time and colour.
QStringList Described(const TfTerminal& Terminal) {
    QStringList Result;
    const QTextBlock Input = Log(Terminal)->lastBlock();
    for (QTextBlock Block = Log(Terminal)->begin(); Block != Input; Block = Block.next()) {
        QTextCursor At(Block);
        // Moving in by one character makes charFormat report the block's first character rather
        // than the format at the block's start.
        At.movePosition(QTextCursor::NextCharacter);
        Result << QStringLiteral("%1 %2 %3")
                      .arg(Block.text())
                      .arg(TTerminalEdit::StampOf(Block))
                      .arg(At.charFormat().foreground().color().name());
    }
    return Result;
}

// Runs the event loop, as the program's own would run (qWaitFor sleeps between its turns),
// until every line received is in the log.
bool Settles(const TfTerminal& Terminal) {
    QEventLoop Loop;
    QTimer Turns;
    Turns.setInterval(0);
    // A zero-interval timer fires once per turn, so other events, such as posted keys, run between
    // the checks.
    QObject::connect(&Turns, &QTimer::timeout, &Loop, [&] {
        if (Terminal.RichEdit1->PendingLines() == 0)
            Loop.quit();
    });
    // Gives up after two minutes; the return value then shows that lines are still waiting.
    QTimer::singleShot(120000, &Loop, &QEventLoop::quit);
    Turns.start();
    Loop.exec();
    return Terminal.RichEdit1->PendingLines() == 0;
}

void Type(TfTerminal& Terminal, const QString& Text) {
    for (const QChar Char : Text)
        QTest::keyClick(Terminal.RichEdit1, Char.toLatin1());
}

void PressEnter(TfTerminal& Terminal) {
    QTest::keyClick(Terminal.RichEdit1, Qt::Key_Return);
}

} // namespace

// Each slot builds its own terminal. Most checks read the document right after AppendText and rely
// on Log's flush to see every line.
class TestTerminal : public QObject {
    Q_OBJECT

private slots:
    void windowAndGlobal() {
        // fTerminal is a global set by the constructor and reset by the destructor. The nested
        // block makes the destructor run before the last check.
        QCOMPARE(fTerminal, nullptr);
        {
            TfTerminal Terminal;
            QCOMPARE(fTerminal, &Terminal);
            QCOMPARE(Terminal.objectName(), QStringLiteral("fTerminal"));
            QCOMPARE(Terminal.windowTitle(), QStringLiteral("Terminal"));
            QVERIFY(Terminal.isWindow());
            QVERIFY(!Terminal.isVisible());
            // The window starts hidden at 569 by 435, with undo turned off in its document.
            QCOMPARE(Terminal.size(), QSize(569, 435));
            QVERIFY(!Log(Terminal)->isUndoRedoEnabled());
        }
        QCOMPARE(fTerminal, nullptr);
    }

    void controlTreeAndPlaces() {
        TfTerminal Terminal;
        auto Children = [](const QWidget* Parent) {
            QStringList Names;
            for (const QWidget* Child :
                 Parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                Names << Child->objectName();
            Names.sort();
            return Names;
        };
        // Direct children only, sorted, so the order of creation does not matter.
        QCOMPARE(Children(&Terminal), (QStringList{"pBottom", "pClient"}));
        QCOMPARE(Children(Terminal.pClient), QStringList{"RichEdit1"});
        QCOMPARE(Children(Terminal.pBottom), (QStringList{"Button1", "bClose"}));
        // The ampersand marks the Alt letter: S for Button1 and Z for bClose, which
        // keysReachTheButtons presses.
        QCOMPARE(Terminal.Button1->text(), QStringLiteral("&smazat"));
        QCOMPARE(Terminal.bClose->text(), QStringLiteral("&Zavřít"));

        QVERIFY(ShowAndActivate(Terminal));
        // The bottom panel is a 41-pixel strip along the bottom. The client panel fills the rest,
        // and the edit keeps a 5-pixel margin on every side.
        QCOMPARE(Terminal.pBottom->geometry(), QRect(0, 435 - 41, 569, 41));
        QCOMPARE(Terminal.pClient->geometry(), QRect(0, 0, 569, 435 - 41));
        QCOMPARE(Terminal.RichEdit1->geometry(), QRect(5, 5, 569 - 10, 435 - 41 - 10));
        QCOMPARE(Terminal.Button1->geometry(), QRect(8, 8, 75, 25));
        QCOMPARE(Terminal.bClose->geometry(), QRect(464, 8, 75, 25));

        Terminal.resize(700, 500);
        // bClose keeps its distance from the right edge, moving 700 − 569 = 131 pixels right,
        // while Button1 stays put. QTRY waits for the layout to run.
        QTRY_COMPARE(Terminal.bClose->geometry(), QRect(464 + 131, 8, 75, 25));
        QCOMPARE(Terminal.Button1->geometry(), QRect(8, 8, 75, 25));
        QCOMPARE(Terminal.pBottom->geometry(), QRect(0, 500 - 41, 700, 41));
    }

    void appendShowsControlBytesInHex_data() {
        // Each row gives the bytes received and the line that LastLine reports for them.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("printable") << QByteArray("S[5.1;M1] ok ~") << "S[5.1;M1] ok ~";
        // Every byte below 0x20 except the carriage return is shown as two hex digits in braces,
        // and so are 0x7F and every byte from 0x80 up. A line feed, for example, becomes {0Ah}.
        // The space row checks 0x20, the lowest byte kept as it is.
        QTest::newRow("space, the first copied") << QByteArray(" ") << " ";
        QTest::newRow("line feed") << QByteArray("A\nB") << "A{0Ah}B";
        QTest::newRow("tab") << QByteArray("\t") << "{09h}";
        QTest::newRow("zero byte") << QByteArray("x\0y", 3) << "x{00h}y";
        QTest::newRow("0x1F") << QByteArray("\x1F") << "{1Fh}";
        QTest::newRow("escape") << QByteArray("\x1B[0m") << "{1Bh}[0m";
        QTest::newRow("DEL") << QByteArray("A\x7F") << "A{7Fh}";
        QTest::newRow("0x80") << QByteArray("\x80") << "{80h}";
        QTest::newRow("0xE8") << QByteArray("\xE8") << "{E8h}";
        QTest::newRow("0xF8") << QByteArray("\xF8") << "{F8h}";
        QTest::newRow("0xFF") << QByteArray("\xFF") << "{FFh}";
        // A carriage return stays raw in LastLine, even when there are two.
        QTest::newRow("CR kept") << QByteArray("LB1\r") << "LB1\r";
        QTest::newRow("CR, CR, LF") << QByteArray("Ok\r\r\n") << "Ok\r\r{0Ah}";
    }

    void appendShowsControlBytesInHex() {
        QFETCH(QByteArray, text);
        QFETCH(QString, line);
        TfTerminal Terminal;
        Terminal.AppendText(text, clGreen, true);
        // A line feed inside the text does not start a new log line.
        QCOMPARE(Lines(Terminal).size(), 1);
        QCOMPARE(Terminal.LastLine(), line);
        // The carriage return is never written out in hex in the document.
        QVERIFY(!LastLogged(Terminal).text().contains(QStringLiteral("{0Dh}")));
    }

    void keptCarriageReturnIsInvisible() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("AB", clNavy, true);
        Terminal.AppendText("A\rB", clNavy, true);
        QCOMPARE(Terminal.LastLine(), QStringLiteral("A\rB"));
        // blockBoundingRect forces the block to be laid out, so its layout has a first line to
        // measure.
        auto Width = [&](const QTextBlock& Block) {
            Log(Terminal)->documentLayout()->blockBoundingRect(Block);
            return Block.layout()->lineAt(0).naturalTextWidth();
        };
        // "A\rB" must be as wide as "AB", so the kept carriage return takes no space.
        QCOMPARE(Width(LastLogged(Terminal)), Width(LastLogged(Terminal).previous()));

        // Copied out of the log it is a carriage return again.
        QTextCursor Line(LastLogged(Terminal));
        Line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        Terminal.RichEdit1->setTextCursor(Line);
        Terminal.RichEdit1->copy();
        // Copying gives back the carriage return, not the character the document shows it with.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("A\rB"));
    }

    // A line goes in above the input line; neither the user's selection in the log nor the
    // line being typed moves.
    void appendLeavesTheSelectionAndTheInput() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("first", clNavy, true);
        Terminal.AppendText("second", clGreen, true);
        Type(Terminal, "ab");
        // The caret now sits between "a" and "b", at position 1 in the input line.
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Left);
        Terminal.AppendText("third", clRed, true);
        QCOMPARE(Logged(Terminal), (QStringList{"first", "second", "third"}));
        QCOMPARE(Input(Terminal), QStringLiteral("ab"));
        QCOMPARE(Terminal.RichEdit1->textCursor().block(), Log(Terminal)->lastBlock());
        QCOMPARE(Terminal.RichEdit1->textCursor().positionInBlock(), 1);

        // Document positions 2 to 4 select "rs" inside "first".
        Select(Terminal, 2, 4);
        Terminal.AppendText("fourth", clRed, true);
        Terminal.AppendMark(QStringLiteral("port opened"));
        QCOMPARE(Logged(Terminal).size(), 5);
        QCOMPARE(Logged(Terminal).at(3), QStringLiteral("fourth"));
        // The selection still covers the same two characters after two lines go in below it.
        QCOMPARE(Terminal.RichEdit1->textCursor().selectedText(), QStringLiteral("rs"));
        QCOMPARE(Input(Terminal), QStringLiteral("ab"));
    }

    // The log keeps its newest lines, the input line apart, and every line its time; the
    // oldest go one by one, whatever adds the line.
    void logAtItsLimitKeepsItsNewestLines() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Type(Terminal, "draft");
        constexpr int Over = 10;
        // Ten lines over the limit; the one extra block is the input line.
        for (int Line = 0; Line < TfTerminal::MaxLogLines + Over; ++Line)
            Terminal.AppendText("line " + QByteArray::number(Line), clGreen, true);
        QCOMPARE(Log(Terminal)->blockCount(), TfTerminal::MaxLogLines + 1);
        QCOMPARE(Input(Terminal), QStringLiteral("draft"));
        qint64 Before = 0;
        int Number = Over;
        const QTextBlock Typed = Log(Terminal)->lastBlock();
        for (QTextBlock Block = Log(Terminal)->begin(); Block != Typed; Block = Block.next()) {
            QCOMPARE(Block.text(), "line " + QString::number(Number++));
            const qint64 Stamp = TTerminalEdit::StampOf(Block);
            QVERIFY(Stamp >= Before);
            Before = Stamp;
        }
        QCOMPARE(Number, TfTerminal::MaxLogLines + Over);
        // The input line carries no time; its stamp is -1.
        QCOMPARE(TTerminalEdit::StampOf(Typed), qint64(-1));

        Terminal.AppendMark(QStringLiteral("port lost"));
        QCOMPARE(Log(Terminal)->firstBlock().text(), "line " + QString::number(Over + 1));
        PressEnter(Terminal);
        QCOMPARE(Log(Terminal)->blockCount(), TfTerminal::MaxLogLines + 1);
        QCOMPARE(Log(Terminal)->firstBlock().text(), "line " + QString::number(Over + 2));
        QCOMPARE(Terminal.LastLine(), QStringLiteral("draft"));
        QCOMPARE(Input(Terminal), QString());
        QVERIFY(TTerminalEdit::StampOf(LastLogged(Terminal)) >= Before);
    }

    void appendColourAndWeight_data() {
        QTest::addColumn<TColor>("colour");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("navy") << clNavy << true << QColor(0, 0, 0x80);
        QTest::newRow("red") << clRed << true << QColor(0xFF, 0, 0);
        QTest::newRow("green") << clGreen << true << QColor(0, 0x80, 0);
        QTest::newRow("blue") << clBlue << true << QColor(0, 0, 0xFF);
        // TColor keeps red in its lowest byte, so 0x123456 is red 0x56, green 0x34 and blue 0x12.
        QTest::newRow("not bold") << TColor(0x123456) << false << QColor(0x56, 0x34, 0x12);
    }

    void appendColourAndWeight() {
        QFETCH(TColor, colour);
        QFETCH(bool, bold);
        QFETCH(QColor, expected);
        QCOMPARE(ToQColor(colour), expected);
        TfTerminal Terminal;
        // The line before uses another colour and the opposite weight, so any format carried over
        // from it would show.
        Terminal.AppendText("before", colour == clRed ? clGreen : clRed, !bold);
        Terminal.AppendText("LB1\r", colour, bold);
        for (const int Offset : {1, 4}) { // a letter, and the kept carriage return
            QTextCursor At(LastLogged(Terminal));
            // From the block start, offset 1 reads the format of "L" and offset 4 that of the
            // fourth character, the carriage return.
            At.setPosition(At.position() + Offset);
            const QTextCharFormat Format = At.charFormat();
            QCOMPARE(Format.foreground().color(), expected);
            QCOMPARE(Format.fontWeight(), bold ? int(QFont::Bold) : int(QFont::Normal));
            QVERIFY(!Format.fontItalic());
            QVERIFY(!Format.fontUnderline());
        }
    }

    void emptyTextChangesNothing() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        for (int Line = 0; Line < 100; ++Line)
            Terminal.AppendText("line " + QByteArray::number(Line), clGreen, true);
        // Selects two characters of the fourth line and sets italic as the typing format. These,
        // and the scroll position, must all survive an empty append.
        QTextCursor Caret(Log(Terminal)->findBlockByNumber(3));
        Caret.setPosition(Caret.position() + 2, QTextCursor::KeepAnchor);
        Terminal.RichEdit1->setTextCursor(Caret);
        QTextCharFormat Italic;
        Italic.setFontItalic(true);
        Terminal.RichEdit1->setCurrentCharFormat(Italic);
        Terminal.RichEdit1->verticalScrollBar()->setValue(10);
        const int Blocks = Log(Terminal)->blockCount();
        const QTextCharFormat Current = Terminal.RichEdit1->currentCharFormat();

        Terminal.AppendText(QByteArray(), clRed, true);
        QCOMPARE(Log(Terminal)->blockCount(), Blocks);
        QCOMPARE(Terminal.RichEdit1->textCursor().position(), Caret.position());
        QCOMPARE(Terminal.RichEdit1->textCursor().anchor(), Caret.anchor());
        QCOMPARE(Terminal.RichEdit1->currentCharFormat(), Current);
        QCOMPARE(Terminal.RichEdit1->verticalScrollBar()->value(), 10);
    }

    // Scrolled up, the user reads on while lines arrive, also when the oldest make room; at
    // the end, the view follows them.
    void viewFollowsOnlyAtTheEnd_data() {
        QTest::addColumn<int>("filled");
        QTest::newRow("log filling") << 500;
        // In this row the log is at its limit, so each new line also drops the oldest one.
        QTest::newRow("log full") << TfTerminal::MaxLogLines;
    }

    void viewFollowsOnlyAtTheEnd() {
        QFETCH(int, filled);
        TfTerminal Terminal;
        for (int Line = 0; Line < filled; ++Line)
            Terminal.AppendText("line " + QByteArray::number(Line), clGreen, true);
        // Flushing before the show makes the view start at the end with every line in.
        Terminal.RichEdit1->AppendPending();
        QVERIFY(ShowAndActivate(Terminal));
        QScrollBar* Bar = Terminal.RichEdit1->verticalScrollBar();
        QTRY_VERIFY(ShowsEnd(Terminal));
        QVERIFY(Bar->maximum() > 0);

        // The top line is remembered halfway up. After each burst, with time given for layout, it
        // must still be at the top.
        Bar->setValue(Bar->maximum() / 2);
        const QString Top = TopLine(Terminal);
        for (int Burst = 0; Burst < 3; ++Burst) {
            for (int Line = 0; Line < 20; ++Line)
                Terminal.AppendText("new " + QByteArray::number(Line), clRed, true);
            QTest::qWait(20);
            QCOMPARE(TopLine(Terminal), Top);
            QVERIFY(!ShowsEnd(Terminal));
        }

        // Typing goes back to the input line, and the view follows from then on.
        Terminal.RichEdit1->setFocus();
        // A typed key takes the caret back to the input line, and from then on new lines keep the
        // view at the end.
        Type(Terminal, "L");
        for (int Line = 0; Line < 20; ++Line)
            Terminal.AppendText("after " + QByteArray::number(Line), clRed, true);
        QTRY_VERIFY(ShowsEnd(Terminal));
        QCOMPARE(Input(Terminal), QStringLiteral("L"));

        Bar->setValue(Bar->maximum() / 2);
        // Scrolling away and back to the bottom makes the view follow again.
        Bar->setValue(Bar->maximum());
        Terminal.AppendText(QByteArray(300, 'w'), clRed, true); // wraps to several rows
        QTRY_VERIFY(ShowsEnd(Terminal));
        QTest::qWait(20);
        QVERIFY(ShowsEnd(Terminal));
        // The last row shown is the input line's, right below the new line.
        const QRect View = Terminal.RichEdit1->viewport()->rect();
        // Two pixels above the bottom picks the last visible row. It must belong to the input
        // line, so the wrapped line lies entirely above it.
        QCOMPARE(Terminal.RichEdit1->cursorForPosition(QPoint(2, View.bottom() - 2)).block(),
                 Log(Terminal)->lastBlock());
    }

    // Lines logged in one go are laid out, and the view sized and scrolled, once, after the
    // last of them; lines never shown are never laid out. (A flood is logged over several turns
    // of the event loop, each such a go.)
    void aBurstMovesTheViewOnce() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.RichEdit1->setFocus(); // the user types there
        QTRY_VERIFY(Terminal.RichEdit1->hasFocus());
        for (int Line = 0; Line < 100; ++Line)
            Terminal.AppendText("line " + QByteArray::number(Line), clGreen, true);
        QTRY_VERIFY(ShowsEnd(Terminal));
        QTest::qWait(20);
        QScrollBar* Bar = Terminal.RichEdit1->verticalScrollBar();
        // From here on, the spies count scroll moves and range changes.
        QSignalSpy Moves(Bar, &QScrollBar::valueChanged);
        QSignalSpy Sizes(Bar, &QScrollBar::rangeChanged);
        for (int Line = 0; Line < 1000; ++Line)
            Terminal.AppendText("burst " + QByteArray::number(Line), clGreen, true);
        // Right after the flush nothing has moved, because scrolling and resizing wait for the
        // event loop.
        Terminal.RichEdit1->AppendPending();
        QCOMPARE(Moves.count(), 0);
        QCOMPARE(Sizes.count(), 0);
        QCOMPARE(Terminal.LastLine(), QStringLiteral("burst 999"));
        QTRY_VERIFY(ShowsEnd(Terminal));
        QTest::qWait(20);
        // One move and one range change for all 1000 lines.
        QCOMPARE(Moves.count(), 1);
        QCOMPARE(Sizes.count(), 1);
        // Block 600 is "burst 500", since 100 lines came first. It was scrolled past without being
        // shown, so it has no laid-out lines, while the newest line has.
        const QTextBlock Passed = Log(Terminal)->findBlockByNumber(100 + 500);
        QCOMPARE(Passed.text(), QStringLiteral("burst 500"));
        QCOMPARE(Passed.layout()->lineCount(), 0);
        QVERIFY(LastLogged(Terminal).layout()->lineCount() > 0);
    }

    // A flood (the simulator's "lines 50000") is logged a few milliseconds' worth per turn of
    // the event loop: the window answers the keyboard in between, and the log ends up with
    // every line, in order, each with its own time.
    void aBurstIsLoggedASliceAtATime_data() {
        QTest::addColumn<qint64>("step"); // each line's work on the test's clock, ns; 0: no such clock
        QTest::newRow("the steady clock") << qint64(0);
        QTest::newRow("40 µs a line") << qint64(40'000);
    }

    void aBurstIsLoggedASliceAtATime() {
        QFETCH(qint64, step);
        TfTerminal Terminal;
        Terminal.RichEdit1->SetShowStamps(true);
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.RichEdit1->setFocus();
        QTRY_VERIFY(Terminal.RichEdit1->hasFocus());
        if (step > 0)
            CountLinesAsWork(Terminal, step);
        const QTextDocument* Doc = Terminal.RichEdit1->document();
        constexpr int Total = TfTerminal::MaxLogLines;
        // Stamps start Total milliseconds in the past, so "burst n" is stamped First + n and every
        // stamp lies before now.
        const qint64 First = QDateTime::currentMSecsSinceEpoch() - Total;
        Burst(Terminal, "burst", 0, Total, First);
        // Lines are still waiting, yet LastLine already names the newest one.
        QVERIFY(Terminal.RichEdit1->PendingLines() > 0);
        QCOMPARE(Terminal.LastLine(), "burst " + QString::number(Total - 1));

        // A timer that fires once a turn counts the lines logged by then; keys typed
        // meanwhile come through the event loop, as the keyboard's do.
        QList<int> InLog{Doc->blockCount() - 1};
        // The first count is what was in before the loop ran. Each turn then adds the count at
        // that time, minus the input line.
        bool TypedWhileWaiting = false;
        QTimer Turns;
        Turns.setInterval(0);
        connect(&Turns, &QTimer::timeout, &Terminal, [&] {
            InLog << Doc->blockCount() - 1;
            // Set only when both keys were handled while lines still waited, which shows that keys
            // are not held back until the burst ends.
            if (Doc->lastBlock().text() == QLatin1String("LA") &&
                Terminal.RichEdit1->PendingLines() > 0)
                TypedWhileWaiting = true;
        });
        Turns.start();
        // Press and release are posted rather than sent, so they wait in the event queue like real
        // keyboard input.
        for (const Qt::Key Key : {Qt::Key_L, Qt::Key_A}) {
            // For these letters, the Qt key code equals the character code.
            const QString Text{QChar(char16_t(Key))};
            QCoreApplication::postEvent(Terminal.RichEdit1,
                                        new QKeyEvent(QEvent::KeyPress, Key, Qt::NoModifier, Text));
            QCoreApplication::postEvent(
                Terminal.RichEdit1, new QKeyEvent(QEvent::KeyRelease, Key, Qt::NoModifier, Text));
        }
        QVERIFY(Settles(Terminal));
        Turns.stop();
        QVERIFY(TypedWhileWaiting);
        // More than two counts means the burst took more than one turn.
        QVERIFY(InLog.size() > 2);
        if (step > 0) {
            // No turn spent more than 50 ms on the log.
            int Most = InLog.first();
            // The largest number of lines logged in one turn, the first count included, times Step
            // ns must stay within 50 ms. At 40 µs a line that allows 1250 lines per turn.
            for (qsizetype Turn = 1; Turn < InLog.size(); ++Turn)
                Most = qMax(Most, InLog[Turn] - InLog[Turn - 1]);
            QVERIFY2(Most * step <= 50'000'000, qPrintable(QString::number(Most)));
        }

        // Total equals the limit, so no line was dropped: Total lines plus the input line.
        QCOMPARE(Doc->blockCount(), Total + 1);
        QCOMPARE(Doc->lastBlock().text(), QStringLiteral("LA"));
        int Number = 0;
        for (QTextBlock Block = Doc->begin(); Block != Doc->lastBlock();
             Block = Block.next(), ++Number) {
            // Each block must be the next number in order, stamped First + n.
            if (Block.text() != "burst " + QString::number(Number) ||
                TTerminalEdit::StampOf(Block) != First + Number)
                QFAIL(qPrintable(QStringLiteral("line %1: %2").arg(Number).arg(Block.text())));
        }
        QCOMPARE(Number, Total);
        QTRY_VERIFY(ShowsEnd(Terminal));
    }

    // A line sent while a burst still waits for its turns goes out at once, and is logged
    // after every line that came before it; the user types on meanwhile.
    void aLineSentWhileABurstWaitsIsLoggedAfterIt() {
        QList<QByteArray> Sent;
        TfTerminal Terminal;
        // The sink captures what Enter sends, in place of a port.
        Terminal.SetLineSink([&](const QByteArray& Line) { Sent << Line; });
        QVERIFY(ShowAndActivate(Terminal));
        // Each numbered line costs a tenth of TurnBudgetNs on the work clock, so the 1000 lines
        // span many turns.
        CountLinesAsWork(Terminal, TTerminalEdit::TurnBudgetNs / 10);
        const QTextDocument* Doc = Terminal.RichEdit1->document();
        const qint64 First = QDateTime::currentMSecsSinceEpoch() - 1000;
        Burst(Terminal, "burst", 0, 1000, First);
        for (const QString Line : {"LA2", "C"}) {
            Type(Terminal, Line);
            PressEnter(Terminal);
            // LastLine reports the typed line at once, although the line waits behind the burst.
            QCOMPARE(Terminal.LastLine(), Line);
        }
        QCOMPARE(Sent, (QList<QByteArray>{"LA2\r", "C\r"}));
        // The burst is still waiting, with both typed lines behind it, hence more than two.
        QVERIFY(Terminal.RichEdit1->PendingLines() > 2);
        // Enter leaves the input line empty.
        QCOMPARE(Doc->lastBlock().text(), QString());
        QCOMPARE(Terminal.RichEdit1->History(), (QStringList{"LA2", "C"}));
        Type(Terminal, "x");
        // Up recalls the newest entry, "C", over the draft "x", and Down brings the draft back.
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Up);
        QCOMPARE(Doc->lastBlock().text(), QStringLiteral("C"));
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Down);
        QCOMPARE(Doc->lastBlock().text(), QStringLiteral("x"));

        QVERIFY(Settles(Terminal));
        const QStringList Lines = Logged(Terminal);
        // 1000 burst lines, then the two typed ones: typed lines come after every line that
        // arrived before them.
        QCOMPARE(Lines.size(), 1002);
        QCOMPARE(Lines.at(999), QStringLiteral("burst 999"));
        QCOMPARE(Lines.mid(1000), (QStringList{"LA2", "C"}));
        // The typed lines are stamped no earlier than the last burst line.
        QVERIFY(TTerminalEdit::StampOf(LastLogged(Terminal).previous()) >= First + 999);
        QTextCursor InTyped(LastLogged(Terminal));
        InTyped.movePosition(QTextCursor::EndOfBlock);
        // Typed lines are logged in bold blue (0, 0, 0xFF).
        QCOMPARE(InTyped.charFormat().foreground().color(), QColor(0, 0, 0xFF));
        QCOMPARE(InTyped.charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(Input(Terminal), QStringLiteral("x"));
        QVERIFY(Terminal.RichEdit1->textCursor().atEnd());
        QTRY_VERIFY(ShowsEnd(Terminal));
    }

    // Lines that wait for their turns are the log's already: saved meanwhile, the log is
    // written as it will be, the lines waiting too, and without the ones they will push out;
    // once in, they are what logging each at once would have made.
    void aBurstThatWaitsIsTheLogsAlready_data() {
        QTest::addColumn<int>("room"); // lines the log keeps
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("burst");
        QTest::newRow("within the log's room") << int(TfTerminal::MaxLogLines) << 30 << 1000;
        QTest::newRow("pushing out some of the log") << 500 << 300 << 400;
        QTest::newRow("more than the log keeps") << 500 << 300 << 1200;
    }

    void aBurstThatWaitsIsTheLogsAlready() {
        QFETCH(int, room);
        QFETCH(int, before);
        QFETCH(int, burst);
        QTemporaryDir Folder;
        QVERIFY(Folder.isValid());
        const qint64 First = QDateTime::currentMSecsSinceEpoch() - before - burst;
        TfTerminal Reference;
        // The reference logs and flushes each line on its own. It has the same room, plus one
        // block for the input line.
        Log(Reference)->setMaximumBlockCount(room + 1);
        for (int Line = 0; Line < before + burst; ++Line) {
            Burst(Reference, "line", Line, 1, First + Line);
            Reference.RichEdit1->AppendPending();
        }

        TfTerminal Terminal;
        Terminal.RichEdit1->document()->setMaximumBlockCount(room + 1);
        QVERIFY(ShowAndActivate(Terminal));
        Burst(Terminal, "line", 0, before, First);
        Terminal.RichEdit1->AppendPending();
        Type(Terminal, "draft");
        // The clock is set only after the first lines are in, so only the burst is spread over
        // turns.
        CountLinesAsWork(Terminal, TTerminalEdit::TurnBudgetNs / 10);
        Burst(Terminal, "line", before, burst, First + before);
        QVERIFY(Terminal.RichEdit1->PendingLines() > 0);
        // The waiting lines never exceed the room: lines that would be pushed out anyway are not
        // kept waiting.
        QVERIFY(Terminal.RichEdit1->PendingLines() <= room);
        QCOMPARE(Terminal.LastLine(), "line " + QString::number(before + burst - 1));

        const QString WhileWaiting = Folder.filePath(QStringLiteral("waiting.log"));
        // Saving does not flush the waiting lines.
        QVERIFY(Terminal.SaveLog(WhileWaiting));
        QVERIFY(Terminal.RichEdit1->PendingLines() > 0);
        const QList<TSavedLine> Saved = ReadSaved(WhileWaiting);
        QCOMPARE(Saved.size(), qMin(room, before + burst));
        // Only the newest lines are saved, so the first saved number is the total minus the count
        // saved.
        for (int Line = before + burst - int(Saved.size()), At = 0; At < Saved.size();
             ++Line, ++At) {
            QCOMPARE(Saved[At].Text, "line " + QString::number(Line));
            QCOMPARE(Saved[At].When, QDateTime::fromMSecsSinceEpoch(First + Line));
        }

        QVERIFY(Settles(Terminal));
        const QString Settled = Folder.filePath(QStringLiteral("settled.log"));
        QVERIFY(Terminal.SaveLog(Settled));
        QFile Early(WhileWaiting), Late(Settled);
        QVERIFY(Early.open(QIODevice::ReadOnly) && Late.open(QIODevice::ReadOnly));
        // The file written while lines waited must match, byte for byte, the one written after
        // they went in.
        QCOMPARE(Early.readAll(), Late.readAll());
        // The text, stamp and colour of every line match the reference's.
        QCOMPARE(Described(Terminal), Described(Reference));
        QCOMPARE(Input(Terminal), QStringLiteral("draft"));
    }

    // Cleared while a burst waits, the log stays empty: the waiting lines go with it.
    void clearingWhileABurstWaitsDropsTheWaitingLines_data() {
        QTest::addColumn<bool>("button"); // "smazat"; or else the edit's clear()
        QTest::newRow("smazat") << true;
        QTest::newRow("clear()") << false;
    }

    void clearingWhileABurstWaitsDropsTheWaitingLines() {
        QFETCH(bool, button);
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        CountLinesAsWork(Terminal, TTerminalEdit::TurnBudgetNs / 10);
        Burst(Terminal, "burst", 0, 1000, QDateTime::currentMSecsSinceEpoch());
        Type(Terminal, "ab");
        QVERIFY(Terminal.RichEdit1->PendingLines() > 0);
        // The button keeps the typed line, while the edit's own clear() removes it too, as the
        // last check shows.
        if (button)
            QTest::mouseClick(Terminal.Button1, Qt::LeftButton);
        else
            Terminal.RichEdit1->clear();
        QCOMPARE(Terminal.RichEdit1->PendingLines(), 0);
        QCOMPARE(Terminal.LastLine(), QString());
        // Leaves time for any turn that could still log a dropped line.
        QTest::qWait(50);
        QCOMPARE(Terminal.RichEdit1->document()->blockCount(), 1);
        Terminal.AppendText("next", clNavy, true);
        QCOMPARE(Logged(Terminal), QStringList{"next"});
        QCOMPARE(Input(Terminal), button ? QStringLiteral("ab") : QString());
    }

    // Scrolled up in a full log, the view stays on its lines through a burst logged over many
    // turns while the oldest lines make room; once its own lines are gone, it shows the oldest
    // line left.
    void aScrolledBackViewStaysPutThroughABurst_data() {
        QTest::addColumn<int>("burst");
        QTest::newRow("its lines stay") << 500;
        QTest::newRow("its lines go") << 3000;
    }

    void aScrolledBackViewStaysPutThroughABurst() {
        QFETCH(int, burst);
        constexpr int Room = 2000;
        TfTerminal Terminal;
        QTextDocument* Doc = Terminal.RichEdit1->document();
        Doc->setMaximumBlockCount(Room + 1);
        const qint64 First = QDateTime::currentMSecsSinceEpoch() - Room - burst;
        Burst(Terminal, "line", 0, Room, First);
        Terminal.RichEdit1->AppendPending();
        QVERIFY(ShowAndActivate(Terminal));
        QTRY_VERIFY(ShowsEnd(Terminal));
        QScrollBar* Bar = Terminal.RichEdit1->verticalScrollBar();
        Bar->setValue(Bar->maximum() / 2);
        const QString Top = TopLine(Terminal);
        // The number at the end of "line n".
        const auto Number = [](const QString& Line) {
            return Line.section(u' ', -1).toInt();
        };

        // Each turn's dropped lines move the view up as far: whenever the loop turns (when
        // the user could scroll), the view shows the same line at its top.
        QStringList Wrong;
        int Moves = 0;
        connect(Bar, &QScrollBar::valueChanged, &Terminal, [&] { ++Moves; });
        QTimer Turns;
        Turns.setInterval(0);
        connect(&Turns, &QTimer::timeout, &Terminal, [&] {
            const QString Oldest = Doc->firstBlock().text();
            const QString Expected = Number(Top) >= Number(Oldest) ? Top : Oldest;
            if (TopLine(Terminal) != Expected)
                Wrong << TopLine(Terminal) + " for " + Expected;
        });
        Turns.start();
        // Each line costs a fiftieth of the turn budget, so the burst takes many turns.
        CountLinesAsWork(Terminal, TTerminalEdit::TurnBudgetNs / 50);
        Burst(Terminal, "line", Room, burst, First + Room);
        QVERIFY(Settles(Terminal));
        QTest::qWait(20);
        QVERIFY2(Wrong.isEmpty(), qPrintable(Wrong.join(QLatin1String(", "))));
        // More than one move means the view was adjusted on several turns, not just once at the
        // end.
        QVERIFY(Moves > 1);
        QCOMPARE(Doc->firstBlock().text(), "line " + QString::number(burst));
        QCOMPARE(TopLine(Terminal), Number(Top) >= burst ? Top : Doc->firstBlock().text());
        QVERIFY(!ShowsEnd(Terminal));
    }

    // A typed line is the user's: what arrives meanwhile goes above it and leaves it whole.
    void typedLineIsSentWholeWhileLinesArrive_data() {
        QTest::addColumn<QString>("keys"); // '\b' for Backspace
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("typed") << "LA2" << QByteArray("LA2\r");
        // "LA3", Backspace, then "2" sends "LA2".
        QTest::newRow("typed and corrected") << "LA3\b2" << QByteArray("LA2\r");
        // Typing a key and erasing it sends a bare carriage return.
        QTest::newRow("all taken back") << "L\b" << QByteArray("\r");
    }

    void typedLineIsSentWholeWhileLinesArrive() {
        QFETCH(QString, keys);
        QFETCH(QByteArray, sent);
        QList<QByteArray> Sent;
        TfTerminal Terminal;
        Terminal.SetLineSink([&](const QByteArray& Line) { Sent << Line; });
        QVERIFY(ShowAndActivate(Terminal));
        for (const QChar Key : keys) {
            if (Key == QLatin1Char('\b'))
                QTest::keyClick(Terminal.RichEdit1, Qt::Key_Backspace);
            else
                QTest::keyClick(Terminal.RichEdit1, Key.toLatin1());
            // After every key, including Backspace, three lines arrive: one ending in CR LF, one
            // with a control byte, and a mark.
            Terminal.AppendText("E[5] Bad value\r\n", clRed, true);
            Terminal.AppendText("junk \x01", clGreen, true);
            Terminal.AppendMark(QStringLiteral("port lost"));
        }
        PressEnter(Terminal);
        QCOMPARE(Sent, QList<QByteArray>{sent});
        // LastLine holds the sent line without its carriage return, so it is empty when only Enter
        // was sent.
        QCOMPARE(Terminal.LastLine(), QString::fromLatin1(sent.chopped(1)));
        QCOMPARE(Input(Terminal), QString());
        const QStringList Lines = Logged(Terminal);
        // The CR shows as U+200B and the LF as {0Ah}; there is one such line per key.
        QCOMPARE(Lines.count(QStringLiteral("E[5] Bad value\u200B{0Ah}")), keys.size());
        QCOMPARE(Lines.count(QStringLiteral("junk {01h}")), keys.size());
        // Three lines per key plus the typed line, which is logged even when empty.
        QCOMPARE(Lines.size(), 3 * keys.size() + 1);
        if (sent.size() > 1) { // the line logged as typed, in blue
            QTextCursor InTyped(LastLogged(Terminal));
            InTyped.movePosition(QTextCursor::EndOfBlock);
            QCOMPARE(InTyped.charFormat().foreground().color(), QColor(0, 0, 0xFF));
            QCOMPARE(InTyped.charFormat().fontWeight(), int(QFont::Bold));
        }
    }

    // The same against the simulated repeater, whose error reports come in while the user
    // types, each shown in the log by the main window.
    void typedLineGoesOutWholeWhileReportsArrive() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TWindowFixture Windows{TWindowFixture::RealLine};
        TfMain& Main = *Windows.Main;
        TfTerminal& Terminal = *Windows.Terminal;
        Main.Timer->stop();
        // Unlike TLinkedMain, this keeps the data-received handler, so the main window logs what
        // the simulator reports.
        Main.AfComPort->SetOnPortOpen(nullptr);
        Main.AfComPort->SetPortName(Sim.DevicePath);
        Main.AfComPort->Open();
        QVERIFY(Main.AfComPort->IsOpen());
        QVERIFY(ShowAndActivate(Terminal));
        Sim.Command("error-flood on");
        // Counts the log lines, as LogLines gives them, that contain "red:".
        auto Reports = [&] {
            return LogLines(Terminal).filter(QStringLiteral("red:")).size();
        };
        QVERIFY(QTest::qWaitFor([&] { return Reports() > 0; }, 10000));
        // Each key waits for a new report after it, so reports arrive between the keys.
        for (const char Key : {'L', 'A', '2'}) {
            const int Before = Reports();
            QTest::keyClick(Terminal.RichEdit1, Key);
            QVERIFY(QTest::qWaitFor([&] { return Reports() > Before; }, 10000));
        }
        QCOMPARE(Input(Terminal), QStringLiteral("LA2"));
        Sim.Command("error-flood off");
        PressEnter(Terminal);
        // The simulator's log writes the carriage return as a backslash followed by r.
        QVERIFY(Sim.WaitForLog("rx LA2\\r"));
        // Only the typed line went out, with nothing of the reports.
        QCOMPARE(Sim.Received(), QByteArray("LA2\\r"));
    }

    // Nothing of the log is deleted, by any key; with the caret in the log, Backspace acts
    // at the end of the input line as typing does.
    void loggedTextIsNeverDeleted_data() {
        QTest::addColumn<int>("anchor"); // "first line" 0-10, "second" 11-17, input "ab" 18-20
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("copied"); // what the clipboard gets, if anything
        const int Ctrl = Qt::ControlModifier, Shift = Qt::ShiftModifier, None = Qt::NoModifier;
        QTest::newRow("Backspace at the input's start")
            << 18 << 18 << int(Qt::Key_Backspace) << None << "ab"
            << "";
        QTest::newRow("Ctrl+Backspace at the input's start")
            << 18 << 18 << int(Qt::Key_Backspace) << Ctrl << "ab"
            << "";
        QTest::newRow("Delete, a logged range") << 2 << 7 << int(Qt::Key_Delete) << None << "ab"
                                                << "";
        QTest::newRow("Delete, a range from the log into the input")
            << 5 << 19 << int(Qt::Key_Delete) << None << "ab"
            << "";
        QTest::newRow("Delete, at a line's end") << 10 << 10 << int(Qt::Key_Delete) << None << "ab"
                                                 << "";
        QTest::newRow("Ctrl+Delete in the log") << 3 << 3 << int(Qt::Key_Delete) << Ctrl << "ab"
                                                << "";
        QTest::newRow("Ctrl+K in the log") << 3 << 3 << int(Qt::Key_K) << Ctrl << "ab"
                                           << "";
        QTest::newRow("Ctrl+U in the log") << 3 << 3 << int(Qt::Key_U) << Ctrl << "ab"
                                           << "";
        // Positions 2 to 7 are "rst l" of "first line". Ctrl+X copies them but deletes nothing;
        // Shift+Delete likewise copies "sec", positions 11 to 14.
        QTest::newRow("Ctrl+X, a logged range") << 2 << 7 << int(Qt::Key_X) << Ctrl << "ab"
                                                << "rst l";
        QTest::newRow("Shift+Delete, a logged range")
            << 11 << 14 << int(Qt::Key_Delete) << Shift << "ab"
            << "sec";
        // Backspace with the caret in the log erases the input's last character, "b".
        QTest::newRow("Backspace in the log") << 3 << 3 << int(Qt::Key_Backspace) << None << "a"
                                              << "";
        QTest::newRow("Backspace in the input") << 20 << 20 << int(Qt::Key_Backspace) << None << "a"
                                                << "";
        // Delete at the input's start removes "a".
        QTest::newRow("Delete in the input") << 18 << 18 << int(Qt::Key_Delete) << None << "b"
                                             << "";
        // Cutting a selection inside the input removes it and puts it on the clipboard.
        QTest::newRow("Ctrl+X in the input") << 18 << 20 << int(Qt::Key_X) << Ctrl << ""
                                             << "ab";
    }

    void loggedTextIsNeverDeleted() {
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, input);
        QFETCH(QString, copied);
        // A known clipboard text shows whether a key copied anything.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("first line", clNavy, true);
        Terminal.AppendText("second", clGreen, true);
        Type(Terminal, "ab");
        Select(Terminal, anchor, position);
        QTest::keyClick(Terminal.RichEdit1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(Logged(Terminal), (QStringList{"first line", "second"}));
        QCOMPARE(Input(Terminal), input);
        QCOMPARE(QApplication::clipboard()->text(), copied.isEmpty() ? "before" : copied);
    }

    // A paste, a drop, or text an input method replaces, goes into the input line only; line
    // breaks in it stay, to be sent as the carriage returns they were copied as.
    void pastesAndDropsGoToTheInputLine() {
        QList<QByteArray> Sent;
        TfTerminal Terminal;
        Terminal.SetLineSink([&](const QByteArray& Line) { Sent << Line; });
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("first line", clNavy, true);
        Terminal.AppendText("second", clGreen, true);
        Type(Terminal, "ab");

        // Two line breaks: an LF between P1 and P2, and a CR LF at the end.
        QApplication::clipboard()->setText(QStringLiteral("P1\nP2\r\n"));
        Select(Terminal, 2, 7);
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_V, Qt::ControlModifier);
        // The selection lies in the log, so the paste goes to the input line's end. The inner
        // break becomes U+200B, the form a kept carriage return takes in the log, and the trailing
        // CR LF does not appear.
        QCOMPARE(Input(Terminal), QStringLiteral("abP1\u200BP2"));

        QMimeData Dropped;
        Dropped.setText(QStringLiteral("D"));
        QDragEnterEvent Enter(QPoint(4, 4), Qt::CopyAction | Qt::MoveAction, &Dropped,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Terminal.RichEdit1->viewport(), &Enter);
        QVERIFY(Enter.isAccepted());
        // A move was offered too, but the drop is taken as a copy.
        QCOMPARE(Enter.dropAction(), Qt::CopyAction);
        QDropEvent Drop(QPointF(4, 4), Qt::CopyAction | Qt::MoveAction, &Dropped, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(Terminal.RichEdit1->viewport(), &Drop);
        QVERIFY(Drop.isAccepted());
        QCOMPARE(Drop.dropAction(), Qt::CopyAction);
        // The dropped text lands at the input line's end, although the drop point lies in the log.
        QCOMPARE(Input(Terminal), QStringLiteral("abP1\u200BP2D"));

        // An input method that replaces what stands before the caret: the input line's start
        // is as far as it reaches.
        Select(Terminal, 18, 18);
        QInputMethodEvent Replacing;
        // With the caret at 18, the event asks to replace 5 characters starting 4 before it,
        // positions 14 to 19. The part in the log is left out, so only "a" (18 to 19) becomes "x".
        Replacing.setCommitString(QStringLiteral("x"), -4, 5);
        QApplication::sendEvent(Terminal.RichEdit1, &Replacing);
        QCOMPARE(Input(Terminal), QStringLiteral("xbP1\u200BP2D"));
        QCOMPARE(Logged(Terminal), (QStringList{"first line", "second"}));

        PressEnter(Terminal);
        // Each U+200B goes out as a carriage return, and Enter adds the final one.
        QCOMPARE(Sent, QList<QByteArray>{"xbP1\rP2D\r"});
        QCOMPARE(Terminal.LastLine(), QStringLiteral("xbP1\rP2D"));
    }

    // Up and Down bring back the lines typed before, the newest first, each once in a row;
    // past the newest, the line that was being typed.
    void upAndDownRecallTypedLines() {
        QList<QByteArray> Sent;
        TfTerminal Terminal;
        Terminal.SetLineSink([&](const QByteArray& Line) { Sent << Line; });
        QVERIFY(ShowAndActivate(Terminal));
        // History skips an empty line and a repeat of its newest entry, so "A", "B", "B", "" and
        // "C" keep A, B, C.
        for (const QString Line : {"A", "B", "B", "", "C"}) {
            Type(Terminal, Line);
            PressEnter(Terminal);
        }
        QCOMPARE(Terminal.RichEdit1->History(), (QStringList{"A", "B", "C"}));
        Type(Terminal, "dr");
        // Up stops at the oldest entry, A, which shows twice. Down past the newest brings back the
        // draft "dr" and stays there.
        const QStringList Expected{"C", "B", "A", "A", "B", "C", "dr", "dr"};
        QStringList Shown;
        for (const Qt::Key Key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down,
                                  Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}) {
            QTest::keyClick(Terminal.RichEdit1, Key);
            // A line arriving after each key leaves the recalled line alone.
            Terminal.AppendText("arrived", clGreen, true);
            Shown << Input(Terminal);
        }
        QCOMPARE(Shown, Expected);

        // A recalled line goes out as it stands.
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Up);
        // From the draft, two Ups give "B", and typing "2" makes it "B2".
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Up);
        Type(Terminal, "2");
        PressEnter(Terminal);
        QCOMPARE(Sent.last(), QByteArray("B2\r"));
        QCOMPARE(Terminal.RichEdit1->History().last(), QStringLiteral("B2"));

        // With the caret in the log, Up moves it there.
        Select(Terminal, 8, 8);
        // Position 8 lies in the log, so Up moves the caret within the log and the input line
        // stays empty.
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Up);
        QCOMPARE(Input(Terminal), QString());
        QVERIFY(Terminal.RichEdit1->textCursor().position() < 8);

        // The history keeps the newest lines.
        const int Total = TTerminalEdit::MaxHistory + 20;
        // MaxHistory + 20 lines push out the 20 oldest of them and every earlier entry.
        for (int Line = 0; Line < Total; ++Line) {
            Type(Terminal, "L" + QString::number(Line));
            PressEnter(Terminal);
        }
        QCOMPARE(Terminal.RichEdit1->History().size(), TTerminalEdit::MaxHistory);
        QCOMPARE(Terminal.RichEdit1->History().first(), "L" + QString::number(20));
        QCOMPARE(Terminal.RichEdit1->History().last(), "L" + QString::number(Total - 1));
    }

    void typedCharacterLandsAtTheEndInBlue_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Lines as the Lines helper reports them: the logged lines, plus the input line if it is
        // not empty.
        QTest::addColumn<QStringList>("lines");
        // Typing starts on the line after the last one logged.
        QTest::newRow("letter") << int(Qt::Key_X) << int(Qt::NoModifier)
                                << QStringList{"first line", "second", "x"};
        QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier)
                               << QStringList{"first line", "second", " "};
        // Backspace with the selection in the log changes nothing and leaves the input empty.
        QTest::newRow("backspace")
            << int(Qt::Key_Backspace) << int(Qt::NoModifier) << QStringList{"first line", "second"};
        QTest::newRow("paste") << int(Qt::Key_V) << int(Qt::ControlModifier)
                               << QStringList{"first line", "second", "PQ"};
    }

    void typedCharacterLandsAtTheEndInBlue() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, lines);
        // The clipboard also offers red italic HTML. The paste must take the plain text and the
        // typing format. The clipboard takes ownership of the mime data.
        auto* Clip = new QMimeData;
        Clip->setText(QStringLiteral("PQ"));
        Clip->setHtml(QStringLiteral("<i style=\"color:#ff0000\">PQ</i>"));
        QApplication::clipboard()->setMimeData(Clip);

        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("first line", clNavy, false);
        Terminal.AppendText("second", clGreen, false);
        QTextCursor Range(Log(Terminal)->firstBlock());
        // Selects positions 2 to 7 in the log.
        Range.setPosition(2);
        Range.setPosition(7, QTextCursor::KeepAnchor);
        Terminal.RichEdit1->setTextCursor(Range);

        QTest::keyClick(Terminal.RichEdit1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(Lines(Terminal), lines);
        // Every key leaves no selection and puts the caret at the document's end.
        QVERIFY(!Terminal.RichEdit1->textCursor().hasSelection());
        QVERIFY(Terminal.RichEdit1->textCursor().atEnd());
        if (key != Qt::Key_Backspace) {
            const QTextCharFormat Format = LastCharFormat(Terminal);
            QCOMPARE(Format.foreground().color(), QColor(0, 0, 0xFF));
            QCOMPARE(Format.fontWeight(), int(QFont::Bold));
            QVERIFY(!Format.fontItalic());
        }
    }

    void navigationKeysLeaveTheCaret() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("first line", clNavy, true);
        Terminal.AppendText("second", clGreen, true);
        QTextCursor Caret(Log(Terminal)->firstBlock());
        Caret.setPosition(3);
        Terminal.RichEdit1->setTextCursor(Caret);
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Right);
        // In the log, Right moves the caret as usual, and Shift+Right then selects the "t" of
        // "first".
        QCOMPARE(Terminal.RichEdit1->textCursor().position(), 4);
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(Terminal.RichEdit1->textCursor().selectedText(), QStringLiteral("t"));
        QCOMPARE(Lines(Terminal), (QStringList{"first line", "second"}));
    }

    void composedTextLandsAtTheEndInBlue() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("first line", clNavy, false);
        Terminal.AppendText("second", clGreen, false);
        QTextCursor Range(Log(Terminal)->firstBlock());
        Range.setPosition(2);
        Range.setPosition(7, QTextCursor::KeepAnchor);
        Terminal.RichEdit1->setTextCursor(Range);

        // A preedit string comes first, then the commit. The committed "č" goes to the input line
        // rather than over the selection in the log.
        QInputMethodEvent Composing(QStringLiteral("c"), {});
        QApplication::sendEvent(Terminal.RichEdit1, &Composing);
        QInputMethodEvent Committed;
        Committed.setCommitString(QStringLiteral("č"));
        QApplication::sendEvent(Terminal.RichEdit1, &Committed);
        QCOMPARE(Lines(Terminal), (QStringList{"first line", "second", "č"}));
        QCOMPARE(LastCharFormat(Terminal).foreground().color(), QColor(0, 0, 0xFF));
    }

    void enterWithoutMainWindowOnlyBreaksTheLine_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    }

    // Every Enter ends a paragraph, never a row inside one: the line sent is the paragraph.
    void enterWithoutMainWindowOnlyBreaksTheLine() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // TBoxRecorder collects message boxes; none may appear when Enter has no main window.
        TBoxRecorder Catcher;
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Type(Terminal, "ab");
        QTest::keyClick(Terminal.RichEdit1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        Type(Terminal, "c");
        // Whichever Enter is used, "ab" and "c" end up as two lines.
        QCOMPARE(Lines(Terminal), (QStringList{"ab", "c"}));
        QVERIFY(Catcher.Reports().isEmpty());
    }

    // Enter sends the line typed, as it stands, never a line logged before it (the repeater's
    // own prompt would go back to it); the terminal logs nothing of its own.
    void enterSendsTheTypedLine_data() {
        QTest::addColumn<QByteArray>("logged");   // what the repeater sent before, if anything
        QTest::addColumn<QStringList>("typed");   // lines typed, each ended by Enter
        QTest::addColumn<QByteArray>("received"); // as the simulator's log shows them
        QTest::addColumn<QStringList>("lines");   // the log afterwards
        QTest::newRow("a typed line")
            << QByteArray() << QStringList{"C"} << QByteArray("C\\r") << QStringList{"C"};
        QTest::newRow("Enter in an empty log")
            << QByteArray() << QStringList{""} << QByteArray("\\r") << QStringList{""};
        QTest::newRow("typed after a received line")
            << QByteArray(">") << QStringList{"G1"} << QByteArray("G1\\r")
            << QStringList{">", "G1"};
        QTest::newRow("Enter on an empty line after a received one")
            << QByteArray(">") << QStringList{"", "C"} << QByteArray("\\rC\\r")
            << QStringList{">", "", "C"};
    }

    void enterSendsTheTypedLine() {
        QFETCH(QByteArray, logged);
        QFETCH(QStringList, typed);
        QFETCH(QByteArray, received);
        QFETCH(QStringList, lines);
        TLinkedMain Linked;
        QVERIFY(Linked.Open());
        TfTerminal Terminal;
        // Joins the terminal to the linked main window, so Enter reaches the simulator.
        JoinWindows(Linked.Main, Terminal);
        QVERIFY(ShowAndActivate(Terminal));
        if (!logged.isEmpty())
            Terminal.AppendText(logged, clGreen, true);
        for (const QString& Line : typed) {
            Type(Terminal, Line);
            PressEnter(Terminal);
            // Waits for each line to reach the simulator before typing the next one.
            QVERIFY(Linked.Sim.WaitForLog("rx " + Line.toLatin1() + "\\r"));
        }
        // Only typed lines went out; the ">" logged before is never sent.
        QCOMPARE(Linked.Sim.Received(), received);
        QCOMPARE(Lines(Terminal), lines);
    }

    void enterWithThePortClosedReportsOnceAndSendsNothing() {
        TLinkedMain Linked;
        QVERIFY(Linked.Open());
        Linked.Main.AfComPort->Close();
        TfTerminal Terminal;
        JoinWindows(Linked.Main, Terminal);
        QVERIFY(ShowAndActivate(Terminal));
        {
            TBoxRecorder Catcher;
            Type(Terminal, "C");
            PressEnter(Terminal);
            // Exactly one report. "requested: 2" counts the "C" and its carriage return.
            QCOMPARE(Catcher.Reports(),
                     QStringList{"Write data error [requested: 2, free: 0] - AfComPort "});
        }
        // The line is still logged although sending failed.
        QCOMPARE(Lines(Terminal), QStringList{"C"});

        // Nothing of the failed line went out later either.
        Linked.Main.AfComPort->Open();
        Type(Terminal, "X");
        PressEnter(Terminal);
        QVERIFY(Linked.Sim.WaitForLog("rx X\\r"));
        // Only "X" and its carriage return arrived, so nothing of the failed line was kept to send
        // later.
        QCOMPARE(Linked.Sim.Received(), QByteArray("X\\r"));
    }

    void clearEmptiesTheLog() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        // Clearing an empty log leaves one empty block.
        QTest::mouseClick(Terminal.Button1, Qt::LeftButton);
        QVERIFY(Log(Terminal)->isEmpty());
        QCOMPARE(Log(Terminal)->blockCount(), 1);

        for (int Line = 0; Line < 100; ++Line)
            Terminal.AppendText("line", clRed, true);
        QTest::mouseClick(Terminal.Button1, Qt::LeftButton);
        QVERIFY(Log(Terminal)->isEmpty());
        QVERIFY(!Log(Terminal)->isUndoRedoEnabled());
        QVERIFY(Terminal.isVisible());
        Terminal.AppendText("next", clNavy, true);
        QCOMPARE(Lines(Terminal), QStringList{"next"});
        QTextCursor In(LastLogged(Terminal));
        In.movePosition(QTextCursor::EndOfBlock);
        // The first line after clearing takes its own colour, navy (0, 0, 0x80).
        QCOMPARE(In.charFormat().foreground().color(), QColor(0, 0, 0x80));

        // The line being typed is not the log's.
        Type(Terminal, "abc");
        // The caret sits after "ab" of "abc". With the log empty, the input line starts the
        // document, so the caret is at position 2 and stays there through the clear.
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Left);
        QTest::mouseClick(Terminal.Button1, Qt::LeftButton);
        QCOMPARE(Logged(Terminal), QStringList());
        QCOMPARE(Input(Terminal), QStringLiteral("abc"));
        QCOMPARE(Terminal.RichEdit1->textCursor().position(), 2);
        Type(Terminal, "X");
        QCOMPARE(Input(Terminal), QStringLiteral("abXc"));
        // The typed character goes in at the caret, in blue.
        QCOMPARE(LastCharFormat(Terminal).foreground().color(), QColor(0, 0, 0xFF));
    }

    // The program's own lines: grey, italic, after their time, above the input line.
    void appendMarkLogsALineOfTheProgramsOwn() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("S[5.1;M1]", clGreen, true);
        Type(Terminal, "ab");
        Terminal.AppendMark(QStringLiteral("Port /dev/ttyUSB0 otevřen"));
        // The time as hh:mm:ss.zzz, then an em dash between spaces, then the text.
        const QRegularExpression Shape(
            QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) — Port /dev/ttyUSB0 otevřen$"));
        const QRegularExpressionMatch Match = Shape.match(Terminal.LastLine());
        QVERIFY2(Match.hasMatch(), qPrintable(Terminal.LastLine()));
        const qint64 Stamp = TTerminalEdit::StampOf(LastLogged(Terminal));
        // The time shown is the line's stamp, in local time.
        QCOMPARE(Match.captured(1),
                 QDateTime::fromMSecsSinceEpoch(Stamp).toString(QStringLiteral("hh:mm:ss.zzz")));
        // Offsets 1 and the line's length read its first and last characters, which must be grey
        // (0x80, 0x80, 0x80), italic and of normal weight.
        for (const int Offset : {1, int(Terminal.LastLine().size())}) {
            QTextCursor At(LastLogged(Terminal));
            At.setPosition(At.position() + Offset);
            QCOMPARE(At.charFormat().foreground().color(), QColor(0x80, 0x80, 0x80));
            QVERIFY(At.charFormat().fontItalic());
            QCOMPARE(At.charFormat().fontWeight(), int(QFont::Normal));
        }
        QCOMPARE(Logged(Terminal).size(), 2);
        QCOMPARE(Input(Terminal), QStringLiteral("ab"));

        // One line, whatever the text.
        Terminal.AppendMark(QStringLiteral("two\nlines"));
        // A line break in the mark's text becomes a space.
        QVERIFY(Terminal.LastLine().endsWith(QStringLiteral(" — two lines")));
        QCOMPARE(Logged(Terminal).size(), 3);
        // An empty mark logs nothing.
        Terminal.AppendMark(QString());
        QCOMPARE(Logged(Terminal).size(), 3);
    }

    // Every logged line with its date and time; what is being typed is not logged yet.
    void saveLogWritesEveryLineWithItsTime() {
        QTemporaryDir Folder;
        QVERIFY(Folder.isValid());
        const QString Path = Folder.filePath(QStringLiteral("kv720.log"));
        {
            QFile Old(Path);
            QVERIFY(Old.open(QIODevice::WriteOnly));
            // An earlier file at the path, which the save must replace.
            Old.write("an older log, longer than the new one will be\n");
        }
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        const QDateTime Start = QDateTime::currentDateTime();
        Terminal.AppendText("S[5.1;M1]", clGreen, true);
        // The saved text shows CR and DEL in hex, as "LB1{0Dh}{7Fh}", while LastLine keeps the raw
        // CR.
        Terminal.AppendText("LB1\r\x7F", clNavy, true);
        Type(Terminal, "C");
        PressEnter(Terminal);
        Terminal.AppendMark(QStringLiteral("Port otevřen"));
        Type(Terminal, "draft");
        const QDateTime End = QDateTime::currentDateTime();

        QVERIFY(Terminal.SaveLog(Path));
        const QList<TSavedLine> Saved = ReadSaved(Path);
        QCOMPARE(Saved.size(), 4);
        QStringList Texts;
        for (const TSavedLine& Line : Saved)
            Texts << Line.Text;
        // The draft is not saved, so there are four lines.
        QCOMPARE(Texts.mid(0, 3), (QStringList{"S[5.1;M1]", "LB1{0Dh}{7Fh}", "C"}));
        // A mark's time is the line's, written once.
        QCOMPARE(Texts.at(3), QStringLiteral("— Port otevřen"));
        QDateTime Before = Start;
        // Times never go back, and they lie between the moments taken before and after the lines
        // were added.
        for (const TSavedLine& Line : Saved) {
            QVERIFY(Line.When.isValid());
            QVERIFY(Line.When >= Before);
            Before = Line.When;
        }
        QVERIFY(Before <= End);
        // Saving changes nothing of the log.
        QCOMPARE(Logged(Terminal).size(), 4);
        QCOMPARE(Input(Terminal), QStringLiteral("draft"));

        // An empty log makes an empty file.
        QTest::mouseClick(Terminal.Button1, Qt::LeftButton);
        QVERIFY(Terminal.SaveLog(Path));
        // After clearing, saving writes an empty file over the four-line one.
        QCOMPARE(QFileInfo(Path).size(), 0);
    }

    void saveLogThatCannotBeWrittenSaysSoOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("diskFull"); // no byte more goes into a file
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("in a missing folder") << "missing/kv720.log" << false << QByteArray();
        // An empty name makes the path the temporary folder itself, which cannot be written as a
        // file.
        QTest::newRow("a folder") << "" << false << QByteArray();
        // A full disk is imitated by a file-size limit; the reason is the system's message for
        // EFBIG.
        QTest::newRow("a full disk, over an older log")
            << "kv720.log" << true << QByteArray(": File too large");
    }

    void saveLogThatCannotBeWrittenSaysSoOnce() {
        QFETCH(QString, name);
        QFETCH(bool, diskFull);
        QFETCH(QByteArray, reason);
        QTemporaryDir Folder;
        QVERIFY(Folder.isValid());
        const QString Path = name.isEmpty() ? Folder.path() : Folder.filePath(name);
        const QByteArray Old = "an older log\n";
        if (diskFull) {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(Old);
        }
        TBoxRecorder Boxes;
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("S[5.1;M1]", clGreen, true);
        Terminal.AppendText("LB1\r", clNavy, true);
        Type(Terminal, "draft");
        const QStringList Before = Lines(Terminal);

        {
            // Files may not grow, for this process only and only here: writes fail with EFBIG.
            struct TNoGrowth {
                bool On;
                rlimit Limit{};
                void (*Handler)(int) = SIG_DFL;
                // Saves the current limit and ignores SIGXFSZ, so that a write past the limit
                // fails with EFBIG instead of ending the process. It then sets the soft limit to 0
                // and keeps the hard limit.
                explicit TNoGrowth(bool Wanted) : On(Wanted) {
                    if (!On)
                        return;
                    getrlimit(RLIMIT_FSIZE, &Limit);
                    Handler = std::signal(SIGXFSZ, SIG_IGN);
                    rlimit None = Limit;
                    None.rlim_cur = 0;
                    setrlimit(RLIMIT_FSIZE, &None);
                }
                // Restores the limit and the previous signal handler. As a destructor it also runs
                // when QVERIFY returns early, so later tests can still write files.
                ~TNoGrowth() {
                    if (!On)
                        return;
                    setrlimit(RLIMIT_FSIZE, &Limit);
                    std::signal(SIGXFSZ, Handler);
                }
            } NoGrowth(diskFull);
            // The save must fail while the limit is in force.
            QVERIFY(!Terminal.SaveLog(Path));
        }
        // Exactly one message box.
        QCOMPARE(Boxes.Boxes.size(), 1);
        // The expected start of the message: a fixed text, the path in native form, and ": ". A
        // non-empty reason must follow.
        const QString Start = "Záznam nelze uložit do " + QDir::toNativeSeparators(Path) + ": ";
        const QString Text = Boxes.Boxes.first().Text;
        QVERIFY2(Text.startsWith(Start), qPrintable(Text));
        QVERIFY(Text.size() > Start.size());
        QVERIFY2(Text.endsWith(QString::fromLatin1(reason)), qPrintable(Text));
        // The box belongs to the terminal window.
        QCOMPARE(Boxes.Boxes.first().Owner, QStringLiteral("fTerminal"));
        QCOMPARE(Lines(Terminal), Before);
        // The old log as it was, and no temporary file beside it.
        const QStringList Left =
            QDir(Folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Only the earlier log is left in the folder, or nothing at all, and its bytes are
        // unchanged.
        QCOMPARE(Left, diskFull ? QStringList{name} : QStringList());
        if (diskFull) {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::ReadOnly));
            QCOMPARE(File.readAll(), Old);
        }
    }

    // The log's menu: Qt's edit entries that may touch only the input line, then the
    // terminal's own.
    void contextMenu() {
        // The clipboard text for the Paste entry.
        QApplication::clipboard()->setText(QStringLiteral("PQ"));
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        for (int Line = 0; Line < 30; ++Line)
            Terminal.AppendText("line " + QByteArray::number(Line), clGreen, true);
        Type(Terminal, "ab");
        Select(Terminal, 2, 4);

        QMenu* Menu = OpenMenu(Terminal);
        QVERIFY(Menu);
        // Copy, Paste and Select All are offered and Undo and Redo are absent. Cut and Delete are
        // disabled while the selection lies in the log.
        for (const char* Name : {"edit-copy", "edit-paste", "select-all"})
            QVERIFY2(Entry(Menu, Name) && Entry(Menu, Name)->isEnabled(), Name);
        QVERIFY(!Entry(Menu, "edit-undo") && !Entry(Menu, "edit-redo"));
        QVERIFY(!Entry(Menu, "edit-cut")->isEnabled());
        QVERIFY(!Entry(Menu, "edit-delete")->isEnabled());
        QAction* Stamps = Entry(Menu, QStringLiteral("Časové značky"));
        QAction* Save = Entry(Menu, QStringLiteral("Uložit záznam…"));
        QVERIFY(Stamps && Save && Entry(Menu, QStringLiteral("Smazat")));
        // The time stamp entry can be checked and starts unchecked.
        QVERIFY(Stamps->isCheckable() && !Stamps->isChecked());
        QCOMPARE(Save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        // Save is one of the window's own actions, with Ctrl+S working across the window, so it
        // does not need the menu.
        QVERIFY(Terminal.actions().contains(Save));
        QCOMPARE(Save->shortcutContext(), Qt::WindowShortcut);

        // Time stamps take a margin of their own; the text keeps its place in the view.
        const int Left = Terminal.RichEdit1->viewport()->geometry().left();
        Stamps->trigger();
        Menu->close();
        QVERIFY(Terminal.RichEdit1->ShowsStamps());
        // The viewport's left edge moves right by more than the width of a time, so the stamps sit
        // in a margin outside the text.
        QVERIFY(Terminal.RichEdit1->viewport()->geometry().left() >
                Left + Terminal.RichEdit1->fontMetrics().horizontalAdvance("00:00:00.000"));
        // Stamps are not part of the lines' text.
        QCOMPARE(Logged(Terminal).first(), QStringLiteral("line 0"));
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // The selection in the log is where Paste does not go.
        Menu = OpenMenu(Terminal);
        QVERIFY(Menu && Entry(Menu, QStringLiteral("Časové značky"))->isChecked());
        Entry(Menu, "edit-paste")->trigger();
        Menu->close();
        // Paste ignores the selection in the log and appends "PQ" to "ab".
        QCOMPARE(Input(Terminal), QStringLiteral("abPQ"));
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // With a selection in the input line, Cut and Delete are there for it.
        Select(Terminal, Terminal.RichEdit1->InputStart(), Terminal.RichEdit1->InputStart() + 2);
        // InputStart is the document position of the input line's first character, so this selects
        // "ab".
        Menu = OpenMenu(Terminal);
        QVERIFY(Menu && Entry(Menu, "edit-cut")->isEnabled());
        Entry(Menu, "edit-delete")->trigger();
        Menu->close();
        // Delete removes "ab" and leaves "PQ"; the 30 logged lines stay.
        QCOMPARE(Input(Terminal), QStringLiteral("PQ"));
        QCOMPARE(Logged(Terminal).size(), 30);
        QTRY_VERIFY(!QApplication::activePopupWidget());

        Menu = OpenMenu(Terminal);
        QVERIFY(Menu);
        Entry(Menu, QStringLiteral("Časové značky"))->trigger();
        // Turning stamps off puts the margin back at its old edge, and "Smazat" clears the log but
        // not the input.
        Entry(Menu, QStringLiteral("Smazat"))->trigger();
        Menu->close();
        QVERIFY(!Terminal.RichEdit1->ShowsStamps());
        QCOMPARE(Terminal.RichEdit1->viewport()->geometry().left(), Left);
        QCOMPARE(Logged(Terminal), QStringList());
        QCOMPARE(Input(Terminal), QStringLiteral("PQ"));
    }

    // A language file names the log as a control, but its lines are no list of the file's.
    void languageFileLeavesTheLogAlone() {
        QTemporaryDir Folder;
        QVERIFY(Folder.isValid());
        const QString Path = Folder.filePath(QStringLiteral("odd.lng.xml"));
        {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::WriteOnly));
            // A language file that gives the log a Hint and a list of items.
            File.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<language name="odd" flag="UK"><forms><fTerminal><pClient>
  <RichEdit1 Hint="the log"><items><item value="A"/><item value="B"/></items></RichEdit1>
</pClient></fTerminal></forms></language>)");
        }
        TLanguage Language;
        // Remembers the global Lang when built and puts it back when the test returns. It is
        // declared after Language and so destroyed first, which means Lang never points to a
        // destroyed language.
        struct TRestore {
            TLanguage* Previous = Lang;
            ~TRestore() { Lang = Previous; }
        } Restore;
        Lang = &Language;
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("S[5.1;M1]", clGreen, true);
        Type(Terminal, "ab");
        // The file is loaded while the terminal exists and has content.
        Language.LoadFromFile(Path);
        // The hint is applied, the items do not enter the log, and the input line is kept.
        QCOMPARE(Terminal.RichEdit1->toolTip(), QStringLiteral("the log"));
        QCOMPARE(Logged(Terminal), QStringList{"S[5.1;M1]"});
        QCOMPARE(Input(Terminal), QStringLiteral("ab"));
    }

    // The entries in the language in force.
    void contextMenuSpeaksTheLanguage() {
        TLanguage Language;
        struct TRestore {
            TLanguage* Previous = Lang;
            ~TRestore() { Lang = Previous; }
        } Restore;
        Lang = &Language;
        // With the shipped English file loaded, the menu texts and the save error below must be in
        // English.
        Language.LoadFromFile(QStringLiteral(KV720_LANGUAGES_DIR "/english.lng.xml"));
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        QMenu* Menu = OpenMenu(Terminal);
        QVERIFY(Menu);
        // The result is kept and checked only after the menu is closed, so a failed check leaves
        // no popup open.
        const bool Found = Entry(Menu, QStringLiteral("Timestamps")) &&
                           Entry(Menu, QStringLiteral("Save log…")) &&
                           Entry(Menu, QStringLiteral("Clear"));
        Menu->close();
        QTemporaryDir Folder;
        TBoxRecorder Boxes;
        // A path in a missing folder makes the save fail and show one box.
        Terminal.SaveLog(Folder.filePath(QStringLiteral("missing/kv720.log")));
        QVERIFY(Found);
        QCOMPARE(Boxes.Boxes.size(), 1);
        QVERIFY2(Boxes.Boxes.first().Text.startsWith(QStringLiteral("The log cannot be saved to ")),
                 qPrintable(Boxes.Boxes.first().Text));
    }

    void hidingKeepsTheLog() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("one", clNavy, true);
        // The close button hides the window; lines added while it is hidden are still logged.
        QTest::mouseClick(Terminal.bClose, Qt::LeftButton);
        QVERIFY(!Terminal.isVisible());
        for (int Line = 0; Line < 100; ++Line)
            Terminal.AppendText("while hidden", clGreen, true);
        QVERIFY(ShowAndActivate(Terminal));
        // One line from before hiding and 100 added while hidden.
        QCOMPARE(Lines(Terminal).size(), 101);
        QCOMPARE(Log(Terminal)->firstBlock().text(), QStringLiteral("one"));
        QCOMPARE(Terminal.LastLine(), QStringLiteral("while hidden"));
        // Shown again, the view is at the end.
        QTRY_VERIFY(ShowsEnd(Terminal));
        QVERIFY(Terminal.RichEdit1->verticalScrollBar()->maximum() > 0);
    }

    void linesLoggedBeforeTheFirstShowingShowTheirEnd() {
        TfTerminal Terminal;
        for (int Line = 0; Line < 100; ++Line)
            Terminal.AppendText("logged while the window was never shown", clGreen, true);
        QVERIFY(ShowAndActivate(Terminal));
        // Lines logged before the first show give a scroll range, and the view starts at its end.
        QVERIFY(Terminal.RichEdit1->verticalScrollBar()->maximum() > 0);
        QTRY_VERIFY(ShowsEnd(Terminal));
    }

    void closeBoxHides() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("kept", clGreen, true);
        // close() returns false: the close is refused and the window only hidden, so fTerminal
        // still points to it.
        QVERIFY(!Terminal.close());
        QVERIFY(!Terminal.isVisible());
        QCOMPARE(fTerminal, &Terminal);
        QVERIFY(ShowAndActivate(Terminal));
        QCOMPARE(Lines(Terminal), QStringList{"kept"});
    }

    void keysReachTheButtons() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        // Key clicks need the window to be active, not just exposed.
        QVERIFY(QTest::qWaitForWindowActive(&Terminal));
        Terminal.AppendText("kept", clGreen, true);
        Type(Terminal, "half typed");
        // Alt and the underlined letter press the button (shown pressed for a moment, then
        // clicked); Escape, wherever the focus is, puts the window away and leaves the log and
        // the typed line alone.
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_S, Qt::AltModifier);
        // Alt+S clicks Button1, which clears the log but keeps the typed line. QTRY waits while
        // the button is shown pressed before the click.
        QTRY_COMPARE(Lines(Terminal), QStringList{"half typed"});
        Terminal.AppendText("kept", clGreen, true);
        // Escape hides the window whether the focus is in the log or on a button.
        for (QWidget* Focus : {static_cast<QWidget*>(Terminal.RichEdit1),
                               static_cast<QWidget*>(Terminal.Button1)}) {
            QVERIFY(ShowAndActivate(Terminal));
            QVERIFY(QTest::qWaitForWindowActive(&Terminal));
            Focus->setFocus();
            QTest::keyClick(Focus, Qt::Key_Escape);
            QVERIFY(!Terminal.isVisible());
        }
        QVERIFY(ShowAndActivate(Terminal));
        // The log and the draft survive both hides.
        QCOMPARE(Lines(Terminal), (QStringList{"kept", "half typed"}));
        QVERIFY(QTest::qWaitForWindowActive(&Terminal));
        // Alt+Z presses bClose, which hides the window.
        QTest::keyClick(Terminal.RichEdit1, Qt::Key_Z, Qt::AltModifier);
        QTRY_VERIFY(!Terminal.isVisible());
    }
};

// Creates the QApplication that the widgets need and runs each private slot.
QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
