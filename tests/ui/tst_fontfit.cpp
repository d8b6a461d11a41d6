// Every text of both windows and of every device picture fits its control, in each shipped
// language, with only the fonts a fresh Debian system has once the package is installed
// (DejaVu, and Liberation through the package's dependency). CTest points FONTCONFIG_FILE at a
// configuration that knows those two folders and nothing else.
#include "localization/uLanguage.h"
#include "ui/main/uLanguagePicker.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const QString English = QStringLiteral(KV720_LANGUAGES_DIR "/english.lng.xml");
const QString Czech = QStringLiteral(KV720_LANGUAGES_DIR "/cesky.lng.xml");

// "fMain/pBottom/lStatus": the control as a language file names it.
QString PathOf(const QWidget* Control) {
    QStringList Names;
    for (const QWidget* At = Control; At; At = At->isWindow() ? nullptr : At->parentWidget())
        if (!At->objectName().isEmpty() && !At->objectName().startsWith(QLatin1String("qt_")))
            Names.prepend(At->objectName());
    return Names.join(QLatin1Char('/'));
}

QString Size(const QSize& Size) {
    return QStringLiteral("%1×%2").arg(Size.width()).arg(Size.height());
}

// One complaint per text that does not fit the room its control draws it in.
class TFitCheck {
public:
    QStringList Misfits;

    void Check(const QWidget* Control, const QString& Text, const QSize& Needed,
               const QRect& Room) {
        if (Needed.width() <= Room.width() && Needed.height() <= Room.height())
            return;
        Misfits << QStringLiteral("%1: \"%2\" needs %3, has %4")
                       .arg(PathOf(Control), QString(Text).replace(QLatin1Char('\n'), "\\n"),
                            Size(Needed), Size(Room.size()));
    }

    void Label(const QLabel* Label) {
        const QString Text = Label->text();
        if (Text.isEmpty())
            return;
        const int Margin = Label->margin();
        const QRect Room = Label->contentsRect().adjusted(Margin, Margin, -Margin, -Margin);
        const int Flags = int(Label->alignment()) | (Label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect Needed = Label->fontMetrics().boundingRect(Room, Flags, Text);
        Check(Label, Text, Needed.size(), Room);
    }

    void PushButton(const QPushButton* Button, const QString& Text) {
        QStyleOptionButton Option;
        Option.initFrom(Button);
        Option.text = Text;
        const QRect Room =
            Button->style()->subElementRect(QStyle::SE_PushButtonContents, &Option, Button);
        Check(Button, Text, Button->fontMetrics().size(Qt::TextShowMnemonic, Text), Room);
    }

    // The label of a tool button is drawn inside its frame (QCommonStyle's CC_ToolButton).
    void ToolButton(const QToolButton* Button) {
        const QString Text = Button->text();
        if (Text.isEmpty() || Button->isHidden())
            return;
        QStyleOptionToolButton Option;
        Option.initFrom(Button);
        Option.text = Text;
        const QStyle* Style = Button->style();
        const int Frame = Style->pixelMetric(QStyle::PM_DefaultFrameWidth, &Option, Button);
        const QRect Room =
            Style->subControlRect(QStyle::CC_ToolButton, &Option, QStyle::SC_ToolButton, Button)
                .adjusted(Frame, Frame, -Frame, -Frame);
        Check(Button, Text, Button->fontMetrics().size(Qt::TextShowMnemonic, Text), Room);
    }

    // Every entry must fit where the closed box shows the chosen one.
    void ComboBox(const QComboBox* Box) {
        QRect Room;
        QFont Face = Box->font();
        if (const QLineEdit* Edit = Box->lineEdit()) {
            Room = Edit->contentsRect().adjusted(2, 0, -2, 0); // QLineEdit's own text margin
            Face = Edit->font();
        } else {
            QStyleOptionComboBox Option;
            Option.initFrom(Box);
            Option.editable = false;
            Option.frame = Box->hasFrame();
            Room = Box->style()
                       ->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField,
                                        Box)
                       .adjusted(1, 0, -1, 0); // where the styles draw the label
        }
        if (auto* Picker = qobject_cast<const TLanguageComboBox*>(Box)) {
            Face = Picker->ItemFont();
            Room.setLeft(Room.left() + TLanguageComboBox::TextLeft);
        }
        const QFontMetrics Metrics(Face);
        for (int Index = 0; Index < Box->count(); ++Index)
            Check(Box, Box->itemText(Index), Metrics.size(0, Box->itemText(Index)), Room);
    }

    void Window(const QWidget* Window) {
        QList<const QWidget*> Controls;
        for (const QWidget* Control : Window->findChildren<QWidget*>())
            Controls << Control;
        for (const QWidget* Control : Controls) {
            if (auto* Label = qobject_cast<const QLabel*>(Control))
                this->Label(Label);
            else if (auto* Button = qobject_cast<const QPushButton*>(Control))
                PushButton(Button, Button->text());
            else if (auto* Tool = qobject_cast<const QToolButton*>(Control))
                ToolButton(Tool);
            else if (auto* Box = qobject_cast<const QComboBox*>(Control))
                ComboBox(Box);
        }
    }
};

} // namespace

class TestFontFit : public QObject {
    Q_OBJECT

    std::unique_ptr<TfMain> Main;
    std::unique_ptr<TfTerminal> Terminal;

private slots:
    void initTestCase() {
        // The limited configuration is in force: only what the package brings is there.
        // (Qt adds the generic names, which stand for fonts of the list.)
        const QStringList Generic{"Sans Serif", "Serif", "Monospace"};
        const QStringList Families = QFontDatabase::families();
        for (const QString& Family : Families)
            QVERIFY2(Family.startsWith(QLatin1String("DejaVu")) ||
                         Family.startsWith(QLatin1String("Liberation")) || Generic.contains(Family),
                     qPrintable("unexpected font " + Family + "; is FONTCONFIG_FILE set?"));
        QVERIFY2(Families.contains(QLatin1String("Liberation Sans")),
                 "Liberation Sans is missing: install fonts-liberation2");
    }

    void init() {
        Lang = new TLanguage;
        Main = std::make_unique<TfMain>();
        Terminal = std::make_unique<TfTerminal>();
        Main->show();
        Terminal->show();
        QVERIFY(QTest::qWaitForWindowExposed(Main.get()));
        QVERIFY(QTest::qWaitForWindowExposed(Terminal.get()));
    }

    void cleanup() {
        Terminal.reset();
        Main.reset();
        delete Lang;
        Lang = nullptr;
    }

    void designedFacesFindTheirMetricTwin() {
        // Arial's texts are laid out for Arial's widths; DejaVu is a good deal wider.
        for (const QWidget* Control :
             {static_cast<QWidget*>(Main->Label13), static_cast<QWidget*>(Main->lStatus),
              Main->findChild<QWidget*>(QStringLiteral("lSwitchImp485B51"))}) {
            QVERIFY(Control);
            QCOMPARE(QFontInfo(Control->font()).family(), QStringLiteral("Liberation Sans"));
        }
        QCOMPARE(QFontInfo(Terminal->RichEdit1->font()).family(),
                 QStringLiteral("Liberation Mono"));
    }

    void everyTextFitsItsControl_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("english") << English;
        QTest::newRow("cesky") << Czech;
    }

    void everyTextFitsItsControl() {
        QFETCH(QString, file);
        Lang->LoadFromFile(file);
        QApplication::processEvents();

        TFitCheck Fit;
        // The open/close button's other caption, and the captions set at run time.
        for (const char* Key : {"Pripojit", "Odpojit"})
            Fit.PushButton(Main->Button2,
                           ConstText(Key, QStringLiteral("<%1>").arg(QLatin1String(Key))));
        Fit.Window(Main.get());
        Fit.Window(Terminal.get());
        // One line each: a long failure message would be cut short.
        for (const QString& Misfit : Fit.Misfits)
            qWarning("%s", qPrintable(Misfit));
        QVERIFY2(Fit.Misfits.isEmpty(),
                 qPrintable(QStringLiteral("%1 texts do not fit").arg(Fit.Misfits.size())));
    }
};

QTEST_MAIN(TestFontFit)
#include "tst_fontfit.moc"
