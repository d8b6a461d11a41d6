/*
 * Tests two helpers: EnableControls, which sets the enabled state of a list of objects and, if
 * asked, of everything beneath them, and GetFileVersion, which finds four version numbers in a
 * program file. The enabling tests build a small widget tree in TPanel and watch it with
 * TDisableLog's event filter, comparing the order of each widget's own disabling with an expected
 * depth-first order. Other enabling tests use plain objects with an Enabled property, one whose
 * setter throws, and a widget whose own Enabled is not QWidget's. The version tests read this test
 * binary, files holding no stamp and, off Windows, files built by Stamp around seeded noise. Every
 * failing read must leave the Sentinel numbers untouched.
 */
#include "controls/uEnDis.h"
#include "controls/uVersionUtils.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <stdexcept>

#ifndef Q_OS_WIN
// The stamp the build put into this program (cmake/KV720Version.cmake).
extern const unsigned char KV720VersionStamp[26];
#endif

namespace {

// Logs the widgets that were disabled by a setEnabled(false) of their own, in order. A widget
// that only follows its container is not logged: Qt tells it of the change all the same.
class TDisableLog : public QObject {
public:
    // Object names appended in the order the filter saw each widget's own disabling; the tests
    // compare the whole list with an expected order.
    QStringList Names;

    // Must be called for a widget before the change happens; an unwatched widget is never logged.
    void Watch(QWidget* Widget) { Widget->installEventFilter(this); }

protected:
    // Returns false so that every event still reaches the widget; the filter only takes notes.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::EnabledChange) {
            const auto* Widget = static_cast<QWidget*>(Watched);
            if (!Widget->isEnabled() && Widget->testAttribute(Qt::WA_ForceDisabled))
                Names << Widget->objectName();
        }
        return false;
    }
};

// A non-visual control with an enabled state of its own.
class TSwitch : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Enabled MEMBER FEnabled)

public:
    using QObject::QObject;
    // Backs the Enabled property through MEMBER, so a write of Enabled through the meta-object
    // system lands here and the tests can read it directly.
    bool FEnabled = true;
};

// Reads as enabled but throws on every write of Enabled, so the tests can check that one failing
// control stops neither its siblings nor its parent.
class TStubborn : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
    using QObject::QObject;
    bool Enabled() const { return true; }
    void SetEnabled(bool) { throw std::runtime_error("stuck"); }
};

// A control whose own "Enabled" means something other than QWidget's "enabled".
class TGate : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Enabled MEMBER FEnabled)

public:
    using QWidget::QWidget;
    // Backs this class's own Enabled property; the tests expect this field to change while
    // QWidget's own enabled state is left alone.
    bool FEnabled = true;
};

// The control is created with a parent, which then owns and deletes it; the object name is what
// Find and TDisableLog go by.
template <typename T> T* Make(QWidget* Parent, const char* Name) {
    auto* Control = new T(Parent);
    Control->setObjectName(QString::fromLatin1(Name));
    return Control;
}

// pMain > (lRezim, cbRezim, pInner > (lSpeed, cbSpeed), lDelay)
struct TPanel {
    TPanel() {
        Main.setObjectName("pMain");
        Make<QLabel>(&Main, "lRezim");
        Make<QComboBox>(&Main, "cbRezim")->addItems({"Pasivní", "Aktivní"});
        auto* Inner = Make<QWidget>(&Main, "pInner");
        Make<QLabel>(Inner, "lSpeed");
        Make<QComboBox>(Inner, "cbSpeed")->setEditable(true);
        Make<QLabel>(&Main, "lDelay");
    }
    // findChild searches only beneath Main, so Main's own name is checked first; an unknown name
    // gives null.
    QWidget* Find(const QString& Name) {
        return Name == Main.objectName() ? &Main : Main.findChild<QWidget*>(Name);
    }
    // Main first, then every child in creation order, for tests that must visit or watch each
    // widget.
    QList<QWidget*> Named() {
        QList<QWidget*> Widgets{&Main};
        for (const char* Name : {"lRezim", "cbRezim", "pInner", "lSpeed", "cbSpeed", "lDelay"})
            Widgets << Find(QString::fromLatin1(Name));
        return Widgets;
    }
    // Held by value: its destructor deletes every control that Make gave it.
    QWidget Main;
};

QString Text(const TVersionNumbers& Numbers) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(Numbers.Major)
        .arg(Numbers.Minor)
        .arg(Numbers.Release)
        .arg(Numbers.Build);
}

// Starting values for every read; a read that fails must leave all four exactly as they are, which
// the failure tests compare as text.
constexpr TVersionNumbers Sentinel{0xDEAD, 0xBEEF, 0xCAFE, 0xF00D};

#ifndef Q_OS_WIN
// The first 16 of the stamp's 26 bytes; the other 10 are the five 16-bit words that Stamp appends.
QByteArray Magic() {
    return QByteArray(reinterpret_cast<const char*>(KV720VersionStamp), 16);
}

// Low byte first, then high byte: 300 (0x012C) appends 0x2C, then 0x01.
void AppendWord(QByteArray& Data, unsigned Word) {
    Data.append(char(Word & 0xFF));
    Data.append(char(Word >> 8));
}

// Magic, then four words, then a check word equal to the inverted XOR of the four, kept to 16
// bits; CheckFlip spoils chosen bits of the check. Example: 2 ^ 7 ^ 11 ^ 300 is 0x122, which
// inverts to 0xFEDD and is appended as DD FE; a flip of 0x0100 gives 0xFFDD, and a flip of 0x0001
// gives 0xFEDC.
QByteArray Stamp(unsigned Major, unsigned Minor, unsigned Release, unsigned Build,
                 unsigned CheckFlip = 0) {
    QByteArray Data = Magic();
    for (unsigned Word : {Major, Minor, Release, Build})
        AppendWord(Data, Word);
    AppendWord(Data, (~(Major ^ Minor ^ Release ^ Build) ^ CheckFlip) & 0xFFFF);
    return Data;
}
#endif

// Seeded, so every run writes the same bytes and a failing row can be repeated; bounded(256) gives
// byte values 0 to 255.
QByteArray Noise(int Size, quint32 Seed) {
    QRandomGenerator Random(Seed);
    QByteArray Data(Size, Qt::Uninitialized);
    for (char& Byte : Data)
        Byte = char(Random.bounded(256));
    return Data;
}

} // namespace

// One temporary folder holds every file the tests write and is removed together with the test
// object.
class TestUtilities : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;

    // Writes Content under Name in the temporary folder, replacing any earlier file of that name,
    // and returns the full path; a file that can't be opened ends the whole run through qFatal.
    QString Write(const QString& Name, const QByteArray& Content) {
        QFile File(Dir.filePath(Name));
        if (!File.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(File.fileName()));
        File.write(Content);
        return File.fileName();
    }

private slots:
    // Each test that writes files relies on this folder existing.
    void initTestCase() { QVERIFY(Dir.isValid()); }

    // cbSpeed is disabled on its own first, so the loop also proves that an enabling call with an
    // empty list does not re-enable it, and that null entries are passed over.
    void emptyListChangesNothing() {
        TPanel Panel;
        Panel.Find("cbSpeed")->setEnabled(false);
        EnableControls({}, false, true);
        EnableControls({nullptr, nullptr}, false, true);
        EnableControls({}, true, true);
        for (QWidget* Widget : Panel.Named())
            QCOMPARE(Widget->testAttribute(Qt::WA_ForceDisabled),
                     Widget->objectName() == "cbSpeed");
    }

    void recursiveSetsChildrenBeforeContainer_data() {
        QTest::addColumn<QStringList>("Given");
        QTest::addColumn<QStringList>("Expected");
        // Depth first, with each container after everything beneath it: lRezim, cbRezim, then
        // pInner's lSpeed and cbSpeed, then pInner itself, lDelay, and pMain last.
        QTest::newRow("whole panel")
            << QStringList{"pMain"}
            << QStringList{"lRezim", "cbRezim", "lSpeed", "cbSpeed", "pInner", "lDelay", "pMain"};
        // Each listed control is finished, its subtree first, before the next entry in the list is
        // begun.
        QTest::newRow("in list order")
            << QStringList{"lDelay", "pInner", "lRezim"}
            << QStringList{"lDelay", "lSpeed", "cbSpeed", "pInner", "lRezim"};
    }

    void recursiveSetsChildrenBeforeContainer() {
        QFETCH(QStringList, Given);
        QFETCH(QStringList, Expected);
        TPanel Panel;
        TDisableLog Log;
        // Every widget is watched before the call so that no own disabling is missed.
        for (QWidget* Widget : Panel.Named())
            Log.Watch(Widget);
        QList<QObject*> Controls;
        for (const QString& Name : Given)
            Controls << Panel.Find(Name);

        EnableControls(Controls, false, true);
        QCOMPARE(Log.Names, Expected);
        for (const QString& Name : Expected)
            QVERIFY2(Panel.Find(Name)->testAttribute(Qt::WA_ForceDisabled), qPrintable(Name));

        // Enabling the same list again must undo every own disabling and leave the whole panel
        // enabled.
        EnableControls(Controls, true, true);
        for (QWidget* Widget : Panel.Named())
            QVERIFY2(Widget->isEnabled(), qPrintable(Widget->objectName()));
    }

    void nonRecursiveSetsOnlyTheObject() {
        TPanel Panel;
        QWidget* Speed = Panel.Find("cbSpeed");
        Speed->setEnabled(false);

        // Only Main is disabled on its own. Its children follow it, so isEnabled is false for all
        // of them, yet isEnabledTo(Main) stays true except for Speed, which was disabled on its
        // own beforehand.
        EnableControls({&Panel.Main}, false, false);
        QVERIFY(Panel.Main.testAttribute(Qt::WA_ForceDisabled));
        for (QWidget* Widget : Panel.Named()) {
            if (Widget == &Panel.Main)
                continue;
            QVERIFY2(!Widget->isEnabled(), qPrintable(Widget->objectName()));
            QCOMPARE(Widget->isEnabledTo(&Panel.Main), Widget != Speed);
        }

        // Re-enabling Main alone brings back every child except Speed, which keeps its own
        // disabling.
        EnableControls({&Panel.Main}, true, false);
        for (QWidget* Widget : Panel.Named())
            QCOMPARE(Widget->isEnabled(), Widget != Speed);
    }

    void ownEnabledPropertyComesFirst() {
        QWidget Panel;
        auto* Gate = new TGate(&Panel);
        // TGate's own Enabled property is written instead of QWidget's state; the plain QWidget
        // parent has no Enabled property, so its QWidget enabled state is what changes.
        EnableControls({&Panel}, false, true);
        QVERIFY(!Gate->FEnabled);
        QVERIFY(Gate->isEnabledTo(&Panel));
        QVERIFY(!Panel.isEnabled());
    }

    void failingControlDoesNotStopTheOthers() {
        TSwitch First, Last;
        TStubborn Stubborn;
        // Not recursive: the throwing control in the middle must not keep Last from being set.
        EnableControls({&First, &Stubborn, &Last}, false, false);
        QVERIFY(!First.FEnabled);
        QVERIFY(!Last.FEnabled);

        TSwitch Group;
        new TStubborn(&Group);
        auto* Action = new QAction(&Group);
        // Recursive: the throwing child is passed over, its QAction sibling is still disabled, and
        // Group itself is still set after its children.
        EnableControls({&Group}, false, true);
        QVERIFY(!Action->isEnabled());
        QVERIFY(!Group.FEnabled);
    }

    void objectTreeIsDescended_data() {
        QTest::addColumn<bool>("Recursive");
        QTest::newRow("recursive") << true;
        QTest::newRow("not recursive") << false;
    }

    void objectTreeIsDescended() {
        QFETCH(bool, Recursive);
        TSwitch Root;
        auto* Open = new QAction(&Root);
        auto* Group = new QObject(&Root);
        auto* Close = new QAction(Group);

        // Root is not a widget, so a recursive call descends through plain QObjects and reaches
        // Close under Group; a non-recursive call touches Root alone.
        EnableControls({&Root}, false, Recursive);
        QVERIFY(!Root.FEnabled);
        QCOMPARE(Open->isEnabled(), !Recursive);
        QCOMPARE(Close->isEnabled(), !Recursive);
    }

    void widgetIsDescendedThroughWidgetsOnly() {
        QWidget Panel;
        auto* Action = new QAction(&Panel);
        Panel.addAction(Action);
        // Beneath a widget only child widgets are visited, so the QAction owned by Panel keeps its
        // state.
        EnableControls({&Panel}, false, true);
        QVERIFY(!Panel.isEnabled());
        QVERIFY(Action->isEnabled());
    }

    void objectWithoutEnabledStateIsPassedOver() {
        QTimer Timer;
        auto* Inside = new QAction(&Timer);
        QAction After;
        // QTimer has neither an Enabled nor an enabled property. A setProperty call with an
        // unknown name would add a dynamic property, which the last two checks rule out. Its child
        // QAction and the next entry in the list are still handled.
        EnableControls({&Timer, &After}, false, true);
        QVERIFY(!Inside->isEnabled());
        QVERIFY(!After.isEnabled());
        QVERIFY(Timer.dynamicPropertyNames().isEmpty());
        QVERIFY(!Timer.property("Enabled").isValid());
    }

    void versionOfOwnFile_data() {
        QTest::addColumn<QString>("FileName");
        // An empty name asks for the version of the running program itself.
        QTest::newRow("running program") << QString();
        QTest::newRow("by name") << QCoreApplication::applicationFilePath();
    }

    void versionOfOwnFile() {
        QFETCH(QString, FileName);
        TVersionNumbers Numbers = Sentinel;
        QVERIFY(GetFileVersion(Numbers, FileName));
        // The expected numbers come from the build's version macros and are compared as text.
        QCOMPARE(Text(Numbers), Text({KV720_VERSION_MAJOR, KV720_VERSION_MINOR,
                                      KV720_VERSION_RELEASE, KV720_VERSION_BUILD}));
    }

    void fileWithoutVersion_data() {
        QTest::addColumn<QString>("FileName");
        // 64 KiB of seeded noise; this row expects no stamp to be found in it.
        QTest::newRow("random bytes") << Write("random.bin", Noise(64 * 1024, 720));
        QTest::newRow("empty") << Write("empty.bin", {});
        QTest::newRow("missing") << Dir.filePath("missing.bin");
        // The library that holds the reader itself; controlsLibraryHoldsNoMagic checks that it
        // carries no magic.
        QTest::newRow("controls library") << QStringLiteral(KV720_CONTROLS_FILE);
        // Added only on systems that have this file.
        if (QFile::exists("/bin/sh"))
            QTest::newRow("system shell") << QStringLiteral("/bin/sh");
    }

    void fileWithoutVersion() {
        QFETCH(QString, FileName);
        TVersionNumbers Numbers = Sentinel;
        QVERIFY(!GetFileVersion(Numbers, FileName));
        // The numbers must be exactly the Sentinel values after any failed read.
        QCOMPARE(Text(Numbers), Text(Sentinel));
    }

#ifndef Q_OS_WIN
    void stampInFile_data() {
        QTest::addColumn<QByteArray>("Content");
        QTest::addColumn<QString>("Expected"); // empty: no version
        // 4000 and 3000 bytes of noise from two different seeds surround each stamp.
        const QByteArray Before = Noise(4000, 1), After = Noise(3000, 2);
        QTest::newRow("amid other bytes")
            << Before + Stamp(2, 7, 11, 300) + After << QStringLiteral("2.7.11.300");
        // The largest word and a value that needs both bytes: 65535 is stored as FF FF and 256 as
        // 00 01.
        QTest::newRow("whole range")
            << Before + Stamp(65535, 256, 0, 1) + After << QStringLiteral("65535.256.0.1");
        QTest::newRow("at the very end") << Before + Stamp(4, 0, 1, 2) << QStringLiteral("4.0.1.2");
        // The check's high byte is altered here and its low byte in the next row, so both bytes
        // must be compared.
        QTest::newRow("wrong check") << Before + Stamp(2, 7, 11, 300, 0x0100) + After << QString();
        QTest::newRow("wrong check, low byte")
            << Before + Stamp(2, 7, 11, 300, 0x0001) + After << QString();
        // A stamp rejected for its check at offset 0 must not end the search for a valid stamp
        // further on.
        QTest::newRow("bad one, then a good one")
            << Stamp(9, 9, 9, 9, 0x8000) + Before + Stamp(5, 6, 7, 8) + After
            << QStringLiteral("5.6.7.8");
        // With two valid stamps, the first one in the file wins.
        QTest::newRow("first of two")
            << Before + Stamp(5, 6, 7, 8) + After + Stamp(9, 9, 9, 9) << QStringLiteral("5.6.7.8");
        // The last byte of the check word is missing, so the stamp at the very end is incomplete.
        QTest::newRow("cut short") << Before + Stamp(2, 7, 11, 300).chopped(1) << QString();
        // Magic with no words after it.
        QTest::newRow("magic alone") << Before + Magic() << QString();
    }

    void stampInFile() {
        QFETCH(QByteArray, Content);
        QFETCH(QString, Expected);
        TVersionNumbers Numbers = Sentinel;
        // Every row reuses one file name; Write replaces the previous row's content.
        QCOMPARE(GetFileVersion(Numbers, Write("stamped.bin", Content)), !Expected.isEmpty());
        QCOMPARE(Text(Numbers), Expected.isEmpty() ? Text(Sentinel) : Expected);
    }

    // Were the reader to hold the magic itself, any program linking it would seem stamped.
    void controlsLibraryHoldsNoMagic() {
        QFile Library(QStringLiteral(KV720_CONTROLS_FILE));
        QVERIFY(Library.open(QIODevice::ReadOnly));
        // The 16 magic bytes must not occur anywhere in the library file.
        QVERIFY(!Library.readAll().contains(Magic()));
    }
#endif
};

// Runs every private slot in declaration order, initTestCase first.
QTEST_MAIN(TestUtilities)
#include "tst_utilities.moc"
