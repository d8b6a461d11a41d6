/*
 * Checks the main window's fixed layout, tab order, device pictures and line-mode buttons, and how
 * it shows, enables and empties the repeater's settings, using QTest data-driven slots. Each test
 * gets a fresh window from the fixture in init and drops it in cleanup, which also checks that the
 * global fMain pointer follows the window's life. Tests that need a live link call Connect, which
 * starts the simulated repeater with "--fast" and opens the window's port on its device path; the
 * others use the closed window alone. Many tests call the window's methods directly, so that
 * code-driven changes can be seen without any user signal.
 */
#include "tests/support/SimProcess.h"
#include "tests/support/WindowFixture.h"
#include "tests/support/TestHelpers.h"
#include "link/uAfComPort.h"
#include "controls/uIntEdit.h"
#include "localization/uLanguage.h"
#include "ui/main/uMain.h"
#include "link/uSerialDevice.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

// Each slot under private slots runs as a test case, wrapped by init and cleanup; a slot ending in
// _data supplies the rows for the slot of the same name.
class TestMain : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowFixture> F;
    // Borrowed from the fixture, which owns it. After F.reset() in cleanup it points at nothing
    // until the next init sets it again.
    TfMain* Main = nullptr;

    // Stays empty in tests that never connect; resetting an empty pointer in cleanup does nothing.
    std::unique_ptr<TSimProcess> Sim;

    // Connected: the port open on a simulated repeater that has answered.
    void Connect() {
        // A new simulator replaces any earlier one. Each test here connects at most once.
        Sim = std::make_unique<TSimProcess>();
        QVERIFY(Sim->Start({"--fast"}));
        Main->AfComPort->SetPortName(Sim->DevicePath);
        Main->AfComPort->Open();
        // Waits up to ten seconds for the first answer. NoReply turns false once the repeater has
        // replied, so callers get a connected window. Tests that need the settings fields filled
        // call ApplySettings themselves.
        QVERIFY(QTest::qWaitFor([this] { return !Main->Repeater().NoReply(); }, 10000));
    }

private slots:
    // RealLine builds the window on the real port code, which the simulator's pseudo-terminal then
    // serves.
    void init() {
        F = std::make_unique<TWindowFixture>(TWindowFixture::RealLine);
        Main = F->Main;
        // The window must register itself as the global fMain when it is created.
        QCOMPARE(fMain, Main);
    }

    void cleanup() {
        // The window is destroyed first, while the simulator's device still exists.
        F.reset();
        Sim.reset();
        // Destroying the window must clear fMain again, or the next test's init would meet a stale
        // pointer.
        QCOMPARE(fMain, nullptr);
    }

    // The tree that language files address, and the setting each control carries. Captions and
    // list entries are the built-in Czech texts, which the shipped Czech file pins.
    void layout_data() {
        // One row per control: its object name, the class it must inherit, its parent's name and
        // its Tag property.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("tag");
        // Tag defaults to 0, so a row without a tag demands Tag 0. An absent property also passes,
        // because an invalid QVariant reads as 0.
        auto Row = [](const char* Name, const char* Kind, const char* Parent, int Tag = 0) {
            QTest::newRow(Name) << Name << Kind << Parent << Tag;
        };
        Row("pCommunication", "QFrame", "fMain");
        Row("Label13", "QLabel", "pCommunication");
        Row("AfPortComboBox1", "TAfPortComboBox", "pCommunication");
        Row("Button2", "QPushButton", "pCommunication");
        Row("Button3", "QPushButton", "pCommunication");
        Row("Button4", "QPushButton", "pCommunication");
        Row("ComboBox1", "TLanguageComboBox", "pCommunication");
        Row("pKV720", "QFrame", "fMain");
        Row("sbArs485", "QToolButton", "pKV720", 20);
        Row("sbArs422", "QToolButton", "pKV720", 21);
        Row("sbArs422multimaster", "QToolButton", "pKV720", 22);
        // The hidden button of each line takes no tag, like the frames and labels.
        Row("sbAhidden", "QToolButton", "pKV720");
        Row("sbBrs485", "QToolButton", "pKV720", 30);
        Row("sbBrs422", "QToolButton", "pKV720", 31);
        Row("sbBrs422multimaster", "QToolButton", "pKV720", 32);
        Row("sbBhidden", "QToolButton", "pKV720");
        Row("lPortA", "QLabel", "pKV720");
        Row("lPortCharA", "QLabel", "pKV720");
        Row("lPortB", "QLabel", "pKV720");
        Row("lPortCharB", "QLabel", "pKV720");
        Row("pnlImage", "QFrame", "pKV720");
        Row("pSettings", "QFrame", "fMain");
        Row("lRezim", "QLabel", "pSettings");
        Row("lTimeDelay", "QLabel", "pSettings");
        Row("lRezimLinkyA", "QLabel", "pSettings");
        Row("lRezimLinkyB", "QLabel", "pSettings");
        Row("lJazyk", "QLabel", "pSettings");
        Row("lKomunikacniRychlost", "QLabel", "pSettings");
        Row("lParita", "QLabel", "pSettings");
        Row("lPocetDatovychBitu", "QLabel", "pSettings");
        Row("lPocetStopBitu", "QLabel", "pSettings");
        Row("cbRezim", "QComboBox", "pSettings", 1);
        Row("cbRezimLinkyA", "QComboBox", "pSettings", 2);
        Row("cbRezimLinkyB", "QComboBox", "pSettings", 3);
        Row("cbJazyk", "QComboBox", "pSettings", 8);
        Row("cbKomunikacniRychlost", "QComboBox", "pSettings", 4);
        Row("cbParita", "QComboBox", "pSettings", 5);
        Row("cbPocetDatovychBitu", "QComboBox", "pSettings", 6);
        Row("cbPocetStopBitu", "QComboBox", "pSettings", 7);
        // A TIntEdit, not a combo box, so the empty-selection check in layout leaves it alone.
        Row("ieTimeDelay", "TIntEdit", "pSettings", 9);
        Row("pBottom", "QFrame", "fMain");
        Row("lStatus", "QLabel", "pBottom");
        Row("lInfo", "QLabel", "pBottom");
        Row("Button1", "QPushButton", "pBottom");
        Row("PageControl1", "QTabWidget", "fMain");
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(int, tag);

        // findChild searches the whole tree by name, so the parent is checked on its own below: a
        // control found one level too deep fails that comparison.
        auto* Control = Main->findChild<QWidget*>(name);
        QVERIFY(Control);
        // inherits goes by meta-object class names, so a custom kind such as TAfPortComboBox
        // matches only if its class declares its own meta-object.
        QVERIFY(Control->inherits(kind.toLatin1()));
        QCOMPARE(Control->parentWidget()->objectName(), parent);
        // Tag is a dynamic property set on the control by the window's code.
        QCOMPARE(Control->property("Tag").toInt(), tag);
        // The setting fields start with no selection (the pickers are filled from the system).
        if (auto* Box = qobject_cast<QComboBox*>(Control);
            Box && name != "AfPortComboBox1" && name != "ComboBox1")
            QCOMPARE(Box->currentIndex(), -1);
    }

    void windowAndInitialState() {
        QCOMPARE(Main->objectName(), QStringLiteral("fMain"));
        QCOMPARE(Main->windowTitle(), QStringLiteral("KV720"));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(Main->size(), QSize(676, 465));
        QCOMPARE(Main->minimumSize(), Main->maximumSize());
        // The four bands fill the height with nothing left over: 41 + 225 + 158 + 41 = 465.
        QCOMPARE(Main->pCommunication->height() + Main->pKV720->height() +
                     Main->pSettings->height() + Main->pBottom->height(),
                 465);
        QVERIFY(Main->lStatus->isHidden());
        QVERIFY(!Main->lInfo->isHidden()); // as designed, until the first show
        // Showing the window changes lInfo: with the port closed, both status labels are hidden
        // afterwards.
        Main->show();
        QVERIFY(QTest::qWaitForWindowExposed(Main));
        // The bands stack from the top, each starting where the one above ends: 0, 41, 41 + 225 =
        // 266, 266 + 158 = 424.
        QCOMPARE(Main->pCommunication->geometry(), QRect(0, 0, 676, 41));
        QCOMPARE(Main->pKV720->geometry(), QRect(0, 41, 676, 225));
        QCOMPARE(Main->pSettings->geometry(), QRect(0, 266, 676, 158));
        QCOMPARE(Main->pBottom->geometry(), QRect(0, 424, 676, 41));

        // With the port closed, every visible line button is disabled and released. Each line's
        // checked button is its hidden one, so neither line shows a mode.
        for (QToolButton* Button : {Main->sbArs485, Main->sbArs422, Main->sbArs422multimaster,
                                    Main->sbBrs485, Main->sbBrs422, Main->sbBrs422multimaster}) {
            QVERIFY(!Button->isEnabled());
            QVERIFY(!Button->isChecked());
        }
        QVERIFY(Main->sbAhidden->isChecked() && Main->sbAhidden->isHidden());
        QVERIFY(Main->sbBhidden->isChecked() && Main->sbBhidden->isHidden());
        QVERIFY(Main->Button4->isHidden());
        QVERIFY(Main->lStatus->isHidden() && Main->lInfo->isHidden()); // the port is closed
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Připojit"));
        QVERIFY(Main->pnlImage->isHidden());
        QVERIFY(Main->PageControl1->isHidden());
        QVERIFY(!Main->Timer->isActive());
        // The poll timer has a one-second interval and stays stopped until a port is open.
        QCOMPARE(Main->Timer->interval(), 1000);
        QVERIFY(!Main->AfComPort->IsOpen());
        QVERIFY(Main->cbKomunikacniRychlost->isEditable());
        // The time-delay range; the applySettings rows use 10 and 400000 at its two ends.
        QCOMPARE(Main->ieTimeDelay->MinValue(), 10);
        QCOMPARE(Main->ieTimeDelay->MaxValue(), 400000);
        QCOMPARE(Main->ieTimeDelay->ShowName(), QStringLiteral("Hodnota"));
        // Repeater state starts as no reply yet, no field being edited and no config-off seen.
        QVERIFY(Main->Repeater().NoReply() && !Main->Repeater().Editing() && !Main->Repeater().ConfigOffSeen());
    }

    void tabOrder() {
        const QStringList Expected{"cbRezim",
                                   "ieTimeDelay",
                                   "cbRezimLinkyA",
                                   "cbRezimLinkyB",
                                   "cbJazyk",
                                   "cbKomunikacniRychlost",
                                   "cbParita",
                                   "cbPocetDatovychBitu",
                                   "cbPocetStopBitu",
                                   "Button1"};
        QStringList Seen;
        // The walk starts at cbRezim, so the first expected name is always counted.
        QWidget* At = Main->cbRezim;
        while (Seen.size() < Expected.size()) {
            Seen << At->objectName();
            // Advances at least once, then keeps going past widgets that Tab would not stop on or
            // that have no object name, such as unnamed inner widgets.
            do
                At = At->nextInFocusChain();
            while (!(At->focusPolicy() & Qt::TabFocus) || At->objectName().isEmpty());
        }
        // Only the first ten named stops are compared; whatever follows Button1 in the chain is
        // not checked.
        QCOMPARE(Seen, Expected);
    }

    // Tab enters each line at its pressed button (at RS485 when none is), the next Tab leaves
    // the line; Shift+Tab the same backwards. The arrow keys move within a line and press the
    // button they reach, which is then where Tab enters.
    void tabEntersALineAtItsPressedButton_data() {
        // Indices passed to ShowLineMode for lines A and B, and the button where Tab must enter
        // each line.
        QTest::addColumn<int>("lineA");
        QTest::addColumn<int>("lineB");
        QTest::addColumn<QString>("stopA");
        QTest::addColumn<QString>("stopB");
        QTest::newRow("Multimaster, RS422") << 2 << 1 << "sbArs422multimaster"
                                            << "sbBrs422";
        QTest::newRow("RS485, Multimaster") << 0 << 2 << "sbArs485"
                                            << "sbBrs422multimaster";
        // -1 presses no visible button on line B, so Tab enters that line at RS485.
        QTest::newRow("RS422, none pressed") << 1 << -1 << "sbArs422"
                                             << "sbBrs485";
    }

    void tabEntersALineAtItsPressedButton() {
        QFETCH(int, lineA);
        QFETCH(int, lineB);
        QFETCH(QString, stopA);
        QFETCH(QString, stopB);
        Connect();
        Main->show();
        QVERIFY(QTest::qWaitForWindowActive(Main));
        Main->Timer->stop(); // the settings stay as the test shows them
        // ShowLineMode presses the button for the given index without clicking it, as
        // lineModeButtons shows.
        Main->ShowLineMode('A', lineA);
        Main->ShowLineMode('B', lineB);
        // The line buttons are enabled only once the repeater has answered, which Connect waited
        // for.
        QVERIFY(Main->sbArs485->isEnabled());

        // From the last field of the band before to the first one after, and back.
        auto Walk = [](QWidget* From, Qt::Key Key, QWidget* To) {
            QStringList Stops;
            From->setFocus(Qt::OtherFocusReason);
            for (int Step = 0; Step < 20 && !To->hasFocus(); ++Step) {
                QTest::keyClick(QApplication::focusWidget(), Key);
                Stops << QApplication::focusWidget()->objectName();
            }
            return Stops.filter(QRegularExpression("^sb"));
        };
        // Forward from Button3 across the band: exactly one stop per line, at its pressed button.
        QCOMPARE(Walk(Main->Button3, Qt::Key_Tab, Main->cbRezim), QStringList({stopA, stopB}));
        // Backwards the same two stops come in reverse order.
        QCOMPARE(Walk(Main->cbRezim, Qt::Key_Backtab, Main->Button3), QStringList({stopB, stopA}));

        // The arrows from the pressed button: the one above it, pressed and sent, is now where
        // Tab enters.
        if (lineA == 2) {
            Main->sbArs422multimaster->setFocus(Qt::TabFocusReason);
            // Up from Multimaster reaches RS422 on the same line and presses it.
            QTest::keyClick(Main->sbArs422multimaster, Qt::Key_Up);
            QVERIFY(Main->sbArs422->hasFocus() && Main->sbArs422->isChecked());
            // The press goes out as the command shown in navy in the log; QTRY_VERIFY keeps the
            // event loop running until that appears or the default timeout ends.
            QTRY_VERIFY(F->Log().contains(QStringLiteral("navy:LA1\\r")));
            QCOMPARE(Walk(Main->Button3, Qt::Key_Tab, Main->cbRezim).first(), "sbArs422");
        }
        // A click still presses a button, and moves the stop with it.
        QTest::mouseClick(Main->sbBrs485, Qt::LeftButton);
        // The mouse press checks the button; Walk below confirms Tab now enters line B there.
        QVERIFY(Main->sbBrs485->isChecked());
        QCOMPARE(Walk(Main->cbRezim, Qt::Key_Backtab, Main->Button3).first(), "sbBrs485");
    }

    void picturesAreMovedIntoTheBandAtCreation() {
        // Each picture has been reparented from its page into pKV720, placed at pnlImage's
        // position and sized 449 by 209.
        for (QWidget* Picture : {Main->pImageV10, Main->pImageV30, Main->pImageV51}) {
            QCOMPARE(Picture->parentWidget(), Main->pKV720);
            QCOMPARE(Picture->pos(), Main->pnlImage->pos());
            QCOMPARE(Picture->size(), QSize(449, 209));
        }
        // Every page of the page control is left with no child widgets.
        for (int Page = 0; Page < Main->PageControl1->count(); ++Page)
            QVERIFY(Main->PageControl1->widget(Page)->findChildren<QWidget*>().isEmpty());
        QCOMPARE(Main->PageControl1->tabText(2), QStringLiteral("v 5.1"));
        // The newest picture until a version is known.
        QVERIFY(Main->pImageV10->isHidden() && Main->pImageV30->isHidden());
        QVERIFY(!Main->pImageV51->isHidden());
        // Once moved, there is nothing left to move; nor without a page control.
        Main->PlaceSheetContents(Main->PageControl1, Main->pnlImage);
        Main->PlaceSheetContents(nullptr, Main->pnlImage);
        QCOMPARE(Main->pImageV51->parentWidget(), Main->pKV720);
    }

    // Versions up to 3.0 show picture 10, those above 3.0 show 30, and from 5.1 on show 51. The
    // 5.09999 row pins the current result, with two pictures shown at once.
    void devicePictureByVersion_data() {
        QTest::addColumn<double>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1.0") << 1.0 << "10";
        QTest::newRow("3.0") << 3.0 << "10";
        QTest::newRow("3.00001") << 3.00001 << "30";
        QTest::newRow("4.3") << 4.3 << "30";
        QTest::newRow("5.09999 passes two tests") << 5.09999 << "30 51";
        QTest::newRow("5.1") << 5.1 << "51";
        QTest::newRow("666") << 666.0 << "51";
    }

    // The window is never shown here, so visibility is read from the hidden flags: isVisible would
    // be false for every picture.
    void devicePictureByVersion() {
        QFETCH(double, version);
        QFETCH(QString, shown);
        Main->ShowDevicePicture(version);
        QStringList Visible;
        if (!Main->pImageV10->isHidden())
            Visible << "10";
        if (!Main->pImageV30->isHidden())
            Visible << "30";
        if (!Main->pImageV51->isHidden())
            Visible << "51";
        QCOMPARE(Visible.join(' '), shown);
    }

    // Indices outside 0 to 2, here 5 and -1, and the unknown line 'C' leave both lines on their
    // hidden buttons.
    void lineModeButtons_data() {
        QTest::addColumn<char>("line");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("pressedA");
        QTest::addColumn<QString>("pressedB");
        QTest::newRow("A 0") << 'A' << 0 << "sbArs485"
                             << "sbBhidden";
        QTest::newRow("A 2") << 'A' << 2 << "sbArs422multimaster"
                             << "sbBhidden";
        QTest::newRow("A 5") << 'A' << 5 << "sbAhidden"
                             << "sbBhidden";
        QTest::newRow("A -1") << 'A' << -1 << "sbAhidden"
                              << "sbBhidden";
        QTest::newRow("B 1") << 'B' << 1 << "sbAhidden"
                             << "sbBrs422";
        QTest::newRow("C 0") << 'C' << 0 << "sbAhidden"
                             << "sbBhidden";
    }

    void lineModeButtons() {
        QFETCH(char, line);
        QFETCH(int, index);
        QFETCH(QString, pressedA);
        QFETCH(QString, pressedB);
        QList<QSignalSpy*> Clicks;
        // Spies on every tool button in the window, not only those of the two lines, and deletes
        // them at the end.
        for (QToolButton* Button : Main->findChildren<QToolButton*>())
            Clicks << new QSignalSpy(Button, &QAbstractButton::clicked);
        Main->ShowLineMode(line, index);
        // Returns the name of the first checked button in the group, or an empty string if none is
        // checked. Each group includes its hidden button, so one name is always expected.
        auto Pressed = [&](std::initializer_list<QToolButton*> Group) {
            for (QToolButton* Button : Group)
                if (Button->isChecked())
                    return Button->objectName();
            return QString();
        };
        QCOMPARE(
            Pressed({Main->sbArs485, Main->sbArs422, Main->sbArs422multimaster, Main->sbAhidden}),
            pressedA);
        QCOMPARE(
            Pressed({Main->sbBrs485, Main->sbBrs422, Main->sbBrs422multimaster, Main->sbBhidden}),
            pressedB);
        for (QSignalSpy* Spy : Clicks) {
            QCOMPARE(Spy->count(), 0); // pressing from code clicks nothing
            delete Spy;
        }
    }

    // body is the text inside the brackets of the repeater's S[...] reply, as it appears in the
    // terminal log.
    void applySettings_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("rateIndex");
        QTest::addColumn<QString>("delay");
        // M1 gives mode index 2, and B9600 matches list entry 11.
        QTest::newRow("mode 1 is Aktivní")
            << QByteArray("5.1;M1;L01;B9600;P0;N8;S1;T1000;G1") << 2 << "9 600 Bd" << 11 << "1000";
        QTest::newRow("mode 2 is timed")
            << QByteArray("5.1;M2;L01;B115200;P2;N7;S2;T50;G0") << 1 << "115 200 Bd" << 16 << "50";
        QTest::newRow("mode 0, first rate")
            << QByteArray("4.3;M0;L22;B75;P1;N1;S1;T400000;G0") << 0 << "75 Bd" << 0 << "400000";
        // 921600 is not in the list: it is shown with a trailing "*", the index is -1, and the
        // list keeps its 17 entries.
        QTest::newRow("rate not listed")
            << QByteArray("5.1;M1;L01;B921600;P0;N8;S1;T10;G0") << 2 << "921 600 Bd*" << -1 << "10";
        // A reply with no T field leaves the time-delay edit empty.
        QTest::newRow("no time delay before 4.3")
            << QByteArray("4.29;M1;L01;B1200;P0;N8;S1;G0") << 2 << "1 200 Bd" << 6 << "";
    }

    void applySettings() {
        QFETCH(QByteArray, body);
        QFETCH(int, mode);
        QFETCH(QString, rate);
        QFETCH(int, rateIndex);
        QFETCH(QString, delay);
        // Applied on a connected window, as a reply from the repeater would be.
        Connect();
        QList<QSignalSpy*> Notifications;
        for (QComboBox* Box : Main->pSettings->findChildren<QComboBox*>())
            Notifications << new QSignalSpy(Box, &QComboBox::activated);
        // The time-delay edit's Exit signal must not fire either when its value is set from code.
        QSignalSpy Exits(Main->ieTimeDelay, &TMyCustomNumEdit::Exit);

        Main->ApplySettings(body.toStdString());
        QCOMPARE(Main->cbRezim->currentIndex(), mode);
        QCOMPARE(Main->cbKomunikacniRychlost->currentText(), rate);
        QCOMPARE(Main->cbKomunikacniRychlost->currentIndex(), rateIndex);
        QCOMPARE(Main->ieTimeDelay->text(), delay);
        // Seventeen listed rates: index 0 is 75 Bd and index 16 is 115 200 Bd.
        QCOMPARE(Main->cbKomunikacniRychlost->count(), 17); // a shown rate is never added
        for (QSignalSpy* Spy : Notifications) {
            QCOMPARE(Spy->count(), 0); // shown from code: nothing reaches the handlers
            delete Spy;
        }
        QCOMPARE(Exits.count(), 0);
    }

    void applySettingsFillsEveryField() {
        Connect();
        // The L field carries one digit per line, A first: L21 gives line A index 2 and line B
        // index 1; P2, N7, S2 and T2500 fill the other fields.
        Main->ApplySettings("5.1;M1;L21;B19200;P2;N7;S2;T2500;G1");
        QCOMPARE(Main->cbRezimLinkyA->currentIndex(), 2);
        QVERIFY(Main->sbArs422multimaster->isChecked());
        QCOMPARE(Main->cbRezimLinkyB->currentIndex(), 1);
        QVERIFY(Main->sbBrs422->isChecked());
        QCOMPARE(Main->cbParita->currentText(), QStringLiteral("Sudá"));
        QCOMPARE(Main->cbPocetDatovychBitu->currentText(), QStringLiteral("7 bitů"));
        QCOMPARE(Main->cbPocetStopBitu->currentText(), QStringLiteral("2 stopbity"));
        QCOMPARE(Main->cbJazyk->currentText(), QStringLiteral("Česky"));
        QCOMPARE(Main->ieTimeDelay->Value(), 2500);
        // Version 5.1 shows the newest picture and hides the others.
        QVERIFY(!Main->pImageV51->isHidden() && Main->pImageV30->isHidden());

        // A reply that does not parse changes nothing.
        Main->ApplySettings("5.1;M3;L00");
        QCOMPARE(Main->cbRezim->currentIndex(), 2);
        QCOMPARE(Main->cbRezimLinkyA->currentIndex(), 2);
    }

    void enablementFollowsTheLinkAndTheMode_data() {
        // Only index 2 disables the data bits; the time delay needs index 1, and the speed needs
        // index 2.
        QTest::addColumn<int>("mode"); // index of cbRezim
        QTest::addColumn<bool>("dataBits");
        QTest::addColumn<bool>("timeDelay");
        QTest::addColumn<bool>("speed");
        QTest::newRow("none selected") << -1 << true << false << false;
        QTest::newRow("Pasivní") << 0 << true << false << false;
        QTest::newRow("Pasivní s časováním") << 1 << true << true << false;
        QTest::newRow("Aktivní") << 2 << false << false << true;
    }

    void enablementFollowsTheLinkAndTheMode() {
        QFETCH(int, mode);
        QFETCH(bool, dataBits);
        QFETCH(bool, timeDelay);
        QFETCH(bool, speed);
        Connect();
        Main->cbRezim->setCurrentIndex(mode);
        // setCurrentIndex emits no activated signal, so the enablement is updated by calling
        // UpdateControls directly.
        Main->UpdateControls();
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Odpojit"));
        QCOMPARE(Main->cbPocetDatovychBitu->isEnabled(), dataBits);
        QCOMPARE(Main->lPocetDatovychBitu->isEnabled(), dataBits);
        QCOMPARE(Main->ieTimeDelay->isEnabled(), timeDelay);
        QCOMPARE(Main->lTimeDelay->isEnabled(), timeDelay);
        QCOMPARE(Main->cbKomunikacniRychlost->isEnabled(), speed);
        QCOMPARE(Main->lKomunikacniRychlost->isEnabled(), speed);
        for (QWidget* Always : std::initializer_list<QWidget*>{
                 Main->cbRezim, Main->cbParita, Main->cbJazyk, Main->cbPocetStopBitu,
                 Main->sbArs485, Main->sbBrs422multimaster})
            QVERIFY2(Always->isEnabled(), qPrintable(Always->objectName()));
        // Connected with an answer: the info label is shown and the status label hidden.
        QVERIFY(Main->lStatus->isHidden() && !Main->lInfo->isHidden());

        // The repeater falls silent: waiting, with the fields emptied and disabled; the button
        // still closes the port, and says so.
        Sim->Command("silent");
        QVERIFY(QTest::qWaitFor([this] { return Main->Repeater().NoReply(); }, 10000));
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Odpojit"));
        QVERIFY(!Main->lStatus->isHidden() && Main->lInfo->isHidden());
        QVERIFY(!Main->cbRezim->isEnabled() && !Main->sbArs485->isEnabled());
        QCOMPARE(Main->cbRezim->currentIndex(), -1);
        // The pictures keep working, so that their hints show while the user wires up.
        for (QWidget* Picture : {Main->pImageV10, Main->pImageV30, Main->pImageV51})
            QVERIFY(Picture->isEnabled());
        for (QWidget* Element : Main->pImageV51->findChildren<QWidget*>())
            QVERIFY(Element->isEnabled());
        // The line-mode labels and buttons are disabled like the settings fields.
        QVERIFY(!Main->lPortA->isEnabled() && !Main->sbBrs485->isEnabled());
    }

    // Grabs the pressed and released buttons and compares one face pixel, both enabled and
    // disabled. The summed channel difference must exceed 90, and the pressed colour's hue must be
    // within 20 of the palette highlight, with saturation above 60.
    void pressedLineModeStandsOut() {
        // In the highlight colour, as a checked tool button shows, not a faint shade of grey;
        // with the bands enabled or not.
        Connect();
        Main->show();
        QVERIFY(QTest::qWaitForWindowExposed(Main));
        Main->ApplySettings("5.1;M1;L01;B9600;P0;N8;S1;T1000;G1");
        QVERIFY(Main->sbArs485->isChecked() && !Main->sbArs422->isChecked());
        const QColor Highlight = Main->palette().color(QPalette::Active, QPalette::Highlight);
        for (const bool Enabled : {true, false}) {
            for (QToolButton* Button : {Main->sbArs485, Main->sbArs422})
                Button->setEnabled(Enabled);
            const QImage Pressed = Main->sbArs485->grab().toImage();
            const QImage Released = Main->sbArs422->grab().toImage();
            // The face, left of the caption.
            const QPoint Face(6, Pressed.height() / 2);
            const QColor On = Pressed.pixelColor(Face), Off = Released.pixelColor(Face);
            const int Apart = std::abs(On.red() - Off.red()) + std::abs(On.green() - Off.green()) +
                              std::abs(On.blue() - Off.blue());
            QVERIFY2(Apart > 90, qPrintable(On.name() + " against " + Off.name()));
            QVERIFY2(std::abs(On.hsvHue() - Highlight.hsvHue()) < 20 && On.hsvSaturation() > 60,
                     qPrintable(On.name() + " against the highlight " + Highlight.name()));
        }

        // The keyboard's focus shows on a pressed button as on a released one: a ring that
        // stands out from the face.
        for (QToolButton* Button : {Main->sbArs485, Main->sbArs422}) {
            Button->setEnabled(true);
            Main->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(Main));
            // Focus is moved to Button1 first, so the unfocused grab of Button has no focus ring.
            Main->Button1->setFocus(Qt::TabFocusReason);
            Main->setAttribute(Qt::WA_KeyboardFocusChange); // as after the Tab key
            const QImage Unfocused = Button->grab().toImage();
            Button->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(Button->hasFocus());
            const QImage Focused = Button->grab().toImage();
            // Counts the pixels whose summed channel difference between the focused and unfocused
            // grabs exceeds 120.
            int Marked = 0;
            for (int Y = 0; Y < Focused.height(); ++Y)
                for (int X = 0; X < Focused.width(); ++X) {
                    const QColor A = Focused.pixelColor(X, Y), B = Unfocused.pixelColor(X, Y);
                    Marked += std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) +
                                  std::abs(A.blue() - B.blue()) >
                              120;
                }
            // Most of a ring around the caption, not a pixel or two.
            QVERIFY2(Marked > Focused.width() + Focused.height(),
                     qPrintable(Button->objectName() + ": " + QString::number(Marked)));
        }
    }

    void closedStateEmptiesTheFields() {
        // ApplySettings fills the fields first, so the emptying below is a real change.
        Connect();
        Main->ApplySettings("5.1;M1;L01;B9600;P0;N8;S1;T1000;G1");
        QCOMPARE(Main->cbRezim->currentIndex(), 2);
        // The port is closed and UpdateControls called directly, without waiting for any signal.
        Main->AfComPort->Close();
        Main->UpdateControls();
        for (QComboBox* Box : Main->pSettings->findChildren<QComboBox*>()) {
            QCOMPARE(Box->currentIndex(), -1);
            QCOMPARE(Box->currentText(), QString());
        }
        QCOMPARE(Main->ieTimeDelay->text(), QString());
        // Both lines return to their hidden buttons, so no mode shows as pressed.
        QVERIFY(Main->sbAhidden->isChecked() && Main->sbBhidden->isChecked());
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Připojit"));
        QVERIFY(Main->lStatus->isHidden() && Main->lInfo->isHidden());
        QVERIFY(!Main->pImageV51->isHidden()); // the last picture stays
    }

    void aLostPortIsWaitedFor_data() {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("the adapter comes back") << true;
        QTest::newRow("the user gives up") << false;
    }

    void aLostPortIsWaitedFor() {
        // The adapter is pulled; the status line says the port waits for it, and "Odpojit"
        // ends the wait. Back, it is opened and polled again.
        QFETCH(bool, comesBack);
        // The stable-name folder points at a temporary directory, where a link to the
        // pseudo-terminal stands for the adapter's stable name.
        QTemporaryDir ById;
        SerialDevice::SetStableNameFolder(ById.path());
        const QString Stable = ById.filePath("usb-KV720_Test_Adapter_0042-if00-port0");
        // Catcher records the reports for the final count.
        TBoxRecorder Catcher;
        Sim = std::make_unique<TSimProcess>();
        QVERIFY(Sim->Start({"--fast"}));
        QVERIFY(QFile::link(Sim->DevicePath, Stable));
        Main->AfComPort->SetPortName(Sim->DevicePath);
        Main->AfComPort->Open();
        QVERIFY(QTest::qWaitFor([this] { return !Main->Repeater().NoReply(); }, 10000));

        // Removing the link before the hang-up makes the adapter look pulled, so the port can only
        // watch for the name to return.
        QFile::remove(Stable);
        Sim->Command("hangup");
        // The simulator reports its new pseudo-terminal on a line starting with "pty ". mid(4)
        // drops that four-character prefix, leaving the device path for the new link.
        const QByteArray Line = Sim->NextOutputLine();
        QVERIFY(QTest::qWaitFor([this] { return Main->AfComPort->IsWatching(); }, 10000));
        QVERIFY(!Main->lNavratPortu->isHidden());
        QVERIFY(Main->lStatus->isHidden() && Main->lInfo->isHidden());
        QCOMPARE(Main->Button2->text(), QStringLiteral("&Odpojit"));
        QVERIFY(!Main->cbRezim->isEnabled());

        if (comesBack) {
            QVERIFY(QFile::link(QString::fromLocal8Bit(Line.mid(4)), Stable));
            QVERIFY(QTest::qWaitFor([this] { return Main->AfComPort->IsOpen(); }, 10000));
            QVERIFY(QTest::qWaitFor([this] { return !Main->Repeater().NoReply(); }, 10000));
            QVERIFY(Main->Timer->isActive());
            QVERIFY(Main->lNavratPortu->isHidden() && !Main->lInfo->isHidden());
        } else {
            // Called directly, as a click on "Odpojit" would call it; this ends the watch at once.
            Main->Button2Click(Main->Button2);
            QVERIFY(!Main->AfComPort->IsWatching());
            QVERIFY(Main->lNavratPortu->isHidden());
            QCOMPARE(Main->Button2->text(), QStringLiteral("&Připojit"));
            QVERIFY(QFile::link(QString::fromLocal8Bit(Line.mid(4)), Stable));
            // Waits three watch intervals, so a watch still running would have found the restored
            // link and reopened the port.
            QTest::qWait(3 * TAfComPort::WatchIntervalMs);
            QVERIFY(!Main->AfComPort->IsOpen());
        }
        // The loss is reported once, whether or not the adapter comes back.
        QCOMPARE(Catcher.Reports().size(), 1); // the loss, once
        // Restores the default folder for the tests that follow.
        SerialDevice::SetStableNameFolder("/dev/serial/by-id");
    }

    void multimasterCaptions() {
        // Each Multimaster caption gets a line break after "RS422".
        Main->SetMultimasterCaptions();
        QCOMPARE(Main->sbArs422multimaster->text(), QStringLiteral("RS422\nMultimaster"));
        QCOMPARE(Main->sbBrs422multimaster->text(), QStringLiteral("RS422\nMultimaster"));
    }

    // Thousands are grouped with spaces and " Bd" is appended; the last row is the largest int
    // value.
    void rateText_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("text");
        QTest::newRow("75") << 75 << "75 Bd";
        QTest::newRow("1200") << 1200 << "1 200 Bd";
        QTest::newRow("9600") << 9600 << "9 600 Bd";
        QTest::newRow("115200") << 115200 << "115 200 Bd";
        QTest::newRow("921600") << 921600 << "921 600 Bd";
        QTest::newRow("2147483647") << 2147483647 << "2 147 483 647 Bd";
    }

    void rateText() {
        QFETCH(int, baud);
        QFETCH(QString, text);
        QCOMPARE(RateText(baud), text);
    }
};

QTEST_MAIN(TestMain)
#include "tst_main.moc"
