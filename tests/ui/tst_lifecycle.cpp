// Start-up, the language picker and leaving. This test has a folder of its own (the program
// folder of a test is where it looks for language files), so it may put files there.
#include "controls/uMessageBox.h"
#include "link/uAfPortComboBox.h"
#include "link/uPortList.h"
#include "link/uSerialDevice.h"
#include "localization/uLanguage.h"
#include "tests/support/FakePort.h"
#include "tests/support/Pty.h"
#include "tests/support/TestHelpers.h"
#include "ui/main/uLanguagePicker.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

using TFiles = QList<QPair<QString, QByteArray>>; // file name, content

// A language whose file marks the port label, so a test sees whether it was applied.
QByteArray Language(const QByteArray& Name, const QByteArray& Flag = "UK") {
    // For example, Language("english") gives a file whose Label13 caption is "english" and whose
    // Pripojit text is "english connect". Name and Flag are pasted in unescaped, so they must hold
    // no quote, ampersand or angle bracket.
    return "<language name=\"" + Name + "\" flag=\"" + Flag +
           "\"><forms><fMain><pCommunication><Label13 Caption=\"" + Name +
           "\"/></pCommunication></fMain></forms><const><Pripojit text=\"" + Name +
           " connect\"/></const></language>";
}

} // namespace

// Each test function gets a fresh language manager and box recorder from init, and loses them in
// cleanup. Language files in the program folder are wiped both before and after each test, so the
// picker only ever sees the files that test puts there.
class TestLifecycle : public QObject {
    Q_OBJECT

    TLanguage* FLang = nullptr;
    // Held by pointer so that each test installs its own recorder in init and drops it in cleanup;
    // dropping it puts back the hook that was in force before.
    std::unique_ptr<TBoxRecorder> Recorder;

    // "owner|icon|caption|text" of each box.
    QStringList Boxes() const {
        // The icon is reduced to "information" or "other", since the reminder on closing is the
        // only box whose icon the tests check.
        QStringList Result;
        for (const TBox& Box : Recorder->Boxes)
            Result << QStringLiteral("%1|%2|%3|%4")
                          .arg(Box.Owner)
                          .arg(Box.Icon == QMessageBox::Information ? "information" : "other")
                          .arg(Box.Caption, Box.Text);
        return Result;
    }

    // Each name is appended straight to ProgramFolder(), so that folder's path is taken to end
    // with a separator. A failed open returns from Put alone: the test records the failure but
    // goes on.
    void Put(const TFiles& Files) {
        for (const auto& [Name, Content] : Files) {
            QFile File(ProgramFolder() + Name);
            QVERIFY(File.open(QIODevice::WriteOnly));
            // The QFile closes at the end of each loop turn, so every file is complete on disk
            // before a window is built and lists the languages.
            File.write(Content);
        }
    }

private slots:
    void init() {
        // Files left in the folder would add picker entries and upset the counts, so they go
        // before the manager is made.
        for (const QString& Name : QDir(ProgramFolder()).entryList({"*.lng.xml"}, QDir::Files))
            QFile::remove(ProgramFolder() + Name);
        FLang = new TLanguage;
        // The global Lang must be set before any window is built; FLang keeps the pointer so
        // cleanup can delete it after the global is cleared.
        Lang = FLang;
        Recorder = std::make_unique<TBoxRecorder>();
    }

    void cleanup() {
        // The recorder goes first, putting back the previous hook. Lang is then cleared before the
        // manager is deleted, so the global never points at a freed manager.
        Recorder.reset();
        Lang = nullptr;
        delete FLang;
        for (const QString& Name : QDir(ProgramFolder()).entryList({"*.lng.xml"}, QDir::Files))
            QFile::remove(ProgramFolder() + Name);
    }

    // Each row gives the files to put, whether the picker shows, which entry it selects, and
    // Label13's text after the first show.
    void startUpLanguage_data() {
        QTest::addColumn<TFiles>("files");
        QTest::addColumn<bool>("pickerShown");
        QTest::addColumn<QString>("chosen");  // the picker's entry, "" for none
        QTest::addColumn<QString>("applied"); // the port label after the first show
        // With no file, nothing is loaded and Label13 keeps its built-in Czech caption.
        QTest::newRow("no file") << TFiles{} << false << ""
                                 << "&Sériový port:";
        // A lone English file is selected and applied, but with one language there is nothing to
        // pick, so the picker stays hidden.
        QTest::newRow("one english")
            << TFiles{{"en.lng.xml", Language("english")}} << false << "english"
            << "english";
        // A lone non-English file is listed but neither selected nor applied.
        QTest::newRow("one other")
            << TFiles{{"de.lng.xml", Language("deutsch", "DE")}} << false << ""
            << "&Sériový port:";
        // With two files the picker shows and the English one is chosen, although the Czech file
        // is listed first.
        QTest::newRow("two") << TFiles{{"cesky.lng.xml", Language("česky", "CZ")},
                                       {"english.lng.xml", Language("english")}}
                             << true << "english"
                             << "english";
        // Neither "English" nor "ENGLISH" equals "english", so no entry is chosen and nothing is
        // applied.
        QTest::newRow("letter case counts")
            << TFiles{{"a.lng.xml", Language("English")}, {"b.lng.xml", Language("ENGLISH")}}
            << true << ""
            << "&Sériový port:";
    }

    void startUpLanguage() {
        QFETCH(TFiles, files);
        QFETCH(bool, pickerShown);
        QFETCH(QString, chosen);
        QFETCH(QString, applied);
        Put(files);
        TfMain Main;
        TfTerminal Terminal;
        // One picker entry per file put, and zero entries when no file exists.
        QCOMPARE(Main.ComboBox1->count(), files.size());
        QCOMPARE(Main.ComboBox1->currentText(), chosen);
        // The caption checked before show() proves that building the window loads no language; the
        // later check shows the load happens at the first show.
        QCOMPARE(Main.Label13->text(), QStringLiteral("&Sériový port:")); // nothing loaded yet
        Main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Main));
        QCOMPARE(Main.ComboBox1->isVisible(), pickerShown);
        QCOMPARE(Main.Label13->text(), applied);
        // Picker entries stand in the manager's order.
        for (int Index = 0; Index < Main.ComboBox1->count(); ++Index)
            QCOMPARE(Main.ComboBox1->LanguageAt(Index)->DisplayName(),
                     Lang->Languages().Item(Index)->DisplayName());
        // None of these rows gives a file that should raise a box.
        QVERIFY(Boxes().isEmpty());
    }

    void twoEnglishFilesTakeTheLaterOne() {
        Put({{"x1.lng.xml", Language("english")}, {"x2.lng.xml", Language("english")}});
        TfMain Main;
        // Both entries are named "english"; index 1 is x2, the later of the two in the manager's
        // order.
        QCOMPARE(Main.ComboBox1->currentIndex(), 1);
    }

    void choosingALanguageAppliesItAtOnce() {
        Put({{"cesky.lng.xml", Language("česky", "CZ")}, {"english.lng.xml", Language("english")}});
        TfMain Main;
        TfTerminal Terminal;
        Main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Main));
        const int Czech = Main.ComboBox1->findText("česky");
        Main.ComboBox1->setCurrentIndex(Czech);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice,
        // so the signal is emitted by hand as a pick would.
        emit Main.ComboBox1->activated(Czech);
        QCOMPARE(Main.Label13->text(), QStringLiteral("česky"));
        // The port combo's accessible name follows Label13, which acts as its label.
        QCOMPARE(Main.AfPortComboBox1->accessibleName(), QStringLiteral("česky")); // its label
        // The open button's caption is set from the Pripojit text only when the controls are
        // refreshed, not at the pick; UpdateControls below shows the new text.
        QCOMPARE(Main.Button2->text(), QStringLiteral("&Připojit")); // set again only on refresh
        Main.UpdateControls();
        QCOMPARE(Main.Button2->text(), QStringLiteral("česky connect"));

        // A file gone since start-up: reported, the language in force stays.
        QFile::remove(ProgramFolder() + "english.lng.xml");
        const int English = Main.ComboBox1->findText("english");
        Main.ComboBox1->setCurrentIndex(English);
        emit Main.ComboBox1->activated(English);
        const QStringList Reports = Recorder->Reports();
        // The failed load raises exactly one report, and the Czech caption stays.
        QCOMPARE(Reports.size(), 1);
        QVERIFY(Reports[0].startsWith("Soubor s překladem:\""));
        QCOMPARE(Main.Label13->text(), QStringLiteral("česky"));
    }

    // A file that cannot be used is skipped with one message naming it; the others load.
    void aBrokenFileIsSkipped() {
        // The broken file sorts first, so the entries that follow it would shift if a skipped file
        // were paired with the wrong entry.
        Put({{"aaa.lng.xml", "<language name=\"broken\">"},
             {"cesky.lng.xml", Language("česky", "CZ")},
             {"english.lng.xml", Language("english")}});
        TfMain Main;
        TfTerminal Terminal;
        Main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Main));
        // QTRY_COMPARE gives the event loop time, because the report may come after the window is
        // exposed.
        QTRY_COMPARE(Recorder->Boxes.size(), 1);
        QVERIFY2(Recorder->Boxes[0].Text.contains("aaa.lng.xml"),
                 qPrintable(Recorder->Boxes[0].Text));
        // Only the two good files become entries, and English is chosen among them.
        QCOMPARE(Main.ComboBox1->count(), 2);
        QCOMPARE(Main.ComboBox1->currentText(), QStringLiteral("english"));
        QCOMPARE(Main.Label13->text(), QStringLiteral("english"));
        // The entries and the files they load stay paired.
        const int Czech = Main.ComboBox1->findText("česky");
        Main.ComboBox1->setCurrentIndex(Czech);
        emit Main.ComboBox1->activated(Czech);
        QCOMPARE(Main.Label13->text(), QStringLiteral("česky"));
        // Picking Czech loads the Czech file and raises no new box, so each entry still loads its
        // own file.
        QCOMPARE(Recorder->Boxes.size(), 1);
    }

    void titleCarriesTheVersion() {
        TfMain Main;
        // Before the first show the title lacks the version; show adds " v.MAJOR.MINOR" after two
        // spaces.
        QCOMPARE(Main.windowTitle(), QStringLiteral("KV720"));
        Main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Main));
        QCOMPARE(
            Main.windowTitle(),
            QStringLiteral("KV720  v.%1.%2").arg(KV720_VERSION_MAJOR).arg(KV720_VERSION_MINOR));
    }

    // Each row sets the link state at closing: whether the port is open, whether the last poll
    // went unanswered, and whether the switch was reported off. It also gives whether the reminder
    // is expected and the bytes closing must write.
    void closingRemindsOfTheConfigSwitch_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("noReply");
        QTest::addColumn<bool>("configOff");
        QTest::addColumn<bool>("reminded");
        QTest::addColumn<QByteArray>("polled");
        QTest::addColumn<bool>("byWindowManager"); // the title bar's X, Alt+F4, logging out
        // Every state is run twice: by the Close button and by closing the window as a window
        // manager would.
        for (const bool Manager : {false, true}) {
            const QByteArray By = Manager ? " by the window manager" : " by Close";
            // The device answers, the port is open and the switch was not reported off, so the
            // reminder shows and the last poll "\rC\r" is written.
            QTest::newRow("answering" + By)
                << true << false << false << true << QByteArray("\rC\r") << Manager;
            // The device never answered, so there is no reminder, but the open port still gets the
            // last poll.
            QTest::newRow("not answering" + By)
                << true << true << false << false << QByteArray("\rC\r") << Manager;
            // Once the switch has been reported off, the reminder is left out.
            QTest::newRow("switch reported off" + By)
                << true << false << true << false << QByteArray("\rC\r") << Manager;
            // The device answered before the port closed: the reminder still shows, but nothing
            // can be written.
            QTest::newRow("closed after answering" + By)
                << false << false << false << true << QByteArray() << Manager;
        }
    }

    void closingRemindsOfTheConfigSwitch() {
        QFETCH(bool, open);
        QFETCH(bool, noReply);
        QFETCH(bool, configOff);
        QFETCH(bool, reminded);
        QFETCH(QByteArray, polled);
        QFETCH(bool, byWindowManager);
        TfMain Main;
        TFakePort Port;
        Main.SetComPort(&Port);
        Main.SetClock(&Port);
        Main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Main));
        // The state the window closes in, reached as the user would.
        Port.SetOnPortOpen(nullptr);
        Port.Open();
        // The fake port answers the next two lines written with this reply, which stands for the
        // device's settings and prompt.
        Port.AnswerEachLine(2, "S[5.1;M1]\r\n>");
        if (!noReply) {
            Main.TimerTimer(nullptr);
            Port.Settle();
        }
        if (configOff)
            Main.ProcessReply("M[99]\r\n", true);
        if (!open)
            Port.Close();
        QCOMPARE(Main.Repeater().NoReply(), noReply);
        QCOMPARE(Main.Repeater().ConfigOffSeen(), configOff);
        // Emptied so that Written, checked later, holds only what closing sends.
        Port.Written.clear();
        // The timer runs, so the last check can show that closing with the port shut stops it.
        Main.Timer->start();

        if (byWindowManager)
            Main.windowHandle()->close();
        else
            Main.Button1Click(Main.Button1);
        QCOMPARE(Boxes().size(), reminded ? 1 : 0);
        if (reminded)
            QCOMPARE(Boxes()[0],
                     QStringLiteral("fMain|information|Potvrzení nastavení|Pro správnou "
                                    "funkci převodníku KV720 je nutné nastavit "
                                    "přepínač \"Config\" zpět do polohy \"Off\""));
        QCOMPARE(Port.Written, polled);
        QVERIFY(!Main.isVisible());
        if (!open)
            QVERIFY(!Main.Timer->isActive());
    }

    void theKeyboardWorksTheWindow() {
        TfMain Main;
        TfTerminal Terminal;
        JoinWindows(Main, Terminal);
        TFakePort Port;
        Main.SetComPort(&Port);
        Main.SetClock(&Port);
        // Laid out for one size: nothing to maximize.
        QCOMPARE(Main.minimumSize(), Main.maximumSize());
        QVERIFY(!(Main.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Main.windowFlags() & Qt::WindowMinimizeButtonHint);
        Main.show();
        QVERIFY(QTest::qWaitForWindowActive(&Main));
        Port.SetOnPortOpen(nullptr);
        Port.Open();
        Port.AnswerEachLine(2, "S[5.1;M1]\r\n>");
        Main.TimerTimer(nullptr);
        Port.Settle();
        QVERIFY(!Main.Repeater().NoReply());
        Port.Written.clear();

        // A label's letter takes the focus to its field.
        const std::pair<Qt::Key, QWidget*> Fields[] = {{Qt::Key_S, Main.AfPortComboBox1},
                                                       {Qt::Key_J, Main.cbJazyk},
                                                       {Qt::Key_I, Main.cbParita},
                                                       {Qt::Key_E, Main.cbPocetStopBitu}};
        for (const auto& [Key, Field] : Fields) {
            // Alt+letter goes to the widget that holds the focus, or to the window when nothing
            // does, just as a key from the keyboard would.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &Main, Key,
                            Qt::AltModifier);
            // A combo box may pass its focus to a child, such as its line edit, so having the
            // focus inside the field also counts.
            QVERIFY2(Field->hasFocus() || Field->isAncestorOf(QApplication::focusWidget()),
                     qPrintable(Field->objectName()));
        }
        // A button's letter presses it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::AltModifier);
        QTRY_VERIFY(Terminal.isVisible());
        Terminal.hide();

        // Escape closes a box (the real one, not the recorder's).
        Main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Main));
        // The recorder's hook is removed so a real box opens, and it is put back once Escape has
        // closed that box.
        const TMessageBoxHook Recording = SetMessageBoxHook({});
        bool Closed = false;
        OpenMessageBox({&Main, QMessageBox::Warning, "caption", "text"}, [&] { Closed = true; });
        QTRY_VERIFY(QApplication::activeModalWidget());
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        QTRY_VERIFY(Closed);
        SetMessageBoxHook(Recording);

        // Alt+Z is "Zavřít": the reminder of the switch and the last poll, as its click.
        Main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Main));
        // Alt+Z must do what a click on Close does: one reminder box and one last poll.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::AltModifier);
        QTRY_VERIFY(!Main.isVisible());
        QCOMPARE(Boxes().size(), 1);
        QVERIFY(Boxes()[0].contains(QStringLiteral("Potvrzení nastavení")));
        QCOMPARE(Port.Written, QByteArray("\rC\r"));
    }

    // A port left open is opened again at start only when it is known to be the same device:
    // a pseudo-terminal's number (or a link to one) may be another program's by now.
    void onlyTheSameDeviceIsOpenedAtStart_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opened");
        QTest::newRow("a pseudo-terminal") << "pty" << false;
        QTest::newRow("a link to one") << "link" << false;
        QTest::newRow("an adapter's by-id name") << "by-id" << true;
    }

    void onlyTheSameDeviceIsOpenedAtStart() {
        QFETCH(QString, kind);
        QFETCH(bool, opened);
        TPty Pty;
        QVERIFY(!Pty.Name.isEmpty());
        QTemporaryDir Scratch;
        QVERIFY(QDir(Scratch.path()).mkdir("by-id"));
        // The stable-name folder is pointed at the scratch folder, so a link made under by-id
        // counts as an adapter's name; the guard puts the system folder back even when a check
        // ends the test early.
        SerialDevice::SetStableNameFolder(Scratch.filePath("by-id"));
        const auto Restore =
            qScopeGuard([] { SerialDevice::SetStableNameFolder("/dev/serial/by-id"); });
        QString Name = Pty.Name;
        if (kind == "link")
            Name = Scratch.filePath("kv720");
        else if (kind == "by-id")
            Name = Scratch.filePath("by-id/usb-KV720_Test_Adapter_0042-if00-port0");
        // For the link and by-id rows, the name saved is a symbolic link to the pseudo-terminal
        // rather than the terminal itself.
        if (Name != Pty.Name)
            QVERIFY(QFile::link(Pty.Name, Name));

        QSettings Memory(Scratch.filePath("kv720.conf"), QSettings::IniFormat);
        Memory.setValue("port/name", Name);
        Memory.setValue("port/open", true);
        // What the last run kept of it, were it an adapter.
        Memory.setValue("port/device", Name);
        TfMain Main;
        TfTerminal Terminal;
        JoinWindows(Main, Terminal);
        Main.SetMemory(&Memory);
        Main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Main));
        if (opened) {
            QTRY_VERIFY(Main.AfComPort->IsOpen());
            QByteArray Seen;
            // Seen gathers every read, so the poll is found however its bytes come in across the
            // retries.
            QTRY_VERIFY2((Seen += Pty.Written()).contains("\rC\r"), Seen.toHex().constData());
        } else {
            // The reopen would come at the loop's first turns, the poll with it.
            QTest::qWait(500);
            QVERIFY(!Main.AfComPort->IsOpen());
            QCOMPARE(Pty.Written(), QByteArray());
            // The saved name is still shown, with the hint telling the user to open it by hand.
            QCOMPARE(Main.AfPortComboBox1->currentText(), Name);
            QVERIFY(!Main.lOtevritPort->isHidden());
            QVERIFY(Main.lOtevritPort->text().contains(Name));
        }
        // Closes the port if it opened, so the pseudo-terminal is let go before Pty is destroyed.
        Main.AfComPort->Close();
    }

    void portAndLanguageAreKeptBetweenRuns() {
        Put({{"cesky.lng.xml", Language("česky", "CZ")}, {"english.lng.xml", Language("english")}});
        QTemporaryDir Scratch;
        QSettings Memory(Scratch.filePath("kv720.conf"), QSettings::IniFormat);
        bool Plugged = true;
        QString SerialNumber = "A10K2";
        // The lister captures Plugged and SerialNumber by reference, so changing them between runs
        // changes what later runs find.
        SetPortLister([&](bool) {
            QList<TPortEntry> Ports;
            if (Plugged)
                Ports << TPortEntry{.Name = "ttyUSB7",
                                    .Caption = "ttyUSB7",
                                    .Device = "/dev/ttyUSB7",
                                    .SerialNumber = SerialNumber};
            return Ports;
        });
        // The guard puts back the default port lister when the test ends, however it ends.
        const auto Unlist = qScopeGuard([] { SetPortLister({}); });

        // One start of the program, shown, with what the show set going done.
        struct TRun {
            // One complete program start: both windows and a fake port that also acts as the
            // clock.
            TfMain Main;
            TfTerminal Terminal;
            TFakePort Port;
        };
        auto Start = [&](QSettings& Kept) {
            auto Run = std::make_unique<TRun>();
            JoinWindows(Run->Main, Run->Terminal);
            Run->Main.SetComPort(&Run->Port);
            Run->Main.SetClock(&Run->Port);
            Run->Main.SetMemory(&Kept);
            Run->Main.show();
            // A null result lets the caller's QVERIFY fail the test; a QVERIFY here would only end
            // the lambda.
            if (!QTest::qWaitForWindowExposed(&Run->Main))
                return std::unique_ptr<TRun>();
            // Whatever the show set going has happened.
            for (int Turn = 0; Turn < 5; ++Turn)
                QCoreApplication::processEvents();
            return Run;
        };
        auto Shown = [](TRun& Run) {
            return Run.Main.AfPortComboBox1->currentText();
        };

        // First run: nothing kept; the user picks Czech and opens the adapter.
        auto Run = Start(Memory);
        QVERIFY(Run);
        QCOMPARE(Run->Main.ComboBox1->currentText(), QStringLiteral("english"));
        const int Czech = Run->Main.ComboBox1->findText("česky");
        Run->Main.ComboBox1->setCurrentIndex(Czech);
        emit Run->Main.ComboBox1->activated(Czech);
        // The fake port takes the adapter's name, and clicking the open button then opens it as
        // the user would.
        Run->Port.SetPortName("ttyUSB7");
        Run->Main.Button2Click(Run->Main.Button2);
        QVERIFY(Run->Port.IsOpen());
        // The window is closed before the run is dropped, as when the user leaves the program.
        Run->Main.close();
        Run.reset();

        // Second run: both as left, the adapter open again.
        QSettings Again(Scratch.filePath("kv720.conf"), QSettings::IniFormat);
        Run = Start(Again);
        QVERIFY(Run);
        QCOMPARE(Run->Main.ComboBox1->currentText(), QStringLiteral("česky"));
        QCOMPARE(Run->Main.Label13->text(), QStringLiteral("česky"));
        QCOMPARE(Run->Port.PortName(), QStringLiteral("ttyUSB7"));
        QVERIFY(Run->Port.IsOpen());
        Run->Main.close();
        Run.reset();

        // Another adapter under the same name: shown, with a word on how to open it.
        SerialNumber = "B77";
        Run = Start(Again);
        QVERIFY(Run);
        QCOMPARE(Shown(*Run), QStringLiteral("ttyUSB7"));
        QVERIFY(!Run->Port.IsOpen());
        QVERIFY(!Run->Main.lOtevritPort->isHidden());
        QVERIFY(Run->Main.lOtevritPort->text().contains("ttyUSB7"));
        // Only the hint about opening shows; the other two status labels stay hidden.
        QVERIFY(Run->Main.lNavratPortu->isHidden() && Run->Main.lStatus->isHidden());
        // Opened by the user, it is that adapter from now on.
        Run->Main.Button2Click(Run->Main.Button2);
        QVERIFY(Run->Port.IsOpen());
        QVERIFY(Run->Main.lOtevritPort->isHidden());
        // Shut again before leaving, so the third run finds it left closed.
        Run->Main.Button2Click(Run->Main.Button2);
        Run->Main.close();
        Run.reset();

        // Third run: closed when left, so shown and not opened.
        Run = Start(Again);
        QVERIFY(Run);
        QCOMPARE(Run->Port.PortName(), QStringLiteral("ttyUSB7"));
        QCOMPARE(Shown(*Run), QStringLiteral("ttyUSB7"));
        QVERIFY(!Run->Port.IsOpen());
        Run.reset();

        // Left open, but the adapter is gone, or the port is a network server: shown only. A
        // language file that is gone leaves English.
        for (const char* Port : {"ttyUSB7", "tcp://127.0.0.1:9"}) {
            Plugged = false;
            Again.setValue("port/name", Port);
            Again.setValue("port/open", true);
            Again.setValue("language/file", "gone.lng.xml");
            Run = Start(Again);
            QVERIFY(Run);
            QCOMPARE(Run->Port.PortName(), QString::fromLatin1(Port));
            QCOMPARE(Shown(*Run), QString::fromLatin1(Port));
            QVERIFY(!Run->Port.IsOpen());
            QCOMPARE(Run->Main.ComboBox1->currentText(), QStringLiteral("english"));
            QVERIFY(Recorder->Boxes.isEmpty());
            Run.reset();
        }
    }

    void theTerminalButtonShowsTheTerminal() {
        TfMain Main;
        TfTerminal Terminal;
        QVERIFY(!Terminal.isVisible());
        Main.Button3Click(Main.Button3);
        QVERIFY(Terminal.isVisible());
        // The terminal shows whichever button is passed as sender; a second call keeps the one
        // window shown.
        Main.Button3Click(Main.Button4); // already shown: brought forward, still one window
        QVERIFY(Terminal.isVisible());
    }

    // The terminal window is made when first wanted, and then has the language picked before.
    void theTerminalIsMadeWhenFirstWanted_data() {
        // Each row gives the forms part of a language file, what first brings the terminal, the
        // title and clear-button caption expected, and the reports counted at the first show and
        // once the terminal exists.
        QTest::addColumn<QByteArray>("forms");
        QTest::addColumn<bool>("byButton"); // else by the first line to log
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("clear");     // its clear button
        QTest::addColumn<int>("reportsAtShow"); // the language loaded at the first show
        QTest::addColumn<int>("reportsAtMaking");
        // A good forms part: the terminal's title and clear-button caption are both set.
        const QByteArray Texts = "<fMain/><fTerminal Caption=\"Log window\"><pBottom>"
                                 "<Button1 Caption=\"&amp;wipe\"/></pBottom></fTerminal>";
        QTest::newRow("by its button") << Texts << true << "Log window"
                                       << "&wipe" << 0 << 0;
        QTest::newRow("by a line to log") << Texts << false << "Log window"
                                          << "&wipe" << 0 << 0;
        // Told when the window comes, as it would have been at the pick; what came before the
        // fault stands.
        QTest::newRow("a fault in its part")
            << QByteArray("<fTerminal Caption=\"Log window\" Bogus=\"1\"/>") << true << "Log window"
            << "&smazat" << 0 << 1;
        QTest::newRow("a fault in its part, made by a line to log")
            << QByteArray("<fTerminal Caption=\"Log window\" Bogus=\"1\"/>") << false
            << "Log window"
            << "&smazat" << 0 << 1;
        // The load stopped before its part: nothing of it, nothing told again.
        QTest::newRow("a fault before its part")
            << QByteArray("<fMain Bogus=\"1\"/><fTerminal Caption=\"Log window\"/>") << true
            << "Terminal"
            << "&smazat" << 1 << 1;
    }

    void theTerminalIsMadeWhenFirstWanted() {
        QFETCH(QByteArray, forms);
        QFETCH(bool, byButton);
        QFETCH(QString, title);
        QFETCH(QString, clear);
        QFETCH(int, reportsAtShow);
        QFETCH(int, reportsAtMaking);
        Put({{"english.lng.xml",
              "<language name=\"english\" flag=\"UK\"><forms>" + forms + "</forms></language>"}});
        std::unique_ptr<TfTerminal> Terminal;
        int Made = 0;
        TfMain Main;
        // The terminal is built by this factory, and Made counts how many times it is built.
        JoinWindows(Main, [&] {
            ++Made;
            Terminal = std::make_unique<TfTerminal>();
            return Terminal.get();
        });
        TFakePort Port;
        Main.SetComPort(&Port);
        Main.SetClock(&Port);
        Main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Main));
        // Showing the main window does not build the terminal.
        QCOMPARE(Made, 0);
        QCOMPARE(Recorder->Reports().size(), reportsAtShow);

        if (byButton) {
            Main.Button3Click(Main.Button3);
            QVERIFY(Terminal && Terminal->isVisible());
        } else {
            // A poll that is answered logs lines, and logging builds the terminal without showing
            // it.
            Port.SetOnPortOpen(nullptr);
            Port.Open();
            Port.AnswerEachLine(2, "S[5.1;M1]\r\n>");
            Main.TimerTimer(nullptr);
            Port.Settle();
            QVERIFY(Terminal && !Terminal->isVisible());
            // The device's two answer lines show in green.
            QCOMPARE(LogLines(*Terminal), (QStringList{"green:S[5.1;M1]", "green:>"}));
            // What is typed there goes out through the link.
            Port.Written.clear();
            Terminal->RichEdit1->setFocus();
            // Typing "?" and Return in the log sends "?\r" through the link.
            QTest::keyClicks(Terminal->RichEdit1, "?");
            QTest::keyClick(Terminal->RichEdit1, Qt::Key_Return);
            Port.Settle();
            QVERIFY2(Port.Written.contains("?\r"), Port.Written.constData());
        }
        QCOMPARE(Made, 1);
        QCOMPARE(Terminal->windowTitle(), title);
        QCOMPARE(Terminal->Button1->text(), clear);
        // The accessible name is the caption without its mnemonic ampersand.
        QCOMPARE(Terminal->Button1->accessibleName(), QString(clear).remove('&'));
        // QTRY_COMPARE is used since the report on the terminal's part may come after the window
        // is built.
        QTRY_COMPARE(Recorder->Reports().size(), reportsAtMaking);
        // Made once.
        Main.Button3Click(Main.Button3);
        QCOMPARE(Made, 1);
        QVERIFY(Terminal->isVisible());
    }

    void pickerDrawsFlagAndName() {
        Put({{"a.lng.xml", Language("flagged", "CZ")}, {"b.lng.xml", Language("plain", "GB")}});
        TfMain Main;
        TLanguageComboBox* Picker = Main.ComboBox1;
        QCOMPARE(Picker->count(), 2);
        for (int Index = 0; Index < 2; ++Index) {
            // Every pixel starts white, so any other colour found below is ink the picker drew.
            QImage Image(120, 18, QImage::Format_RGB32);
            Image.fill(Qt::white);
            QPainter Painter(&Image);
            Painter.setPen(Qt::black);
            Picker->DrawItem(&Painter, Index, Image.rect());
            Painter.end();
            const bool Flagged = Picker->itemText(Index) == "flagged";
            // The Czech flag's blue wedge at the left edge of the flag, or nothing there.
            QCOMPARE(Image.pixelColor(4, 9) != QColor(Qt::white), Flagged);
            // The name starts 30 pixels in, whether or not there is a flag.
            int FirstInk = -1;
            // The scan of columns starts at 25 and stops at the first column that has any ink.
            for (int X = 25; X < 120 && FirstInk < 0; ++X)
                for (int Y = 0; Y < 18; ++Y)
                    if (Image.pixelColor(X, Y) != QColor(Qt::white)) {
                        FirstInk = X;
                        break;
                    }
            // The name may begin anywhere from column 30 to 33, which leaves room for the glyph's
            // own side bearing.
            QVERIFY2(FirstInk >= 30 && FirstInk <= 33, qPrintable(QString::number(FirstInk)));
        }
    }
};

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
