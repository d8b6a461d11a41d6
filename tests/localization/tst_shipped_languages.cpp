/*
 * Tests the two shipped language files against the live windows. Every control and constant a file
 * names must exist, and both files must set the same attributes and item lists. Loading English
 * must replace every Czech-looking text, and loading Czech must bring back the built-in texts
 * exactly. Each window's access keys must be unique and its accessible names complete. init builds
 * a fresh Lang and fresh windows before every test and cleanup destroys them, so no test sees
 * another's language. Snapshots of readable texts, keyed by control path and kind, carry the
 * comparisons between loads.
 */
#include "localization/uLanguage.h"
#include "localization/uLanguageError.h"
#include "localization/uProperties.h"
#include "localization/uXmlTree.h"
#include "ui/main/uLanguagePicker.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// Both paths are joined at compile time with the directory the build defines. Loading the Czech
// file must reproduce the texts the windows are built with, so it serves as the way back from
// English.
const QString English = QStringLiteral(KV720_LANGUAGES_DIR "/english.lng.xml");
const QString Czech = QStringLiteral(KV720_LANGUAGES_DIR "/cesky.lng.xml");

// Lists the program fills in by itself; no language file touches them.
bool BuiltByProgram(const QWidget* Control) {
    const QString Name = Control->objectName();
    // Matched by object name only, so a renamed list would slip into the snapshots and would pass
    // the items check in CheckNames.
    return Name == QLatin1String("AfPortComboBox1") || Name == QLatin1String("ComboBox1");
}

// "fMain/pSettings/lRezim": the chain of names a language file addresses the control by.
QString PathOf(const QWidget* Control) {
    QStringList Names;
    // Walks up one parent at a time and stops once the window itself is added, so a window's own
    // parent never enters the path. Internal widgets named qt_…, such as a tab widget's page
    // stack, are dropped so the path follows the file's nesting. An unnamed ancestor adds an empty
    // segment, which shows up as a double slash.
    for (const QWidget* At = Control; At; At = At->isWindow() ? nullptr : At->parentWidget())
        if (!At->objectName().startsWith(QLatin1String("qt_")))
            Names.prepend(At->objectName());
    return Names.join(QLatin1Char('/'));
}

using TSnapshot = QMap<QString, QString>;

// Every text of a window a user can read, keyed by path and kind.
void Snap(QWidget* Window, TSnapshot& Texts) {
    // findChildren searches recursively, so one call covers every nested control. The window is
    // put first so its title is recorded as well.
    QList<QWidget*> Controls = Window->findChildren<QWidget*>();
    Controls.prepend(Window);
    for (QWidget* Control : Controls) {
        // Qt's own parts and the program's picker lists have nothing of a language file's.
        if (Control->objectName().isEmpty() ||
            Control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // The child widgets of such a list are skipped too, but only one level down.
        if (BuiltByProgram(Control) ||
            (Control->parentWidget() && BuiltByProgram(Control->parentWidget())))
            continue;
        const QString Path = PathOf(Control);
        if (Control->isWindow())
            Texts[Path + ":title"] = Control->windowTitle();
        // As a file has it: a tip that looks like markup is handed to Qt escaped.
        if (const auto Hint = ReadTextProperty(Control, "Hint"); Hint && !Hint->isEmpty())
            Texts[Path + ":hint"] = *Hint;
        // Each control yields at most one caption or text from this chain, taken from the first
        // kind that matches: labels and buttons give :caption, while line edits and plain text
        // edits give :text.
        if (auto* Label = qobject_cast<QLabel*>(Control))
            Texts[Path + ":caption"] = Label->text();
        else if (auto* Button = qobject_cast<QAbstractButton*>(Control))
            Texts[Path + ":caption"] = Button->text();
        else if (auto* Edit = qobject_cast<QLineEdit*>(Control))
            Texts[Path + ":text"] = Edit->text();
        else if (auto* Plain = qobject_cast<QPlainTextEdit*>(Control))
            Texts[Path + ":text"] = Plain->toPlainText();
        // Combo boxes are handled apart from the chain above. Items are joined with |, so a change
        // in item count shows as a different number of separators.
        if (auto* Box = qobject_cast<QComboBox*>(Control)) {
            QStringList Items;
            for (int Index = 0; Index < Box->count(); ++Index)
                Items << Box->itemText(Index);
            Texts[Path + ":items"] = Items.join(QLatin1Char('|'));
            // Index and current text are kept so later checks can demand that a load keeps the
            // selection. For example, init sets cbParita to index 2, so after English its :text
            // must read Even.
            Texts[Path + ":index"] = QString::number(Box->currentIndex());
            Texts[Path + ":text"] = Box->currentText();
        }
        if (auto* Tabs = qobject_cast<QTabWidget*>(Control))
            for (int Page = 0; Page < Tabs->count(); ++Page)
                Texts[Path + ":tab" + QString::number(Page)] = Tabs->tabText(Page);
        // ShowName is a dynamic property, so only controls that carry it get an entry, read as a
        // string.
        if (const QVariant Name = Control->property("ShowName"); Name.isValid())
            Texts[Path + ":ShowName"] = Name.toString();
    }
}

// Both windows write into one map; their paths start with different window names, so their keys do
// not collide.
TSnapshot SnapAll() {
    TSnapshot Texts;
    Snap(fMain, Texts);
    Snap(fTerminal, Texts);
    return Texts;
}

// Turns an ELanguageError into its message and returns an empty string when nothing is thrown. A
// QCOMPARE against an empty string therefore passes on success and prints the loader's complaint
// on failure. Any other exception passes through.
QString ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const ELanguageError& Error) {
        return Error.Message();
    }
    return QString();
}

// Czech in a text: its letters with diacritics, or one of its plain-lettered words we use.
bool LooksCzech(const QString& Text) {
    // Built once because it is static. For example, Připojit matches on ř, while Parita has no
    // diacritics and matches through the word list.
    static const QRegularExpression Czech(
        QStringLiteral("[áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ]|Parita|Jazyk|smazat|Anglicky|"
                       "Hodnota|Chyba|\\bbity\\b|stopbit"));
    return Czech.match(Text).hasMatch();
}

// What a file sets, one entry for each attribute and list, in document order.
QStringList Settings(const TXmlElement& Element, const QString& Path) {
    // Yields entries such as /forms/fMain/pSettings/cbRezim:items3, plus one path@attribute entry
    // per attribute. Comparing two files' lists catches a missing attribute or element, different
    // nesting, a different item count, or a different order. The texts themselves are not
    // compared.
    QStringList List;
    for (const auto& [Name, Value] : Element.Attributes)
        List << Path + "@" + Name;
    for (const auto& Child : Element.Children) {
        if (Child->Name == QLatin1String("items"))
            List << Path + ":items" + QString::number(Child->Children.size());
        else
            List << Settings(*Child, Path + "/" + Child->Name);
    }
    return List;
}

// The constant names each file's const section must list, in exactly this order. The same list
// drives the message checks after every load.
const QStringList ConstKeys{"RS422",
                            "Multimaster",
                            "Odpojit",
                            "Pripojit",
                            "ProSpravnouFunkc",
                            "ByloDetekovanoOd",
                            "ZarizeniKV720Neo",
                            "Chyba",
                            "CasoveZnacky",
                            "UlozitZaznam",
                            "Smazat",
                            "ZaznamNelzeUlozit",
                            "ZnackaOtevren",
                            "ZnackaZavren",
                            "ZnackaZtracen",
                            "OdpojeniZarizeni",
                            "ChybaKomunikace",
                            "PotvrzeniNastave",
                            "HodnotaOpravena",
                            "RychlostNeplatna",
                            "JazykVynechan",
                            "JazykProgramu",
                            "ZaznamKomunikace",
                            "PortNeotevren",
                            "PortNeotevrenProc"};

} // namespace

// Qt Test runs each private slot as a test, calling init before it and cleanup after it. Each
// _data slot supplies rows, and its namesake runs once per row.
class TestShippedLanguages : public QObject {
    Q_OBJECT

    std::unique_ptr<TfMain> Main;
    // Owned here and rebuilt for every test; cleanup releases Terminal before Main.
    std::unique_ptr<TfTerminal> Terminal;

    // Each control element must name a child of the control its parent element stands for:
    // the loader skips a misspelt one without a word.
    void CheckNames(QWidget* Control, const TXmlElement& Element, const QString& Path) {
        for (const auto& Child : Element.Children) {
            // An items element must sit under a combo box the program does not fill itself. It
            // must hold exactly one item per entry the box already has, and each item needs a
            // value attribute.
            if (Child->Name == QLatin1String("items")) {
                auto* Box = qobject_cast<QComboBox*>(Control);
                // A failed QVERIFY2 returns before Box->count() is reached, so a null Box is never
                // dereferenced.
                QVERIFY2(Box && !BuiltByProgram(Box), qPrintable(Path));
                QCOMPARE(Child->Children.size(), qsizetype(Box->count()));
                for (const auto& Item : Child->Children) {
                    QCOMPARE(Item->Name, QStringLiteral("item"));
                    QVERIFY2(Item->FindAttribute("value"), qPrintable(Path));
                }
                continue;
            }
            const QString ChildPath = Path + "/" + Child->Name;
            // The lookup is by name under Control, and the widget found becomes the parent for the
            // next level down.
            auto* Found = qobject_cast<QWidget*>(FindChildControl(Control, Child->Name));
            QVERIFY2(Found, qPrintable("no control " + ChildPath));
            CheckNames(Found, *Child, ChildPath);
            // QVERIFY and QCOMPARE only return from the helper they fail in. A failure deeper in
            // the recursion is noticed here and stops the walk instead of piling up more messages.
            if (QTest::currentTestFailed())
                return;
        }
    }

private slots:
    // Lang is created first, then both windows. The three calls that follow arrange and caption
    // the main window, so the controls and captions they produce appear in every snapshot.
    void init() {
        Lang = new TLanguage;
        Main = std::make_unique<TfMain>();
        Terminal = std::make_unique<TfTerminal>();
        Main->PlaceSheetContents(Main->PageControl1, Main->pnlImage);
        Main->SetMultimasterCaptions();
        Main->UpdateControls();
        // A selection and a log that applying a file must leave alone.
        Main->cbRezim->setCurrentIndex(1);
        // Index 2 must read Even once English is loaded, and cbRezim's index 1 must survive every
        // load.
        Main->cbParita->setCurrentIndex(2);
        Main->cbPocetStopBitu->setCurrentIndex(0);
        Terminal->AppendText("AT\r", clNavy, true);
    }

    // Tears down in reverse order of init and nulls Lang, so no stale pointer outlives the test.
    void cleanup() {
        Terminal.reset();
        Main.reset();
        delete Lang;
        Lang = nullptr;
    }

    void filesNameOnlyExistingControls_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("english") << English;
        QTest::newRow("cesky") << Czech;
    }

    // Runs once per file. Window elements under forms are matched to top-level widgets by object
    // name, which relies on init having built both windows.
    void filesNameOnlyExistingControls() {
        QFETCH(QString, file);
        const TXmlDocument Document = ParseXmlFile(file);
        QCOMPARE(Document->Name, QStringLiteral("language"));
        const TXmlElement* Forms = Document->FirstChild("forms");
        QVERIFY(Forms);
        for (const auto& Window : Forms->Children) {
            QWidget* Control = nullptr;
            // If two top-level widgets share a name, the last one found wins.
            for (QWidget* Top : QApplication::topLevelWidgets())
                if (Top->objectName() == Window->Name)
                    Control = Top;
            QVERIFY2(Control, qPrintable("no window " + Window->Name));
            CheckNames(Control, *Window, Window->Name);
            // Stops after the first window whose walk failed, for the same reason as in
            // CheckNames.
            if (QTest::currentTestFailed())
                return;
        }

        const TXmlElement* Const = Document->FirstChild("const");
        QVERIFY(Const);
        QStringList Keys;
        for (const auto& Entry : Const->Children) {
            Keys << Entry->Name;
            QVERIFY2(Entry->FindAttribute("text"), qPrintable(Entry->Name));
        }
        // The comparison is ordered, so a missing, extra, renamed or reordered constant fails.
        QCOMPARE(Keys, ConstKeys);
    }

    void filesSetTheSameThings() {
        // Whatever one file sets the other must set back.
        QCOMPARE(Settings(*ParseXmlFile(Czech), {}), Settings(*ParseXmlFile(English), {}));
    }

    void entries_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::newRow("english") << English << "english";
        QTest::newRow("cesky") << Czech << "česky";
    }

    void entries() {
        QFETCH(QString, file);
        QFETCH(QString, name);
        TLanguageItem Item(file);
        // The Czech display name carries a diacritic, so a wrong text decoding of the file shows
        // up here. The flag bitmap must also be non-null.
        QCOMPARE(Item.DisplayName(), name);
        QVERIFY(Item.FlagBitmap());
    }

    void switchesToEnglishAndBack() {
        // Built holds the texts the windows start with, before any file is read. The button check
        // pins those texts as Czech.
        const TSnapshot Built = SnapAll();
        QCOMPARE(Built.value("fMain/pCommunication/Button2:caption"), QStringLiteral("&Připojit"));

        QCOMPARE(ErrorOf([] { Lang->LoadFromFile(English); }), QString());
        const TSnapshot Translated = SnapAll();
        // Equal key sets mean a load adds or removes no control, tab, hint or property entry.
        QCOMPARE(Translated.keys(), Built.keys());

        // Spot checks of English texts. The terminal log and the baud-rate list must equal their
        // built values, so a file that touches either fails. cbRezim:index 1 and cbParita:text
        // Even come from the selections made in init.
        const QMap<QString, QString> Expected{
            {"fMain/pCommunication/Label13:caption", "&Serial port:"},
            {"fMain/pCommunication/Button2:caption", "Co&nnect"},
            {"fMain/pCommunication/Button4:caption", "Doc&umentation"},
            {"fMain/pSettings/lRezim:caption", "&Mode:"},
            {"fMain/pSettings/lJazyk:caption", "&Language:"},
            {"fMain/pSettings/lParita:caption", "&Parity:"},
            {"fMain/pSettings/cbRezim:items", "Passive|Passive with timing|Active"},
            {"fMain/pSettings/cbRezim:index", "1"},
            {"fMain/pSettings/cbJazyk:items", "English|Czech"},
            {"fMain/pSettings/cbParita:items", "None|Odd|Even"},
            {"fMain/pSettings/cbParita:text", "Even"},
            {"fMain/pSettings/cbPocetStopBitu:text", "1 stop bit"},
            {"fMain/pSettings/ieTimeDelay:ShowName", "Value"},
            {"fMain/pBottom/Button1:caption", "&Close"},
            {"fMain/pKV720/pImageV51/shLedPower51:hint", "Indicates that power is connected"},
            {"fMain/pKV720/pImageV10/lLedTxB10:hint", "Transmitting on line B (next to RS232)"},
            {"fTerminal:title", "Terminal"},
            {"fTerminal/pBottom/Button1:caption", "C&lear"},
            {"fTerminal/pBottom/bClose:caption", "&Close"},
            {"fTerminal/pClient/RichEdit1:text", Built.value("fTerminal/pClient/RichEdit1:text")},
            {"fMain/pSettings/cbKomunikacniRychlost:items",
             Built.value("fMain/pSettings/cbKomunikacniRychlost:items")},
        };
        for (auto At = Expected.begin(); At != Expected.end(); ++At)
            QVERIFY2(Translated.value(At.key()) == At.value(),
                     qPrintable(At.key() + " = " + Translated.value(At.key())));

        // Across every built text, each list must keep its item count. Every Czech-looking text
        // must change to something not Czech-looking; for example, &Připojit must become Co&nnect.
        for (auto At = Built.begin(); At != Built.end(); ++At) {
            if (At.key().endsWith(":items"))
                QCOMPARE(Translated.value(At.key()).count('|'), At.value().count('|'));
            if (!LooksCzech(At.value()))
                continue;
            const QString Now = Translated.value(At.key());
            QVERIFY2(Now != At.value() && !LooksCzech(Now), qPrintable(At.key() + " = " + Now));
        }

        // The exact English text of every constant. The <missing> fallback would stand out for any
        // key the loader could not find.
        const QMap<QString, QString> Messages{
            {"RS422", "RS422"},
            {"Multimaster", "Multimaster"},
            {"Odpojit", "&Disconnect"},
            {"Pripojit", "Co&nnect"},
            {"ProSpravnouFunkc", "For the KV720 repeater to work properly, the \"Config\" switch "
                                 "must be set back to \"Off\"."},
            {"ByloDetekovanoOd", "Disconnection of the KV720 repeater was detected. For this "
                                 "repeater to work properly, the \"Config\" switch must be set "
                                 "back to \"Off\"!"},
            {"ZarizeniKV720Neo", "The KV720 device is not responding. The settings change was not "
                                 "confirmed; check the configuration line connection!"},
            {"Chyba", "Error!"},
            {"CasoveZnacky", "Timestamps"},
            {"UlozitZaznam", "Save log…"},
            {"Smazat", "Clear"},
            {"ZaznamNelzeUlozit", "The log cannot be saved to %1: %2"},
            {"ZnackaOtevren", "Port %1 opened"},
            {"ZnackaZavren", "Port %1 closed"},
            {"ZnackaZtracen", "The connection through port %1 was lost"},
            {"JazykVynechan", "These language files cannot be used and were left out:\n%1"},
            {"OdpojeniZarizeni", "Disconnection of the device"},
            {"ChybaKomunikace", "Communication error"},
            {"PotvrzeniNastave", "Settings confirmation"},
            {"HodnotaOpravena", "The time delay %1 is out of range; corrected to %2"},
            {"RychlostNeplatna", "“%1” is not a baud rate; enter a number in Bd, e.g. 9 600"},
            {"JazykProgramu", "Program language"},
            {"ZaznamKomunikace", "Traffic log"},
            {"PortNeotevren", "Port %1 was not opened by itself – open it with Connect."},
            {"PortNeotevrenProc",
             "At start only a port known to lead to the same device is opened again. A "
             "pseudo-terminal or a network port may belong to another program by now."},
        };
        for (const QString& Key : ConstKeys)
            QCOMPARE(Lang->GetConstText(Key, "<missing>"), Messages.value(Key));

        // Loading Czech must restore every built text. The check first goes key by key, so a
        // failure names the control, then compares the whole map, which also catches added keys.
        QCOMPARE(ErrorOf([] { Lang->LoadFromFile(Czech); }), QString());
        const TSnapshot Restored = SnapAll();
        for (auto At = Built.begin(); At != Built.end(); ++At)
            QVERIFY2(Restored.value(At.key()) == At.value(),
                     qPrintable(At.key() + " = " + Restored.value(At.key())));
        QCOMPARE(Restored, Built);

        // The exact Czech constants, checked after the return to Czech the same way the English
        // ones were.
        const QMap<QString, QString> CzechMessages{
            {"RS422", "RS422"},
            {"Multimaster", "Multimaster"},
            {"Odpojit", "&Odpojit"},
            {"Pripojit", "&Připojit"},
            {"ProSpravnouFunkc", "Pro správnou funkci převodníku KV720 je nutné nastavit přepínač "
                                 "\"Config\" zpět do polohy \"Off\""},
            {"ByloDetekovanoOd", "Bylo detekováno odpojení převodníku KV720. Pro správnou funkci "
                                 "tohoto prevodníku je nutné nastavit přepínač \"Config\" zpět do "
                                 "polohy \"Off\"!"},
            {"ZarizeniKV720Neo", "Zařízení KV720 neodpovídá. Změna nastavení nebyla potvrzena, "
                                 "zkontrolujte připojení konfigurační linky!"},
            {"Chyba", "Chyba!"},
            {"CasoveZnacky", "Časové značky"},
            {"UlozitZaznam", "Uložit záznam…"},
            {"Smazat", "Smazat"},
            {"ZaznamNelzeUlozit", "Záznam nelze uložit do %1: %2"},
            {"ZnackaOtevren", "Port %1 otevřen"},
            {"ZnackaZavren", "Port %1 zavřen"},
            {"ZnackaZtracen", "Spojení přes port %1 bylo ztraceno"},
            {"JazykVynechan", "Tyto soubory s překladem nelze použít a byly vynechány:\n%1"},
            {"OdpojeniZarizeni", "Odpojení zařízení"},
            {"ChybaKomunikace", "Chyba komunikace"},
            {"PotvrzeniNastave", "Potvrzení nastavení"},
            {"HodnotaOpravena", "Časová prodleva %1 je mimo rozsah, opraveno na %2"},
            {"RychlostNeplatna", "„%1“ není komunikační rychlost; zadejte číslo v Bd, např. 9 600"},
            {"JazykProgramu", "Jazyk programu"},
            {"ZaznamKomunikace", "Záznam komunikace"},
            {"PortNeotevren", "Port %1 se sám neotevřel – otevřete jej tlačítkem Připojit."},
            {"PortNeotevrenProc",
             "Při spuštění se znovu otevře jen port, o kterém je jisté, že vede k témuž zařízení. "
             "Pseudoterminál nebo síťový port mohl mezitím připadnout jinému programu."},
        };
        for (const QString& Key : ConstKeys)
            QCOMPARE(Lang->GetConstText(Key, "<missing>"), CzechMessages.value(Key));

        // A second and a third English load must give the very snapshot of the first, so the
        // result of a load does not depend on what was loaded before it.
        QCOMPARE(ErrorOf([] { Lang->LoadFromFile(English); }), QString());
        QCOMPARE(SnapAll(), Translated);
        QCOMPARE(ErrorOf([] { Lang->LoadFromFile(English); }), QString());
        QCOMPARE(SnapAll(), Translated);
    }

    void shortcutsAreMarkedOnceAndDifferInEachWindow_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("built in") << QString();
        QTest::newRow("english") << English;
        QTest::newRow("cesky") << Czech;
    }

    void shortcutsAreMarkedOnceAndDifferInEachWindow() {
        // The built in row loads nothing and checks the windows as they are constructed.
        QFETCH(QString, file);
        if (!file.isEmpty())
            QCOMPARE(ErrorOf([&] { Lang->LoadFromFile(file); }), QString());
        for (QWidget* Window : {static_cast<QWidget*>(fMain), static_cast<QWidget*>(fTerminal)}) {
            // The port button reads one of two captions; both need their own letter.
            QStringList Captions;
            if (Window == fMain)
                Captions << Lang->GetConstText("Pripojit", "&Připojit")
                         << Lang->GetConstText("Odpojit", "&Odpojit");
            // Button2 is left out because both of its captions are already covered by the two
            // constants above.
            for (auto* Button : Window->findChildren<QPushButton*>())
                if (Button != fMain->Button2)
                    Captions << Button->text();
            // Only labels with a buddy take part, since only those pass focus on with their access
            // key.
            for (auto* Label : Window->findChildren<QLabel*>())
                if (Label->buddy())
                    Captions << Label->text();
            QMap<QChar, QString> Taken;
            for (const QString& Caption : Captions) {
                // A doubled && is a literal ampersand. It is removed first so it is neither
                // counted nor taken as a mark; for example, "Save && &Exit" becomes "Save &Exit",
                // with one mark before E.
                const QString Marks = QString(Caption).remove(QLatin1String("&&"));
                QVERIFY2(Marks.count(QLatin1Char('&')) == 1, qPrintable(Caption));
                // When & is the last character, At equals the size and the next check fails
                // instead of reading past the end.
                const qsizetype At = Marks.indexOf(QLatin1Char('&')) + 1;
                QVERIFY2(At < Marks.size() && Marks[At].isLetterOrNumber(), qPrintable(Caption));
                // Lowercased, so Alt+C and Alt+c count as the same key.
                const QChar Key = Marks[At].toLower();
                QVERIFY2(!Taken.contains(Key),
                         qPrintable(Caption + " and " + Taken.value(Key) + ": Alt+" + Key));
                Taken.insert(Key, Caption);
            }
        }
        // Every field of the settings band is reached from its label.
        for (QWidget* Field :
             fMain->pSettings->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(Field))
                continue;
            bool Tied = false;
            for (auto* Label : fMain->pSettings->findChildren<QLabel*>())
                Tied = Tied || Label->buddy() == Field;
            QVERIFY2(Tied, qPrintable(Field->objectName()));
        }
    }

    void everyFocusableControlHasAName_data() {
        // Reuses the same three rows: built in, english and cesky.
        shortcutsAreMarkedOnceAndDifferInEachWindow_data();
    }

    void everyFocusableControlHasAName() {
        QFETCH(QString, file);
        Main->show();
        // Shown explicitly so this list is among the controls the loop below checks.
        Main->ComboBox1->show(); // shown with more than one language file
        Terminal->show();
        QVERIFY(QTest::qWaitForWindowExposed(Main.get()));
        if (!file.isEmpty()) {
            // As the picker does it: the names follow the language.
            QCOMPARE(ErrorOf([&] { Lang->LoadFromFile(file); }), QString());
            Main->NameControls();
            Terminal->NameControls();
        }
        for (QWidget* Window : {static_cast<QWidget*>(fMain), static_cast<QWidget*>(fTerminal)})
            for (QWidget* Control : Window->findChildren<QWidget*>()) {
                // Only controls reachable by Tab and visible within their window are checked. The
                // name must be set, contain no access-key ampersand, and not end in a label's
                // colon.
                if (!(Control->focusPolicy() & Qt::TabFocus) || !Control->isVisibleTo(Window))
                    continue;
                const QString Name = Control->accessibleName();
                QVERIFY2(!Name.isEmpty() && !Name.contains(QLatin1Char('&')) &&
                             !Name.endsWith(QLatin1Char(':')),
                         qPrintable(PathOf(Control) + " = \"" + Name + "\""));
                // With English loaded, no accessible name may still look Czech.
                if (file == English)
                    QVERIFY2(!LooksCzech(Name), qPrintable(PathOf(Control) + " = " + Name));
            }
        // Exact names for three controls. The baud-rate box's own line edit carries its own name,
        // apart from the box.
        if (file == English) {
            QCOMPARE(Main->cbParita->accessibleName(), QStringLiteral("Parity"));
            QCOMPARE(Main->sbBrs422multimaster->accessibleName(),
                     QStringLiteral("port B: RS422 Multimaster"));
            QCOMPARE(Main->cbKomunikacniRychlost->lineEdit()->accessibleName(),
                     QStringLiteral("Baud rate"));
        }
    }
};

// QTEST_MAIN supplies main and the QApplication. The moc include is needed because the Q_OBJECT
// class is declared in this file.
QTEST_MAIN(TestShippedLanguages)
#include "tst_shipped_languages.moc"
