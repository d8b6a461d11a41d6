// The main window against the simulated repeater on a pseudo-terminal, with the real timer.
#include "controls/uIntEdit.h"
#include "link/uAfComPort.h"
#include "link/uExchangeCore.h"
#include "tests/support/SimProcess.h"
#include "tests/support/WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Generous bounds: the machine may be loaded; a second of polling is the unit here.
constexpr int Patience = 8000;

} // namespace

class TestLinkEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowFixture> F;
    TfMain* Main = nullptr;
    TfTerminal* Terminal = nullptr;
    std::unique_ptr<TSimProcess> Sim;

    QStringList Boxes() const { return F->Boxes.LinkBoxes(); }

    // 12 Bd typed into the speed box and Enter pressed, as the user would; sent.
    bool TypeASpeedTheRepeaterRefuses() {
        Main->cbKomunikacniRychlost->setFocus(Qt::TabFocusReason);
        Main->cbKomunikacniRychlost->lineEdit()->selectAll();
        QTest::keyClicks(Main->cbKomunikacniRychlost->lineEdit(), "12");
        QTest::keyClick(Main->cbKomunikacniRychlost->lineEdit(), Qt::Key_Return);
        return Sim->WaitForLog("rx B12\\r");
    }

    // Opened and connected, with the settings shown.
    bool OpenAndWaitForSettings() {
        Main->AfComPort->SetPortName(Sim->DevicePath);
        Main->AfComPort->Open();
        return QTest::qWaitFor([this] { return Main->cbRezim->currentIndex() >= 0; }, Patience);
    }

    int Polls() { return int(Sim->Log().count("rx C\\r")); }

    // The longest time the event loop is away over Ms milliseconds. Timers starve while the
    // port always has data, so posted events measure the turns.
    qint64 LongestTurn(int Ms) {
        QElapsedTimer Clock;
        Clock.start();
        qint64 Last = 0, Longest = 0;
        bool Done = false; // no ping left in the queue
        std::function<void()> Ping = [&] {
            Longest = std::max(Longest, Clock.elapsed() - Last);
            Last = Clock.elapsed();
            if (Clock.elapsed() < Ms)
                QMetaObject::invokeMethod(this, Ping, Qt::QueuedConnection);
            else
                Done = true;
        };
        QMetaObject::invokeMethod(this, Ping, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&] { return Done; }, Ms + 60000))
            return -1;
        return Longest;
    }

    // Disconnect, clicked as the user would, gets through.
    bool DisconnectWorks() {
        QMetaObject::invokeMethod(Main->Button2, &QPushButton::click, Qt::QueuedConnection);
        return QTest::qWaitFor([this] { return !Main->AfComPort->IsOpen(); }, Patience);
    }

private slots:
    void init() {
        F = std::make_unique<TWindowFixture>(TWindowFixture::RealLine);
        Main = F->Main;
        Terminal = F->Terminal;
        Sim = std::make_unique<TSimProcess>();
        QVERIFY(Sim->Start());
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
    }

    void cleanup() {
        F.reset();
        Sim.reset();
    }

    void openingShowsTheRepeater() {
        Main->AfComPort->SetPortName(Sim->DevicePath);
        Main->AfComPort->Open();
        // The first answer is echoed and makes the window connected; its settings wait.
        QVERIFY(Main->AfComPort->IsOpen());
        QVERIFY(QTest::qWaitFor([this] { return !Main->Repeater().NoReply(); }, Patience));
        QCOMPARE(LogLines(*Terminal, QString()),
                 (QStringList{"green:S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]", "green:>"}));
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Odpojit"));
        QCOMPARE(Main->cbRezim->currentIndex(), -1);
        QVERIFY(Main->lStatus->isHidden() && !Main->lInfo->isHidden());
        // The next poll fills the fields and echoes nothing.
        QVERIFY(QTest::qWaitFor([this] { return Main->cbRezim->currentIndex() >= 0; }, Patience));
        QCOMPARE(Main->cbRezim->currentText(), QStringLiteral("Aktivní"));
        QCOMPARE(Main->cbKomunikacniRychlost->currentText(), QStringLiteral("9 600 Bd"));
        QCOMPARE(Main->cbRezimLinkyB->currentText(), QStringLiteral("RS422"));
        QCOMPARE(LogLines(*Terminal, QString()).size(), 2);
        QVERIFY(F->Boxes.Boxes.isEmpty());
    }

    void aChangeIsSentAndARefusedOneSpringsBack() {
        QVERIFY(OpenAndWaitForSettings());
        Terminal->RichEdit1->clear();

        Main->cbPocetStopBitu->setCurrentIndex(1);
        emit Main->cbPocetStopBitu->activated(1);
        QVERIFY(Sim->WaitForLog("rx S2\\r"));
        QVERIFY(QTest::qWaitFor([this] { return LogLines(*Terminal, QString()).size() >= 3; },
                                Patience));
        QCOMPARE(LogLines(*Terminal, QString()), (QStringList{"navy:S2", "green:Ok", "green:>"}));

        // A rate the repeater refuses: typed, sent on Enter, reported, then shown as it is.
        QVERIFY(TypeASpeedTheRepeaterRefuses());
        QVERIFY(QTest::qWaitFor([this] { return !Boxes().isEmpty(); }, Patience));
        QCOMPARE(Boxes(), QStringList{"Chyba!|Komunikační rychlost = 12 (B12): Bad value"});
        QVERIFY(LogLines(*Terminal, QString()).contains("red:E[5] Bad value"));
        Main->cbRezim->setFocus(Qt::TabFocusReason); // sent already: leaving sends nothing
        QVERIFY(QTest::qWaitFor(
            [this] { return Main->cbKomunikacniRychlost->currentText() == "9 600 Bd"; }, Patience));
        QCOMPARE(Sim->Received().count("B12"), 1);
        QCOMPARE(Main->cbPocetStopBitu->currentText(), QStringLiteral("2 stopbity"));
    }

    // A repeater that floods its line with error reports: a change that holds gets no box, one
    // that does not gets exactly one, whatever number of reports its answer caught.
    void anErrorFloodDuringAChangeBlamesOnlyARefusal() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("error-flood on");
        QVERIFY(Sim->WaitForLog("ok error-flood on"));
        // The flood's own report is news once.
        QTest::qWait(600);
        F->Boxes.Clear();

        Main->cbParita->setCurrentIndex(1);
        emit Main->cbParita->activated(1);
        QVERIFY(Sim->WaitForLog("rx P1\\r"));
        QVERIFY(QTest::qWaitFor([this] { return !Main->Link().Busy(); }, Patience));
        QTest::qWait(2500); // two more polls in the flood
        QCOMPARE(Boxes(), QStringList{});
        QCOMPARE(Main->cbParita->currentText(), QStringLiteral("Lichá"));
        QVERIFY(LogLines(*Terminal, QString()).filter("red:").size() > 1);

        // A speed the repeater refuses: one box, its own.
        QVERIFY(TypeASpeedTheRepeaterRefuses());
        QVERIFY(QTest::qWaitFor([this] { return !Boxes().isEmpty(); }, Patience));
        QTest::qWait(2500);
        QCOMPARE(Boxes(), QStringList{"Chyba!|Komunikační rychlost = 12 (B12): Bad value"});
        Sim->Command("error-flood off");
    }

    void aLateAnswerGivesTheNoAnswerBoxAndIsEchoedLater() {
        QVERIFY(OpenAndWaitForSettings());
        Terminal->RichEdit1->clear();
        Sim->Command("late 150");
        QVERIFY(Sim->WaitForLog("ok late 150"));
        F->Boxes.Clear();
        Main->cbParita->setCurrentIndex(1);
        emit Main->cbParita->activated(1);
        QVERIFY(QTest::qWaitFor([this] { return !F->Boxes.Boxes.isEmpty(); }, Patience));
        QCOMPARE(F->Boxes.Boxes[0].Caption, QStringLiteral("Chyba komunikace"));
        QCOMPARE(F->Boxes.Boxes[0].Owner, QStringLiteral("fMain"));
        QVERIFY(Sim->Received().contains("P1\\r"));
        QVERIFY(QTest::qWaitFor(
            [this] { return LogLines(*Terminal, QString()).contains("green:Ok"); }, Patience));
        QCOMPARE(LogLines(*Terminal, QString()).first(), QStringLiteral("navy:P1"));
    }

    void lateAnswersToThePollWarnOnce_data() {
        QTest::addColumn<QByteArray>("late");
        QTest::newRow("just past the answer window") << QByteArray("late 150");
        QTest::newRow("half a second") << QByteArray("late 500");
    }

    void lateAnswersToThePollWarnOnce() {
        QFETCH(QByteArray, late);
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command(late);
        const int Before = Polls();
        QVERIFY(QTest::qWaitFor([&] { return Polls() >= Before + 5; }, 5 * Patience));
        QCOMPARE(Boxes().count(), 1);
        QVERIFY(Boxes()[0].startsWith("Odpojení zařízení|"));
        QVERIFY(Main->Repeater().NoReply());
        // The late answers are in the log all the same.
        QVERIFY(
            LogLines(*Terminal, QString()).count("green:S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]") >=
            3);
        Sim->Command("normal");
        QVERIFY(QTest::qWaitFor([this] { return !Main->Repeater().NoReply(); }, Patience));
        QCOMPARE(Boxes().count(), 1);
    }

    void aChangeMadeDuringAPollIsSentAfterIt() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("split 40"); // a long poll answer
        QVERIFY(Sim->WaitForLog("ok split 40"));
        const int Before = Polls();
        QVERIFY(QTest::qWaitFor([&] { return Polls() > Before; }, Patience));
        Main->cbParita->setCurrentIndex(2);
        emit Main->cbParita->activated(2);
        QVERIFY(Sim->WaitForLog("rx P2\\r"));
        const QByteArray Received = Sim->Received();
        QVERIFY(Received.endsWith("\\rC\\rP2\\r") || Received.contains("\\rC\\rP2\\r"));
        QVERIFY(!Received.contains("CP2") && !Received.contains("P2\\rC"));
        QVERIFY(Boxes().isEmpty());
    }

    // Keys typed while a poll's answer is on the line are what goes out, and what stays shown.
    void whatIsTypedDuringAPollsAnswerIsSent_data() {
        QTest::addColumn<bool>("speed");
        QTest::newRow("speed box") << true;
        QTest::newRow("time-delay edit") << false;
    }

    void whatIsTypedDuringAPollsAnswerIsSent() {
        QFETCH(bool, speed);
        QVERIFY(OpenAndWaitForSettings());
        if (!speed) { // the edit is usable in the timed mode
            Main->cbRezim->setCurrentIndex(1);
            emit Main->cbRezim->activated(1);
            QVERIFY(QTest::qWaitFor([this] { return Main->ieTimeDelay->isEnabled(); }, Patience));
        }
        Sim->Command("split 30"); // the poll's answer comes in pieces
        QVERIFY(Sim->WaitForLog("ok split 30"));
        QWidget* Field =
            speed ? static_cast<QWidget*>(Main->cbKomunikacniRychlost) : Main->ieTimeDelay;
        QWidget* Keys = speed ? Main->cbKomunikacniRychlost->lineEdit() : Main->ieTimeDelay;
        const QByteArray Typed = speed ? "38400" : "500";

        const int Before = Polls();
        QVERIFY(QTest::qWaitFor([&] { return Polls() > Before; }, Patience));
        Field->setFocus(Qt::TabFocusReason);
        QMetaObject::invokeMethod(Keys, "selectAll");
        for (const char Key : Typed) {
            QTest::keyClick(Keys, Key);
            QTest::qWait(15);
        }
        QVERIFY(QTest::qWaitFor([this] { return !Main->Link().Busy(); }, Patience));
        const QString Shown =
            speed ? Main->cbKomunikacniRychlost->currentText() : Main->ieTimeDelay->text();
        QCOMPARE(Shown, QString(Typed));
        const QByteArray Command = (speed ? "rx B" : "rx T") + Typed + "\\r";
        if (speed)
            QTest::keyClick(Keys, Qt::Key_Return);
        else
            Main->cbRezim->setFocus(Qt::TabFocusReason);
        QVERIFY(Sim->WaitForLog(Command));
        QVERIFY(!Sim->Received().contains(speed ? "B9600" : "T1000"));
    }

    void configOffThenSilenceGivesNoWarning() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("config-off");
        QVERIFY(QTest::qWaitFor([this] { return Main->Repeater().NoReply(); }, Patience));
        QTest::qWait(1500);
        QVERIFY(Boxes().isEmpty());
        QVERIFY(!Main->Repeater().ConfigOffSeen());
        QVERIFY(!Main->lStatus->isHidden());
    }

    void aPulledCableWarnsOnceAndAPluggedOneReconnects() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("silent");
        QVERIFY(QTest::qWaitFor([this] { return Main->Repeater().NoReply(); }, Patience));
        const int Before = Polls();
        QVERIFY(QTest::qWaitFor([&] { return Polls() >= Before + 2; }, Patience));
        QCOMPARE(Boxes().size(), 1);
        QVERIFY(Boxes()[0].startsWith("Odpojení zařízení|Bylo detekováno odpojení"));
        QCOMPARE(Main->cbRezim->currentIndex(), -1);

        Sim->Command("answer");
        QVERIFY(QTest::qWaitFor([this] { return Main->cbRezim->currentIndex() >= 0; }, Patience));
        QCOMPARE(Boxes().size(), 1);
    }

    void typingASpeedPausesPollingUntilTheBoxIsLeft() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("silent"); // were there a poll, it would warn
        Main->cbKomunikacniRychlost->setFocus(Qt::TabFocusReason);
        QVERIFY(Main->Repeater().Editing());
        const int Polled = Polls();
        QTest::qWait(2500);
        QCOMPARE(Polls(), Polled);
        QVERIFY(Boxes().isEmpty());
        QVERIFY(Main->Timer->isActive());
        // Leaving without a change sends nothing, and polling goes on by itself.
        Sim->Command("answer");
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        QVERIFY(QTest::qWaitFor([&] { return Polls() >= Polled + 2; }, Patience));
        QVERIFY(Boxes().isEmpty());
        QVERIFY(!LogLines(*Terminal, QString()).contains("navy:B9600"));
    }

    void aHangUpClosesTheWindowsPort() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("hangup");
        QVERIFY(QTest::qWaitFor([this] { return !Main->AfComPort->IsOpen(); }, Patience));
        QVERIFY(QTest::qWaitFor([this] { return !Main->Timer->isActive(); }, Patience));
        QTest::qWait(500);
        QCOMPARE(F->Boxes.Reports().size(), 1);
        QCOMPARE(MarkLines(*Terminal).last(),
                 QStringLiteral("Spojení přes port %1 bylo ztraceno").arg(Sim->DevicePath));
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Připojit"));
        QVERIFY(Main->lStatus->isHidden() && Main->lInfo->isHidden());
        QVERIFY(Boxes().size() <= 1); // at most the warning of the silence
    }

    void theLossOfThePortWaitsForTheOpenBox() {
        QVERIFY(OpenAndWaitForSettings());
        F->Boxes.HoldOpen = true;
        Main->ProcessReply("E[7] x\r\n>", false);
        QCOMPARE(F->Boxes.OpenCount(), 1);
        Sim->Command("hangup");
        QVERIFY(QTest::qWaitFor([this] { return !Main->AfComPort->IsOpen(); }, Patience));
        QTest::qWait(300);
        QCOMPARE(F->Boxes.OpenCount(), 1);
        QCOMPARE(F->Boxes.Reports().size(), 0);
        F->Boxes.CloseAll();
        QCOMPARE(F->Boxes.Reports().size(), 1);
        QCOMPARE(F->Boxes.OpenCount(), 1);
    }

    void aHangUpDuringAnExchangeIsReportedOnce_data() {
        QTest::addColumn<bool>("change");
        QTest::newRow("poll") << false;
        QTest::newRow("change") << true;
    }

    void aHangUpDuringAnExchangeIsReportedOnce() {
        // The loss reports itself; the poll's warning or the change's no-answer box would
        // tell the user a second time.
        QFETCH(bool, change);
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("hangup");
        // Without the event loop: the window meets the hang-up inside its exchange.
        QVERIFY(Sim->NextOutputLine().startsWith("pty /"));
        if (change) {
            Main->cbParita->setCurrentIndex(1);
            Main->cbChange(Main->cbParita);
        } else {
            Main->TimerTimer(Main->Timer);
        }
        QVERIFY(QTest::qWaitFor([this] { return !Main->AfComPort->IsOpen(); }, Patience));
        QTest::qWait(300);
        QCOMPARE(F->Boxes.Reports().size(), 1);
        QCOMPARE(Boxes(), QStringList());
    }

    void aBabblingLineLeavesTheWindowUsable() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("flood on");
        const qint64 Longest = LongestTurn(5000);
        QVERIFY2(Longest >= 0 && Longest < 1000, qPrintable(QStringLiteral("%1 ms").arg(Longest)));
        QVERIFY(Main->AfComPort->IsOpen());
        QVERIFY(DisconnectWorks());
        Sim->Command("flood off");
    }

    void aBabblingLineIsLoggedWhole() {
        QVERIFY(OpenAndWaitForSettings());
        Terminal->RichEdit1->SetShowStamps(true);
        Sim->Command("flood on");
        // Polls go out meanwhile, and their answers come between the noise: lines on the wire
        // while a poll begins must still be logged whole, once, in order.
        QVERIFY(QTest::qWaitFor([this] { return Polls() >= 6; }, Patience));
        Sim->Command("flood off");
        QVERIFY(QTest::qWaitFor([this] { return Polls() >= 8; }, Patience));
        static const QRegularExpression Noise(QStringLiteral("^green:>?noise (\\d+)$"));
        QList<int> Numbers;
        QStringList Cut;
        for (const QString& Line : LogLines(*Terminal)) {
            if (const auto Match = Noise.match(Line); Match.hasMatch())
                Numbers << Match.captured(1).toInt();
            else if (!Line.startsWith(QLatin1String("green:S[")) &&
                     Line != QLatin1String("green:>"))
                Cut << Line;
        }
        QVERIFY2(Numbers.size() > 50, qPrintable(QString::number(Numbers.size())));
        QVERIFY2(Cut.isEmpty(), qPrintable(Cut.join(QLatin1String(" | "))));
        for (qsizetype At = 1; At < Numbers.size(); ++At)
            QVERIFY2(
                Numbers[At] == Numbers[At - 1] + 1,
                qPrintable(QStringLiteral("%1 after %2").arg(Numbers[At]).arg(Numbers[At - 1])));
        // Each line has the time its first byte came: they never go back.
        qint64 Before = 0;
        for (QTextBlock Block = Terminal->RichEdit1->document()->begin();
             Block != Terminal->RichEdit1->document()->lastBlock(); Block = Block.next()) {
            const qint64 Stamp = TTerminalEdit::StampOf(Block);
            QVERIFY(Stamp >= Before);
            Before = Stamp;
        }
    }

    void anErrorReportFloodKeepsOneBoxOpenAndDisconnectWorks_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("reports on their own") << QByteArray("error-flood on");
        QTest::newRow("every poll answered with one") << QByteArray("errors on");
    }

    void anErrorReportFloodKeepsOneBoxOpenAndDisconnectWorks() {
        QFETCH(QByteArray, fault);
        QVERIFY(OpenAndWaitForSettings());
        F->Boxes.HoldOpen = true;
        Sim->Command(fault);
        QVERIFY(QTest::qWaitFor([this] { return F->Boxes.OpenCount() == 1; }, Patience));
        const qint64 Longest = LongestTurn(3000);
        QVERIFY2(Longest >= 0 && Longest < 1000, qPrintable(QStringLiteral("%1 ms").arg(Longest)));
        QCOMPARE(F->Boxes.Boxes.size(), 1);
        // The user closes it: the same report does not come back.
        F->Boxes.CloseAll();
        QTest::qWait(2500);
        QCOMPARE(F->Boxes.Boxes.size(), 1);
        QVERIFY(DisconnectWorks());
        Sim->Command("normal");
    }

    void theLogDropsItsOldestLinesPastItsLimit() {
        for (int Line = 0; Line < TfTerminal::MaxLogLines; ++Line)
            Terminal->AppendText("old " + QByteArray::number(Line), clGreen, true);
        QVERIFY(OpenAndWaitForSettings()); // the first poll's answer: two more lines
        // The old lines may still wait for their turns, and those behind them.
        Terminal->RichEdit1->AppendPending();
        QTextDocument* Log = Terminal->RichEdit1->document();
        QCOMPARE(Log->blockCount(), TfTerminal::MaxLogLines + 1); // and the typing line
        // And the mark of the port's opening: three lines in, three out.
        QCOMPARE(Log->firstBlock().text(), QStringLiteral("old 3"));
        QCOMPARE(Log->lastBlock().previous().text(), QStringLiteral(">"));
    }
};

QTEST_MAIN(TestLinkEndToEnd)
#include "tst_link_e2e.moc"
