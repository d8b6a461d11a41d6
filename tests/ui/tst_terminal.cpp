#include "tests/support/SimProcess.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WindowFixture.h"
#include "link/uAfComPort.h"
#include "controls/uErrorReport.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

QTextDocument* Log(const TfTerminal& Terminal) {
    return Terminal.RichEdit1->document();
}

// The log's lines; like the log's own line list, an empty final line does not count.
QStringList Lines(const TfTerminal& Terminal) {
    QStringList Result;
    for (QTextBlock Block = Log(Terminal)->begin(); Block.isValid(); Block = Block.next())
        Result << Block.text();
    if (!Result.isEmpty() && Result.last().isEmpty())
        Result.removeLast();
    return Result;
}

// The last line logged (typing goes into the empty line after it).
QTextBlock LastLogged(const TfTerminal& Terminal) {
    const QTextBlock Last = Log(Terminal)->lastBlock();
    return Last.length() <= 1 && Last.previous().isValid() ? Last.previous() : Last;
}

// The format of the log's last character.
QTextCharFormat LastCharFormat(const TfTerminal& Terminal) {
    QTextCursor Cursor(Log(Terminal));
    Cursor.movePosition(QTextCursor::End);
    return Cursor.charFormat();
}

bool ShowsEnd(const TfTerminal& Terminal) {
    const QScrollBar* Bar = Terminal.RichEdit1->verticalScrollBar();
    return Bar->value() == Bar->maximum();
}

bool ShowAndActivate(QWidget& Window) {
    Window.show();
    Window.activateWindow();
    return QTest::qWaitForWindowExposed(&Window);
}

// A main window whose port talks to the simulator; its own link stays out of the way.
// The main window on a fast simulated repeater, without its polls: what the terminal types
// goes out alone.
struct TLinkedMain {
    bool Open() {
        if (!Sim.Start({"--fast"}))
            return false;
        Main.Timer->stop();
        // Neither polls nor the echo of answers: the log holds what the terminal put there.
        Main.AfComPort->SetOnPortOpen(nullptr);
        Main.AfComPort->SetOnDataRecived(nullptr);
        Main.AfComPort->SetPortName(Sim.DevicePath);
        Main.AfComPort->Open();
        return Main.AfComPort->IsOpen();
    }
    TSimProcess Sim;
    TWindowFixture Windows{TWindowFixture::RealLine};
    TfMain& Main = *Windows.Main;
};

void Type(TfTerminal& Terminal, const QString& Text) {
    for (const QChar Char : Text)
        QTest::keyClick(Terminal.RichEdit1, Char.toLatin1());
}

void PressEnter(TfTerminal& Terminal) {
    QTest::keyClick(Terminal.RichEdit1, Qt::Key_Return);
}

} // namespace

class TestTerminal : public QObject {
    Q_OBJECT

private slots:
    void windowAndGlobal() {
        QCOMPARE(fTerminal, nullptr);
        {
            TfTerminal Terminal;
            QCOMPARE(fTerminal, &Terminal);
            QCOMPARE(Terminal.objectName(), QStringLiteral("fTerminal"));
            QCOMPARE(Terminal.windowTitle(), QStringLiteral("Terminal"));
            QVERIFY(Terminal.isWindow());
            QVERIFY(!Terminal.isVisible());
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
        QCOMPARE(Children(&Terminal), (QStringList{"pBottom", "pClient"}));
        QCOMPARE(Children(Terminal.pClient), QStringList{"RichEdit1"});
        QCOMPARE(Children(Terminal.pBottom), (QStringList{"Button1", "bClose"}));
        QCOMPARE(Terminal.Button1->text(), QStringLiteral("smazat"));
        QCOMPARE(Terminal.bClose->text(), QStringLiteral("Zavřít"));

        QVERIFY(ShowAndActivate(Terminal));
        QCOMPARE(Terminal.pBottom->geometry(), QRect(0, 435 - 41, 569, 41));
        QCOMPARE(Terminal.pClient->geometry(), QRect(0, 0, 569, 435 - 41));
        QCOMPARE(Terminal.RichEdit1->geometry(), QRect(5, 5, 569 - 10, 435 - 41 - 10));
        QCOMPARE(Terminal.Button1->geometry(), QRect(8, 8, 75, 25));
        QCOMPARE(Terminal.bClose->geometry(), QRect(464, 8, 75, 25));

        Terminal.resize(700, 500);
        QTRY_COMPARE(Terminal.bClose->geometry(), QRect(464 + 131, 8, 75, 25));
        QCOMPARE(Terminal.Button1->geometry(), QRect(8, 8, 75, 25));
        QCOMPARE(Terminal.pBottom->geometry(), QRect(0, 500 - 41, 700, 41));
    }

    void appendShowsControlBytesInHex_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("printable") << QByteArray("S[5.1;M1] ok ~") << "S[5.1;M1] ok ~";
        QTest::newRow("space, the first copied") << QByteArray(" ") << " ";
        QTest::newRow("line feed") << QByteArray("A\nB") << "A{0Ah}B";
        QTest::newRow("tab") << QByteArray("\t") << "{09h}";
        QTest::newRow("zero byte") << QByteArray("x\0y", 3) << "x{00h}y";
        QTest::newRow("0x1F") << QByteArray("\x1F") << "{1Fh}";
        QTest::newRow("escape") << QByteArray("\x1B[0m") << "{1Bh}[0m";
        QTest::newRow("DEL copied") << QByteArray("\x7F") << "\x7F";
        QTest::newRow("0x80") << QByteArray("\x80") << "{80h}";
        QTest::newRow("0xE8") << QByteArray("\xE8") << "{E8h}";
        QTest::newRow("0xF8") << QByteArray("\xF8") << "{F8h}";
        QTest::newRow("0xFF") << QByteArray("\xFF") << "{FFh}";
        QTest::newRow("CR kept") << QByteArray("LB1\r") << "LB1\r";
        QTest::newRow("CR, CR, LF") << QByteArray("Ok\r\r\n") << "Ok\r\r{0Ah}";
    }

    void appendShowsControlBytesInHex() {
        QFETCH(QByteArray, text);
        QFETCH(QString, line);
        TfTerminal Terminal;
        Terminal.AppendText(text, clGreen, true);
        QCOMPARE(Lines(Terminal).size(), 1);
        QCOMPARE(Terminal.LastLine(), line);
        QVERIFY(!LastLogged(Terminal).text().contains(QStringLiteral("{0Dh}")));
    }

    void keptCarriageReturnIsInvisible() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("AB", clNavy, true);
        const int Plain = Terminal.RichEdit1->cursorRect().left();
        Terminal.AppendText("A\rB", clNavy, true);
        QCOMPARE(Terminal.LastLine(), QStringLiteral("A\rB"));
        QCOMPARE(Terminal.RichEdit1->cursorRect().left(), Plain);

        // Copied out of the log it is a carriage return again.
        QTextCursor Line(LastLogged(Terminal));
        Line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        Terminal.RichEdit1->setTextCursor(Line);
        Terminal.RichEdit1->copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("A\rB"));
    }

    void appendAddsOneLineAtTheEnd() {
        TfTerminal Terminal;
        Terminal.AppendText("first", clNavy, true);
        Terminal.AppendText("second", clGreen, true);
        QCOMPARE(Lines(Terminal), (QStringList{"first", "second"}));
        // The caret was elsewhere: the line still goes last, whole.
        QTextCursor Middle(Log(Terminal)->firstBlock());
        Middle.setPosition(2);
        Middle.setPosition(4, QTextCursor::KeepAnchor);
        Terminal.RichEdit1->setTextCursor(Middle);
        Terminal.AppendText("third", clRed, true);
        QCOMPARE(Lines(Terminal), (QStringList{"first", "second", "third"}));
        QVERIFY(!Terminal.RichEdit1->textCursor().hasSelection());
        QVERIFY(Terminal.RichEdit1->textCursor().atEnd());
    }

    void appendColourAndWeight_data() {
        QTest::addColumn<TColor>("colour");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("navy") << clNavy << true << QColor(0, 0, 0x80);
        QTest::newRow("red") << clRed << true << QColor(0xFF, 0, 0);
        QTest::newRow("green") << clGreen << true << QColor(0, 0x80, 0);
        QTest::newRow("blue") << clBlue << true << QColor(0, 0, 0xFF);
        QTest::newRow("not bold") << TColor(0x123456) << false << QColor(0x56, 0x34, 0x12);
    }

    void appendColourAndWeight() {
        QFETCH(TColor, colour);
        QFETCH(bool, bold);
        QFETCH(QColor, expected);
        QCOMPARE(ToQColor(colour), expected);
        TfTerminal Terminal;
        Terminal.AppendText("before", colour == clRed ? clGreen : clRed, !bold);
        Terminal.AppendText("LB1\r", colour, bold);
        for (const int Offset : {1, 4}) { // a letter, and the kept carriage return
            QTextCursor At(LastLogged(Terminal));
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

    void appendShowsTheEnd() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        for (int Line = 0; Line < 200; ++Line) {
            Terminal.AppendText("line " + QByteArray::number(Line), clGreen, true);
            QVERIFY(ShowsEnd(Terminal));
        }
        QVERIFY(Terminal.RichEdit1->verticalScrollBar()->maximum() > 0);
        Terminal.RichEdit1->verticalScrollBar()->setValue(0);
        Terminal.AppendText(QByteArray(300, 'w'), clRed, true); // wraps to several rows
        QVERIFY(ShowsEnd(Terminal));
    }

    void typedCharacterLandsAtTheEndInBlue_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("lines");
        // Typing starts on the line after the last one logged.
        QTest::newRow("letter") << int(Qt::Key_X) << int(Qt::NoModifier)
                                << QStringList{"first line", "second", "x"};
        QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier)
                               << QStringList{"first line", "second", " "};
        QTest::newRow("backspace")
            << int(Qt::Key_Backspace) << int(Qt::NoModifier) << QStringList{"first line", "second"};
        QTest::newRow("paste") << int(Qt::Key_V) << int(Qt::ControlModifier)
                               << QStringList{"first line", "second", "PQ"};
    }

    void typedCharacterLandsAtTheEndInBlue() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, lines);
        auto* Clip = new QMimeData;
        Clip->setText(QStringLiteral("PQ"));
        Clip->setHtml(QStringLiteral("<i style=\"color:#ff0000\">PQ</i>"));
        QApplication::clipboard()->setMimeData(Clip);

        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("first line", clNavy, false);
        Terminal.AppendText("second", clGreen, false);
        QTextCursor Range(Log(Terminal)->firstBlock());
        Range.setPosition(2);
        Range.setPosition(7, QTextCursor::KeepAnchor);
        Terminal.RichEdit1->setTextCursor(Range);

        QTest::keyClick(Terminal.RichEdit1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(Lines(Terminal), lines);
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
        TBoxRecorder Catcher;
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Type(Terminal, "ab");
        QTest::keyClick(Terminal.RichEdit1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        Type(Terminal, "c");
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
        JoinWindows(Linked.Main, Terminal);
        QVERIFY(ShowAndActivate(Terminal));
        if (!logged.isEmpty())
            Terminal.AppendText(logged, clGreen, true);
        for (const QString& Line : typed) {
            Type(Terminal, Line);
            PressEnter(Terminal);
            QVERIFY(Linked.Sim.WaitForLog("rx " + Line.toLatin1() + "\\r"));
        }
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
            QCOMPARE(Catcher.Reports(),
                     QStringList{"Write data error [requested: 2, free: 0] - AfComPort "});
        }
        QCOMPARE(Lines(Terminal), QStringList{"C"});

        // Nothing of the failed line went out later either.
        Linked.Main.AfComPort->Open();
        Type(Terminal, "X");
        PressEnter(Terminal);
        QVERIFY(Linked.Sim.WaitForLog("rx X\\r"));
        QCOMPARE(Linked.Sim.Received(), QByteArray("X\\r"));
    }

    void clearEmptiesTheLog() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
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
        QCOMPARE(LastCharFormat(Terminal).foreground().color(), QColor(0, 0, 0x80));
    }

    void hidingKeepsTheLog() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("one", clNavy, true);
        QTest::mouseClick(Terminal.bClose, Qt::LeftButton);
        QVERIFY(!Terminal.isVisible());
        for (int Line = 0; Line < 100; ++Line)
            Terminal.AppendText("while hidden", clGreen, true);
        QVERIFY(ShowAndActivate(Terminal));
        QCOMPARE(Lines(Terminal).size(), 101);
        QCOMPARE(Log(Terminal)->firstBlock().text(), QStringLiteral("one"));
        QCOMPARE(Terminal.LastLine(), QStringLiteral("while hidden"));
        QTRY_VERIFY(ShowsEnd(Terminal));
        QVERIFY(Terminal.RichEdit1->verticalScrollBar()->maximum() > 0);
    }

    void linesLoggedBeforeTheFirstShowingShowTheirEnd() {
        TfTerminal Terminal;
        for (int Line = 0; Line < 100; ++Line)
            Terminal.AppendText("logged while the window was never shown", clGreen, true);
        QVERIFY(ShowAndActivate(Terminal));
        QVERIFY(Terminal.RichEdit1->verticalScrollBar()->maximum() > 0);
        QTRY_VERIFY(ShowsEnd(Terminal));
    }

    void closeBoxHides() {
        TfTerminal Terminal;
        QVERIFY(ShowAndActivate(Terminal));
        Terminal.AppendText("kept", clGreen, true);
        QVERIFY(!Terminal.close());
        QVERIFY(!Terminal.isVisible());
        QCOMPARE(fTerminal, &Terminal);
        QVERIFY(ShowAndActivate(Terminal));
        QCOMPARE(Lines(Terminal), QStringList{"kept"});
    }
};

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
