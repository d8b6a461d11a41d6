#include "uLanguage.h"
#include "uLanguageError.h"
#include "uLanguageFlags.h"
#include "uProperties.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// One of our own controls, with a property of its own.
class TNamedShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool ShowName MEMBER ShowName)
    Q_PROPERTY(int Tag MEMBER Tag)

public:
    using QWidget::QWidget;
    bool ShowName = false;
    int Tag = 0;
};

template <typename T> T* Make(QWidget* Parent, const char* Name) {
    auto* Control = new T(Parent);
    Control->setObjectName(QString::fromLatin1(Name));
    return Control;
}

// Stands for the program's two windows: fMain > pSettings > (lRezim, cbRezim, ...).
struct TWindows {
    TWindows() {
        Main.setObjectName("fMain");
        Main.setWindowTitle("KV720");
        auto* Panel = Make<QWidget>(&Main, "pSettings");
        Rezim = Make<QLabel>(Panel, "lRezim");
        Rezim->setText("Režim:");
        Combo = Make<QComboBox>(Panel, "cbRezim");
        Combo->addItems({"Pasivní", "Pasivní s časováním", "Aktivní"});
        Combo->setCurrentIndex(2);
        Speed = Make<QComboBox>(Panel, "cbKomunikacniRychlost");
        Speed->setEditable(true);
        Edit = Make<QLineEdit>(Panel, "ieTimeDelay");
        Shape = Make<TNamedShape>(Panel, "shPin1");
        Button = Make<QPushButton>(&Main, "Button1");
        Button->setText("Zavřít");
        Pages = Make<QTabWidget>(&Main, "PageControl1");
        Page = Make<QWidget>(nullptr, "tsV10");
        Pages->addTab(Page, "v 1.0");

        Terminal.setObjectName("fTerminal");
        Terminal.setWindowTitle("Terminal");
        Clear = Make<QPushButton>(&Terminal, "Button1");
        Clear->setText("smazat");
        Memo = Make<QPlainTextEdit>(&Terminal, "Memo1");
        Memo->setPlainText("one\ntwo");
    }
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

QStringList Items(const QComboBox* Combo) {
    QStringList List;
    for (int Index = 0; Index < Combo->count(); ++Index)
        List << Combo->itemText(Index);
    return List;
}

QString ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const ELanguageError& Error) {
        return Error.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;

    QString Write(const QString& Name, const QByteArray& Content) {
        QFile File(Dir.filePath(Name));
        if (!File.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(File.fileName()));
        File.write(Content);
        return File.fileName();
    }

    QString WriteUtf8(const QString& Name, const QString& Xml) {
        return Write(Name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Xml.toUtf8());
    }

private slots:
    void init() { QVERIFY(Dir.isValid()); }

    void appliesCaptionsItemsHintsAndMessages() {
        TWindows W;
        TLanguage Language;
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("Chyba!"));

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

        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("Error!"));
        QCOMPARE(Language.GetConstText("Odpojit", "Odpojit"), QStringLiteral("Odpojit"));
    }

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
        Language.LoadFromFile(WriteUtf8("order.lng.xml", "<l><forms><fMain><pSettings>" + element +
                                                             "</pSettings></fMain></forms></l>"));
        QCOMPARE(W.Combo->currentIndex(), index);
        QCOMPARE(W.Combo->currentText(), shown);
        if (element.contains("<item/>"))
            QCOMPARE(Items(W.Combo), (QStringList{"a", "<Error In Lng File>", "c"}));
    }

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
        QTest::newRow("caption of a combo box")
            << R"(<lRezim Caption="Mode:"/><cbRezim Caption="x"/>)"
            << "Property \"Caption\" does not exist in cbRezim";
    }

    void propertyErrors() {
        QFETCH(QString, element);
        QFETCH(QString, message);
        TWindows W;
        TLanguage Language;
        const QString File =
            WriteUtf8("bad.lng.xml", R"(<l><forms><fMain Caption="before"><pSettings>)" + element +
                                         R"(</pSettings></fMain>
            <fTerminal Caption="after"/></forms><const><Chyba text="new"/></const></l>)");
        QCOMPARE(ErrorOf([&] { Language.LoadFromFile(File); }), message);
        QCOMPARE(W.Main.windowTitle(), QStringLiteral("before"));
        QCOMPARE(W.Rezim->text(), QStringLiteral("Mode:"));
        QVERIFY(W.Rezim->toolTip().isEmpty());
        QCOMPARE(W.Terminal.windowTitle(), QStringLiteral("Terminal"));
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("new"));
    }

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
        QCOMPARE(W.Main.windowTitle(), QStringLiteral("KV720"));
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"), QStringLiteral("good"));
    }

    void entityExpansionIsBounded() {
        QByteArray Laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE l [\n<!ENTITY a0 \"lol\">\n";
        for (int Level = 1; Level < 10; ++Level) {
            Laughs += QStringLiteral("<!ENTITY a%1 \"").arg(Level).toLatin1();
            for (int Copy = 0; Copy < 10; ++Copy)
                Laughs += QStringLiteral("&a%1;").arg(Level - 1).toLatin1();
            Laughs += "\">\n";
        }
        Laughs += "]>\n<l name=\"&a9;\"/>\n";
        TLanguage Language;
        const QString File = Write("laughs.lng.xml", Laughs);
        QElapsedTimer Clock;
        Clock.start();
        QVERIFY(ErrorOf([&] { Language.LoadFromFile(File); }) != "<no error>");
        QVERIFY(Clock.elapsed() < 20000); // a bound, not a timing: unbounded would not end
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
        QTest::newRow("no declaration is UTF-8") << Document("", Czech.toUtf8()) << Czech;
        const QString Utf16Text = QString::fromUtf8(
            Document("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", Czech.toUtf8()));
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

    void programFolderPrefix() {
        const QString Name = "tst_language_prefix.lng.xml";
        const QString Path = QCoreApplication::applicationDirPath() + "/" + Name;
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("<l><const><Chyba text=\"from the program folder\"/></const></l>");
        File.close();
        TLanguage Language;
        Language.LoadFromFile("\\" + Name);
        QFile::remove(Path);
        QCOMPARE(Language.GetConstText("Chyba", "Chyba!"),
                 QStringLiteral("from the program folder"));
    }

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

        QCOMPARE(ListFiles(nullptr, Folder.filePath("*.lng.xml")), 2);
        QStringList Found{"stale"};
        QCOMPARE(ListFiles(&Found, Folder.filePath("no-such-folder/*.lng.xml")), -1);
        QVERIFY(Found.isEmpty());
    }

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
        QCOMPARE(ListFiles(&Found, Folder.filePath(mask)), names.size());
        Found.sort();
        QCOMPARE(Found, names);
    }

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
            QCOMPARE(Flag->size(), QSize(21, 13));
            QVERIFY(!Flag->hasAlphaChannel());
            QCOMPARE(Item.FlagBitmap(), Flag); // loaded once, then kept
        }
    }

    void brokenEntryIsNotBuilt() {
        const QString File = Write("broken.lng.xml", "<l name=\"x\">");
        QVERIFY(ErrorOf([&] { TLanguageItem Item(File); }) != "<no error>");
    }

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

    void readAttribute() {
        QCOMPARE(ReadAttribute(nullptr, "name", "dflt"), QStringLiteral("dflt"));
        TXmlElement Element;
        Element.Attributes = {{"name", ""}};
        QCOMPARE(ReadAttribute(&Element, "name", "dflt"), QString(""));
        QCOMPARE(ReadAttribute(&Element, "Name", "dflt"), QStringLiteral("dflt"));
    }

    void findChildControlLooksOneLevelDown() {
        TWindows W;
        QCOMPARE(FindChildControl(&W.Main, "pSettings"), W.Rezim->parent());
        QCOMPARE(FindChildControl(&W.Main, "lRezim"), nullptr);
        QCOMPARE(FindChildControl(&W.Main, "psettings"), nullptr);
        QCOMPARE(FindChildControl(nullptr, "pSettings"), nullptr);
        QCOMPARE(FindChildControl(W.Pages, "tsV10"), W.Page); // through Qt's own stack
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
