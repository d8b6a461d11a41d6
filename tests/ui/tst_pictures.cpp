/*
 * Checks the widgets that CreateDevicePicture builds for each TPictureVersion: their size and
 * placement, hints (tooltips), captions, switch levers, connector pins and object names. Each test
 * builds a fresh picture under a throwaway parent, then looks up elements by object name and
 * compares them with tables built here, such as ExpectedHints and ExpectedCaptions. Every name is
 * a prefix, an element and the version suffix from SuffixOf, so every lookup depends on that
 * suffix. HintsOfTheEnglishFile also reads the shipped English language file, so that each hint
 * entry there must match an element that exists.
 */
#include "ui/main/uDevicePictures.h"

#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QXmlStreamReader>

#include <map>
#include <memory>
#include <optional>

// Registering the enum lets QTest carry it in a data column and lets QFETCH read it back.
Q_DECLARE_METATYPE(TPictureVersion)

namespace {

using THints = std::map<QString, QString>;

// Every version the tests run against; each data function makes one row per entry, so a new
// version needs an entry here and a branch in SuffixOf.
const TPictureVersion AllVersions[] = {TPictureVersion::V10, TPictureVersion::V30,
                                       TPictureVersion::V51};

QString SuffixOf(TPictureVersion Version) {
    // Any version other than V10 and V30 falls through to "51". For example, V30 gives "30", so
    // the power LED shape of that picture is named "shLedPower30".
    return Version == TPictureVersion::V10   ? QStringLiteral("10")
           : Version == TPictureVersion::V30 ? QStringLiteral("30")
                                             : QStringLiteral("51");
}

// Rows are named "v10", "v30" and "v51", so a failure message names its version.
void AddVersionRows() {
    QTest::addColumn<TPictureVersion>("Version");
    for (TPictureVersion Version : AllVersions)
        QTest::newRow(qPrintable("v" + SuffixOf(Version))) << Version;
}

// Pin hints per connector, pin 1 first.
const QStringList PowerHints = {"1 - U+", "2 - GND"};
// Both line connectors, A and B, share these six hints.
const QStringList LineHints = {"1 - Uout (5V/15mA)", "2 - GND", "3 - Tx+/RxTx+ (A)",
                               "4 - Tx-/RxTx- (B)",  "5 - Rx+", "6 - Rx-"};
const QStringList Rs232Hints = {"1 - TxD", "2 - RxD", "3 - GND"};

// Pairs of element name and hint text. ExpectedCaptions reads this table by position, with index 0
// being Power, so the order matters.
const std::pair<QString, QString> LedHints[] = {{"Power", "indikuje připojené napájení"},
                                                {"TxA", "vysílání na linku A (vedle napájení)"},
                                                {"TxB", "vysílání na linku B (vedle RS232)"}};

// ExpectedCaptions also pairs these by index with its caption texts and treats the first two as
// the switches on a frame, so the order must stay.
const std::pair<QString, QString> SwitchHints[] = {
    {"Imp485B", "IMP 485B"}, {"Imp422B", "IMP 422B"}, {"Imp485A", "IMP 485A"},
    {"Imp422A", "IMP 422A"}, {"Config", "Config"},    {"Reserved", "Reserved"}};

// Builds the full map from object name to tooltip. Each pin gives two entries (head and contact),
// each LED its shape and its label, and each switch its slot and its lever. For V30, pin 3 of
// connector A gives "shAPin3Head30" and "shAPin3Contact30", both mapped to the third LineHints
// entry. That makes 52 entries for V10 and V30, and 46 for V51.
THints ExpectedHints(TPictureVersion Version) {
    const QString End = SuffixOf(Version);
    THints Hints;
    auto AddPins = [&](const QString& Connector, const QStringList& PinHints) {
        // Pin numbers start at 1 in the names, while PinHints is indexed from 0, hence Pin - 1.
        for (int Pin = 1; Pin <= PinHints.size(); ++Pin)
            for (const char* Part : {"Head", "Contact"})
                Hints[QStringLiteral("sh%1Pin%2%3%4").arg(Connector).arg(Pin).arg(Part, End)] =
                    PinHints[Pin - 1];
    };
    AddPins("Pwr", PowerHints);
    AddPins("A", LineHints);
    AddPins("B", LineHints);
    // The V51 picture has no RS232 connector, so it gets no Cfg pin hints.
    if (Version != TPictureVersion::V51)
        AddPins("Cfg", Rs232Hints);
    for (const auto& [Led, Hint] : LedHints) {
        Hints["shLed" + Led + End] = Hint;
        Hints["lLed" + Led + End] = Hint;
    }
    for (const auto& [Switch, Hint] : SwitchHints) {
        Hints["shSwitch" + Switch + "Slot" + End] = Hint;
        Hints["shSwitch" + Switch + "Lever" + End] = Hint;
    }
    return Hints;
}

// Expected text, colour and weight of one caption label. An empty Colour means the colour is not
// checked. Bold defaults to true because only the pin and isolation captions are plain.
struct TCaption {
    QString Text;
    std::optional<QColor> Colour;
    bool Bold = true;
};

// Green is used for the power LED caption in every version and for all captions on V10; Orange is
// the caption colour on V30 and V51.
const QColor Green(0, 143, 59);
const QColor Orange(240, 128, 64);

// Every text caption of a picture, by name without the version.
std::map<QString, TCaption> ExpectedCaptions(TPictureVersion Version) {
    std::map<QString, TCaption> Captions;
    const bool Old = Version == TPictureVersion::V10;
    const QColor Colour = Old ? Green : Orange;
    const QStringList LedTexts =
        Old ? QStringList{"ON", "TX A", "TX B"} : QStringList{"ON", "A <= B", "A => B"};
    // The first LED caption (Power) is always green; the other two take the version's colour.
    for (int I = 0; I < 3; ++I)
        Captions["lLed" + LedHints[I].first] = {LedTexts[I], I == 0 ? Green : Colour};

    const QString Term = Old ? "IMP" : "TERM";
    const QStringList SwitchTexts = {Term + " 485B", Term + " 422B", Term + " 485A",
                                     Term + " 422A", "Config",       "Reserved"};
    for (int I = 0; I < 6; ++I) {
        // On V51 the first two switches sit on a frame, so their captions are white. For example,
        // "lSwitchImp485B" expects "TERM 485B" in white on V51 but in orange on V30.
        const bool OnFrame = I < 2 && Version == TPictureVersion::V51;
        Captions["lSwitch" + SwitchHints[I].first] = {SwitchTexts[I],
                                                      OnFrame ? QColor(Qt::white) : Colour};
    }
    // V10 has only the nine LED and switch captions.
    if (Old)
        return Captions;

    // Both line connectors share these plain white pin captions; only the first differs between
    // V30 ("5V") and V51 ("5Vout").
    const QStringList PinTexts = {
        Version == TPictureVersion::V30 ? "5V" : "5Vout", "GND", "RxTx+", "RxTx-", "Rx+", "Rx-"};
    for (int Pin = 1; Pin <= 6; ++Pin) {
        Captions[QStringLiteral("lAPin%1").arg(Pin)] = {PinTexts[Pin - 1], Qt::white, false};
        Captions[QStringLiteral("lBPin%1").arg(Pin)] = {PinTexts[Pin - 1], Qt::white, false};
    }
    // V30 labels its RS232 pins, while V51 shows three isolation captions instead. Either way the
    // total is 25: 9 LED and switch captions, 12 pin captions, 3 more, and the device name.
    if (Version == TPictureVersion::V30) {
        const QStringList Rs232Texts = {"TxD", "RxD", "GND"};
        for (int Pin = 1; Pin <= 3; ++Pin)
            Captions[QStringLiteral("lCfgPin%1").arg(Pin)] = {Rs232Texts[Pin - 1], Qt::white,
                                                              false};
    } else {
        Captions["lIsoA"] = {"Isolated I.", Qt::white, false};
        Captions["lIsoB"] = {"Isolated II.", Qt::white, false};
        Captions["lIsoCfg"] = {"Isolated III.", Qt::white, false};
    }
    // No colour is given, so the device name's colour is not checked.
    Captions["lDeviceName"] = {"Enhanced RS485/RS422 repeater", std::nullopt};
    return Captions;
}

// The elements of a picture that the shipped English file gives a hint.
QStringList HintedInEnglish(const QString& Picture) {
    // KV720_LANGUAGES_DIR is a path given at build time. If the file cannot be opened the result
    // is empty, which HintsOfTheEnglishFile treats as a failure.
    QFile File(QStringLiteral(KV720_LANGUAGES_DIR "/english.lng.xml"));
    if (!File.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader Reader(&File);
    QStringList Names;
    // Inside is true between the start and end tags of the element named after the picture. Any
    // start element met in between that has a Hint attribute is collected by its tag name, at any
    // depth.
    bool Inside = false;
    while (!Reader.atEnd()) {
        Reader.readNext();
        if (Reader.isStartElement() && Reader.name() == Picture)
            Inside = true;
        else if (Reader.isEndElement() && Reader.name() == Picture)
            Inside = false;
        else if (Inside && Reader.isStartElement() &&
                 Reader.attributes().hasAttribute(QStringLiteral("Hint")))
            Names << Reader.name().toString();
    }
    return Names;
}

} // namespace

// Each slot builds its own picture, so the tests share no state.
class TestPictures : public QObject {
    Q_OBJECT

private slots:
    void Panel_data() { AddVersionRows(); }
    void Panel() {
        QFETCH(TPictureVersion, Version);
        // The parent owns the picture and deletes it when the test returns.
        QWidget Parent;
        QWidget* Picture = CreateDevicePicture(Version, &Parent);
        // CreateDevicePicture must give ownership to the parent it is handed.
        QCOMPARE(Picture->parent(), &Parent);
        QCOMPARE(Picture->objectName(), "pImageV" + SuffixOf(Version));
        // The size is fixed at 449 by 209 pixels, and every child must lie inside that rectangle.
        QCOMPARE(Picture->size(), QSize(449, 209));
        auto* Frame = qobject_cast<QFrame*>(Picture);
        // A QFrame is allowed only if it draws no frame.
        QVERIFY(!Frame || Frame->frameShape() == QFrame::NoFrame);
        QCOMPARE(Picture->focusPolicy(), Qt::NoFocus);
        QVERIFY(!Picture->autoFillBackground());
        // findChildren is recursive, so nested elements are checked too; the child's name becomes
        // the failure message.
        for (QWidget* Child : Picture->findChildren<QWidget*>()) {
            QCOMPARE(Child->focusPolicy(), Qt::NoFocus);
            QVERIFY2(Picture->rect().contains(Child->geometry()), qPrintable(Child->objectName()));
        }
    }

    // Exactly the listed elements carry a hint, each the one of its pin, indicator or switch.
    void Hints_data() { AddVersionRows(); }
    void Hints() {
        QFETCH(TPictureVersion, Version);
        QWidget Parent;
        QWidget* Picture = CreateDevicePicture(Version, &Parent);
        const THints Expected = ExpectedHints(Version);

        THints Seen;
        for (QWidget* Child : Picture->findChildren<QWidget*>())
            if (!Child->toolTip().isEmpty()) {
                // Every element with a tooltip must be a direct child of the picture.
                QVERIFY2(Child->parent() == Picture, qPrintable(Child->objectName()));
                Seen[Child->objectName()] = Child->toolTip();
            }
        for (const auto& [Name, Hint] : Expected)
            QCOMPARE(Seen.count(Name) ? Seen.at(Name) : "<none> " + Name, Hint);
        // Equal sizes rule out hinted elements beyond the expected ones.
        QCOMPARE(Seen.size(), Expected.size());
    }

    // Every element the shipped English file gives a hint is there, with a hint of its own to
    // replace: a renamed element would leave its translation behind unseen.
    void HintsOfTheEnglishFile_data() { AddVersionRows(); }
    void HintsOfTheEnglishFile() {
        QFETCH(TPictureVersion, Version);
        QWidget Parent;
        QWidget* Picture = CreateDevicePicture(Version, &Parent);
        // The picture's object name, such as "pImageV30", is the tag searched for in the language
        // file.
        const QStringList Named = HintedInEnglish(Picture->objectName());
        QVERIFY(!Named.isEmpty());
        for (const QString& Name : Named) {
            // Only direct children count, as in Hints.
            auto* Element = Picture->findChild<QWidget*>(Name, Qt::FindDirectChildrenOnly);
            QVERIFY2(Element, qPrintable(Name));
            QVERIFY2(!Element->toolTip().isEmpty(), qPrintable(Name));
        }
    }

    void Captions_data() { AddVersionRows(); }
    void Captions() {
        QFETCH(TPictureVersion, Version);
        QWidget Parent;
        QWidget* Picture = CreateDevicePicture(Version, &Parent);
        const auto Expected = ExpectedCaptions(Version);

        std::map<QString, QLabel*> Seen;
        // Collects every QLabel, nested or not, by name. The expected keys carry no suffix; it is
        // added per version below.
        for (QLabel* Label : Picture->findChildren<QLabel*>())
            Seen[Label->objectName()] = Label;
        for (const auto& [Name, Caption] : Expected) {
            const QString Full = Name + SuffixOf(Version);
            QVERIFY2(Seen.count(Full), qPrintable(Full));
            QLabel* Label = Seen.at(Full);
            QCOMPARE(Label->parent(), Picture);
            QCOMPARE(Label->text(), Caption.Text);
            // The colour is checked only where the table sets one.
            if (Caption.Colour)
                QCOMPARE(Label->palette().color(QPalette::WindowText), *Caption.Colour);
            QCOMPARE(Label->font().bold(), Caption.Bold);
        }
        // Equal counts mean no label exists outside the table: 9 for V10 and 25 for the other
        // versions.
        QCOMPARE(Seen.size(), Expected.size());
    }

    // Within its slot, the Config lever stands at the other end than all the others.
    void Levers_data() { AddVersionRows(); }
    void Levers() {
        QFETCH(TPictureVersion, Version);
        QWidget Parent;
        QWidget* Picture = CreateDevicePicture(Version, &Parent);
        const QString End = SuffixOf(Version);
        std::map<QString, int> Side;
        for (const auto& [Switch, Hint] : SwitchHints) {
            auto* Slot = Picture->findChild<QWidget*>("shSwitch" + Switch + "Slot" + End);
            auto* Lever = Picture->findChild<QWidget*>("shSwitch" + Switch + "Lever" + End);
            QVERIFY(Slot && Lever);
            // The lever must lie entirely within its slot.
            QVERIFY(Slot->geometry().contains(Lever->geometry()));
            // A positive offset means the lever sits right of the slot's centre. A centred lever
            // fails, because its side would be undefined.
            const int Offset = Lever->geometry().center().x() - Slot->geometry().center().x();
            QVERIFY2(Offset != 0, qPrintable(Switch));
            Side[Switch] = Offset > 0 ? 1 : -1;
        }
        // Each switch other than Config must be on the opposite side from Config.
        for (const auto& [Switch, Hint] : SwitchHints)
            if (Switch != "Config")
                QCOMPARE(Side[Switch], -Side["Config"]);
    }

    // Pin 1 at the top on the left, at the bottom on the right; every pin on its connector's
    // body, with its caption (where there is one) level with it.
    void Pins_data() {
        // FirstOnTop is true for Pwr and A and false for B and Cfg; Count is the number of pins on
        // the connector.
        QTest::addColumn<TPictureVersion>("Version");
        QTest::addColumn<QString>("Connector");
        QTest::addColumn<int>("Count");
        QTest::addColumn<bool>("FirstOnTop");
        for (TPictureVersion Version : AllVersions) {
            const QString End = SuffixOf(Version);
            QTest::newRow(qPrintable("Pwr" + End)) << Version << "Pwr" << 2 << true;
            QTest::newRow(qPrintable("A" + End)) << Version << "A" << 6 << true;
            QTest::newRow(qPrintable("B" + End)) << Version << "B" << 6 << false;
            // V51 gets no Cfg row, because it has no RS232 connector.
            if (Version != TPictureVersion::V51)
                QTest::newRow(qPrintable("Cfg" + End)) << Version << "Cfg" << 3 << false;
        }
    }
    void Pins() {
        QFETCH(TPictureVersion, Version);
        QFETCH(QString, Connector);
        QFETCH(int, Count);
        QFETCH(bool, FirstOnTop);
        QWidget Parent;
        QWidget* Picture = CreateDevicePicture(Version, &Parent);
        const QString End = SuffixOf(Version);
        // The body is a named element without a tooltip; the tooltips belong to the pins.
        auto* Body = Picture->findChild<QWidget*>("sh" + Connector + "Body" + End);
        QVERIFY(Body);
        QVERIFY(Body->toolTip().isEmpty());
        // The start values lie beyond the 209-pixel height in the required direction, so the first
        // pin always passes.
        int LastY = FirstOnTop ? -1 : 1000;
        for (int Pin = 1; Pin <= Count; ++Pin) {
            const QString Base = QStringLiteral("sh%1Pin%2").arg(Connector).arg(Pin);
            auto* Head = Picture->findChild<QWidget*>(Base + "Head" + End);
            auto* Contact = Picture->findChild<QWidget*>(Base + "Contact" + End);
            QVERIFY(Head && Contact);
            QVERIFY(Body->geometry().contains(Head->geometry()));
            QVERIFY(Body->geometry().contains(Contact->geometry()));
            const int Y = Head->geometry().center().y();
            // Pin centres must move strictly down (FirstOnTop) or strictly up from one pin to the
            // next; two pins at the same height fail.
            QVERIFY2(FirstOnTop ? Y > LastY : Y < LastY, qPrintable(Base));
            LastY = Y;
            // Pin captions exist only on some versions and connectors. Where one exists, its
            // centre must be within one pixel of the pin head's centre.
            if (auto* Caption = Picture->findChild<QLabel*>(
                    QStringLiteral("l%1Pin%2").arg(Connector).arg(Pin) + End))
                QVERIFY(qAbs(Caption->geometry().center().y() - Y) <= 1);
        }
    }

    // Side by side in one parent, as the main window holds them.
    void NamesUnique() {
        // All three pictures share one parent, as in the main window, so their names must differ.
        // The version suffix is what keeps them apart. Every descendant, not only direct children,
        // needs a non-empty, unique name.
        QWidget Parent;
        QStringList Names;
        for (TPictureVersion Version : AllVersions)
            CreateDevicePicture(Version, &Parent);
        for (QWidget* Child : Parent.findChildren<QWidget*>()) {
            QVERIFY(!Child->objectName().isEmpty());
            QVERIFY2(!Names.contains(Child->objectName()), qPrintable(Child->objectName()));
            Names << Child->objectName();
        }
    }
};

// Creates the application object that widgets need and runs every private slot.
QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
