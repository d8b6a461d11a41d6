// The main window against the simulated repeater on a pseudo-terminal, with the real timer.
#include "SimProcess.h"
#include "TestHelpers.h"
#include "uAfComPort.h"
#include "uLanguage.h"
#include "uMain.h"
#include "uTerminal.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <functional>

namespace {

// Generous bounds: the machine may be loaded; a second of polling is the unit here.
constexpr int Patience = 8000;

} // namespace

class TestLinkEndToEnd : public QObject {
    Q_OBJECT

    TLanguage* FLang = nullptr;
    TfMain* Main = nullptr;
    TfTerminal* Terminal = nullptr;
    TSimProcess* Sim = nullptr;
    QStringList Boxes; // "caption|text"

    void RecordBoxes() {
        TfMain::SetMessageHook([this](QWidget*, QMessageBox::Icon, const QString& Caption,
                                      const QString& Text) { Boxes << Caption + "|" + Text; });
    }

    // Opened and connected, with the settings shown.
    bool OpenAndWaitForSettings() {
        Main->AfComPort->SetPortName(Sim->DevicePath);
        Main->AfComPort->Open();
        return QTest::qWaitFor([this] { return Main->cbRezim->currentIndex() >= 0; }, Patience);
    }

    int Polls() { return int(Sim->Log().count("rx C\\r")); }

private slots:
    void init() {
        FLang = new TLanguage;
        Lang = FLang;
        Main = new TfMain;
        Terminal = new TfTerminal;
        Sim = new TSimProcess;
        QVERIFY(Sim->Start());
        Boxes.clear();
        RecordBoxes();
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
    }

    void cleanup() {
        TfMain::SetMessageHook({});
        delete Terminal;
        delete Main;
        delete Sim;
        Lang = nullptr;
        delete FLang;
    }

    void openingShowsTheRepeater() {
        Main->AfComPort->SetPortName(Sim->DevicePath);
        Main->AfComPort->Open();
        // The first answer is echoed and makes the window connected; its settings wait.
        QVERIFY(Main->AfComPort->IsOpen());
        QVERIFY(!Main->FNoReply);
        QCOMPARE(LogLines(*Terminal, QString()),
                 (QStringList{"green:S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]", "green:>"}));
        QCOMPARE(Main->Button2->text(), QStringLiteral("Odpojit"));
        QCOMPARE(Main->cbRezim->currentIndex(), -1);
        QVERIFY(Main->lStatus->isHidden() && !Main->lInfo->isHidden());
        // The next poll fills the fields and echoes nothing.
        QVERIFY(QTest::qWaitFor([this] { return Main->cbRezim->currentIndex() >= 0; }, Patience));
        QCOMPARE(Main->cbRezim->currentText(), QStringLiteral("Aktivní"));
        QCOMPARE(Main->cbKomunikacniRychlost->currentText(), QStringLiteral("9 600 Bd"));
        QCOMPARE(Main->cbRezimLinkyB->currentText(), QStringLiteral("RS422"));
        QCOMPARE(LogLines(*Terminal, QString()).size(), 2);
        QVERIFY(Boxes.isEmpty());
    }

    void aChangeIsSentAndARefusedOneSpringsBack() {
        QVERIFY(OpenAndWaitForSettings());
        Terminal->RichEdit1->clear();

        Main->cbPocetStopBitu->setCurrentIndex(1);
        emit Main->cbPocetStopBitu->activated(1);
        QVERIFY(Sim->WaitForLog("rx S2\\r"));
        QCOMPARE(LogLines(*Terminal, QString()), (QStringList{"navy:S2", "green:Ok", "green:>"}));

        // A rate the repeater refuses: typed, sent on Enter, reported, then shown as it is.
        Main->cbKomunikacniRychlost->setFocus(Qt::TabFocusReason);
        Main->cbKomunikacniRychlost->lineEdit()->selectAll();
        QTest::keyClicks(Main->cbKomunikacniRychlost->lineEdit(), "12");
        QTest::keyClick(Main->cbKomunikacniRychlost->lineEdit(), Qt::Key_Return);
        QVERIFY(Sim->WaitForLog("rx B12\\r"));
        QCOMPARE(Boxes, QStringList{"Chyba!| Bad value"});
        QVERIFY(LogLines(*Terminal, QString()).contains("red:E[5] Bad value"));
        Main->cbRezim->setFocus(Qt::TabFocusReason); // leaving sends it once more
        QVERIFY(Sim->WaitForLog("rx B12\\rB12\\r") || Sim->Received().count("B12") == 2);
        QVERIFY(QTest::qWaitFor(
            [this] { return Main->cbKomunikacniRychlost->currentText() == "9 600 Bd"; }, Patience));
        QCOMPARE(Main->cbPocetStopBitu->currentText(), QStringLiteral("2 stopbity"));
    }

    void aLateAnswerGivesTheNoAnswerBoxAndIsEchoedLater() {
        QVERIFY(OpenAndWaitForSettings());
        TfMain::SetMessageHook({}); // the real box: polls run inside its event loop
        Terminal->RichEdit1->clear();
        Sim->Command("late 150");
        QVERIFY(Sim->WaitForLog("ok late 150"));

        QString Seen;
        QTimer::singleShot(0, this, [this, &Seen] {
            QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget(); }, Patience));
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(Box);
            Seen = Box->windowTitle();
            QVERIFY(Box->parent() == nullptr); // owned by the application
            // Keep it open across a poll or two.
            const int Before = Polls();
            (void)QTest::qWaitFor([&] { return Polls() >= Before + 1; }, Patience);
            Box->accept();
        });
        Main->cbParita->setCurrentIndex(1);
        emit Main->cbParita->activated(1);
        QCOMPARE(Seen, QStringLiteral("Chyba komunikace"));
        QVERIFY(Sim->Received().contains("P1\\r"));
        QVERIFY(QTest::qWaitFor(
            [this] { return LogLines(*Terminal, QString()).contains("green:Ok"); }, Patience));
        QCOMPARE(LogLines(*Terminal, QString()).first(), QStringLiteral("navy:P1"));
    }

    void configOffThenSilenceGivesNoWarning() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("config-off");
        QVERIFY(QTest::qWaitFor([this] { return Main->FNoReply; }, Patience));
        QTest::qWait(1500);
        QVERIFY(Boxes.isEmpty());
        QVERIFY(!Main->FConfigOffSeen);
        QVERIFY(!Main->lStatus->isHidden());
    }

    void aPulledCableWarnsOnceAndAPluggedOneReconnects() {
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("silent");
        QVERIFY(QTest::qWaitFor([this] { return Main->FNoReply; }, Patience));
        const int Before = Polls();
        QVERIFY(QTest::qWaitFor([&] { return Polls() >= Before + 2; }, Patience));
        QCOMPARE(Boxes.size(), 1);
        QVERIFY(Boxes[0].startsWith("Odpojení zařízení|Bylo detekováno odpojení"));
        QCOMPARE(Main->cbRezim->currentIndex(), -1);

        Sim->Command("answer");
        QVERIFY(QTest::qWaitFor([this] { return Main->cbRezim->currentIndex() >= 0; }, Patience));
        QCOMPARE(Boxes.size(), 1);
    }

    void focusInTheSpeedBoxAcrossATickStopsPolling() {
        QVERIFY(OpenAndWaitForSettings());
        Main->cbKomunikacniRychlost->setFocus(Qt::TabFocusReason);
        QVERIFY(Main->FEditing);
        QVERIFY(QTest::qWaitFor([this] { return !Main->Timer->isActive(); }, Patience));
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        const int Polled = Polls();
        QTest::qWait(2500);
        QCOMPARE(Polls(), Polled);
        // Closing and opening the port starts polling again.
        Main->Button2Click(Main->Button2);
        Main->Button2Click(Main->Button2);
        QVERIFY(Main->Timer->isActive());
    }

    void aHangUpClosesTheWindowsPort() {
        QVERIFY(OpenAndWaitForSettings());
        QStringList Reports;
        const TErrorReportSink Previous =
            SetErrorReportSink([&](const QString& Message) { Reports << Message; });
        Sim->Command("hangup");
        QVERIFY(QTest::qWaitFor([this] { return !Main->AfComPort->IsOpen(); }, Patience));
        QVERIFY(QTest::qWaitFor([this] { return !Main->Timer->isActive(); }, Patience));
        QTest::qWait(500);
        SetErrorReportSink(Previous);
        QCOMPARE(Reports.size(), 1);
        QCOMPARE(Main->Button2->text(), QStringLiteral("Připojit"));
        QVERIFY(Main->lStatus->isHidden() && Main->lInfo->isHidden());
        QVERIFY(Boxes.size() <= 1); // at most the warning of the silence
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
        QStringList Reports;
        const TErrorReportSink Previous =
            SetErrorReportSink([&](const QString& Message) { Reports << Message; });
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
        SetErrorReportSink(Previous);
        QCOMPARE(Reports.size(), 1);
        QCOMPARE(Boxes, QStringList());
    }

    void aBabblingLineLeavesTheWindowUsable() {
        // The line never falls quiet; the window must still come back to its event loop often
        // enough for the user to close the port. Timers starve while the port always has data,
        // so posted events measure the turns.
        QVERIFY(OpenAndWaitForSettings());
        Sim->Command("flood on");
        QElapsedTimer Clock;
        Clock.start();
        qint64 Last = 0, LongestGap = 0;
        bool Done = false; // no ping left in the queue
        std::function<void()> Ping = [&] {
            LongestGap = std::max(LongestGap, Clock.elapsed() - Last);
            Last = Clock.elapsed();
            if (Clock.elapsed() < 6000)
                QMetaObject::invokeMethod(this, Ping, Qt::QueuedConnection);
            else
                Done = true;
        };
        QMetaObject::invokeMethod(this, Ping, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] { return Done; }, 60000));
        QVERIFY2(LongestGap < 3000, qPrintable(QStringLiteral("%1 ms").arg(LongestGap)));
        QVERIFY(Main->AfComPort->IsOpen());

        QMetaObject::invokeMethod(Main->Button2, &QPushButton::click, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([this] { return !Main->AfComPort->IsOpen(); }, Patience));
        Sim->Command("flood off");
    }
};

QTEST_MAIN(TestLinkEndToEnd)
#include "tst_link_e2e.moc"
