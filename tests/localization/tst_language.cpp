/*
 * Checks the language loader against two widget trees named like the program's windows: each test
 * writes a language XML file into a temporary folder, loads it through TLanguage or TLanguageItem,
 * then compares widget texts, properties, const messages or the ELanguageError text. TWindows is
 * built fresh in each test, so no change carries over between tests. On Linux a TTripwires
 * fixture, made once in initTestCase inside a second folder, watches a regular file and a named
 * pipe. init forgets earlier hits, and cleanup fails any test whose loading opened either one.
 * PeakGrowth reads the process's memory peak around a load, so hostile files must also be refused
 * cheaply.
 */
#include "localization/uLanguage.h"
#include "localization/uLanguageError.h"
#include "localization/uLanguageFlags.h"
#include "localization/uProperties.h"
#include "localization/uXmlTree.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One of our own controls, with a property of its own.
class TNamedShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool ShowName MEMBER ShowName)
    Q_PROPERTY(int Tag MEMBER Tag)

public:
    using QWidget::QWidget;
    // Both fields are exposed as properties through MEMBER, so a language file can set them by
    // name: the tests expect ShowName="true" and Tag="7" to land here, and Tag="x" to be refused
    // as an invalid value.
    bool ShowName = false;
    int Tag = 0;
};

// Creates the control under Parent and gives it the object name a language file uses to find it.
// With a null Parent the control has no owner until something adopts it, as addTab does for tsV10.
template <typename T> T* Make(QWidget* Parent, const char* Name) {
    auto* Control = new T(Parent);
    Control->setObjectName(QString::fromLatin1(Name));
    return Control;
}

// Stands for the program's two windows: fMain > pSettings > (lRezim, cbRezim, ...).
struct TWindows {
    // fMain holds the panel pSettings with the label, both combo boxes, the edit and the shape,
    // while Button1 and the tab widget sit on fMain directly. fTerminal has its own Button1, so
    // tests can see that a name is matched within its own window only.
    TWindows() {
        Main.setObjectName("fMain");
        Main.setWindowTitle("KV720");
        auto* Panel = Make<QWidget>(&Main, "pSettings");
        Rezim = Make<QLabel>(Panel, "lRezim");
        Rezim->setText("Režim:");
        Combo = Make<QComboBox>(Panel, "cbRezim");
        Combo->addItems({"Pasivní", "Pasivní s časováním", "Aktivní"});
        // The third entry is selected so that tests can check whether replacing the items keeps
        // this position.
        Combo->setCurrentIndex(2);
        Speed = Make<QComboBox>(Panel, "cbKomunikacniRychlost");
        Speed->setEditable(true);
        Edit = Make<QLineEdit>(Panel, "ieTimeDelay");
        Shape = Make<TNamedShape>(Panel, "shPin1");
        Button = Make<QPushButton>(&Main, "Button1");
        Button->setText("Zavřít");
        Pages = Make<QTabWidget>(&Main, "PageControl1");
        // Made without a parent: addTab moves the page into the tab widget's internal stack, which
        // findChildControlLooksOneLevelDown relies on.
        Page = Make<QWidget>(nullptr, "tsV10");
        Pages->addTab(Page, "v 1.0");

        // fTerminal is never shown; appliesCaptionsItemsHintsAndMessages checks that a hidden
        // window is changed all the same.
        Terminal.setObjectName("fTerminal");
        Terminal.setWindowTitle("Terminal");
        Clear = Make<QPushButton>(&Terminal, "Button1");
        Clear->setText("smazat");
        Memo = Make<QPlainTextEdit>(&Terminal, "Memo1");
        // Two lines that itemsOnlyFillControlsWithLists expects to be replaced by the file's
        // items, giving "A\nB".
        Memo->setPlainText("one\ntwo");
    }
    // The two windows are held by value, and every pointer below names a child owned through Qt
    // parentage, so all of them are destroyed with the windows at the end of a test.
    QWidget Main, Terminal;
    QLabel* Rezim;
    QComboBox* Combo;
    QComboBox* Speed;
    QLineEdit* Edit;
    TNamedShape* Shape;
    QPushButton* Button;
    QTabWidget* Pages;
    QWidget* Page;
    QPushButton* Clear;
    QPlainTextEdit* Memo;
};

// Gathers every entry's text in order, so a whole list can be compared in one QCOMPARE.
QStringList Items(const QComboBox* Combo) {
    QStringList List;
    for (int Index = 0; Index < Combo->count(); ++Index)
        List << Combo->itemText(Index);
    return List;
}

// Runs Action and returns the message of any ELanguageError it throws; other exceptions pass
// through. When nothing is thrown the result is the text "<no error>", which tests compare against
// to assert that a call failed.
QString ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const ELanguageError& Error) {
        return Error.Message();
    }
    return QStringLiteral("<no error>");
}

// Two files a language file could try to reach: a regular file watched for being opened,
// and a pipe that would hold whoever opens it for reading until a writer comes. A watch
// comes as the writer, so a test that opened it ends, and counts it.
class TTripwires {
public:
    // On Linux: writes File, makes the pipe with mode 0600, opens a non-blocking inotify instance
    // watching File for IN_OPEN, and starts the pipe watcher. Any failure ends the whole run
    // through qFatal, since without these the cleanup check could notice nothing. Elsewhere only
    // the paths are set, and Reached stays empty.
    explicit TTripwires(const QString& Folder)
        : File(Folder + "/tripwire.txt"), Fifo(Folder + "/tripwire.fifo") {
#ifdef Q_OS_LINUX
        QFile Plain(File);
        if (!Plain.open(QIODevice::WriteOnly) || Plain.write("tripwire\n") < 0)
            qFatal("cannot write %s", qPrintable(File));
        Plain.close();
        if (::mkfifo(QFile::encodeName(Fifo).constData(), 0600) != 0)
            qFatal("cannot make %s", qPrintable(Fifo));
        FWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FWatch < 0 ||
            ::inotify_add_watch(FWatch, QFile::encodeName(File).constData(), IN_OPEN) < 0)
            qFatal("cannot watch %s", qPrintable(File));
        // The thread captures this, so it must end before the members go away; the destructor sets
        // FStop and joins it before anything else.
        FWatcher = std::thread([this] {
            const QByteArray Path = QFile::encodeName(Fifo);
            while (!FStop) {
                // Only succeeds while someone has the pipe open for reading.
                const int Writer = ::open(Path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (Writer >= 0) {
                    FFifoOpened = true;
                    ::close(Writer);
                }
                // The 2 ms pause bounds both how long a reader that opened the pipe waits for this
                // writer and how often the loop spins.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
#endif
    }

    // FStop first, then join, then close: the thread still reads Fifo and FStop until it has
    // returned.
    ~TTripwires() {
#ifdef Q_OS_LINUX
        FStop = true;
        FWatcher.join();
        ::close(FWatch);
#endif
    }

    // The paths reached since the last Forget. The watch holds the pipe open while it notes
    // it, so a reader that read from it is noted by the time its reading ends.
    QStringList Reached() {
        // Paths is built in the order File then Fifo, which matters because tests compare it with
        // a list.
        QStringList Paths;
#ifdef Q_OS_LINUX
        char Events[4096];
        // The descriptor is non-blocking, so read returns -1 once no events are left, ending the
        // loop. Any event counts, since the only watch is IN_OPEN on File. The flag stays set
        // until Forget, because drained events cannot be read again.
        while (::read(FWatch, Events, sizeof Events) > 0)
            FFileOpened = true;
        if (FFileOpened)
            Paths << File;
        if (FFifoOpened)
            Paths << Fifo;
#endif
        return Paths;
    }

    // Drains pending events first, so opens made before this call cannot be counted later, then
    // clears both flags.
    void Forget() {
        Reached();
        FFileOpened = false;
        FFifoOpened = false;
    }

    const QString File;
    const QString Fifo;

private:
    // Stays -1 unless the Linux constructor opened an inotify instance.
    int FWatch = -1;
    std::thread FWatcher;
    std::atomic<bool> FStop{false};
    // Atomic because the watcher thread writes it while the test thread reads it; FFileOpened is
    // touched only from the test thread.
    std::atomic<bool> FFifoOpened{false};
    bool FFileOpened = false;
};

#ifdef Q_OS_LINUX
// Finds the line starting with Field and a colon in /proc/self/status and returns its first
// number, which the kernel gives in kB. For example "VmRSS:   12345 kB" gives 12345. Returns -1
// when the file cannot be opened or has no such line.
qint64 StatusKiB(const QByteArray& Field) {
    QFile Status("/proc/self/status");
    if (!Status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& Line : Status.readAll().split('\n'))
        if (Line.startsWith(Field + ":"))
            return Line.mid(Field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
#endif

// How far the process's resident memory rose above where it stood while Action ran; -1 when
// the system cannot say.
qint64 PeakGrowth(const std::function<void()>& Action) {
#ifdef Q_OS_LINUX
    // Taken before the reset, so it is the resident size the rise is measured from.
    const qint64 Before = StatusKiB("VmRSS");
    QFile ClearRefs("/proc/self/clear_refs");
    // "5" starts the peak afresh from what is resident now.
    const bool Reset = ClearRefs.open(QIODevice::WriteOnly) && ClearRefs.write("5") == 1;
    ClearRefs.close();
    Action();
    // VmHWM is now the highest resident size since the reset. For example, Before 50000 kB and
    // Peak 60000 kB gives 10000 × 1024 = 10,240,000 bytes.
    const qint64 Peak = StatusKiB("VmHWM");
    // Without a reset, VmHWM could still hold a peak from an earlier test, so the result is -1
    // rather than a misleading number.
    if (!Reset || Before < 0 || Peak < 0)
        return -1;
    // Clamped at zero because the process may have released memory between reading Before and the
    // reset, leaving the peak below Before.
    return std::max<qint64>(0, Peak - Before) * 1024;
#else
    Action();
    return -1;
#endif
}

// What a user sees of a tool tip: Qt shows it as rich text when it looks like markup.
QString ShownToolTip(const QString& Tip) {
    // Plain text comes back unchanged. Otherwise it is rendered as HTML and its plain text taken,
    // so a tip counts as shown as typed only if its markup renders back to the typed text.
    if (!Qt::mightBeRichText(Tip))
        return Tip;
    QTextDocument Document;
    Document.setHtml(Tip);
    return Document.toPlainText();
}

} // namespace

// Dir holds the files the tests write and is shared by all tests, with files overwritten by name.
// Outside is a separate folder, so the tripwires are never among the language files.
class TestLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;
    QTemporaryDir Outside; // what no language file may reach
    std::unique_ptr<TTripwires> Tripwires;

    // A file's text with the tripwires' paths put in for @FILE@ and @FIFO@.
    QByteArray Aimed(QByteArray Text) const {
        // The markers are replaced in the raw bytes, with the paths encoded as the file system
        // expects, so the file names the tripwires' real paths.
        return Text.replace("@FILE@", QFile::encodeName(Tripwires->File))
            .replace("@FIFO@", QFile::encodeName(Tripwires->Fifo));
    }

    // Opens for writing, which truncates an older file of the same name. The QFile closes when
    // this function returns, so the content is on disk before the caller loads it.
    QString Write(const QString& Name, const QByteArray& Content) {
        QFile File(Dir.filePath(Name));
        if (!File.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(File.fileName()));
        File.write(Content);
        return File.fileName();
    }

    QString WriteUtf8(const QString& Name, const QString& Xml) {
        // Declares and encodes UTF-8; tests of other encodings call Write with their own bytes.
        return Write(Name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Xml.toUtf8());
    }

private slots:
    // Made once for the whole run; an invalid Outside aborts the test case before any watch
    // exists.
    void initTestCase() {
        QVERIFY(Outside.isValid());
        Tripwires = std::make_unique<TTripwires>(Outside.path());
    }

    void cleanupTestCase() { Tripwires.reset(); }

    // Runs before each test function and each data row; it discards opens left from earlier, so
    // cleanup judges only the test that just ran.
    void init() {
        QVERIFY(Dir.isValid());
        Tripwires->Forget();
    }

    // Whatever a test loaded, nothing outside its files was opened.
    void cleanup() { QCOMPARE(Tripwires->Reached(), QStringList()); }

    void appliesCaptionsItemsHintsAndMessages() {
        TWindows W;
        TLanguage Language;
        // Before any file is loaded, the default given by the caller comes back.
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("Chyba!"));

        // Nesting names the controls: window, then panel, then control. Caption becomes a window
        // title, label text, button text or tab text; Hint becomes the tool tip; an items list
        // replaces a combo box's entries.
        Language.LoadFromFile(WriteUtf8("english.lng.xml", R"(
<language name="english" flag="UK">
  <forms>
    <fMain Caption="Settings">
      <pSettings>
        <lRezim Caption="Mode:" Hint="The mode of the repeater"/>
        <cbRezim><items><item value="Passive"/><item value="Passive, timed"/><item value="Active"/></items></cbRezim>
        <shPin1 Hint="Pin 1: GND" ShowName="true" Tag="7"/>
        <ieTimeDelay Text="2000"/>
      </pSettings>
      <Button1 Caption="Close"/>
      <PageControl1><tsV10 Caption="version 1.0"/></PageControl1>
    </fMain>
    <fTerminal Caption="Terminal window"><Button1 Caption="clear"/></fTerminal>
  </forms>
  <const><Chyba text="Error!"/><Pripojit text="Connect"/></const>
</language>)"));

        QCOMPARE(W.Main.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(W.Rezim->text(), QStringLiteral("Mode:"));
        QCOMPARE(W.Rezim->toolTip(), QStringLiteral("The mode of the repeater"));
        QCOMPARE(Items(W.Combo), (QStringList{"Passive", "Passive, timed", "Active"}));
        QCOMPARE(W.Combo->currentIndex(), 2); // restored by position
        QCOMPARE(W.Shape->toolTip(), QStringLiteral("Pin 1: GND"));
        QVERIFY(W.Shape->ShowName);
        QCOMPARE(W.Shape->Tag, 7);
        QCOMPARE(W.Edit->text(), QStringLiteral("2000"));
        QCOMPARE(W.Button->text(), QStringLiteral("Close"));
        QCOMPARE(W.Pages->tabText(0), QStringLiteral("version 1.0"));
        // The terminal is hidden and changes all the same.
        QVERIFY(!W.Terminal.isVisible());
        QCOMPARE(W.Terminal.windowTitle(), QStringLiteral("Terminal window"));
        QCOMPARE(W.Clear->text(), QStringLiteral("clear"));

        // Chyba is in the const section, while Odpojit is not and falls back to its default.
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("Error!"));
        QCOMPARE(Language.GetConstText("Odpojit", "Odpojit"), QStringLiteral("Odpojit"));
    }

    // Each row checks that items go in first and the attributes follow in document order. In
    // "index then text", ItemIndex 0 is then overridden by Text "c", giving index 2. In "text then
    // index", the later ItemIndex 0 wins, giving "a". In "missing value", an item without a value
    // becomes a marker entry and the <other> element is skipped, keeping three entries at position
    // 2. With no entries, or with only the first one-entry items counting, position 2 does not
    // exist, so the index is -1.
    void attributesApplyInDocumentOrderAfterItems_data() {
        QTest::addColumn<QString>("element");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("shown");
        QTest::newRow("index then text")
            << R"(<cbRezim ItemIndex="0" Text="c"><items><item value="a"/><item value="b"/><item value="c"/></items></cbRezim>)"
            << 2 << "c";
        QTest::newRow("text then index")
            << R"(<cbRezim Text="c" ItemIndex="0"><items><item value="a"/><item value="b"/><item value="c"/></items></cbRezim>)"
            << 0 << "a";
        QTest::newRow("items alone keep the position")
            << R"(<cbRezim><items><item value="a"/><item value="b"/><item value="c"/></items></cbRezim>)"
            << 2 << "c";
        QTest::newRow("missing value")
            << R"(<cbRezim><items><item value="a"/><item/><item value="c"/><other value="x"/></items></cbRezim>)"
            << 2 << "c";
        QTest::newRow("empty items") << R"(<cbRezim><items/></cbRezim>)" << -1 << "";
        QTest::newRow("only the first items")
            << R"(<cbRezim><items><item value="x"/></items><items><item value="y"/></items></cbRezim>)"
            << -1 << "";
    }

    void attributesApplyInDocumentOrderAfterItems() {
        QFETCH(QString, element);
        QFETCH(int, index);
        QFETCH(QString, shown);
        TWindows W;
        TLanguage Language;
        // The element is put inside fMain > pSettings, where cbRezim lives.
        Language.LoadFromFile(WriteUtf8("order.lng.xml", "<l><forms><fMain><pSettings>" + element +
                                                             "</pSettings></fMain></forms></l>"));
        QCOMPARE(W.Combo->currentIndex(), index);
        QCOMPARE(W.Combo->currentText(), shown);
        // Only the "missing value" row has an empty item, so only it checks the marker text.
        if (element.contains("<item/>"))
            QCOMPARE(Items(W.Combo), (QStringList{"a", "<Error In Lng File>", "c"}));
    }

    // An items list on a label is ignored, and the label keeps its original text, while on the
    // plain text edit the items become its lines.
    void itemsOnlyFillControlsWithLists() {
        TWindows W;
        TLanguage Language;
        Language.LoadFromFile(WriteUtf8("lists.lng.xml", R"(<l><forms>
            <fMain><pSettings><lRezim><items><item value="x"/></items></lRezim></pSettings></fMain>
            <fTerminal><Memo1><items><item value="A"/><item value="B"/></items></Memo1></fTerminal>
            </forms></l>)"));
        QCOMPARE(W.Rezim->text(), QStringLiteral("Režim:"));
        QCOMPARE(W.Memo->toPlainText(), QStringLiteral("A\nB"));
    }

    // The root may have any name. Both forms sections apply in order, so fMain ends as "second"
    // while fTerminal keeps "T1" from the first. Names match case-sensitively and one nesting
    // level at a time: lRezim directly under fMain, Lrezim and fmain all change nothing. Sections
    // named otherwise are ignored. For messages, only the first const section is read and the
    // first entry for a key wins, so an empty text is returned as empty, and an entry without text
    // gives the default.
    void sectionsAndMatching() {
        TWindows W;
        TLanguage Language;
        Language.LoadFromFile(WriteUtf8("sections.lng.xml", R"(<anything>
  <forms><fMain Caption="first"/><fTerminal Caption="T1"/></forms>
  <other><fMain Caption="never"/></other>
  <const><Chyba text=""/><Odpojit/><Chyba text="second of the key"/></const>
  <forms>
    <fMain Caption="second">
      <lRezim Caption="one level too high"/>
      <pSettings><Lrezim Caption="wrong case"/></pSettings>
    </fMain>
    <fmain Caption="wrong case"/>
    <fNothing Caption="no such window"/>
  </forms>
  <const><Pripojit text="only in the second const"/></const>
</anything>)"));
        QCOMPARE(W.Main.windowTitle(), QStringLiteral("second"));
        QCOMPARE(W.Terminal.windowTitle(), QStringLiteral("T1"));
        QCOMPARE(W.Rezim->text(), QStringLiteral("Režim:"));
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QString("")); // empty, not default
        QCOMPARE(Language.GetConstText("Odpojit", "Odpojit"), QStringLiteral("Odpojit"));
        QCOMPARE(Language.GetConstText("Pripojit", "Připojit"), QStringLiteral("Připojit"));
    }

    // Loading b names no Button1, and the button keeps "Close" from a rather than going back to
    // its original text.
    void switchingKeepsWhatTheNextFileDoesNotName() {
        TWindows W;
        TLanguage Language;
        Language.LoadFromFile(WriteUtf8(
            "a.lng.xml",
            R"(<l><forms><fMain Caption="A"><Button1 Caption="Close"/></fMain></forms></l>)"));
        Language.LoadFromFile(
            WriteUtf8("b.lng.xml", R"(<l><forms><fMain Caption="B"/></forms></l>)"));
        QCOMPARE(W.Main.windowTitle(), QStringLiteral("B"));
        QCOMPARE(W.Button->text(), QStringLiteral("Close"));
    }

    // Each row sets a Caption first and then a refused attribute, often followed by Hint="never".
    // The test expects loading to stop at the refused attribute: the Caption is applied, the Hint
    // and the later fTerminal are not, yet the const section is still read. Qt's own property
    // names such as styleSheet, text, toolTip, objectName, font and editable count as not
    // existing, and so does Caption on a combo box.
    void propertyErrors_data() {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown property")
            << R"(<lRezim Caption="Mode:" Colour="red" Hint="never"/>)"
            << "Property \"Colour\" does not exist in lRezim";
        QTest::newRow("bad number") << R"(<lRezim Caption="Mode:" Width="wide" Hint="never"/>)"
                                    << "Invalid value \"wide\" for property \"Width\" of lRezim";
        QTest::newRow("bad flag") << R"(<lRezim Caption="Mode:" Visible="maybe" Hint="never"/>)"
                                  << "Invalid value \"maybe\" for property \"Visible\" of lRezim";
        QTest::newRow("bad own property") << R"(<lRezim Caption="Mode:"/><shPin1 Tag="x"/>)"
                                          << "Invalid value \"x\" for property \"Tag\" of shPin1";
        QTest::newRow("Qt's style sheet")
            << R"x(<lRezim Caption="Mode:" styleSheet="background-image: url(@FIFO@)" Hint="never"/>)x"
            << "Property \"styleSheet\" does not exist in lRezim";
        QTest::newRow("Qt's style sheet of our own control")
            << R"x(<lRezim Caption="Mode:"/><shPin1 styleSheet="background-image: url(@FIFO@)"/>)x"
            << "Property \"styleSheet\" does not exist in shPin1";
        QTest::newRow("Qt's text") << R"(<lRezim Caption="Mode:" text="&lt;img src='@FIFO@'&gt;"/>)"
                                   << "Property \"text\" does not exist in lRezim";
        QTest::newRow("Qt's tool tip") << R"(<lRezim Caption="Mode:" toolTip="x"/>)"
                                       << "Property \"toolTip\" does not exist in lRezim";
        QTest::newRow("Qt's name") << R"(<lRezim Caption="Mode:" objectName="lMode"/>)"
                                   << "Property \"objectName\" does not exist in lRezim";
        QTest::newRow("Qt's font") << R"(<lRezim Caption="Mode:" font="Serif,40"/>)"
                                   << "Property \"font\" does not exist in lRezim";
        QTest::newRow("Qt's list property")
            << R"(<lRezim Caption="Mode:"/><cbRezim editable="true"/>)"
            << "Property \"editable\" does not exist in cbRezim";
        QTest::newRow("caption of a combo box")
            << R"(<lRezim Caption="Mode:"/><cbRezim Caption="x"/>)"
            << "Property \"Caption\" does not exist in cbRezim";
    }

    void propertyErrors() {
        QFETCH(QString, element);
        QFETCH(QString, message);
        // The pipe's path is put into the style sheet and image rows, so cleanup would catch the
        // pipe being opened if such a value had been applied.
        element.replace("@FIFO@", Tripwires->Fifo);
        TWindows W;
        TLanguage Language;
        const QString File =
            WriteUtf8("bad.lng.xml", R"(<l><forms><fMain Caption="before"><pSettings>)" + element +
                                         R"(</pSettings></fMain>
            <fTerminal Caption="after"/></forms><const><Chyba text="new"/></const></l>)");
        QCOMPARE(ErrorOf([&] { Language.LoadFromFile(File); }), message);
        // fMain's Caption came before the error and is kept; fTerminal came after and keeps its
        // original title.
        QCOMPARE(W.Main.windowTitle(), QStringLiteral("before"));
        QCOMPARE(W.Rezim->text(), QStringLiteral("Mode:"));
        QVERIFY(W.Rezim->toolTip().isEmpty());
        QCOMPARE(W.Terminal.windowTitle(), QStringLiteral("Terminal"));
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("new"));
        QCOMPARE(W.Rezim->objectName(), QStringLiteral("lRezim"));
        // No control got a style sheet, and the combo box did not become editable.
        for (QWidget* Control : W.Main.findChildren<QWidget*>())
            QVERIFY(Control->styleSheet().isEmpty());
        QVERIFY(!W.Combo->isEditable());
        // Rendering the window would resolve any style sheet or image now, so an open of a
        // tripwire would happen before cleanup checks.
        W.Main.grab();
    }

    // A good file loads first; then an empty name, a missing file and malformed XML must each fail
    // and leave its results in place.
    void loadFailuresChangeNothing() {
        TWindows W;
        TLanguage Language;
        Language.LoadFromFile(
            WriteUtf8("good.lng.xml", R"(<l><const><Chyba text="good"/></const></l>)"));

        QCOMPARE(ErrorOf([&] { Language.LoadFromFile(""); }),
                 QStringLiteral("Soubor s překladem:\"\" nenalezen!"));
        const QString Missing = Dir.filePath("missing.lng.xml");
        QCOMPARE(ErrorOf([&] { Language.LoadFromFile(Missing); }),
                 QStringLiteral("Soubor s překladem:\"%1\" nenalezen!").arg(Missing));

        const QString Broken =
            Write("broken.lng.xml", "<l>\n<forms>\n<fMain Caption=\"x\">\n</forms></l>");
        const QString Error = ErrorOf([&] { Language.LoadFromFile(Broken); });
        QVERIFY2(Error.contains("line 4"), qPrintable(Error));
        QVERIFY2(Error.startsWith(Broken), qPrintable(Error));
        // Even the fMain Caption before the broken spot is not applied, so the whole file is
        // parsed before anything changes.
        QCOMPARE(W.Main.windowTitle(), QStringLiteral("KV720"));
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("good"));
    }

    void hostileFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // Each row's error must contain one of these fragments after the file's name.
        const QString Entities = "entity and attribute-list declarations are not allowed";
        const QString Crowded = "more elements and attributes than a language file";
        const QString Long16 = "a tag, comment or text longer than the 16 KiB";

        // One entity of 4 000 characters named 200 000 times: 800 KB that would expand to
        // 800 million characters.
        const QByteArray Long(4000, 'x');
        const QByteArray Declared = "<!DOCTYPE l [<!ENTITY e \"" + Long + "\">]>\n";
        QByteArray Names;
        for (int Copy = 0; Copy < 200000; ++Copy)
            Names += "&e;";
        QTest::newRow("entity blow-up in an attribute")
            << Declared + "<l name=\"" + Names + "\"/>" << Entities;
        QTest::newRow("entity blow-up in text") << Declared + "<l>" + Names + "</l>" << Entities;

        // a0 is "lol", and each of a1 to a9 holds ten references to the level below, so a9 stands
        // for 10^9 copies: 3 × 10^9 characters.
        QByteArray Laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE l [\n<!ENTITY a0 \"lol\">\n";
        for (int Level = 1; Level < 10; ++Level) {
            Laughs += QStringLiteral("<!ENTITY a%1 \"").arg(Level).toLatin1();
            for (int Copy = 0; Copy < 10; ++Copy)
                Laughs += QStringLiteral("&a%1;").arg(Level - 1).toLatin1();
            Laughs += "\">\n";
        }
        QTest::newRow("billion laughs") << Laughs + "]>\n<l name=\"&a9;\">&a9;</l>\n" << Entities;
        // Even one harmless entity is refused: the declaration itself is rejected, not its
        // expanded size.
        QTest::newRow("one plain entity")
            << QByteArray("<!DOCTYPE l [<!ENTITY app \"KV720\">]><l name=\"&app;\"/>") << Entities;
        // The external entity rows name the tripwires through Aimed, so cleanup confirms they were
        // refused without being opened.
        QTest::newRow("external entity, a file")
            << QByteArray("<!DOCTYPE l [<!ENTITY e SYSTEM \"file://@FILE@\">]>\n"
                          "<l><forms><fMain Caption=\"x\">&e;</fMain></forms></l>")
            << Entities;
        QTest::newRow("external entity, a pipe")
            << QByteArray("<!DOCTYPE l [<!ENTITY e SYSTEM \"@FIFO@\">]>\n<l>&e;</l>") << Entities;
        QTest::newRow("external parameter entity")
            << QByteArray("<!DOCTYPE l [<!ENTITY % p SYSTEM \"@FIFO@\"> %p;]>\n<l/>") << Entities;
        QTest::newRow("unparsed entity")
            << QByteArray("<!DOCTYPE l [<!NOTATION n SYSTEM \"@FILE@\">"
                          "<!ENTITY e SYSTEM \"@FIFO@\" NDATA n>]>\n<l/>")
            << Entities;

        // No entity, yet every <a/> would carry 4 000 characters, and the reader would look
        // through all the declarations for each element.
        QByteArray Defaults = "<!DOCTYPE l [<!ATTLIST a b CDATA \"" + Long + "\">]>\n<l>";
        // 600 declared attributes on z, against the 100,000 elements added below.
        QByteArray Declarations = "<!DOCTYPE l [<!ATTLIST z";
        for (int Copy = 0; Copy < 600; ++Copy)
            Declarations += " b" + QByteArray::number(Copy) + " CDATA #IMPLIED";
        Declarations += ">]>\n<l>";
        QByteArray Elements;
        for (int Copy = 0; Copy < 100000; ++Copy)
            Elements += "<a/>";
        QTest::newRow("attribute defaults") << Defaults + Elements + "</l>" << Entities;
        QTest::newRow("attribute declarations") << Declarations + Elements + "</l>" << Entities;

        // A tree far larger than the file.
        QByteArray Dense = "<l>";
        for (int Copy = 0; Copy < 900000; ++Copy)
            Dense += "<a/>";
        QTest::newRow("dense elements") << Dense + "</l>" << Crowded;

        // The reader would check each of 300 000 attributes against all the others.
        QByteArray Attributes = "<l";
        for (int Copy = 0; Copy < 300000; ++Copy)
            Attributes += " a" + QByteArray::number(Copy) + "=''";
        QTest::newRow("one tag of many attributes") << Attributes + "/>" << Long16;

        // The comment markup adds 11 bytes to MaxXmlFileSize dashes, putting the file just past
        // the size limit.
        QTest::newRow("too large") << "<l/><!--" + QByteArray(MaxXmlFileSize, '-') + "-->"
                                   << QStringLiteral("larger than the 4 MiB");
    }

    // Refused with the file's name and the reason, before costing more than a few times the
    // file's size, and reaching nothing outside.
    void hostileFilesAreRefused() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString File = Write("hostile.lng.xml", Aimed(content));
        TLanguage Language;
        QString Error;
        const qint64 Growth =
            PeakGrowth([&] { Error = ErrorOf([&] { Language.LoadFromFile(File); }); });
        // The error must name the file, then a colon and a space, then the reason.
        QVERIFY2(Error.startsWith(File + ": ") && Error.contains(reason), qPrintable(Error));
        // No document is kept after a refusal.
        QVERIFY(!Language.Document());
        // Checked only where PeakGrowth could measure. For the 3.6 MB dense file the bound is 4 ×
        // 3,600,007 + 16 MiB, about 31 MB.
        if (Growth >= 0)
            QVERIFY2(Growth <= 4 * content.size() + 16 * 1024 * 1024,
                     qPrintable(QStringLiteral("grew by %1 bytes for a file of %2")
                                    .arg(Growth)
                                    .arg(content.size())));
        // The picker's entry is refused the same way.
        QCOMPARE(ErrorOf([&] { TLanguageItem Item(File); }), Error);
    }

    // Each row points a document type at a tripwire; the file must still load, and cleanup
    // confirms nothing was opened.
    void documentTypesReachNothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a pipe as the external subset")
            << QByteArray("<!DOCTYPE l SYSTEM \"@FIFO@\">\n");
        QTest::newRow("a file as the external subset")
            << QByteArray("<!DOCTYPE l PUBLIC \"-//x//DTD l//EN\" \"file://@FILE@\">\n");
        QTest::newRow("declarations without entities")
            << QByteArray("<!DOCTYPE l SYSTEM \"@FIFO@\" [<!ELEMENT l ANY>"
                          "<!NOTATION n SYSTEM \"@FILE@\">]>\n");
    }

    // A document type is read, not followed: the file loads, and nothing it names is opened.
    void documentTypesReachNothing() {
        QFETCH(QByteArray, content);
        TWindows W;
        TLanguage Language;
        Language.LoadFromFile(Write(
            "doctype.lng.xml", Aimed(content) + "<l><forms><fMain Caption=\"English\"/></forms>"
                                                "<const><Chyba text=\"Error!\"/></const></l>"));
        QCOMPARE(W.Main.windowTitle(), QStringLiteral("English"));
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("Error!"));
    }

    // The fixture itself: each tripwire notices being reached.
    void tripwiresNoticeBeingReached() {
        // A label's rich text image reads the pipe during layout; the watcher's writer lets that
        // read end and sets its flag.
        QLabel Label;
        Label.setText(QStringLiteral("<img src=\"%1\">").arg(Tripwires->Fifo));
        Label.adjustSize();
        QCOMPARE(Tripwires->Reached(), QStringList{Tripwires->Fifo});
        // Forget between the two checks, so the second list holds only File. The final Forget
        // leaves nothing for cleanup to report.
        Tripwires->Forget();
        QFile Plain(Tripwires->File);
        QVERIFY(Plain.open(QIODevice::ReadOnly));
        Plain.close();
        QCOMPARE(Tripwires->Reached(), QStringList{Tripwires->File});
        Tripwires->Forget();
    }

    void textsShowAsTyped_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("bold") << "<b>Port</b>";
        QTest::newRow("picture from a pipe") << "<img src=\"@FIFO@\">";
        QTest::newRow("picture from a file") << "<img src='file://@FILE@'> Port";
        QTest::newRow("escaped markup") << "&lt;b&gt;Port&lt;/b&gt;";
        QTest::newRow("table") << "<table><tr><td>Port</td></tr></table>";
        QTest::newRow("modified mark") << "Settings [*] [*][*]";
        QTest::newRow("plain") << "Mode: a < b > c";
        QTest::newRow("markup over lines") << "<b>Port</b>\n  of\tthe <i>repeater</i>";
    }

    // Captions, hints and titles show what the file says, markup and all, and read back as the
    // file has them.
    void textsShowAsTyped() {
        QFETCH(QString, text);
        text.replace("@FIFO@", Tripwires->Fifo).replace("@FILE@", Tripwires->File);
        // Escaped for an XML attribute value. A newline or tab written as itself would be read
        // back as a space by XML attribute normalization, so both are written as character
        // references.
        const QString Attribute = text.toHtmlEscaped().replace("\n", "&#10;").replace("\t", "&#9;");
        TWindows W;
        TLanguage Language;
        Language.LoadFromFile(
            WriteUtf8("markup.lng.xml", QStringLiteral(R"(<l><forms><fMain Caption="@"><pSettings>
                <lRezim Caption="@" Hint="@"/><shPin1 Hint="@"/></pSettings>
                <Button1 Caption="@"/><PageControl1><tsV10 Caption="@"/></PageControl1>
                </fMain></forms><const><Chyba text="@"/></const></l>)")
                                            .replace("@", Attribute)));

        // Shown for real: the window drawn, its title given to the window system, the tip up.
        W.Main.show();
        // Waiting for exposure makes sure the title has been handed to the window system before it
        // is read back.
        QVERIFY(QTest::qWaitForWindowExposed(&W.Main));
        W.Main.grab();
        QToolTip::showText(W.Rezim->mapToGlobal(QPoint(1, 1)), W.Rezim->toolTip(), W.Rezim);
        // QTRY_VERIFY polls, since the tip may appear only after events are processed.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), W.Rezim->toolTip());
        QToolTip::hideText();

        QCOMPARE(W.Main.windowHandle()->title(), text);
        // The label must treat its text as plain, so markup such as an image from the pipe is
        // shown rather than loaded.
        QCOMPARE(W.Rezim->textFormat(), Qt::PlainText);
        QCOMPARE(W.Rezim->text(), text);
        QCOMPARE(W.Button->text(), text);
        QCOMPARE(W.Pages->tabText(0), text);
        for (QWidget* Control : {static_cast<QWidget*>(W.Rezim), static_cast<QWidget*>(W.Shape)}) {
            // The tip may be stored escaped, but what Qt shows of it must equal the typed text.
            QCOMPARE(ShownToolTip(Control->toolTip()), text);
            QCOMPARE(ReadTextProperty(Control, "Hint"), std::optional<QString>(text));
        }
        QCOMPARE(ReadTextProperty(W.Rezim, "Caption"), std::optional<QString>(text));
        QCOMPARE(ReadTextProperty(&W.Main, "Caption"), std::optional<QString>(text));
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), text);
    }

    void startUpParsesEachFileOnce() {
        QTemporaryDir Folder;
        const QString English = Folder.filePath("english.lng.xml");
        const QString Czech = Folder.filePath("cesky.lng.xml");
        auto Put = [](const QString& Path, const QByteArray& Content) {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(Content);
        };
        Put(English, "<l name=\"english\"><const><Chyba text=\"Error!\"/></const></l>");
        Put(Czech, "<l name=\"česky\"/>");

        // As the main window starts: the manager's list, the picker's own entries, and the
        // start-up language.
        TLanguage Language;
        // Fills the manager's list with one entry per file found.
        Language.FindLanguages(Folder.filePath("*.lng.xml"));
        const TLanguageList& List = Language.Languages();
        QCOMPARE(List.Count(), 2);
        std::vector<std::unique_ptr<TLanguageItem>> Picker;
        for (int Index = 0; Index < List.Count(); ++Index) {
            // Each picker entry opens the same file, and the test expects it to share the tree the
            // list already parsed, not a fresh one.
            Picker.push_back(std::make_unique<TLanguageItem>(Folder.filePath(List.Name(Index))));
            QCOMPARE(Picker.back()->Document(), List.Item(Index)->Document());
        }
        Language.LoadFromFile(English);
        const TXmlDocument Tree = List.Item(List.IndexOf("english.lng.xml"))->Document();
        QCOMPARE(Language.Document(), Tree);
        // One tree for the file, held by the three and this test.
        QCOMPARE(Tree.use_count(), 4);

        // A file changed since is read anew; one that no longer parses leaves the language.
        Put(English, "<l name=\"english\"><const><Chyba text=\"Mistake!\"/></const></l>");
        // The file was rewritten, so reloading must give a new tree and the new message.
        Language.LoadFromFile(English);
        QVERIFY(Language.Document() != Tree);
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("Mistake!"));
        Put(English, "<l name=\"english\">");
        const QString Error = ErrorOf([&] { Language.LoadFromFile(English); });
        QVERIFY2(Error.startsWith(English + ": "), qPrintable(Error));
        // Loading the broken file twice gives the same error; neither load replaces the language,
        // which keeps "Mistake!".
        QCOMPARE(ErrorOf([&] { Language.LoadFromFile(English); }), Error);
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("Mistake!"));
    }

    void pipesAndDevicesAreNotWaitedOn() {
#ifdef Q_OS_LINUX
        QTemporaryDir Folder;
        // A pipe named as a language file would block whoever opened it for reading.
        const QString Pipe = Folder.filePath("pipe.lng.xml");
        // A pipe named like a language file; every access must fail at once instead of waiting for
        // a writer.
        QVERIFY(::mkfifo(QFile::encodeName(Pipe).constData(), 0600) == 0);
        TLanguage Language;
        const QString Listed =
            ErrorOf([&] { Language.FindLanguages(Folder.filePath("*.lng.xml")); });
        // FindLanguages and the picker entry both refuse the pipe as not a regular file, while
        // LoadFromFile reports it as not found.
        QCOMPARE(Listed, Pipe + ": not a regular file");
        QCOMPARE(ErrorOf([&] { TLanguageItem Item(Pipe); }), Listed);
        QCOMPARE(ErrorOf([&] { Language.LoadFromFile(Pipe); }),
                 QStringLiteral("Soubor s překladem:\"%1\" nenalezen!").arg(Pipe));
        // A device file is refused the same way.
        QCOMPARE(ErrorOf([] { TLanguageItem Item("/dev/zero"); }),
                 QStringLiteral("/dev/zero: not a regular file"));
#else
        QSKIP("pipes in the file system are a POSIX matter");
#endif
    }

    void encodings_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        // The same text in a caption, a hint, an item and a message.
        auto Document = [](const QByteArray& Declaration, const QByteArray& Text) {
            QByteArray Xml = Declaration +
                             "<l><forms><fMain Caption=\"@\"><pSettings><lRezim Hint=\"@\"/>"
                             "<cbRezim><items><item value=\"@\"/></items></cbRezim></pSettings>"
                             "</fMain></forms><const><Chyba text=\"@\"/></const></l>";
            return Xml.replace("@", Text);
        };
        const QString Czech = QStringLiteral("Připojte kabel, šťastně žluťoučký");
        QTest::newRow("windows-1250")
            << Document("<?xml version=\"1.0\" encoding=\"windows-1250\"?>",
                        "P\xF8ipojte kabel, \x9A\x9D"
                        "astn\xEC \x9Elu\x9Dou\xE8k\xFD")
            << Czech;
        QTest::newRow("ISO-8859-2") << Document("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>",
                                                "P\xF8ipojte kabel, \xB9\xBB"
                                                "astn\xEC \xBElu\xBBou\xE8k\xFD")
                                    << Czech;
        const QString Cyrillic = QStringLiteral("Подключите кабель");
        QTest::newRow("UTF-8 Cyrillic")
            << Document("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", Cyrillic.toUtf8())
            << Cyrillic;
        // Without a declaration the file is read as UTF-8, the XML default.
        QTest::newRow("no declaration is UTF-8") << Document("", Czech.toUtf8()) << Czech;
        const QString Utf16Text = QString::fromUtf8(
            Document("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", Czech.toUtf8()));
        // Little-endian UTF-16 built by hand: the byte order mark FF FE, then each code unit low
        // byte first. Every character here fits in one code unit.
        QByteArray Utf16("\xFF\xFE");
        for (QChar Char : Utf16Text) {
            Utf16 += char(Char.unicode() & 0xFF);
            Utf16 += char(Char.unicode() >> 8);
        }
        QTest::newRow("UTF-16") << Utf16 << Czech;
    }

    void encodings() {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        TWindows W;
        TLanguage Language;
        Language.LoadFromFile(Write("enc.lng.xml", content));
        QCOMPARE(W.Main.windowTitle(), text);
        QCOMPARE(W.Rezim->toolTip(), text);
        QCOMPARE(Items(W.Combo), QStringList{text});
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), text);
    }

    // A name starting with a backslash is loaded from the program's own folder.
    void programFolderPrefix() {
        const QString Name = "tst_language_prefix.lng.xml";
        const QString Path = QCoreApplication::applicationDirPath() + "/" + Name;
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("<l><const><Chyba text=\"from the program folder\"/></const></l>");
        File.close();
        TLanguage Language;
        Language.LoadFromFile("\\" + Name);
        // Removed before the check, so a failing QCOMPARE, which returns early, leaves no file
        // behind.
        QFile::remove(Path);
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"),
                 QStringLiteral("from the program folder"));
    }

    // notes.txt does not match the mask. The order of the list is not fixed, so names are sorted
    // before comparing. The flag code "uk" is given in lower case and still gives a bitmap.
    void findLanguages() {
        QTemporaryDir Folder;
        auto Put = [&](const QString& Name, const QByteArray& Content) {
            QFile File(Folder.filePath(Name));
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(Content);
        };
        Put("english.lng.xml", "<l name=\"english\" flag=\"uk\"/>");
        Put("cesky.lng.xml", "<l name=\"česky\" flag=\"cZ\"/>");
        Put("notes.txt", "not a language");
        TLanguage Language;
        Language.FindLanguages(Folder.filePath("*.lng.xml"));
        const TLanguageList& List = Language.Languages();
        QCOMPARE(List.Count(), 2);
        QStringList Names{List.Name(0), List.Name(1)};
        Names.sort();
        QCOMPARE(Names, (QStringList{"cesky.lng.xml", "english.lng.xml"}));
        QCOMPARE(List.Item(List.IndexOf("cesky.lng.xml"))->DisplayName(), QStringLiteral("česky"));
        QVERIFY(List.Item(List.IndexOf("english.lng.xml"))->FlagBitmap());

        // A second search starts afresh; a folder that matches the mask is listed and its entry
        // fails with the reader's error.
        QVERIFY(QDir(Folder.path()).mkdir("x.lng.xml"));
        QFile::remove(Folder.filePath("english.lng.xml"));
        QVERIFY(ErrorOf([&] { Language.FindLanguages(Folder.filePath("*.lng.xml")); }) !=
                "<no error>");
        QCOMPARE(List.Count(), 2);
        QVERIFY(List.IndexOf("x.lng.xml") >= 0);
        QCOMPARE(List.IndexOf("english.lng.xml"), -1);

        // A null list only counts matches: cesky.lng.xml and the x.lng.xml folder.
        QCOMPARE(ListFiles(nullptr, Folder.filePath("*.lng.xml")), 2);
        QStringList Found{"stale"};
        // A folder that does not exist gives -1 and empties the list that was passed in.
        QCOMPARE(ListFiles(&Found, Folder.filePath("no-such-folder/*.lng.xml")), -1);
        QVERIFY(Found.isEmpty());
    }

    // Matching ignores case: "*.lng.xml" takes Cesky.LNG.XML but not x.lng.xml.bak. In "*s*.xml",
    // english.lng.xml and Cesky.LNG.XML have an "s" and end in ".xml", while x.lng.xml has no "s".
    void masksAsTheFileSearchTakesThem_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("suffix") << "*.lng.xml"
                                << QStringList{"Cesky.LNG.XML", "english.lng.xml", "x.lng.xml"};
        QTest::newRow("one character") << "?.lng.xml" << QStringList{"x.lng.xml"};
        QTest::newRow("prefix") << "e*" << QStringList{"english.lng.xml"};
        QTest::newRow("two stars") << "*s*.xml" << QStringList{"Cesky.LNG.XML", "english.lng.xml"};
        QTest::newRow("whole name") << "notes.txt" << QStringList{"notes.txt"};
        QTest::newRow("everything") << "*"
                                    << QStringList{"Cesky.LNG.XML", "english.lng.xml", "notes.txt",
                                                   "x.lng.xml", "x.lng.xml.bak"};
        QTest::newRow("nothing") << "*.ini" << QStringList{};
    }

    void masksAsTheFileSearchTakesThem() {
        QFETCH(QString, mask);
        QFETCH(QStringList, names);
        QTemporaryDir Folder;
        for (const char* Name :
             {"english.lng.xml", "Cesky.LNG.XML", "notes.txt", "x.lng.xml", "x.lng.xml.bak"}) {
            QFile File(Folder.filePath(QString::fromLatin1(Name)));
            QVERIFY(File.open(QIODevice::WriteOnly));
        }
        QStringList Found;
        // The returned count must equal the number of names put into Found.
        QCOMPARE(ListFiles(&Found, Folder.filePath(mask)), names.size());
        Found.sort();
        QCOMPARE(Found, names);
    }

    // Flag codes match in any case. GB has no image, and "../CZ" is not taken as a code. A missing
    // name shows as "?", while an empty name stays empty.
    void languageEntries_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("flag");
        QTest::newRow("lower case flag")
            << QByteArray("<l name=\"x\" flag=\"cz\"/>") << "x" << true;
        QTest::newRow("mixed case flag")
            << QByteArray("<l name=\"x\" flag=\"Cz\"/>") << "x" << true;
        QTest::newRow("upper case flag")
            << QByteArray("<l name=\"x\" flag=\"CZ\"/>") << "x" << true;
        QTest::newRow("GB has no image")
            << QByteArray("<l name=\"x\" flag=\"GB\"/>") << "x" << false;
        QTest::newRow("a path is no code") << QByteArray("<l flag=\"../CZ\"/>") << "?" << false;
        QTest::newRow("neither attribute") << QByteArray("<l/>") << "?" << false;
        QTest::newRow("empty name") << QByteArray("<l name=\"\"/>") << "" << false;
    }

    void languageEntries() {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(bool, flag);
        TLanguageItem Item(Write("item.lng.xml", content));
        QCOMPARE(Item.DisplayName(), name);
        const QPixmap* Flag = Item.FlagBitmap();
        QCOMPARE(Flag != nullptr, flag);
        if (Flag) {
            // Every flag is 21 × 13 with no alpha channel.
            QCOMPARE(Flag->size(), QSize(21, 13));
            QVERIFY(!Flag->hasAlphaChannel());
            QCOMPARE(Item.FlagBitmap(), Flag); // loaded once, then kept
        }
    }

    void brokenEntryIsNotBuilt() {
        const QString File = Write("broken.lng.xml", "<l name=\"x\">");
        QVERIFY(ErrorOf([&] { TLanguageItem Item(File); }) != "<no error>");
    }

    // Each listed code, given in lower case, must load a 21 × 13 image; the list holds exactly 52
    // codes.
    void everyFlagIsThere() {
        for (const QString& Code : FlagCodes()) {
            const QPixmap Flag = LoadFlag(Code.toLower());
            QVERIFY2(!Flag.isNull(), qPrintable(Code));
            QCOMPARE(Flag.size(), QSize(21, 13));
        }
        QCOMPARE(FlagCodes().size(), 52);
        QVERIFY(LoadFlag("GB").isNull());
        QVERIFY(LoadFlag("?").isNull());
    }

    // A null element gives the default; an attribute that is present but empty gives an empty
    // string; names match case-sensitively.
    void readAttribute() {
        QCOMPARE(ReadAttribute(nullptr, "name", "dflt"), QStringLiteral("dflt"));
        TXmlElement Element;
        Element.Attributes = {{"name", ""}};
        QCOMPARE(ReadAttribute(&Element, "name", "dflt"), QString(""));
        QCOMPARE(ReadAttribute(&Element, "Name", "dflt"), QStringLiteral("dflt"));
    }

    // Only a direct child is found, and names match case-sensitively, so the grandchild lRezim and
    // "psettings" give null, as does a null parent. tsV10 sits inside the tab widget's internal
    // stack and is still found from the tab widget.
    void findChildControlLooksOneLevelDown() {
        TWindows W;
        QCOMPARE(FindChildControl(&W.Main, "pSettings"), W.Rezim->parent());
        QCOMPARE(FindChildControl(&W.Main, "lRezim"), nullptr);
        QCOMPARE(FindChildControl(&W.Main, "psettings"), nullptr);
        QCOMPARE(FindChildControl(nullptr, "pSettings"), nullptr);
        QCOMPARE(FindChildControl(W.Pages, "tsV10"), W.Page); // through Qt's own stack
    }
};

// QTEST_MAIN creates a QApplication here, which the widgets and tool tips need.
QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
