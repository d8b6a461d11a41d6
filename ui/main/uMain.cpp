/*
 * Builds the main KV720 window in code as four stacked bands of fixed-position controls: port,
 * device lines, settings and status. Device pictures are made on hidden tab pages and then moved
 * into the device band. The constructor builds the bands, chains the tab order and routes button
 * handlers through RunGuarded. FormCreate then fills the language picker. FormShow, run on
 * non-spontaneous shows, loads the chosen language and may reopen the port kept from the last run.
 * SetMemory reads the kept port and language, and RememberPort and RememberLanguage write them
 * back. ApplySettings turns a parsed device reply into selections, and UpdateControls derives
 * every enabled and visible state from the port and repeater state.
 */
#include "ui/main/uMain.h"

#include "controls/uEnDis.h"
#include "controls/uErrorReport.h"
#include "controls/uIntEdit.h"
#include "controls/uVersionUtils.h"
#include "link/uAfComPort.h"
#include "link/uAfPortComboBox.h"
#include "link/uExchangeCore.h"
#include "link/uPortList.h"
#include "localization/uLanguage.h"
#include "protocol/uKV720Core.h"
#include "ui/main/uDevicePictures.h"
#include "ui/main/uFormUtils.h"
#include "ui/main/uLanguagePicker.h"
#include "ui/terminal/uTerminal.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Set by the constructor. The destructor clears it only while it still points at that window.
TfMain* fMain = nullptr;

using namespace FormUtils;

namespace {

// Window-wide sizes, laid out for 96 dpi; Qt scales them on denser screens.
constexpr int ClientWidth = 676;
// The four bands' fixed heights, 41 + 225 + 158 + 41, add up to exactly this height, so the
// vertical layout leaves no slack.
constexpr int ClientHeight = 465;
// A little wider than designed: the style's drop-down button takes more room than the
// designed one did, and "Pasivní s časováním" must fit.
constexpr int FieldWidth = 158;
// Shared by the setting lists, the time-delay edit and the setting labels, so every row of the
// settings band lines up.
constexpr int FieldHeight = 24;

// Only the height is fixed here; the width comes from the window's vertical layout.
QFrame* MakeBand(QWidget* Parent, const char* Name, int Height) {
    auto* Band = Make<QFrame>(Parent, Name);
    Band->setFixedHeight(Height);
    Band->setFrameShape(QFrame::NoFrame);
    return Band;
}

QLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Caption, const QFont& Face) {
    auto* Label = Make<QLabel>(Parent, Name);
    Label->setText(Caption);
    Label->setFont(Face);
    return Label;
}

// Every list starts with nothing selected and keeps its Tag as a dynamic property named "Tag". The
// device's reply is what fills in the selection.
QComboBox* MakeList(QWidget* Parent, const char* Name, const QStringList& Items, int Tag) {
    auto* Box = Make<QComboBox>(Parent, Name);
    Box->addItems(Items);
    Box->setCurrentIndex(-1);
    Box->setProperty("Tag", Tag);
    Box->setFont(Font(SansSerif, 13, true));
    Box->setFixedSize(FieldWidth, FieldHeight);
    return Box;
}

// The buttons start disabled and are enabled only with a connected device. A Tag of 0 stores no
// property, which is how the hidden buttons are made. Multimaster buttons pass a height of 41 so
// their two-line caption fits.
QToolButton* MakeSpeedButton(QWidget* Parent, const char* Name, const QString& Caption, int Tag,
                             QButtonGroup* Group, int Height = 25) {
    auto* Button = Make<QToolButton>(Parent, Name);
    Button->setText(Caption);
    Button->setCheckable(true);
    Button->setFixedSize(89, Height);
    Button->setEnabled(false);
    Button->setFocusPolicy(Qt::TabFocus);
    Button->setStyle(CheckedHighlightStyle());
    if (Tag)
        Button->setProperty("Tag", Tag);
    // QButtonGroup is exclusive by default, so checking one button of a line unchecks the other
    // buttons of that line.
    Group->addButton(Button);
    return Button;
}

// Alt and the letter of a label that is disabled: its shortcut is off with it, so the key would
// go on to the focused field as a plain letter, and a list there would pick the entry that
// starts with it. The key ends here instead. An enabled shortcut takes its key before this
// filter sees it.
class TDisabledMnemonics : public QObject {
public:
    // Installed on the whole application so it sees key presses before any widget does. Its parent
    // is the window, so it lives as long as the window.
    explicit TDisabledMnemonics(QWidget* Window) : QObject(Window), FWindow(Window) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress)
            return false;
        const auto* Key = static_cast<QKeyEvent*>(Event);
        const auto* Widget = qobject_cast<QWidget*>(Watched);
        // Only presses whose Alt, Control and Meta state is exactly Alt pass. Shift is outside the
        // mask, so Alt+Shift+K is still checked, while Ctrl+Alt+K is left alone.
        if (!Widget || Widget->window() != FWindow ||
            (Key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) !=
                Qt::AltModifier)
            return false;
        // Only labels that have a buddy and are disabled count. The first key of the label's
        // mnemonic is compared with the pressed key, and returning true swallows the press.
        for (const QLabel* Label : FWindow->findChildren<QLabel*>())
            if (Label->buddy() && !Label->isEnabled()) {
                const QKeySequence Mnemonic = QKeySequence::mnemonic(Label->text());
                if (!Mnemonic.isEmpty() && Mnemonic[0].key() == Key->key())
                    return true;
            }
        return false;
    }

private:
    QWidget* FWindow;
};

// A screen reader's name for Control (and for the line edit an editable box types into).
void SetName(QWidget* Control, const QString& Name) {
    // The name is set only when it differs, so the repeated NameControls calls leave unchanged
    // names as they are.
    if (Control->accessibleName() != Name)
        Control->setAccessibleName(Name);
    // An editable box, such as the rate list, also names the line edit that receives the typing.
    if (auto* Box = qobject_cast<QComboBox*>(Control); Box && Box->lineEdit())
        SetName(Box->lineEdit(), Name);
}

} // namespace

// Both the rate list's entries and ShowRate use this text, so findText can match a reported rate
// against a listed one.
QString RateText(int Baud) {
    return QString::fromStdString(SpeedText(Baud));
}

// Builds all bands before FormCreate, because FormCreate moves the pictures next to pnlImage in
// the device band. Controls are named only after the tab order and buddies exist, and the window
// is then centred.
TfMain::TfMain(QWidget* Parent) : QWidget(Parent) {
    fMain = this;
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("KV720"));
    setFont(Font(SansSerif, 11));
    setFixedSize(ClientWidth, ClientHeight);
    // Laid out for one size: no maximize button that does nothing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);

    AfComPort = new TAfComPort(this);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // One-second interval; the timer is not started here.
    Timer->setInterval(1000);

    BuildCommunicationBand();
    BuildDeviceBand();
    BuildSettingsBand();
    BuildBottomBand();
    // Must come after BuildDeviceBand: the pictures are later placed at the position of pnlImage,
    // which that band creates.
    BuildPictures();

    // Stacks the bands with no margins or spacing, so their fixed heights fill the fixed window
    // size exactly.
    auto* Bands = new QVBoxLayout(this);
    Bands->setContentsMargins(0, 0, 0, 0);
    Bands->setSpacing(0);
    Bands->addWidget(pCommunication);
    Bands->addWidget(pKV720);
    Bands->addWidget(pSettings);
    Bands->addWidget(pBottom);

    // Keyboard order: band by band, each column of fields from the top down.
    const QList<QWidget*> Order{AfPortComboBox1,
                                Button2,
                                Button3,
                                Button4,
                                ComboBox1,
                                sbArs485,
                                sbArs422,
                                sbArs422multimaster,
                                sbBrs485,
                                sbBrs422,
                                sbBrs422multimaster,
                                cbRezim,
                                ieTimeDelay,
                                cbRezimLinkyA,
                                cbRezimLinkyB,
                                cbJazyk,
                                cbKomunikacniRychlost,
                                cbParita,
                                cbPocetDatovychBitu,
                                cbPocetStopBitu,
                                Button1};
    // Chains each widget to the next one. At = 1 links AfPortComboBox1 to Button2, and so on up to
    // Button1.
    for (qsizetype At = 1; At < Order.size(); ++At)
        setTabOrder(Order[At - 1], Order[At]);
    new TDisabledMnemonics(this);

    WireLink();
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
    for (QPushButton* Button : {Button3, Button4})
        connect(Button, &QPushButton::clicked, this,
                [this, Button] { RunGuarded([this, Button] { Button3Click(Button); }); });
    // activated fires only on the user's pick, not on setCurrentIndex from code. Selections made
    // in FormCreate and SetMemory therefore neither load a language nor get remembered here.
    connect(ComboBox1, &QComboBox::activated, this, [this] {
        RunGuarded([this] {
            ComboBox1Change(ComboBox1);
            RememberLanguage();
        });
    });

    // Runs after every band exists. NameControls follows so that names reflect the captions as
    // they stand after FormCreate.
    RunGuarded([this] { FormCreate(); });
    NameControls();
    // Centres the window by moving it by the offset between the centre of the screen's free area
    // and the window's own centre.
    if (const QScreen* Screen = screen())
        move(Screen->availableGeometry().center() - rect().center());
}

void TfMain::FormCreate() {
    // Moves the hidden pages' pictures into the device band before any picture is shown.
    PlaceSheetContents(PageControl1, pnlImage);
    // Qt scales the window, laid out for 96 dpi, to the screen by itself.

    if (!Lang)
        return;
    try {
        Lang->FindLanguages(QStringLiteral("*.lng.xml"));
    } catch (const std::exception&) {
        // The manager stops at the first file it cannot use; each is tried on its own below.
    }
    // The picker, FPickerItems and FPickerFiles are cleared together and then filled only for
    // files that loaded. A picker index is therefore also a valid index into FPickerFiles, which
    // ComboBox1Change and RememberLanguage rely on.
    ComboBox1->clear();
    FPickerItems.clear();
    FPickerFiles.clear();
    int Chosen = -1;
    const TLanguageList& Languages = Lang->Languages();
    QStringList Skipped;
    // Each listed file gets its own attempt. A file whose TLanguageItem throws is added to Skipped
    // with its error text and does not enter the picker.
    for (int Index = 0; Index < Languages.Count(); ++Index) {
        std::unique_ptr<TLanguageItem> Item;
        try {
            Item = std::make_unique<TLanguageItem>(ProgramFolder() + Languages.Name(Index));
        } catch (const std::exception& Error) {
            Skipped << Languages.Name(Index) + QStringLiteral(": ") +
                           QString::fromUtf8(Error.what());
            continue;
        }
        // The picker receives a raw pointer; the item itself is owned by FPickerItems.
        ComboBox1->AddLanguage(Item->DisplayName(), Item.get());
        // Chosen ends at the last entry whose display name is "english", or stays -1 when there is
        // none.
        if (Item->DisplayName() == QLatin1String("english"))
            Chosen = ComboBox1->count() - 1;
        FPickerItems.push_back(std::move(Item));
        FPickerFiles << Languages.Name(Index);
    }
    // One message for all of them, once the window is there.
    if (!Skipped.isEmpty())
        QTimer::singleShot(0, this, [this, Skipped] {
            OpenMessageBox({this, QMessageBox::Warning,
                            ConstText("Chyba", QStringLiteral("Chyba!")),
                            ConstText("JazykVynechan",
                                      QStringLiteral("Tyto soubory s překladem nelze použít a byly "
                                                     "vynechány:\n%1"))
                                .arg(Skipped.join(QLatin1Char('\n')))});
        });
    // With one language or none, the picker is hidden, since there is nothing to choose.
    ComboBox1->setVisible(ComboBox1->count() > 1);
    // Selected from code: nothing is loaded before the window is shown.
    ComboBox1->setCurrentIndex(Chosen);

    // 666 is at least 5.09999, so only the v5.1 picture shows until a device reports its own
    // version.
    ShowDevicePicture(666);
}

// Shows coming from the window system, such as restoring from minimized, do not run FormShow.
// Shows requested by code do.
void TfMain::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (!Event->spontaneous())
        RunGuarded([this] { FormShow(); });
}

void TfMain::FormShow() {
    SetMultimasterCaptions();
    UpdateControls();
    NameControls();
    // This is where the language chosen in FormCreate or SetMemory is actually loaded.
    if (ComboBox1->currentIndex() >= 0)
        ComboBox1Change(ComboBox1);
    TVersionNumbers Version{};
    if (GetFileVersion(Version))
        setWindowTitle(QStringLiteral("KV720  v.%1.%2").arg(Version.Major).arg(Version.Minor));
    // The flag is cleared first, so the reopen attempt happens on the first show only.
    if (FReopenAtShow) {
        FReopenAtShow = false;
        QTimer::singleShot(0, this, [this] {
            // Does nothing if the user or another path has already opened the port or started
            // opening or watching it.
            if (AfComPort->IsOpen() || AfComPort->IsOpening() || AfComPort->IsWatching())
                return;
            const QString Name = AfComPort->PortName();
            if (!PortIsThere(Name))
                return;
            // Only a device known to be the same one: a pseudo-terminal's number, a server's
            // port or a device name may lead elsewhere now, and the poll would go there.
            const QString Identity = DeviceIdentity(Name);
            // An empty identity never matches. A port that is not reopened is kept in FHeldBack,
            // which UpdateControls shows in lOtevritPort.
            if (!Identity.isEmpty() && Identity == FKeptIdentity)
                RunGuarded([this] { AfComPort->Open(); });
            else
                FHeldBack = Name;
            UpdateControls();
        });
    }
    // The first box of a run costs tens of milliseconds to make; pay that while nothing is
    // going on rather than when the line fails.
    QTimer::singleShot(1000, this, [] {
        PrepareMessageBoxes();
#ifdef __GLIBC__
        // What the start-up freed (the language files' parse above all) goes back to the
        // system instead of staying in holes of the heap for the whole run.
        ::malloc_trim(0);
#endif
    });
}

// Throws for an index outside FPickerFiles, including -1 when nothing is chosen.
void TfMain::ComboBox1Change(QObject*) {
    const int Index = ComboBox1->currentIndex();
    if (!Lang)
        return;
    if (Index < 0 || Index >= FPickerFiles.size())
        throw EKV720Error(QStringLiteral("List index out of bounds (%1)").arg(Index));
    // Named again even when the file failed halfway: what it did set stands.
    const auto Rename = qScopeGuard([this] {
        NameControls();
        if (fTerminal)
            fTerminal->NameControls();
    });
    Lang->LoadFromFile(QLatin1Char('\\') + FPickerFiles[Index]);
}

namespace {

// The QSettings keys for the kept port name, its open flag, its device identity and the language
// file.
const QString KeptPort = QStringLiteral("port/name");
const QString KeptPortOpen = QStringLiteral("port/open");
const QString KeptPortIdentity = QStringLiteral("port/device");
const QString KeptLanguage = QStringLiteral("language/file");

} // namespace

// A local port the picker lists (its first fill, done here when it has not come yet), or a
// device path that exists. A network server is not looked for: it counts as there, and is
// held back with the other ports that cannot be told apart.
bool TfMain::PortIsThere(const QString& Name) {
    // Names containing "://" are treated as network servers and count as present without any
    // check.
    if (Name.contains(QLatin1String("://")))
        return true;
    // An absolute path counts only if it exists in the file system.
    if (Name.startsWith(QLatin1Char('/')))
        return QFileInfo::exists(Name);
    // Fills the picker once if it has not been filled yet. The port is then looked up by the item
    // data the picker stores.
    if (!AfPortComboBox1->IsFilled())
        AfPortComboBox1->UpdatePortList(false);
    return AfPortComboBox1->findData(Name) >= 0;
}

void TfMain::SetMemory(QSettings* Memory) {
    // FReopenAtShow is reset before the null check, so a null store leaves no reopen pending.
    FMemory = Memory;
    FReopenAtShow = false;
    if (!Memory)
        return;
    const QString File = Memory->value(KeptLanguage).toString();
    // Only a file still offered by the picker is selected. Selecting from code loads nothing,
    // because FormShow does the load.
    if (const qsizetype At = FPickerFiles.indexOf(File); !File.isEmpty() && At >= 0)
        ComboBox1->setCurrentIndex(static_cast<int>(At)); // loaded at the first show
    const QString Port = Memory->value(KeptPort).toString().trimmed();
    // The kept name is ignored when it is blank, or when the port is already open, opening or
    // watching.
    if (Port.isEmpty() || AfComPort->IsOpen() || AfComPort->IsOpening() || AfComPort->IsWatching())
        return;
    AfComPort->SetPortName(Port);
    AfPortComboBox1->SetComPort(AfComPort);
    // Whether it is there is looked at the show, not before the window's first frame.
    FReopenAtShow = Memory->value(KeptPortOpen).toBool();
    FKeptIdentity = Memory->value(KeptPortIdentity).toString();
}

void TfMain::RememberPort(bool Open) {
    if (!FMemory)
        return;
    // The name and identity are written only on open. Closing keeps the last port's name and
    // identity and records only that it was closed.
    if (Open) {
        FMemory->setValue(KeptPort, AfComPort->PortName());
        FMemory->setValue(KeptPortIdentity, DeviceIdentity(AfComPort->PortName()));
    }
    FMemory->setValue(KeptPortOpen, Open);
    // sync writes the values out at once rather than waiting for the store's own timing.
    FMemory->sync();
}

void TfMain::RememberLanguage() {
    const int Index = ComboBox1->currentIndex();
    // Nothing is stored without a store or with no valid picker entry.
    if (!FMemory || Index < 0 || Index >= FPickerFiles.size())
        return;
    FMemory->setValue(KeptLanguage, FPickerFiles[Index]);
    FMemory->sync();
}

void TfMain::Button1Click(QObject*) {
    // Goes through closeEvent like any other close request.
    close();
}

void TfMain::closeEvent(QCloseEvent* Event) {
    // Not again while the reminder of this closing is open.
    if (!FClosing) {
        FClosing = true;
        RunGuarded([this] { FormClose(); });
        FClosing = false;
    }
    QWidget::closeEvent(Event);
}

void TfMain::FormClose() {
    // The Config-switch reminder appears only if the device answered and its Config switch has not
    // been seen back at Off.
    if (!FRepeater->NoReply() && !FRepeater->ConfigOffSeen())
        ShowMessageBox({this, QMessageBox::Information,
                        ConstText("PotvrzeniNastave", QStringLiteral("Potvrzení nastavení")),
                        ConstText("ProSpravnouFunkc",
                                  QStringLiteral("Pro správnou funkci převodníku KV720 je nutné "
                                                 "nastavit přepínač \"Config\" zpět do polohy "
                                                 "\"Off\""))});
    TimerTimer(this);
}

// Both the Terminal and the Documentation buttons land here. The terminal is made on first use
// through FMakeTerminal and may stay null, in which case nothing is shown.
void TfMain::Button3Click(QObject*) {
    if (!fTerminal && FMakeTerminal)
        FMakeTerminal();
    if (!fTerminal)
        return;
    fTerminal->show();
    fTerminal->raise();
    fTerminal->activateWindow();
}

TfMain::~TfMain() {
    if (fMain == this)
        fMain = nullptr;
}

void TfMain::BuildCommunicationBand() {
    // A 41-pixel band holding the port picker, the connect, terminal and documentation buttons,
    // and the language picker.
    pCommunication = MakeBand(this, "pCommunication", 41);

    Label13 = MakeLabel(pCommunication, "Label13", QStringLiteral("&Sériový port:"),
                        Font(Arial, 13, true));
    Label13->setGeometry(8, 8, 92, 25);

    AfPortComboBox1 = Make<TAfPortComboBox>(pCommunication, "AfPortComboBox1");
    AfPortComboBox1->setFont(Font(SansSerif, 13, true));
    AfPortComboBox1->setGeometry(102, 8, 153, 25);
    Label13->setBuddy(AfPortComboBox1);

    Button2 = MakeButton(pCommunication, "Button2", QStringLiteral("Otevřít"));
    Button2->setGeometry(263, 8, 84, 25);

    Button3 = MakeButton(pCommunication, "Button3", QStringLiteral("&Terminal"));
    Button3->setGeometry(353, 8, 84, 25);

    Button4 = MakeButton(pCommunication, "Button4", QStringLiteral("Dok&umentace"));
    Button4->setGeometry(443, 8, 84, 25);
    Button4->hide();

    ComboBox1 = Make<TLanguageComboBox>(pCommunication, "ComboBox1");
    ComboBox1->setFont(Font(Trebuchet, 11));
    // Right-aligned with an 8-pixel margin: x = 676 - 105 - 8 = 563.
    ComboBox1->setGeometry(ClientWidth - 105 - 8, 9, 105, 24);
    // Placeholder entries, replaced by FormCreate whenever a language manager exists.
    ComboBox1->addItems({QStringLiteral("česky"), QStringLiteral("english")});
    ComboBox1->setCurrentIndex(0);
}

void TfMain::BuildDeviceBand() {
    pKV720 = MakeBand(this, "pKV720", 225);
    FLineAGroup = new QButtonGroup(this);
    FLineBGroup = new QButtonGroup(this);

    // Right = 676 - 12 - 89 = 575, so line B's column mirrors line A's 12-pixel margin.
    const int Left = 12, Right = ClientWidth - 12 - 89, Top = 62;
    const int A = TagLineAButtons, B = TagLineBButtons;
    sbArs485 = MakeSpeedButton(pKV720, "sbArs485", QStringLiteral("RS485"), A + 0, FLineAGroup);
    sbArs422 = MakeSpeedButton(pKV720, "sbArs422", QStringLiteral("RS422"), A + 1, FLineAGroup);
    sbArs422multimaster = MakeSpeedButton(pKV720, "sbArs422multimaster", QStringLiteral("RS422 MM"),
                                          A + 2, FLineAGroup, 41);
    // Each line gets a hidden, captionless button. Checking it is how code makes a line show no
    // mode pressed, because an exclusive group cannot otherwise uncheck all of its buttons.
    sbAhidden = MakeSpeedButton(pKV720, "sbAhidden", QString(), 0, FLineAGroup);
    sbBrs485 = MakeSpeedButton(pKV720, "sbBrs485", QStringLiteral("RS485"), B + 0, FLineBGroup);
    sbBrs422 = MakeSpeedButton(pKV720, "sbBrs422", QStringLiteral("RS422"), B + 1, FLineBGroup);
    sbBrs422multimaster = MakeSpeedButton(pKV720, "sbBrs422multimaster", QStringLiteral("RS422 MM"),
                                          B + 2, FLineBGroup, 41);
    sbBhidden = MakeSpeedButton(pKV720, "sbBhidden", QString(), 0, FLineBGroup);
    // The rows sit 31 pixels apart, at 62, 93 and 124. The multimaster row is 41 high.
    for (const auto& [Button, X, Y] : {std::tuple{sbArs485, Left, Top},
                                       {sbArs422, Left, Top + 31},
                                       {sbArs422multimaster, Left, Top + 62},
                                       {sbBrs485, Right, Top},
                                       {sbBrs422, Right, Top + 31},
                                       {sbBrs422multimaster, Right, Top + 62}})
        Button->move(X, Y);
    for (QToolButton* Hidden : {sbAhidden, sbBhidden}) {
        Hidden->setChecked(true);
        Hidden->hide();
    }
    // Tab stops once in each line, at its pressed button (at the first when none shows
    // pressed), as in a group of radio buttons; the arrow keys move within the line.
    for (QButtonGroup* Group : {FLineAGroup, FLineBGroup}) {
        // The tab stop is the checked button. When the checked one is the hidden button, or none
        // is checked, the stop is the first button that is not hidden. All other buttons in the
        // line get no focus.
        const auto PlaceTabStop = [Group] {
            QAbstractButton* Stop = Group->checkedButton();
            const QList<QAbstractButton*> Buttons = Group->buttons();
            const auto First =
                std::find_if(Buttons.begin(), Buttons.end(),
                             [](QAbstractButton* Button) { return !Button->isHidden(); });
            if ((!Stop || Stop->isHidden()) && First != Buttons.end())
                Stop = *First;
            for (QAbstractButton* Button : Buttons)
                Button->setFocusPolicy(Button == Stop ? Qt::TabFocus : Qt::NoFocus);
        };
        connect(Group, &QButtonGroup::buttonToggled, this,
                [PlaceTabStop](QAbstractButton*, bool Checked) {
                    // A toggle also fires for the button being unchecked. Reacting only to the
                    // checked one places the stop once per change.
                    if (Checked)
                        PlaceTabStop();
                });
        // Sets the initial tab stop, since the hidden buttons are checked before this connection
        // exists.
        PlaceTabStop();
    }

    const QFont Small = Font(Arial, 13, true), Big = Font(Arial, 27, true);
    lPortA = MakeLabel(pKV720, "lPortA", QStringLiteral("port"), Small);
    lPortCharA = MakeLabel(pKV720, "lPortCharA", QStringLiteral("A"), Big);
    lPortB = MakeLabel(pKV720, "lPortB", QStringLiteral("port"), Small);
    lPortCharB = MakeLabel(pKV720, "lPortCharB", QStringLiteral("B"), Big);
    lPortA->setGeometry(Left + 14, 26, 34, 20);
    lPortCharA->setGeometry(Left + 50, 14, 30, 34);
    lPortB->setGeometry(Right + 14, 26, 34, 20);
    lPortCharB->setGeometry(Right + 50, 14, 30, 34);

    pnlImage = Make<QFrame>(pKV720, "pnlImage");
    pnlImage->setFrameShape(QFrame::NoFrame);
    // Centred horizontally at x = (676 - 449) / 2 = 113. It stays hidden and only marks where the
    // pictures go.
    pnlImage->setGeometry((ClientWidth - 449) / 2, 8, 449, 209);
    pnlImage->hide();
}

void TfMain::BuildSettingsBand() {
    pSettings = MakeBand(this, "pSettings", 158);
    const QFont LabelFont = Font(Arial, 13, true);
    // The label columns are 154 wide. The right field ends at 506 + 158 = 664, leaving the same
    // 12-pixel margin as on the left.
    const int LeftLabel = 12, LeftField = 168, RightLabel = 348, RightField = 506;
    // Row i starts at y = 6 + 30i, so the fifth row (index 4) sits at y = 126.
    auto Row = [](int Index) {
        return 6 + Index * 30;
    };
    auto Label = [&](const char* Name, const QString& Caption, int X, int RowIndex) {
        QLabel* Made = MakeLabel(pSettings, Name, Caption, LabelFont);
        Made->setGeometry(X, Row(RowIndex), 154, FieldHeight);
        return Made;
    };

    lRezim = Label("lRezim", QStringLiteral("&Režim:"), LeftLabel, 0);
    lTimeDelay = Label("lTimeDelay", QStringLiteral("Časová prod&leva [us]:"), LeftLabel, 1);
    lRezimLinkyA = Label("lRezimLinkyA", QStringLiteral("Režim linky &A:"), LeftLabel, 2);
    lRezimLinkyB = Label("lRezimLinkyB", QStringLiteral("Režim linky &B:"), LeftLabel, 3);
    lJazyk = Label("lJazyk", QStringLiteral("&Jazyk:"), LeftLabel, 4);
    lKomunikacniRychlost =
        Label("lKomunikacniRychlost", QStringLiteral("&Komunikační rychlost:"), RightLabel, 0);
    lParita = Label("lParita", QStringLiteral("Par&ita:"), RightLabel, 1);
    lPocetDatovychBitu =
        Label("lPocetDatovychBitu", QStringLiteral("Počet &datových bitů:"), RightLabel, 2);
    lPocetStopBitu = Label("lPocetStopBitu", QStringLiteral("Poč&et stop bitů:"), RightLabel, 3);

    // The list's order matches ShowLineMode's button order, so a line's list index also picks its
    // speed button.
    const QStringList LineModes{"RS485", "RS422", "RS422 Multimaster"};
    cbRezim = MakeList(pSettings, "cbRezim",
                       {QStringLiteral("Pasivní"), QStringLiteral("Pasivní s časováním"),
                        QStringLiteral("Aktivní")},
                       TagMode);
    cbRezimLinkyA = MakeList(pSettings, "cbRezimLinkyA", LineModes, TagLineA);
    cbRezimLinkyB = MakeList(pSettings, "cbRezimLinkyB", LineModes, TagLineB);
    cbJazyk = MakeList(pSettings, "cbJazyk", {QStringLiteral("Anglicky"), QStringLiteral("Česky")},
                       TagLanguage);

    QStringList Rates;
    for (int Rate : ListedSpeeds)
        Rates << RateText(Rate);
    cbKomunikacniRychlost = MakeList(pSettings, "cbKomunikacniRychlost", Rates, TagSpeed);
    // The rate can be typed, but NoInsert keeps typed rates out of the list. The index is then set
    // to -1 again so the field starts blank.
    cbKomunikacniRychlost->setEditable(true);
    cbKomunikacniRychlost->setInsertPolicy(QComboBox::NoInsert);
    cbKomunikacniRychlost->setCurrentIndex(-1);

    cbParita = MakeList(pSettings, "cbParita",
                        {QStringLiteral("Žádná"), QStringLiteral("Lichá"), QStringLiteral("Sudá")},
                        TagParity);
    cbPocetDatovychBitu =
        MakeList(pSettings, "cbPocetDatovychBitu",
                 {QStringLiteral("1 bit"), QStringLiteral("2 bity"), QStringLiteral("3 bity"),
                  QStringLiteral("4 bity"), QStringLiteral("5 bitů"), QStringLiteral("6 bitů"),
                  QStringLiteral("7 bitů"), QStringLiteral("8 bitů"), QStringLiteral("9 bitů")},
                 TagDataBits);
    cbPocetStopBitu =
        MakeList(pSettings, "cbPocetStopBitu",
                 {QStringLiteral("1 stopbit"), QStringLiteral("2 stopbity")}, TagStopBits);

    ieTimeDelay = Make<TIntEdit>(pSettings, "ieTimeDelay");
    ieTimeDelay->setFont(Font(SansSerif, 13, true));
    ieTimeDelay->setFixedSize(FieldWidth, FieldHeight);
    // Range bounds come from TimeDelayRange; the initial value is 1000.
    ieTimeDelay->SetMaxValue(TimeDelayRange.Max);
    ieTimeDelay->SetMinValue(TimeDelayRange.Min);
    ieTimeDelay->SetValue(1000);
    ieTimeDelay->SetShowName(QStringLiteral("Hodnota"));
    ieTimeDelay->setProperty("Tag", TagTimeDelay);

    for (const auto& [Field, X, RowIndex] : {std::tuple<QWidget*, int, int>{cbRezim, LeftField, 0},
                                             {ieTimeDelay, LeftField, 1},
                                             {cbRezimLinkyA, LeftField, 2},
                                             {cbRezimLinkyB, LeftField, 3},
                                             {cbJazyk, LeftField, 4},
                                             {cbKomunikacniRychlost, RightField, 0},
                                             {cbParita, RightField, 1},
                                             {cbPocetDatovychBitu, RightField, 2},
                                             {cbPocetStopBitu, RightField, 3}})
        Field->move(X, Row(RowIndex));

    // Alt and the label's underlined letter reach the field; screen readers read the label.
    for (const auto& [Label, Field] : {std::pair<QLabel*, QWidget*>{lRezim, cbRezim},
                                       {lTimeDelay, ieTimeDelay},
                                       {lRezimLinkyA, cbRezimLinkyA},
                                       {lRezimLinkyB, cbRezimLinkyB},
                                       {lJazyk, cbJazyk},
                                       {lKomunikacniRychlost, cbKomunikacniRychlost},
                                       {lParita, cbParita},
                                       {lPocetDatovychBitu, cbPocetDatovychBitu},
                                       {lPocetStopBitu, cbPocetStopBitu}})
        Label->setBuddy(Field);
}

void TfMain::BuildBottomBand() {
    pBottom = MakeBand(this, "pBottom", 41);
    const QFont Face = Font(Arial, 12, true);

    // The five status labels share one spot at (12, 12). UpdateControls decides which of them
    // shows.
    lStatus = MakeLabel(pBottom, "lStatus",
                        QStringLiteral("Připojte komunikační kabel, nastavte přepínač \"Config\" "
                                       "do polohy \"On\" a zapněte napájení!"),
                        Face);
    lStatus->setGeometry(12, 12, 526, 16);
    QPalette Purple = lStatus->palette();
    Purple.setColor(QPalette::WindowText, QColor(0x80, 0, 0x80));
    lStatus->setPalette(Purple);
    lStatus->hide();

    lInfo = MakeLabel(pBottom, "lInfo", QStringLiteral("Všechny změny nastavení se provádí ihned!"),
                      Face);
    lInfo->setGeometry(12, 12, 526, 16);
    QPalette Teal = lInfo->palette();
    Teal.setColor(QPalette::WindowText, QColor(0, 0x80, 0x80));
    lInfo->setPalette(Teal);

    lNavratPortu = MakeLabel(
        pBottom, "lNavratPortu",
        QStringLiteral("Zařízení se odpojilo. Jakmile se vrátí, port se sám znovu otevře."), Face);
    lNavratPortu->setGeometry(12, 12, 526, 16);
    lNavratPortu->setPalette(Purple);
    lNavratPortu->hide();

    // A port left open in the last run that was not opened again at this start.
    lOtevritPort = MakeLabel(pBottom, "lOtevritPort", QString(), Face);
    lOtevritPort->setGeometry(12, 12, 526, 16);
    lOtevritPort->setPalette(Purple);
    lOtevritPort->hide();

    lOprava = MakeLabel(pBottom, "lOprava", QString(), Face);
    lOprava->setGeometry(12, 12, 526, 16);
    lOprava->setPalette(Purple);
    lOprava->hide();

    Button1 = MakeButton(pBottom, "Button1", QStringLiteral("&Zavřít"));
    // Right-aligned: x = 676 - 78 - 12 = 586.
    Button1->setGeometry(ClientWidth - 78 - 12, 8, 78, 25);
}

void TfMain::BuildPictures() {
    // The pictures are designed on pages of their own and moved into place at start-up.
    PageControl1 = Make<QTabWidget>(this, "PageControl1");
    PageControl1->hide();
    const std::tuple<TPictureVersion, const char*, const char*> Pages[] = {
        {TPictureVersion::V10, "TabSheet1", "v 1.0"},
        {TPictureVersion::V30, "TabSheet2", "v 3.0"},
        {TPictureVersion::V51, "TabSheet3", "v 5.1"}};
    QWidget* Pictures[3] = {};
    int At = 0;
    for (const auto& [Version, Name, Caption] : Pages) {
        // Pages are made without a parent; addTab reparents them into the hidden tab widget.
        auto* Page = Make<QWidget>(nullptr, Name);
        PageControl1->addTab(Page, QString::fromLatin1(Caption));
        // Pictures keeps the V10, V30 and V51 order of Pages, which the three assignments below
        // rely on.
        Pictures[At++] = CreateDevicePicture(Version, Page);
    }
    pImageV10 = Pictures[0];
    pImageV30 = Pictures[1];
    pImageV51 = Pictures[2];
}

void TfMain::UpdateControls() {
    const bool Open = AfComPort->IsOpen();
    // Open alone is not enough: the device must also have replied before the settings become
    // editable.
    const bool Connected = Open && !FRepeater->NoReply();
    // A lost port waiting for its device to come back: the button ends the wait.
    const bool Watching = AfComPort->IsWatching();
    const bool Opening = AfComPort->IsOpening();

    // The button names what it does: while the port is open it closes it, answer or not.
    Button2->setText(Open || Watching || Opening
                         ? ConstText("Odpojit", QStringLiteral("&Odpojit"))
                         : ConstText("Pripojit", QStringLiteral("&Připojit")));
    // The settings band and the device band follow Connected.
    EnableControls({pKV720, pSettings}, Connected, true);
    // The pictures lie in pKV720 but keep working (their hints) whatever the link does. A
    // disabled widget disables everything inside it in Qt, so the band itself, a mere
    // container, stays enabled too; the buttons and labels in it keep their own state.
    EnableControls({pImageV10, pImageV30, pImageV51}, true, true);
    pKV720->setEnabled(true);

    // With the modes listed as passive, timed and active (0, 1, 2): data bits are off in active
    // mode, the delay is on only in timed mode with a delay-capable device, and the rate is on
    // only in active mode. For example, mode 1 without FHasTimeDelay leaves both the delay and the
    // rate off.
    if (Connected) {
        const int Mode = cbRezim->currentIndex();
        lPocetDatovychBitu->setEnabled(Mode != 2);
        cbPocetDatovychBitu->setEnabled(Mode != 2);
        lTimeDelay->setEnabled(Mode == 1 && FHasTimeDelay);
        ieTimeDelay->setEnabled(Mode == 1 && FHasTimeDelay);
        lKomunikacniRychlost->setEnabled(Mode == 2);
        cbKomunikacniRychlost->setEnabled(Mode == 2);
    }

    // The timed mode needs the time delay.
    if (auto* Modes = qobject_cast<QStandardItemModel*>(cbRezim->model()))
        if (QStandardItem* Timed = Modes->item(1))
            Timed->setEnabled(FHasTimeDelay);

    // Waiting covers a port still opening and an open port whose device has not replied. In both
    // cases the connect-cable instructions show instead of the other status lines.
    const bool Waiting = Opening || (Open && FRepeater->NoReply());
    lStatus->setVisible(Waiting);
    // Once the device has answered, either the info line or lOprava shows, depending on
    // FCorrected.
    lInfo->setVisible(Open && !Waiting && !FCorrected);
    lOprava->setVisible(Open && !Waiting && FCorrected);
    lNavratPortu->setVisible(Watching);
    // The held-back notice ends once the port is open, opening or watching, or once the chosen
    // port is no longer the held-back one.
    if (Open || Watching || Opening || AfComPort->PortName() != FHeldBack)
        FHeldBack.clear();
    lOtevritPort->setVisible(!FHeldBack.isEmpty());
    if (!FHeldBack.isEmpty()) {
        lOtevritPort->setText(
            ConstText("PortNeotevren",
                      QStringLiteral("Port %1 se sám neotevřel – otevřete jej tlačítkem Připojit."))
                .arg(FHeldBack));
        lOtevritPort->setToolTip(ConstText(
            "PortNeotevrenProc",
            QStringLiteral("Při spuštění se znovu otevře jen port, o kterém je jisté, že vede k "
                           "témuž zařízení. Pseudoterminál nebo síťový port mohl mezitím "
                           "připadnout jinému programu.")));
    }

    // Without a connected device every field is blanked and both lines check their hidden button,
    // so no stale value from an earlier device stays visible.
    if (!Connected) {
        for (QComboBox* Box : {cbKomunikacniRychlost, cbPocetDatovychBitu, cbParita,
                               cbPocetStopBitu, cbJazyk, cbRezimLinkyA, cbRezimLinkyB, cbRezim})
            Box->setCurrentIndex(-1);
        cbKomunikacniRychlost->clearEditText();
        sbAhidden->setChecked(true);
        sbBhidden->setChecked(true);
        ieTimeDelay->setText(QString());
    }
    // The button's caption changes with the port state, so its screen-reader name is renewed on
    // every update.
    SetName(Button2, PlainCaption(Button2->text()));
}

void TfMain::ApplySettings(const std::string& Body) {
    TDeviceSettings Settings{};
    // A reply that does not parse leaves every control as it was.
    if (!ParseSettingsReply(Body, Settings))
        return;

    ShowDevicePicture(Settings.Version);

    // A mode with no list entry leaves the current selection alone.
    if (const int Mode = ModeListIndex(Settings.Mode); Mode >= 0)
        cbRezim->setCurrentIndex(Mode);

    cbRezimLinkyA->setCurrentIndex(Settings.LineA);
    // The buttons follow the list's resulting index. An index outside 0..2 checks the hidden
    // button.
    ShowLineMode('A', cbRezimLinkyA->currentIndex());
    cbRezimLinkyB->setCurrentIndex(Settings.LineB);
    ShowLineMode('B', cbRezimLinkyB->currentIndex());

    // What the user is typing stays until they leave the field.
    if (FInField != cbKomunikacniRychlost)
        ShowRate(RateText(Settings.Baud));

    const bool HasDelay = HasTimeDelay(Settings.Version);
    FHasTimeDelay = HasDelay;
    // A field the user is in keeps their text, and with it what that text last sent: leaving
    // it sends only what they typed since.
    if (FInField != cbKomunikacniRychlost)
        FKnownSpeed = MakeBaudCommand(SpeedText(Settings.Baud));
    if (FInField != ieTimeDelay)
        FKnownDelay = HasDelay ? MakeTimeDelayCommand(Settings.TimeDelay) : std::string();
    if (FInField != ieTimeDelay) {
        if (HasDelay)
            ieTimeDelay->SetValue(Settings.TimeDelay);
        else
            ieTimeDelay->setText(QString());
    }

    // The counts' lists begin at the smallest count.
    cbPocetDatovychBitu->setCurrentIndex(Settings.DataBits - DataBitsRange.Min);
    cbParita->setCurrentIndex(Settings.Parity);
    cbPocetStopBitu->setCurrentIndex(Settings.StopBits - StopBitsRange.Min);
    cbJazyk->setCurrentIndex(Settings.Language);

    // Re-derives the enabled states, which depend on the new mode and on FHasTimeDelay.
    UpdateControls();
}

void TfMain::ShowRate(const QString& Rate) {
    // The index is set to -1 before the edit text, so no listed entry stays selected behind a rate
    // that is not listed. An unlisted rate's text is shown with a trailing '*'.
    if (const int Listed = cbKomunikacniRychlost->findText(Rate); Listed >= 0) {
        cbKomunikacniRychlost->setCurrentIndex(Listed);
    } else {
        // A rate the list does not hold is shown, marked, but not added.
        cbKomunikacniRychlost->setCurrentIndex(-1);
        cbKomunikacniRychlost->setEditText(Rate + QLatin1Char('*'));
    }
}

// Called at construction, at each show and after each language load, so screen-reader names follow
// translated captions. Buddy fields take their label's caption. Speed buttons combine the port
// label, the line letter and their own caption.
void TfMain::NameControls() {
    for (QLabel* Label : findChildren<QLabel*>())
        if (QWidget* Field = Label->buddy())
            SetName(Field, PlainCaption(Label->text()));
    for (const auto& [Port, Letter, Buttons] :
         {std::tuple{lPortA, lPortCharA, std::array{sbArs485, sbArs422, sbArs422multimaster}},
          std::tuple{lPortB, lPortCharB, std::array{sbBrs485, sbBrs422, sbBrs422multimaster}}}) {
        const QString Line = PlainCaption(Port->text() + QLatin1Char(' ') + Letter->text());
        for (QToolButton* Button : Buttons)
            SetName(Button, Line + QStringLiteral(": ") + PlainCaption(Button->text()));
    }
    for (QPushButton* Button : {Button1, Button2, Button3, Button4})
        SetName(Button, PlainCaption(Button->text()));
    // The language picker has no label, so its name comes from ConstText.
    SetName(ComboBox1, ConstText("JazykProgramu", QStringLiteral("Jazyk programu")));
}

// Letters other than 'A' and 'B' change nothing. The index is the line-mode list's index, so -1
// from a blank list checks the hidden button.
void TfMain::ShowLineMode(char Line, int Index) {
    QToolButton* Buttons[4];
    if (Line == 'A')
        std::tie(Buttons[0], Buttons[1], Buttons[2], Buttons[3]) =
            std::tuple{sbArs485, sbArs422, sbArs422multimaster, sbAhidden};
    else if (Line == 'B')
        std::tie(Buttons[0], Buttons[1], Buttons[2], Buttons[3]) =
            std::tuple{sbBrs485, sbBrs422, sbBrs422multimaster, sbBhidden};
    else
        return;
    // Checking from code fires no click, so nothing is sent.
    Buttons[Index >= 0 && Index <= 2 ? Index : 3]->setChecked(true);
}

void TfMain::PlaceSheetContents(QTabWidget* PageControl, QWidget* Placeholder) {
    if (!PageControl || !Placeholder)
        return;
    for (int Page = 0; Page < PageControl->count(); ++Page) {
        // Iterates a copy of the page's child list, so reparenting during the loop does not
        // disturb it.
        const QObjectList Children = PageControl->widget(Page)->children();
        for (qsizetype At = Children.size() - 1; At >= 0; --At) {
            auto* Control = qobject_cast<QWidget*>(Children[At]);
            if (!Control)
                continue;
            // The state is read first because changing a widget's parent makes it invisible. Every
            // moved widget lands on the placeholder's spot in the placeholder's parent, stacked,
            // and ShowDevicePicture picks which of them shows.
            const bool Shown = !Control->isHidden();
            Control->setParent(Placeholder->parentWidget());
            Control->move(Placeholder->pos());
            Control->setVisible(Shown);
        }
    }
}

void TfMain::ShowDevicePicture(double Version) {
    // Three separate tests: at exactly 5.09999 two pictures are shown.
    pImageV10->setVisible(Version < 3.00001);
    pImageV30->setVisible(Version >= 3.00001 && Version <= 5.09999);
    pImageV51->setVisible(Version >= 5.09999);
}

// Called from FormShow before UpdateControls. The newline splits each caption over two lines,
// which is why these buttons are 41 pixels high. Line A's parts go through ConstText; line B's
// caption is a fixed string.
void TfMain::SetMultimasterCaptions() {
    sbArs422multimaster->setText(ConstText("RS422", QStringLiteral("RS422")) + QLatin1Char('\n') +
                                 ConstText("Multimaster", QStringLiteral("Multimaster")));
    sbBrs422multimaster->setText(QStringLiteral("RS422\nMultimaster"));
}
