// The window's link operations over a fake port with a driven clock: what the repeater's
// answers do to the flags, the log, the controls and the boxes.
#include "controls/uIntEdit.h"
#include "link/uAfPortComboBox.h"
#include "link/uExchangeCore.h"
#include "link/uPortList.h"
#include "tests/support/ChangeAnswers.h"
#include "tests/support/WindowFixture.h"
#include "ui/main/uLinkBoxes.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <memory>

// Qt Test case for the main window's link work; every private slot below is a test, or the data
// table of the test with the same name minus "_data". Each row gets a fresh TWindowFixture from
// init and loses it in cleanup. The cached pointers therefore never reach from one row into the
// next.
class TestLink : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowFixture> F;
    // Plain copies of the fixture's pointers, taken in init and not owned here; they are good only
    // until cleanup resets F, and one test deletes the terminal and nulls both copies itself.
    TfMain* Main = nullptr;
    TfTerminal* Terminal = nullptr;
    TFakePort* Port = nullptr;

    // Hands out a reference into the fixture's record of boxes, so a test can clear it, count it
    // or index it directly.
    QList<TBox>& Boxes() { return F->Boxes.Boxes; }
    // On failure QVERIFY returns only from this helper; the calling test keeps running, though Qt
    // Test has already marked it failed.
    void Connect() { QVERIFY(F->Connect()); }

private slots:
    // Qt Test calls this before every test function and before each of its data rows, so every row
    // starts with a new window, terminal and fake port.
    void init() {
        F = std::make_unique<TWindowFixture>();
        Main = F->Main;
        Terminal = F->Terminal;
        Port = F->Port;
    }

    // Runs after every row; dropping the fixture also leaves Main, Terminal and Port dangling
    // until the next init sets them again.
    void cleanup() { F.reset(); }

    // --- Reply processing ---

    void processReply_data() {
        // Each row feeds one reply to ProcessReply; apply says whether settings in it are taken
        // over, and log lists the expected "colour:text" lines.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("apply");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("boxes"); // "caption|text"
        QTest::addColumn<bool>("noSettings");   // it held no settings line
        QTest::addColumn<bool>("configOff");

        // An empty reply logs nothing, shows no box and holds no settings.
        QTest::newRow("empty") << QByteArray() << false << QStringList{} << QStringList{} << true
                               << false;
        // Without apply, the prompt and the settings line are both echoed green.
        QTest::newRow("prompt and settings")
            << QByteArray(">\rS[5.1;M1]") << false << QStringList{"green:>", "green:S[5.1;M1]"}
            << QStringList{} << false << false;
        // With apply the same bytes are taken as settings and nothing reaches the log.
        QTest::newRow("settings applied, not echoed")
            << QByteArray(">\rS[5.1;M1]") << true << QStringList{} << QStringList{} << false
            << false;
        // An E[n] line is logged red; its box text is what follows the bracket, leading blank
        // included, under the caption "Chyba!".
        QTest::newRow("error report") << QByteArray("E[5] Bad value\r\n>") << false
                                      << QStringList{"red:E[5] Bad value", "green:>"}
                                      << QStringList{"Chyba!| Bad value"} << true << false;
        // A line after an E line, up to the prompt, is also logged red and is joined to the box
        // text with a CR.
        QTest::newRow("two-line report") << QByteArray("E[1] first\rsecond\r>") << false
                                         << QStringList{"red:E[1] first", "red:second", "green:>"}
                                         << QStringList{"Chyba!| first\rsecond"} << true << false;
        // With nothing after the bracket the box text is empty, yet the report still counts and
        // gets its box.
        QTest::newRow("report without a blank")
            << QByteArray("E[9]\n>") << false << QStringList{"red:E[9]", "green:>"}
            << QStringList{"Chyba!|"} << true << false;
        // The E line is never followed by a prompt, not even after the closing "\r\n" the test
        // adds, so it is logged red but makes no box.
        QTest::newRow("report still open at the end")
            << QByteArray("Ok\r\nE[3] late") << false << QStringList{"green:Ok", "red:E[3] late"}
            << QStringList{} << true << false;
        QTest::newRow("report shown though not echoed")
            << QByteArray("E[5] Bad value\r\n>") << true << QStringList{}
            << QStringList{"Chyba!| Bad value"} << true << false;
        // Here the prompt ends the E line itself; the row expects the whole line green and no
        // report.
        QTest::newRow("prompt inside an E line")
            << QByteArray("E[2] x>") << false << QStringList{"green:E[2] x>"} << QStringList{}
            << true << false;
        // Each report closed by its own prompt gets a box, so Reports comes out as 2.
        QTest::newRow("two reports, two boxes")
            << QByteArray("E[1] a\r>\rE[2] b\r>") << false
            << QStringList{"red:E[1] a", "green:>", "red:E[2] b", "green:>"}
            << QStringList{"Chyba!| a", "Chyba!| b"} << true << false;
        // M[99] is logged green and raises ConfigOff both in the outcome and in the repeater's
        // flag.
        QTest::newRow("config off") << QByteArray("M[99]") << false << QStringList{"green:M[99]"}
                                    << QStringList{} << true << true;
        // A settings line that lacks its closing bracket still counts as settings and is applied.
        QTest::newRow("settings without ]")
            << QByteArray("S[5.1;M1") << true << QStringList{} << QStringList{} << false << false;
        // The expected log holds exactly three green lines for these bytes.
        QTest::newRow("CR LF is one break, CR LF LF adds an empty line")
            << QByteArray("Ok\r\n>\r\n\nA") << false
            << QStringList{"green:Ok", "green:>", "green:A"} << QStringList{} << true << false;
        // The explicit size of 10 keeps the zero byte and the four bytes after it ("S[5.") in the
        // array; the row expects everything from the zero on to be dropped.
        QTest::newRow("a zero byte ends the text")
            << QByteArray("Ok\r\n>\0S[5.1]", 10) << false << QStringList{"green:Ok", "green:>"}
            << QStringList{} << true << false;
        // A settings line that follows a prompt on the same line still counts as settings and is
        // logged as one line.
        QTest::newRow("a prompt, then settings on the same line")
            << QByteArray("Ok\r\n>S[5.1;M1]\r\n>") << false
            << QStringList{"green:Ok", "green:>S[5.1;M1]", "green:>"} << QStringList{} << false
            << false;
        // A report that follows a prompt on the same line is still a report: logged red with the
        // prompt, and boxed.
        QTest::newRow("a prompt, then a report on the same line")
            << QByteArray("> E[5] Bad value\r\n>") << false
            << QStringList{"red:> E[5] Bad value", "green:>"} << QStringList{"Chyba!| Bad value"}
            << true << false;
        // Tab (09h) and ESC (1Bh) appear in the log as their hex codes in braces.
        QTest::newRow("control bytes shown escaped")
            << QByteArray("a\tb\x1B") << false << QStringList{"green:a{09h}b{1Bh}"} << QStringList{}
            << true << false;
    }

    void processReply() {
        QFETCH(QByteArray, text);
        QFETCH(bool, apply);
        QFETCH(QStringList, log);
        QFETCH(QStringList, boxes);
        QFETCH(bool, noSettings);
        QFETCH(bool, configOff);
        // Only the first call's outcome is checked; the second call just completes a line left
        // open.
        const TReplyOutcome Outcome = Main->ProcessReply(text, apply);
        // A line without its end waits for it in the log.
        Main->ProcessReply("\r\n", apply);
        // The log is compared after both calls, so any line that waited for its end is included.
        QCOMPARE(LogLines(*Terminal), log);
        QStringList Shown;
        for (const TBox& Box : Boxes()) {
            // Every report box must be owned by the main window and carry the critical icon.
            QCOMPARE(Box.Owner, QStringLiteral("fMain"));
            QCOMPARE(Box.Icon, QMessageBox::Critical);
            Shown << Box.Caption + "|" + Box.Text;
        }
        QCOMPARE(Shown, boxes);
        // The row's noSettings column is the inverse of Outcome.Settings.
        QCOMPARE(Outcome.Settings, !noSettings);
        // Reports must equal the number of boxes shown, one box per closed report.
        QCOMPARE(Outcome.Reports, int(boxes.size()));
        QCOMPARE(Outcome.ConfigOff, configOff);
        QCOMPARE(Main->Repeater().ConfigOffSeen(), configOff);
        QVERIFY(Main->Repeater().NoReply()); // only the exchanges tell whether the repeater answers
    }

    // Checks that settings reach the controls only when apply is set, and that the config-off
    // notice survives later lines.
    void processReplyAppliesOnlyWithApply() {
        Connect();
        // Starting at index 0 makes it visible whether the settings line was applied.
        Main->cbRezim->setCurrentIndex(0);
        Main->ProcessReply(">\r\nS[5.1;M1]\r\n", false);
        QCOMPARE(Main->cbRezim->currentIndex(), 0);
        Main->ProcessReply(">\r\nS[5.1;M1]\r\n", true);
        QCOMPARE(Main->cbRezim->currentIndex(), 2); // mode 1 is "Aktivní"
        // A later line does not clear the notice of the switch.
        Main->ProcessReply("M[99]\r\n", false);
        Main->ProcessReply("Ok\r\n>", false);
        // The flag raised by M[99] is still set after the later "Ok" and prompt.
        QVERIFY(Main->Repeater().ConfigOffSeen());
    }

    // The pattern's XXXXXX is replaced by QTemporaryFile with a unique name and the suffix is
    // kept; the file holds one entry, so only the report caption is checked.
    void errorCaptionComesFromTheLanguage() {
        QTemporaryFile File(QDir::tempPath() + "/XXXXXX.lng.xml");
        QVERIFY(File.open());
        File.write("<l><const><Chyba text=\"Error!\"/></const></l>");
        File.close();
        Lang->LoadFromFile(File.fileName());
        Main->ProcessReply("E[5] Bad value\r\n>", false);
        QCOMPARE(Boxes().size(), 1);
        QCOMPARE(Boxes()[0].Caption, QStringLiteral("Error!"));
    }

    // The link's box captions are message keys, Czech by default.
    void boxCaptionsFollowTheLanguage_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("czech");
        QTest::addColumn<QString>("english");
        QTest::newRow("no answer to a change") << "change"
                                               << "Chyba komunikace"
                                               << "Communication error";
        QTest::newRow("disconnection") << "poll"
                                       << "Odpojení zařízení"
                                       << "Disconnection of the device";
        QTest::newRow("closing") << "close"
                                 << "Potvrzení nastavení"
                                 << "Settings confirmation";
    }

    // Both passes run on the same fixture: Czech first, then English after the file is loaded into
    // the global Lang.
    void boxCaptionsFollowTheLanguage() {
        QFETCH(QString, box);
        QFETCH(QString, czech);
        QFETCH(QString, english);
        QTemporaryFile File(QDir::tempPath() + "/XXXXXX.lng.xml");
        QVERIFY(File.open());
        File.write("<l><const><ChybaKomunikace text=\"Communication error\"/>"
                   "<OdpojeniZarizeni text=\"Disconnection of the device\"/>"
                   "<PotvrzeniNastave text=\"Settings confirmation\"/></const></l>");
        File.close();
        for (const bool English : {false, true}) {
            if (English)
                Lang->LoadFromFile(File.fileName());
            // Cleared so that index 0 is this pass's box and not the one left by the Czech pass.
            Boxes().clear();
            Connect();
            // With no write handler the fake repeater never answers, so each path reaches its
            // silence box.
            Port->OnWrite = nullptr;
            if (box == "change") {
                // A parity change that goes unanswered gives the communication-error box once the
                // clock is settled.
                Main->cbParita->setCurrentIndex(1);
                Main->cbChange(Main->cbParita);
                Port->Settle();
            } else if (box == "poll") {
                // A silent poll after a known-present repeater gives the disconnection box.
                F->Poll();
            } else {
                Main->Button1Click(Main->Button1);
            }
            QVERIFY(!Boxes().isEmpty());
            QCOMPARE(Boxes()[0].Caption, English ? english : czech);
            // The port is closed so that the next pass's Connect opens it again from a clean
            // state.
            Port->Close();
        }
    }

    // --- Presence polling ---

    void pollApplyAndWarningRules_data() {
        // The "Before" columns are set up before the measured poll; the "After" columns are what
        // that poll must leave behind.
        QTest::addColumn<bool>("noReplyBefore");
        QTest::addColumn<bool>("configOffBefore");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("echoed");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("noReplyAfter");
        QTest::addColumn<bool>("configOffAfter");
        // A full settings answer with M2; mode index 1 is where M2 lands, which is what "applied"
        // checks.
        const QByteArray Settings = "S[5.1;M2;L01;B9600;P0;N8;S1;T1000;G0]\r\n>";
        // After a silence, the first answer is only echoed to the log; the controls are not
        // updated from it.
        QTest::newRow("first answer: echoed, not shown")
            << true << false << Settings << true << false << false << false << false;
        // Once the repeater is known present, a poll's answer updates the controls and is not
        // echoed.
        QTest::newRow("known present: shown silently")
            << false << false << Settings << false << true << false << false << false;
        // The first silent poll after a present repeater gives exactly one disconnection box.
        QTest::newRow("falls silent: one warning")
            << false << false << QByteArray() << false << false << true << true << false;
        // A repeater that was already silent is not reported again.
        QTest::newRow("stays silent: no warning")
            << true << false << QByteArray() << false << false << false << true << false;
        // A silence after M[99] warns of nothing and clears the config-off flag.
        QTest::newRow("silent after M[99]: no warning, notice forgotten")
            << false << true << QByteArray() << false << false << false << true << false;
        // An answer after M[99] keeps the config-off flag set.
        QTest::newRow("answers after M[99]: notice kept")
            << false << true << Settings << false << true << false << false << true;
    }

    void pollApplyAndWarningRules() {
        QFETCH(bool, noReplyBefore);
        QFETCH(bool, configOffBefore);
        QFETCH(QByteArray, answer);
        QFETCH(bool, echoed);
        QFETCH(bool, applied);
        QFETCH(bool, warned);
        QFETCH(bool, noReplyAfter);
        QFETCH(bool, configOffAfter);
        Connect();
        // Index -1 makes sure that index 1 afterwards can only come from the poll's answer.
        Main->cbRezim->setCurrentIndex(-1);
        // A poll with nothing answering makes NoReply true before the measured poll.
        if (noReplyBefore) {
            Port->OnWrite = nullptr;
            F->Poll();
        }
        // M[99] handed straight to ProcessReply raises ConfigOffSeen without any exchange.
        if (configOffBefore)
            Main->ProcessReply("M[99]\r\n", true);
        QCOMPARE(Main->Repeater().NoReply(), noReplyBefore);
        QCOMPARE(Main->Repeater().ConfigOffSeen(), configOffBefore);
        // The box record, the written bytes and the log are all cleared so that only the measured
        // poll shows up in them.
        F->Boxes.Boxes.clear();
        Port->Written.clear();
        Terminal->RichEdit1->clear();
        // Each written line is answered 3 ms later; an empty answer leaves the poll unanswered, as
        // the silent rows expect.
        Port->AnswerEachLine(3, answer);

        F->Poll();
        // The poll writes exactly CR, "C", CR and nothing more.
        QCOMPARE(Port->Written, QByteArray("\rC\r"));
        QCOMPARE(!LogLines(*Terminal).isEmpty(), echoed);
        QCOMPARE(Main->cbRezim->currentIndex() == 1, applied);
        QCOMPARE(Boxes().size(), warned ? 1 : 0);
        if (warned) {
            QCOMPARE(Boxes()[0].Owner, QStringLiteral("fMain"));
            QCOMPARE(Boxes()[0].Icon, QMessageBox::Information);
            QCOMPARE(Boxes()[0].Caption, QStringLiteral("Odpojení zařízení"));
            QVERIFY(Boxes()[0].Text.startsWith("Bylo detekováno odpojení převodníku KV720."));
        }
        QCOMPARE(Main->Repeater().NoReply(), noReplyAfter);
        QCOMPARE(Main->Repeater().ConfigOffSeen(), configOffAfter);
    }

    void answersAfterTheWindowWarnOnce_data() {
        QTest::addColumn<int>("late");
        QTest::newRow("150 ms") << 150;
        QTest::newRow("300 ms") << 300;
        QTest::newRow("990 ms: still coming in at the next poll") << 990;
    }

    // Polls run 1000 ms apart with answers that arrive late ms after each poll, for four polls;
    // even the 990 ms answer lands just before the next poll.
    void answersAfterTheWindowWarnOnce() {
        // Late answers are echoed when they come but do not make the repeater present again;
        // otherwise every poll of a line that answers late would warn anew.
        QFETCH(int, late);
        Connect();
        Port->AnswerEachLine(late, "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>");
        for (int Poll = 0; Poll < 4; ++Poll) {
            Main->TimerTimer(Main->Timer);
            Port->Advance(1000);
        }
        Port->Settle();
        // Across all four polls exactly one box appears, and it is the disconnection one.
        QCOMPARE(F->Boxes.Texts().size(), 1);
        QCOMPARE(Boxes()[0].Caption, QStringLiteral("Odpojení zařízení"));
        QVERIFY(Main->Repeater().NoReply());
        // Each of the four late answers is echoed once.
        QCOMPARE(F->Log().count("green:S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]"), 4);
    }

    // A tick on a closed port stops the timer, writes nothing and leaves NoReply as it was.
    void aClosedPortStopsTheTimer() {
        Connect();
        Port->Close();
        // The timer is started first so that the tick's stopping it can be seen.
        Main->Timer->start();
        const bool NoReply = Main->Repeater().NoReply();
        Main->TimerTimer(Main->Timer);
        QVERIFY(!Main->Timer->isActive());
        QCOMPARE(Port->Written, QByteArray());
        QCOMPARE(Main->Repeater().NoReply(), NoReply);
    }

    // While the speed box is being edited the ticks send nothing, yet the timer stays active and
    // no silence warning appears.
    void editingPausesThePollsAndTheyResume() {
        Connect();
        Main->Timer->start();
        // Entering the speed box marks the repeater as being edited, which holds back the polls.
        Main->cbKomunikacniRychlostEnter(Main->cbKomunikacniRychlost);
        Port->OnWrite = nullptr; // a silence now would warn, were there a poll
        for (int Tick = 0; Tick < 3; ++Tick)
            F->Poll();
        QCOMPARE(Port->Written, QByteArray());
        QVERIFY(Main->Timer->isActive());
        QVERIFY(Boxes().isEmpty());
        // Leaving sends the speed; the next tick polls again.
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->cbKomunikacniRychlost->setEditText("19200");
        Main->cbKomunikacniRychlostExit(Main->cbKomunikacniRychlost);
        Port->Settle();
        F->Poll();
        // The speed command goes out on leaving and the next tick's poll follows it, in that
        // order.
        QCOMPARE(Port->Written, QByteArray("B19200\r\rC\r"));
    }

    // The poll's answer takes 30 ms; at 10 ms into it, a parity change, a second tick and a
    // stop-bits change all come in.
    void ticksDoNotPileUpAndChangesWaitTheirTurn() {
        Connect();
        Port->AnswerEachLine(30, "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>");
        Main->TimerTimer(Main->Timer);
        Port->Advance(10);
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        Main->TimerTimer(Main->Timer); // finds the line busy: dropped
        Main->cbPocetStopBitu->setCurrentIndex(1);
        Main->cbChange(Main->cbPocetStopBitu);
        // While the poll is still open only its own bytes have been written; the two changes are
        // held back.
        QCOMPARE(Port->Written, QByteArray("\rC\r"));
        Port->Settle();
        // After settling, the held changes go out in the order they were made, and the dropped
        // tick never sends anything.
        QCOMPARE(Port->Written, QByteArray("\rC\rP1\rS2\r"));
        // Each command is logged as it goes out, after what came before it.
        const QStringList Log = F->Log();
        // The poll's own answer from a known-present repeater is not echoed, so the parity command
        // is the first log line.
        QCOMPARE(Log.indexOf("navy:P1\\r"), 0);
        // S2 is followed by its two answer lines (settings and prompt), so it sits at size minus
        // 3.
        QCOMPARE(Log.lastIndexOf("navy:S2\\r"), Log.size() - 3);
    }

    // Button2 opens the port, starts the timer and sends the first poll at once, without waiting
    // for a tick.
    void openingStartsPollingAtOnce() {
        Port->AnswerEachLine(2, "S[5.1;M1]\r\n>");
        Main->Button2Click(Main->Button2);
        QVERIFY(Port->IsOpen());
        QVERIFY(Main->Timer->isActive());
        QCOMPARE(Port->Written, QByteArray("\rC\r"));
        Port->Settle();
        // The first poll's answer marks the repeater as present.
        QVERIFY(!Main->Repeater().NoReply());
        // That first answer is echoed, because before it the repeater had not answered yet.
        QCOMPARE(LogLines(*Terminal), (QStringList{"green:S[5.1;M1]", "green:>"}));
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Odpojit"));

        Main->Button2Click(Main->Button2);
        QVERIFY(!Port->IsOpen());
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Připojit"));
        QVERIFY(!Main->Repeater().NoReply()); // closing keeps the flags
    }

    // Opening and closing each write one marker line naming the port.
    void openingAndClosingAreMarkedInTheLog() {
        Port->SetPortName("/dev/ttyFAKE");
        Main->Button2Click(Main->Button2);
        Main->Button2Click(Main->Button2);
        QCOMPARE(MarkLines(*Terminal),
                 (QStringList{"Port /dev/ttyFAKE otevřen", "Port /dev/ttyFAKE zavřen"}));
    }

    // Bytes that arrive outside any exchange are echoed but not applied: the mode stays at 0 even
    // though the line reads M1.
    void dataOutsideExchangesIsEchoedNotShown() {
        Connect();
        Main->cbRezim->setCurrentIndex(0);
        Port->Arrive(Port->Clock, "S[5.1;M1]\r\n>");
        Port->Settle();
        QCOMPARE(LogLines(*Terminal), (QStringList{"green:S[5.1;M1]", "green:>"}));
        QCOMPARE(Main->cbRezim->currentIndex(), 0);
    }

    // --- The change of one setting ---

    void changeByTag_data() {
        // Each row sets one control and expects exactly the command it sends, or nothing.
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("index"); // -2: leave the control as it is
        QTest::addColumn<QByteArray>("sent");
        // The mode list's order is not the command's order: index 0 sends M0, index 1 sends M2 and
        // index 2 sends M1.
        QTest::newRow("mode passive") << "cbRezim" << 0 << QByteArray("M0\r");
        QTest::newRow("mode passive timed") << "cbRezim" << 1 << QByteArray("M2\r");
        QTest::newRow("mode active") << "cbRezim" << 2 << QByteArray("M1\r");
        // With no mode picked, nothing is sent.
        QTest::newRow("mode none") << "cbRezim" << -1 << QByteArray();
        QTest::newRow("line A") << "cbRezimLinkyA" << 2 << QByteArray("LA2\r");
        QTest::newRow("line B") << "cbRezimLinkyB" << 0 << QByteArray("LB0\r");
        QTest::newRow("parity") << "cbParita" << 2 << QByteArray("P2\r");
        // Index 7 of the data-bits list sends N8.
        QTest::newRow("data bits") << "cbPocetDatovychBitu" << 7 << QByteArray("N8\r");
        QTest::newRow("stop bits") << "cbPocetStopBitu" << 1 << QByteArray("S2\r");
        QTest::newRow("language") << "cbJazyk" << 1 << QByteArray("G1\r");
        // Index 13 of the speed list sends B19200.
        QTest::newRow("speed from the list")
            << "cbKomunikacniRychlost" << 13 << QByteArray("B19200\r");
        // The test sets the delay to 1000 before every row, so this row sends T1000.
        QTest::newRow("time delay") << "ieTimeDelay" << -2 << QByteArray("T1000\r");
        // A line button sends the line's mode as the matching list would: B's RS422 button sends
        // LB1.
        QTest::newRow("button B RS422") << "sbBrs422" << -2 << QByteArray("LB1\r");
        QTest::newRow("button A Multimaster") << "sbArs422multimaster" << -2 << QByteArray("LA2\r");
        // A label has nothing to send, so nothing is written.
        QTest::newRow("no tag") << "lRezim" << -2 << QByteArray();
    }

    void changeByTag() {
        QFETCH(QString, control);
        QFETCH(int, index);
        QFETCH(QByteArray, sent);
        Connect();
        Port->AnswerEachLine(2, "Ok\r\n>");
        // The control is looked up by its object name; a row naming a missing control fails here.
        QObject* Sender = Main->findChild<QObject*>(control);
        QVERIFY(Sender);
        // Rows marked -2 leave the control as it is, as do non-combo controls.
        if (auto* Box = qobject_cast<QComboBox*>(Sender); Box && index != -2)
            Box->setCurrentIndex(index);
        Main->ieTimeDelay->SetValue(1000);

        Main->cbChange(Sender);
        Port->Settle();
        QCOMPARE(Port->Written, sent);
        if (!sent.isEmpty())
            QCOMPARE(LogLines(*Terminal), (QStringList{"navy:" + QString(sent).replace("\r", "\\r"),
                                                       "green:Ok", "green:>"}));
        QVERIFY(Boxes().isEmpty());
        QVERIFY(!Main->Repeater().NoReply());
        // The button sets list B to index 1 and stays checked.
        if (control == "sbBrs422") {
            QCOMPARE(Main->cbRezimLinkyB->currentIndex(), 1);
            QVERIFY(Main->sbBrs422->isChecked());
        }
        // Picking index 2 in list A checks A's multimaster button.
        if (control == "cbRezimLinkyA")
            QVERIFY(Main->sbArs422multimaster->isChecked());
    }

    // With the port closed, lists and buttons still follow each other, but nothing is written.
    void changeWithThePortClosedSendsNothing() {
        Main->cbRezimLinkyA->setCurrentIndex(1);
        Main->cbChange(Main->cbRezimLinkyA);
        QVERIFY(Main->sbArs422->isChecked()); // the button follows all the same
        // B's multimaster button moves list B to index 2.
        Main->cbChange(Main->sbBrs422multimaster);
        QCOMPARE(Main->cbRezimLinkyB->currentIndex(), 2);
        QCOMPARE(Port->Written, QByteArray());
        QCOMPARE(Main->Button2->text(), QStringLiteral("Otevřít")); // nothing refreshed
    }

    // While a field is being edited, a change elsewhere sends nothing.
    void changeWhileEditingDoesNothing() {
        Connect();
        Main->cbKomunikacniRychlostEnter(Main->cbKomunikacniRychlost);
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        QCOMPARE(Port->Written, QByteArray());
    }

    // An unanswered change sets NoReply, shows one critical communication-error box and empties
    // the fields.
    void changeWithoutAnswer() {
        Connect();
        Port->OnWrite = nullptr;
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        Port->Settle();
        QVERIFY(Main->Repeater().NoReply());
        QCOMPARE(Boxes().size(), 1);
        QCOMPARE(Boxes()[0].Owner, QStringLiteral("fMain")); // a window that stays
        QCOMPARE(Boxes()[0].Caption, QStringLiteral("Chyba komunikace"));
        QCOMPARE(Boxes()[0].Icon, QMessageBox::Critical);
        QVERIFY(Boxes()[0].Text.startsWith("Zařízení KV720 neodpovídá."));
        QCOMPARE(Main->cbParita->currentIndex(), -1); // waiting: the fields are emptied

        // The next poll is silent too: no disconnection warning on top.
        F->Poll();
        QCOMPARE(Boxes().size(), 1);
    }

    // The report of the user's own change names the setting, the value and the command; the
    // poll after it reads the old value.
    void changeRefusedByTheRepeater_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("text");
        QTest::newRow("speed") << "cbKomunikacniRychlost"
                               << "12" << QByteArray("B12\r")
                               << "Komunikační rychlost = 12 (B12): Bad value";
        QTest::newRow("parity") << "cbParita"
                                << "Lichá" << QByteArray("P1\r")
                                << "Parita = Lichá (P1): Bad value";
        QTest::newRow("time delay")
            << "ieTimeDelay"
            << "500" << QByteArray("T500\r") << "Časová prodleva [us] = 500 (T500): Bad value";
    }

    // The poll is answered with full settings and anything else with E[5], each 4 ms after it was
    // written.
    void changeRefusedByTheRepeater() {
        QFETCH(QString, control);
        QFETCH(QString, value);
        QFETCH(QByteArray, sent);
        QFETCH(QString, text);
        Connect();
        Port->OnWrite = [this](const QByteArray& Text) {
            Port->Arrive(Port->Clock + 4, Text == "\rC\r"
                                              ? "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"
                                              : "E[5] Bad value\r\n>");
        };
        QObject* Field = Main->findChild<QObject*>(control);
        // A fixed list picks the row by its text, an editable one takes the text typed in, and a
        // non-combo control is the time delay edit.
        if (auto* Box = qobject_cast<QComboBox*>(Field); Box && !Box->isEditable())
            Box->setCurrentIndex(Box->findText(value));
        else if (Box)
            Box->setEditText(value);
        else
            Main->ieTimeDelay->setText(value);
        Main->cbChange(Field);
        Port->Settle();
        // The refused change is followed by the poll that reads back the old value.
        QCOMPARE(Port->Written, sent + "\rC\r");
        QCOMPARE(Boxes().size(), 1);
        // The refusal's box text reads: label = value (command): the repeater's message.
        QCOMPARE(Boxes()[0].Caption + "|" + Boxes()[0].Text, "Chyba!|" + text);
        QVERIFY(!Main->Repeater().NoReply()); // an error report is an answer
    }

    // --- The link's boxes ---

    // The queue alone: one box open, the others wait in order; Once drops a text that is open
    // or waiting already.
    void theOneBoxRule() {
        TLinkBoxes Rule;
        F->Boxes.HoldOpen = true;
        const auto Report = [](const QString& Text) {
            return TMessage{nullptr, QMessageBox::Critical, "Chyba!", Text};
        };
        Rule.Owe(Report(" x"));
        Rule.Owe(Report(" y"));
        Rule.Owe(Report(" y"), true); // waiting already
        Rule.Owe(Report(" x"), true); // open already
        Rule.Owe({nullptr, QMessageBox::Information, "Odpojení zařízení", "gone"});
        Rule.Owe(Report(" x")); // owed: again
        QCOMPARE(F->Boxes.OpenCount(), 1);
        QCOMPARE(Rule.Waiting(), 3);
        // Closing one box at a time opens the next, so exactly one is open before each of the four
        // closes.
        for (int Box = 0; Box < 4; ++Box) {
            QCOMPARE(F->Boxes.OpenCount(), 1);
            F->Boxes.CloseAll();
        }
        QCOMPARE(F->Boxes.Texts(),
                 (QStringList{"Chyba!| x", "Chyba!| y", "Odpojení zařízení|gone", "Chyba!| x"}));
        // Once the four are closed, nothing stays open.
        QVERIFY(!Rule.IsOpen());
    }

    // The same report three times gives one box but three red log lines; a different report gets
    // its own box.
    void aRepeatedReportIsShownAgainOnlyAfterTheUsersChange() {
        Connect();
        for (int Time = 0; Time < 3; ++Time)
            Main->ProcessReply("E[7] x\r\n>", false);
        QCOMPARE(F->Boxes.Texts(), QStringList{"Chyba!| x"});
        QCOMPARE(F->Log().count("red:E[7] x"), 3);
        Main->ProcessReply("E[8] y\r\n>", false);
        QCOMPARE(F->Boxes.Texts(), (QStringList{"Chyba!| x", "Chyba!| y"}));
        // Normal answers in between make nothing new.
        F->Poll();
        Main->ProcessReply("E[7] x\r\n>", false);
        QCOMPARE(F->Boxes.Texts().size(), 2);
        // The user's change does, and so does opening the port again.
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        // After the user's change, x is shown again.
        Port->Settle();
        Main->ProcessReply("E[7] x\r\n>", false);
        QCOMPARE(F->Boxes.Texts().size(), 3);
        Port->Close();
        Port->Open();
        Port->Settle();
        // Reopening the port also lets x be shown again: four boxes in all.
        Main->ProcessReply("E[7] x\r\n>", false);
        QCOMPARE(F->Boxes.Texts().size(), 4);
    }

    // After one change, a report arriving between every poll answer for 25 rounds gives one box
    // and 25 red lines.
    void anErrorFloodBetweenNormalAnswersGivesOneBoxAfterAChange() {
        // A repeater that sends the same report between its normal answers.
        Connect();
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        Port->Settle();
        Port->AnswerEachLine(2, "S[5.1;M1;L01;B9600;P1;N8;S1;T1000;G0]\r\n>");
        for (int Round = 0; Round < 25; ++Round) {
            Port->Arrive(Port->Clock, "\r\nE[9] x\r\n>");
            Port->Settle();
            F->Poll();
        }
        QCOMPARE(F->Boxes.Texts(), QStringList{"Chyba!| x"});
        QCOMPARE(F->Log().count("red:E[9] x"), 25);
    }

    // A known-present repeater answers both polls with a report; it is logged and boxed once
    // across both polls.
    void aReportInAPollAnswerThatIsNotShownIsLogged() {
        Connect(); // known present: poll answers are not echoed
        Port->AnswerEachLine(2, "E[7] x\r\n>");
        F->Poll();
        F->Poll();
        QCOMPARE(F->Boxes.Texts(), QStringList{"Chyba!| x"});
        QCOMPARE(F->Log(), QStringList{"red:E[7] x"});
        QVERIFY(!Main->Repeater().NoReply()); // a report is an answer
    }

    // Each row gives a poll's answer and lists which of its lines must reach the log.
    void whatAPollDidNotAskForIsLogged_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("logged");
        const QByteArray Settings = "S[5.1;M2;L01;B9600;P0;N8;S1;T1000;G0]\r\n";
        QTest::newRow("settings and prompt: nothing") << Settings + ">" << QStringList{};
        QTest::newRow("a line before") << "noise 1\r\n" + Settings + ">"
                                       << QStringList{"green:noise 1"};
        QTest::newRow("lines after the prompt")
            << Settings + ">noise 2\r\nnoise 3\r\n" << QStringList{"green:>noise 2", "green:noise 3"};
        // Blank lines and lone prompts around the settings leave the log empty.
        QTest::newRow("blank lines and prompts: nothing")
            << "\r\n" + Settings + "\r\n> \r\n>" << QStringList{};
        // An M[99] line in the poll's answer is expected to leave the log empty as well.
        QTest::newRow("the Config notice: as before") << Settings + "M[99]\r\n>" << QStringList{};
    }

    void whatAPollDidNotAskForIsLogged() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, logged);
        Connect(); // known present: a poll's own answer is not echoed
        // Every written line is answered 1 ms later.
        Port->AnswerEachLine(1, answer);
        F->Poll();
        QCOMPARE(F->Log(), logged);
        // Whatever else was logged, the settings (M2, index 1) are still applied.
        QCOMPARE(Main->cbRezim->currentIndex(), 1); // the settings shown all the same
        QVERIFY(Boxes().isEmpty());
    }

    // Every 20 ms for 3000 ms the same report arrives (150 in all) while its box is held open.
    void anErrorFloodKeepsOneBoxOpen() {
        Connect();
        F->Boxes.HoldOpen = true;
        // These arrivals are scheduled ahead on the port's clock; the timer ticks and advances
        // below deliver them.
        for (qint64 At = 0; At < 3000; At += 20)
            Port->Arrive(Port->Clock + At, "E[7] x\r\n>\r\n");
        Port->AnswerEachLine(2, "E[3] other\r\n>");
        for (int Tick = 0; Tick < 3; ++Tick) {
            Main->TimerTimer(Main->Timer);
            Port->Advance(1000);
        }
        // However many reports come in, only one box is open and only one is recorded.
        QCOMPARE(F->Boxes.OpenCount(), 1);
        QCOMPARE(Boxes().size(), 1);
        QVERIFY(F->Log().count("red:E[7] x") > 100);
        // Closed: the flood's report stays known; the next new one is shown, once.
        F->Boxes.CloseAll();
        F->Poll();
        F->Poll();
        // After closing, the flood's x is not shown again, and the next new report is shown once,
        // not once per poll.
        QCOMPARE(F->Boxes.Texts(), (QStringList{"Chyba!| x", "Chyba!| other"}));
    }

    void theUsersChangeGetsItsOwnBoxAfterTheOpenOne_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("box");
        QTest::newRow("refused with the report already open")
            << QByteArray("E[7] x\r\n>") << "Chyba!|Parita = Lichá (P1): x";
        QTest::newRow("not answered") << QByteArray()
                                      << "Chyba komunikace|Zařízení KV720 neodpovídá. Změna "
                                         "nastavení nebyla potvrzena, zkontrolujte připojení "
                                         "konfigurační linky!";
    }

    // A report's box is held open; the user's change is then refused or left unanswered, and its
    // box must open only after the first one closes.
    void theUsersChangeGetsItsOwnBoxAfterTheOpenOne() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, box);
        Connect();
        F->Boxes.HoldOpen = true;
        Main->ProcessReply("E[7] x\r\n>", false); // a report of the repeater's, open
        Port->AnswerEachLine(2, answer);
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        Port->Settle();
        QCOMPARE(Boxes().size(), 1); // it waits for the open one
        F->Boxes.CloseAll();
        // After closing, the second box is the one for the change, and it is now the open one.
        QCOMPARE(F->Boxes.Texts(), (QStringList{"Chyba!| x", box}));
        QCOMPARE(F->Boxes.OpenCount(), 1);
    }

    // --- What the user does wins over an answer on its way ---

    // The user acts At ms after a poll went out: before its answer (5 ms), between its two
    // pieces (5 and 15 ms), in its quiet window (after 15 ms).
    void theUsersActionWinsOverAPollOnItsWay_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("at");
        for (const char* Action : {"pick", "button", "speed", "delay"})
            for (const int At : {1, 10, 40})
                QTest::newRow(QByteArray(Action) + " at " + QByteArray::number(At))
                    << QString(Action) << At;
    }

    // Connecting with M2 makes the time delay usable. Poll answers arrive in two pieces at 5 and
    // 15 ms; any other command is answered "Ok" after 2 ms.
    void theUsersActionWinsOverAPollOnItsWay() {
        QFETCH(QString, action);
        QFETCH(int, at);
        QVERIFY(F->Connect("S[5.1;M2;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"));
        Port->OnWrite = [this](const QByteArray& Text) {
            if (Text != "\rC\r") {
                Port->Arrive(Port->Clock + 2, "Ok\r\n>");
                return;
            }
            Port->Arrive(Port->Clock + 5, "S[5.1;M2;L01;B9600;P0;N8;S1");
            Port->Arrive(Port->Clock + 15, ";T1000;G0]\r\n>");
        };
        // What the window shows of the setting the action is about.
        const std::function<QString()> Shown = [&]() -> QString {
            if (action == "pick")
                return Main->cbParita->currentText();
            if (action == "button")
                return Main->cbRezimLinkyB->currentText() +
                       (Main->sbBrs485->isChecked() ? "+button" : "");
            if (action == "speed")
                return Main->cbKomunikacniRychlost->currentText();
            return Main->ieTimeDelay->text();
        };
        const QString Before = Shown();

        // The poll goes out, then the clock moves on by at ms before the user acts.
        Main->TimerTimer(Main->Timer);
        Port->Advance(at);
        QByteArray Command;
        if (action == "pick") {
            Main->cbParita->setCurrentIndex(2);
            Main->cbChange(Main->cbParita);
            Command = "P2\r";
        } else if (action == "button") {
            Main->sbBrs485->setChecked(true);
            Main->cbChange(Main->sbBrs485);
            Command = "LB0\r";
        } else {
            QObject* Field = action == "speed" ? static_cast<QObject*>(Main->cbKomunikacniRychlost)
                                               : Main->ieTimeDelay;
            // The speed box's Enter handler is used for both fields here.
            Main->cbKomunikacniRychlostEnter(Field);
            const auto Type = [&](const QString& Text) {
                if (action == "speed")
                    Main->cbKomunikacniRychlost->setEditText(Text);
                else
                    Main->ieTimeDelay->setText(Text);
                // Each keystroke passes the last typed character to the key handler, as a real key
                // press would.
                Main->cbKomunikacniRychlostKeyPress(Field, Text.back());
            };
            Type("3");
            Port->Advance(8);
            // A second keystroke comes 8 ms after the first, while the poll's answer may still be
            // arriving.
            Type("38");
            Port->Settle();
            // Settling delivers the rest of the poll's answer, and it must not overwrite the
            // half-typed "38".
            QCOMPARE(Shown(), QStringLiteral("38"));
            Type("380");
            Main->cbKomunikacniRychlostExit(Field);
            Command = action == "speed" ? "B380\r" : "T380\r";
        }
        const QString Picked = Shown();
        QVERIFY(Picked != Before);
        Port->Settle();
        // Even after everything due has arrived, the user's value stays on screen.
        QCOMPARE(Shown(), Picked);
        // Only the poll and then the user's one command were written.
        QCOMPARE(Port->Written, "\rC\r" + Command);

        // The repeater's next answer has the last word: here it did not take the value.
        F->Poll();
        // The next poll reports the old value and the window shows it again.
        QCOMPARE(Shown(), Before);
    }

    // Uses real focus and key events on a shown window, so the window must become active first.
    void editingStates() {
        Connect();
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));

        // The speed box (usable in the active mode): typing holds, Enter and leaving send.
        Main->cbRezim->setCurrentIndex(2);
        Main->UpdateControls();
        Main->cbKomunikacniRychlost->setFocus(Qt::TabFocusReason);
        // Tab focus on the speed box alone already counts as editing.
        QVERIFY(Main->Repeater().Editing());
        Main->cbKomunikacniRychlost->clearEditText();
        QTest::keyClicks(Main->cbKomunikacniRychlost->lineEdit(), "38400");
        QVERIFY(Main->Repeater().Editing());
        QCOMPARE(Port->Written, QByteArray());
        // Return sends B38400 at once and ends editing.
        QTest::keyClick(Main->cbKomunikacniRychlost->lineEdit(), Qt::Key_Return);
        QVERIFY(!Main->Repeater().Editing());
        QCOMPARE(Port->Written, QByteArray("B38400\r"));
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        Port->Settle();
        QCOMPARE(Port->Written, QByteArray("B38400\r")); // sent already: leaving sends nothing
        QVERIFY(!Main->Repeater().Editing());

        // The time delay (usable in the timed mode): Enter only corrects; leaving sends the
        // corrected value.
        Main->cbRezim->setCurrentIndex(1);
        Main->UpdateControls();
        Port->Settle();
        Port->Written.clear();
        Main->ieTimeDelay->setFocus(Qt::TabFocusReason);
        QVERIFY(Main->Repeater().Editing());
        QTest::keyClicks(Main->ieTimeDelay, "5");
        QTest::keyClick(Main->ieTimeDelay, Qt::Key_Return);
        // Enter turns the typed "5" into "10" on screen but sends nothing and editing goes on.
        QCOMPARE(Main->ieTimeDelay->text(), QStringLiteral("10"));
        QVERIFY(Main->Repeater().Editing());
        QCOMPARE(Port->Written, QByteArray());
        // Selecting all makes the typed "500" replace the whole text rather than being appended to
        // it.
        Main->ieTimeDelay->selectAll();
        QTest::keyClicks(Main->ieTimeDelay, "500");
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        // Moving the focus away sends T500 and ends editing.
        QCOMPARE(Port->Written, QByteArray("T500\r"));
        QVERIFY(!Main->Repeater().Editing());

        // Tabbing through without a change sends nothing.
        Port->Settle();
        Port->Written.clear();
        Main->ieTimeDelay->setFocus(Qt::TabFocusReason);
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        QCOMPARE(Port->Written, QByteArray());
    }

    // Keys in the time delay, shown 1000 as the repeater reported: the keys, then Tab.
    void timeDelayKeys_data() {
        QTest::addColumn<QString>("keys"); // A: Ctrl+A, E: Escape, anything else typed
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("corrected");
        QTest::newRow("Ctrl+A replaces") << "A2500"
                                         << "2500" << QByteArray("T2500\r") << false;
        QTest::newRow("Escape restores") << "77E"
                                         << "1000" << QByteArray() << false;
        QTest::newRow("Escape after Ctrl+A") << "A5E"
                                             << "1000" << QByteArray() << false;
        QTest::newRow("through") << ""
                                 << "1000" << QByteArray() << false;
        // 500000 is shown and sent as 400000, and the correction line replaces the info line.
        QTest::newRow("above the range") << "A500000"
                                         << "400000" << QByteArray("T400000\r") << true;
    }

    // Connecting with M2 and T1000 makes the delay usable and shows 1000 before any key.
    void timeDelayKeys() {
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        QFETCH(QByteArray, sent);
        QFETCH(bool, corrected);
        QVERIFY(F->Connect("S[5.1;M2;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"));
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
        QVERIFY(Main->ieTimeDelay->isEnabled());
        Main->ieTimeDelay->setFocus(Qt::MouseFocusReason); // the caret at the end, no selection
        QVERIFY(Main->Repeater().Editing());
        for (const QChar Key : keys) {
            if (Key == 'A')
                QTest::keyClick(Main->ieTimeDelay, Qt::Key_A, Qt::ControlModifier);
            else if (Key == 'E')
                QTest::keyClick(Main->ieTimeDelay, Qt::Key_Escape);
            else
                QTest::keyClicks(Main->ieTimeDelay, QString(Key));
        }
        // Escape restores the reported value and ends editing before the focus leaves.
        if (keys.endsWith('E')) {
            QCOMPARE(Main->ieTimeDelay->text(), shown);
            QVERIFY(!Main->Repeater().Editing());
        }
        // Nothing is sent while the focus is still in the field.
        QVERIFY(Port->Written.isEmpty());
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        Port->Settle();
        QCOMPARE(Main->ieTimeDelay->text(), shown);
        QCOMPARE(Port->Written, sent);
        // The correction line and the info line are shown one at a time, never both.
        QCOMPARE(Main->lOprava->isVisibleTo(Main), corrected);
        QCOMPARE(Main->lInfo->isVisibleTo(Main), !corrected);
        if (corrected)
            QVERIFY2(Main->lOprava->text().contains("500000") &&
                         Main->lOprava->text().contains("400000"),
                     qPrintable(Main->lOprava->text()));
        QVERIFY(Boxes().isEmpty());
    }

    // Firmware before 4.3 has no time delay: neither the edit nor the mode that needs it.
    void timeDelayFollowsTheFirmware_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("hasDelay");
        QTest::newRow("3.0") << QByteArray("S[3.0;M2;L01;B9600;P0;N8;S1;G0]\r\n>") << false;
        QTest::newRow("4.2") << QByteArray("S[4.2;M0;L01;B9600;P0;N8;S1;G0]\r\n>") << false;
        QTest::newRow("5.1") << QByteArray("S[5.1;M2;L01;B9600;P0;N8;S1;T1000;G0]\r\n>") << true;
    }

    // Index 1 is the timed mode; after UpdateControls the delay edit, its label and that list
    // entry are enabled only when the firmware reports a delay.
    void timeDelayFollowsTheFirmware() {
        QFETCH(QByteArray, settings);
        QFETCH(bool, hasDelay);
        QVERIFY(F->Connect(settings));
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->cbRezim->setCurrentIndex(1);
        Main->UpdateControls();
        QCOMPARE(Main->ieTimeDelay->isEnabled(), hasDelay);
        QCOMPARE(Main->lTimeDelay->isEnabled(), hasDelay);
        // The mode entries are items of a QStandardItemModel, so a single mode can be disabled;
        // modes 0 and 2 stay enabled.
        const auto* Modes = qobject_cast<QStandardItemModel*>(Main->cbRezim->model());
        QVERIFY(Modes);
        QCOMPARE(Modes->item(1)->isEnabled(), hasDelay);
        QVERIFY(Modes->item(0)->isEnabled() && Modes->item(2)->isEnabled());

        // A delay set directly is sent only if the firmware has one.
        Main->ieTimeDelay->setText("500");
        Main->cbChange(Main->ieTimeDelay);
        Port->Settle();
        QCOMPARE(Port->Written, hasDelay ? QByteArray("T500\r") : QByteArray());
    }

    // The speed box sends on Enter or leaving only a speed that is not the repeater's already.
    void speedBoxSendsOnlyAChange_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("tabbed through") << "through" << QByteArray();
        QTest::newRow("clicked in and out") << "click" << QByteArray();
        QTest::newRow("list opened and closed") << "list" << QByteArray();
        QTest::newRow("same speed typed, Enter") << "same" << QByteArray();
        QTest::newRow("new speed typed, Enter") << "typed" << QByteArray("B38400\r");
    }

    // Connecting with M1 makes the speed box usable; the known speed is 9600.
    void speedBoxSendsOnlyAChange() {
        QFETCH(QString, how);
        QFETCH(QByteArray, sent);
        QVERIFY(F->Connect("S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"));
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
        QComboBox* Box = Main->cbKomunikacniRychlost;
        QVERIFY(Box->isEnabled());
        // The "through" row enters by Tab and the others by mouse, so the two entry paths are both
        // covered.
        Box->setFocus(how == "through" ? Qt::TabFocusReason : Qt::MouseFocusReason);
        QVERIFY(Main->Repeater().Editing());
        if (how == "list") {
            // The short wait lets the popup actually show before it is hidden.
            Box->showPopup();
            QTest::qWait(20);
            Box->hidePopup();
        } else if (how == "same" || how == "typed") {
            Box->clearEditText();
            QTest::keyClicks(Box->lineEdit(), how == "same" ? "9600" : "38400");
            QTest::keyClick(Box->lineEdit(), Qt::Key_Return);
        }
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        Port->Settle();
        QCOMPARE(Port->Written, sent);
        QVERIFY(!Main->Repeater().Editing());
    }

    // Picking index 14 (B38400) from the list while the box has focus sends nothing until the
    // focus leaves.
    void pickingFromTheSpeedListWhileFocusedWaitsForLeaving() {
        Connect();
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
        Main->cbRezim->setCurrentIndex(2);
        Main->UpdateControls();
        Main->cbKomunikacniRychlost->setFocus(Qt::MouseFocusReason);
        Main->cbKomunikacniRychlost->setCurrentIndex(14);
        // The signal is emitted by hand, as a user's pick from the list would emit it.
        emit Main->cbKomunikacniRychlost->activated(14);
        QCOMPARE(Port->Written, QByteArray());
        Main->cbRezim->setFocus(Qt::TabFocusReason);
        QCOMPARE(Port->Written, QByteArray("B38400\r"));
    }

    // Text typed in the speed box, then Enter and Tab or Tab alone, with the repeater at known:
    // a speed goes out once; anything else goes nowhere, the box shows the known speed again
    // and the bottom line says why.
    void speedBoxRefusesWhatIsNotASpeed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enter");
        QTest::addColumn<QByteArray>("known");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("shown"); // what the box shows at the end
        // Known defaults to 38400, which the box shows as "38 400 Bd".
        auto Row = [](const char* Name, const QString& Typed, bool Enter, const char* Sent,
                      const QString& Shown, const char* Known = "38400") {
            QTest::newRow(Name) << Typed << Enter << QByteArray(Known) << QByteArray(Sent) << Shown;
        };
        // Text that is not a speed is refused and the box goes back to the known speed.
        Row("letters, Enter", "abc", true, "", "38 400 Bd");
        Row("letters, Tab", "abc", false, "", "38 400 Bd");
        Row("letters after digits, Enter", "12abc", true, "", "38 400 Bd");
        Row("letters after digits, Tab", "12abc", false, "", "38 400 Bd");
        Row("empty, Enter", "", true, "", "38 400 Bd");
        Row("empty, Tab", "", false, "", "38 400 Bd");
        Row("sign, Enter", "-5", true, "", "38 400 Bd");
        // A known speed that is not in the list is shown with a trailing asterisk.
        Row("unlisted rate known", "abc", false, "", "921 600 Bd*", "921600");
        // Text written as the list writes it is sent as the bare rate.
        Row("as the list writes it, Enter", "9 600 Bd", true, "B9600\r", "9 600 Bd");
        Row("as the list writes it, Tab", "9 600 Bd", false, "B9600\r", "9 600 Bd");
        // No-break spaces in place of plain spaces are read the same way.
        Row("no-break spaces", QStringLiteral("9\u00A0600\u00A0Bd"), true, "B9600\r",
            QStringLiteral("9\u00A0600\u00A0Bd"));
        Row("unlisted mark, Enter", "19200*", true, "B19200\r", "19200*");
        Row("unlisted mark, Tab", "19200*", false, "B19200\r", "19200*");
        // A rate beyond the list is still sent.
        Row("out of any range", "1 000 000", true, "B1000000\r", "1 000 000");
        // Typing the known speed sends nothing and leaves the typed text on screen.
        Row("the known speed", "38400", true, "", "38400");
    }

    void speedBoxRefusesWhatIsNotASpeed() {
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        QFETCH(QByteArray, known);
        QFETCH(QByteArray, sent);
        QFETCH(QString, shown);
        // The known speed is spliced into the settings the repeater reports when the test
        // connects.
        QVERIFY(F->Connect("S[5.1;M1;L01;B" + known + ";P0;N8;S1;T1000;G0]\r\n>"));
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
        QComboBox* Box = Main->cbKomunikacniRychlost;
        QVERIFY(Box->isEnabled());
        Box->setFocus(Qt::TabFocusReason);
        Box->clearEditText();
        QTest::keyClicks(Box->lineEdit(), typed);
        QCOMPARE(Box->currentText(), typed);
        if (enter) {
            QTest::keyClick(Box->lineEdit(), Qt::Key_Return);
            // Return does not move the focus; only the Tab below leaves the box.
            QVERIFY(Box->hasFocus());
        }
        QTest::keyClick(Box->lineEdit(), Qt::Key_Tab);
        QVERIFY(!Box->hasFocus());
        Port->Settle();
        QCOMPARE(Port->Written, sent);
        QCOMPARE(Box->currentText(), shown);
        QVERIFY(Boxes().isEmpty());

        // Refused holds when nothing was sent and the box no longer shows what was typed: "abc" is
        // refused, whereas "38400" (nothing sent, shown as typed) and "9 600 Bd" (sent) are not.
        const bool Refused = sent.isEmpty() && shown != typed;
        QCOMPARE(Main->lOprava->isVisibleTo(Main), Refused);
        QCOMPARE(Main->lInfo->isVisibleTo(Main), !Refused);
        if (Refused) {
            const QString Note = Main->lOprava->text();
            // The note quotes the typed text in „ “ marks and must fit the label's width without
            // being cut.
            QVERIFY2(Note.contains(QStringLiteral("„%1“").arg(typed)), qPrintable(Note));
            QVERIFY2(Main->lOprava->fontMetrics().horizontalAdvance(Note) <=
                         Main->lOprava->contentsRect().width(),
                     qPrintable(Note));
        }
        // Editing has ended, so the polls are not held back.
        QVERIFY(!Main->Repeater().Editing()); // the polls go on
    }

    // Alt and the time delay's letter, the delay disabled (outside the timed mode) or not: a
    // disabled field's letter moves nothing, picks nothing in the focused list and types
    // nothing in the speed box, so nothing goes out; an enabled one's takes the focus there.
    void aDisabledFieldsLetterDoesNothing_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("english"); // the delay's label and the parity list
        QTest::addColumn<bool>("timed");
        QTest::newRow("parity list, Alt+L") << "cbParita" << false << false;
        QTest::newRow("parity list, Alt+E") << "cbParita" << true << false;
        QTest::newRow("speed box") << "cbKomunikacniRychlost" << false << false;
        QTest::newRow("enabled") << "cbParita" << false << true;
    }

    void aDisabledFieldsLetterDoesNothing() {
        QFETCH(QString, focus);
        QFETCH(bool, english);
        QFETCH(bool, timed);
        // Relabels the delay and stop-bits fields and sets a parity list that holds no item
        // starting with E, so Alt+E belongs to the delay alone.
        if (english) {
            // As the English file has them: Alt+E is the delay's alone.
            Main->lTimeDelay->setText("Time d&elay [µs]:");
            Main->lPocetStopBitu->setText("St&op bits:");
            Main->cbParita->clear();
            Main->cbParita->addItems({"None", "Odd", "Even"});
        }
        // M2 makes the delay enabled and M1 leaves it disabled.
        QVERIFY(F->Connect(timed ? "S[5.1;M2;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"
                                 : "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"));
        Port->AnswerEachLine(2, "Ok\r\n>");
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
        QCOMPARE(Main->ieTimeDelay->isEnabled(), timed);
        auto* Field = Main->findChild<QWidget*>(focus);
        QVERIFY(Field && Field->isEnabled());
        Field->setFocus(Qt::TabFocusReason);
        QWidget* Focused = QApplication::focusWidget();
        QVERIFY(Focused);
        // Index and text of every list in the settings panel, to show that the key picked nothing.
        auto Shown = [this] {
            QStringList Fields;
            for (QComboBox* Box : Main->pSettings->findChildren<QComboBox*>())
                Fields << QString::number(Box->currentIndex()) + ":" + Box->currentText();
            return Fields;
        };
        const QStringList Before = Shown();
        // The mnemonic is the letter after the ampersand in the delay's label, and there must be
        // exactly one.
        const QKeySequence Letter = QKeySequence::mnemonic(Main->lTimeDelay->text());
        QCOMPARE(Letter.count(), 1);

        QTest::keyClick(Focused, Letter[0].key(), Qt::AltModifier);
        // An enabled delay takes the focus; a disabled one leaves the focus where it was.
        QCOMPARE(QApplication::focusWidget(),
                 timed ? static_cast<QWidget*>(Main->ieTimeDelay) : Focused);
        QCOMPARE(Shown(), Before);
        // Nor does leaving send anything.
        Main->cbPocetStopBitu->setFocus(Qt::TabFocusReason);
        Port->Settle();
        QCOMPARE(Port->Written, QByteArray());
        QVERIFY(!Main->Repeater().Editing());
        QVERIFY(Boxes().isEmpty());
    }

    // The port box shows the start of a long name when the user is not typing into it: after
    // Enter, after a pick from the list and when the window sets the name.
    void thePortBoxShowsTheStartOfTheName_data() {
        QTest::addColumn<QString>("how");
        for (const char* How : {"Enter", "picked", "set by the window", "typing"})
            QTest::newRow(How) << QString(How);
    }

    // The port lister is replaced with one that returns a single device, and the scope guard
    // resets it even if a check returns early.
    void thePortBoxShowsTheStartOfTheName() {
        QFETCH(QString, how);
        const QString Long = QStringLiteral("rfc2217://127.0.0.1:47202");
        const QString Device = QStringLiteral("usb-KV720_Test_Adapter_0042-if00-port0");
        SetPortLister([Device](bool) {
            return QList<TPortEntry>{{Device, Device, "/dev/" + Device}};
        });
        const auto Unlist = qScopeGuard([] { SetPortLister({}); });
        TAfPortComboBox* Box = Main->AfPortComboBox1;
        Box->UpdatePortList(false);
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
        QLineEdit* Edit = Box->lineEdit();
        Edit->setFocus(Qt::TabFocusReason);
        // Every path except "picked" should end showing the long name.
        QString Shown = Long;
        if (how == "set by the window") {
            // The focus is moved off the port box before the window sets the name itself.
            Main->Button3->setFocus(Qt::TabFocusReason);
            Port->SetPortName(Long);
            Main->SetComPort(Port);
        } else if (how == "picked") {
            // With no current item and an empty edit, Down picks the only listed device.
            Box->setCurrentIndex(-1);
            Edit->clear();
            QTest::keyClick(Edit, Qt::Key_Down);
            Shown = Device;
        } else {
            Edit->clear();
            QTest::keyClicks(Edit, Long);
            // While the user is typing, the caret is left at 10 and not moved to the start.
            if (how == "typing")
                Edit->setCursorPosition(10);
            else
                QTest::keyClick(Edit, Qt::Key_Return);
        }
        QCOMPARE(Edit->text(), Shown);
        // The name must be wider than the edit, or showing its start would prove nothing.
        QVERIFY(Edit->width() < Edit->fontMetrics().horizontalAdvance(Shown)); // it is long
        if (how == "typing") {
            QCOMPARE(Edit->cursorPosition(), 10);
            return;
        }
        // After each non-typing path the caret is at 0 and the port has taken the shown name.
        QCOMPARE(Edit->cursorPosition(), 0);
        QCOMPARE(Port->PortName(), Shown);
        // Drawn from the start: the scheme shows at the left.
        Edit->grab();
        // A caret within the first quarter of the width means the view shows the start of the
        // text.
        const int Caret = Edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
        QVERIFY2(Caret < Edit->width() / 4, qPrintable(QString::number(Caret)));
    }

    // --- The user's change against each kind of answer (kv720-cli is held to the same) ---

    void changeAnswers_data() { AddChangeAnswerRows(); }

    // Every row is a shared case of a refusal or loss; PlayRepeater plays its pieces and calls
    // Lose when the case needs the port gone.
    void changeAnswers() {
        QFETCH(int, row);
        const TChangeAnswer Case = ChangeAnswers()[row];
        Port->SetPortName("fake");
        Connect();
        PlayRepeater(*Port, Case, [this] { Port->Lose(); });
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        Port->Settle();

        QStringList Expected = Case.Boxes;
        // The case's "%app" marks stand for the application's display name.
        Expected.replaceInStrings("%app", QGuiApplication::applicationDisplayName());
        QCOMPARE(F->Boxes.Texts(), Expected);
        for (const TBox& Box : Boxes())
            QCOMPARE(Box.Owner, QStringLiteral("fMain"));
        QCOMPARE(F->Log().filter("red:").size(), Case.RedLines);
        // The parity command is the first thing in the log, before any of the repeater's lines.
        QCOMPARE(F->Log().first(), QStringLiteral("navy:P1\\r"));
        // The line goes on sending the same report: logged, never boxed again.
        if (Case.RedLines) {
            // The case's first piece is sent once more, then a poll runs.
            Port->Arrive(Port->Clock + 1, Case.Pieces[0].second);
            F->Poll();
            QCOMPARE(F->Boxes.Texts(), Expected);
        }
    }

    // --- A box closed by any means lets the next one open ---

    void aClosedBoxNeverStallsTheOthers_data() {
        QTest::addColumn<QString>("means");
        for (const char* Means : {"button", "Escape", "window manager", "its owner going away"})
            QTest::newRow(Means) << QString(Means);
    }

    // A report's box is open when the port is lost; that box is closed (by its button, Escape,
    // the window manager, or with its owner); the port comes back; a later refusal still gets
    // its box. Real boxes, as the user sees them.
    void aClosedBoxNeverStallsTheOthers() {
        // Setting the hook to null makes real modal boxes appear; the guard puts the recorder back
        // at the end.
        QFETCH(QString, means);
        const TMessageBoxHook Recorder = SetMessageBoxHook(nullptr);
        const auto Restore = qScopeGuard([&Recorder] { SetMessageBoxHook(Recorder); });
        // Waits up to 5 s for a modal message box whose text contains the given words, or returns
        // null.
        const auto OpenBox = [](const QString& Text) -> QMessageBox* {
            if (!QTest::qWaitFor(
                    [&Text] {
                        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        return Box && Box->text().contains(Text);
                    },
                    5000))
                return nullptr;
            return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        };
        // Closes a box by its default button, by Escape, or by a window-manager close of its
        // window.
        const auto Close = [](QMessageBox* Box, const QString& How) {
            if (How == "button")
                QTest::mouseClick(Box->defaultButton(), Qt::LeftButton);
            else if (How == "Escape")
                QTest::keyClick(Box, Qt::Key_Escape);
            else
                Box->windowHandle()->close();
        };
        Port->SetPortName("fake");
        Main->show();
        QVERIFY(QTest::qWaitForWindowExposed(Main));
        Connect();

        // The box of a report: an answer to a line typed in the terminal is the terminal's.
        const bool ByOwner = means == "its owner going away";
        if (ByOwner) {
            Terminal->show();
            QVERIFY(QTest::qWaitForWindowExposed(Terminal));
            // A line sent from the terminal makes the answer's report box belong to the terminal.
            Main->SendLine("X\r");
        }
        Port->Arrive(Port->Clock + 1, "E[5] Bad value\r\n>");
        Port->Settle();
        QMessageBox* First = OpenBox("Bad value");
        QVERIFY(First);
        // The report box's parent is the terminal in the owner row and the main window otherwise.
        QCOMPARE(First->parentWidget(), ByOwner ? static_cast<QWidget*>(Terminal) : Main);

        Port->Lose(); // its box waits for the open one
        QCOMPARE(QApplication::activeModalWidget(), First);
        if (ByOwner) {
            // Deleting the terminal closes its box; both pointers are nulled so that nothing later
            // uses the deleted window.
            delete F->Terminal;
            F->Terminal = Terminal = nullptr;
        } else {
            Close(First, means);
        }
        QMessageBox* Lost = OpenBox("was lost");
        QVERIFY(Lost);
        QCOMPARE(Lost->parentWidget(), Main);
        // In the owner row there is no owner left to delete, so the lost-port box is closed by its
        // button.
        Close(Lost, ByOwner ? "button" : means);
        // Waits until no modal box is left, proving that the queue did not stall.
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // The port is back, and the repeater refuses the user's change: its box opens.
        Port->Open();
        Port->Settle();
        F->Poll();
        // The poll is answered with parity 0 and the parity change is refused with E[5].
        Port->OnWrite = [this](const QByteArray& Text) {
            Port->Arrive(Port->Clock + 2, Text == "\rC\r" ? SettingsWithParity(0)
                                                           : QByteArray("E[5] Bad value\r\n>"));
        };
        Main->cbParita->setCurrentIndex(1);
        Main->cbChange(Main->cbParita);
        Port->Settle();
        // The refusal's box must open even though earlier boxes were closed in an unusual way.
        QMessageBox* Refusal = OpenBox("(P1): Bad value");
        QVERIFY(Refusal);
        Close(Refusal, "button");
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }
};

// Creates the application object, runs every test slot in order and returns the failure count.
QTEST_MAIN(TestLink)
#include "tst_link.moc"
