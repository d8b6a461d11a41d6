// The main window: a view of the conversation with one repeater (TRepeaterLink, in link/,
// without widgets), which keeps what is known of the repeater and decides what is news. The
// window owns the port (AfComPort), the port picker and the presence timer; its handlers keep
// the names the program has always had (TimerTimer, cbChange, AfComPortDataRecived, ...) and
// hand the user's actions over to the link, whose events it shows: settings in the fields,
// traffic in the log (the sink it is given, the terminal's AppendText), verdicts and reports in
// message boxes, at most one at a time (TLinkBoxes). The terminal writes typed lines through
// SendLine. Language files address the controls through the parent–child tree built here, so
// that tree follows the window's bands: pCommunication, pKV720, pSettings, pBottom.
#pragma once

#include "controls/uMessageBox.h"
#include "link/uRepeaterLink.h"
#include "ui/main/uLinkBoxes.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSettings;
class QTabWidget;
class QTimer;
class QToolButton;
class TAfComPort;
class TAfPortComboBox;
class TLinkClock;
class TIntEdit;
class TLanguageComboBox;
class TLanguageItem;

// The setting a control changes, held in its Tag property, where language files may read it.
// A line-mode button's tag is its line's tag times ten plus the entry it picks in the line's
// list: 20 to 22 for line A, 30 to 32 for line B.
enum TSettingTag : int {
    TagMode = 1,
    TagLineA = 2,
    TagLineB = 3,
    TagSpeed = 4,
    TagParity = 5,
    TagDataBits = 6,
    TagStopBits = 7,
    TagLanguage = 8,
    TagTimeDelay = 9,
    TagLineAButtons = TagLineA * 10,
    TagLineBButtons = TagLineB * 10,
};

class TfMain : public QWidget {
    Q_OBJECT

public:
    explicit TfMain(QWidget* Parent = nullptr);
    ~TfMain() override;

    // Life of the window.
    void FormCreate();
    void FormShow();
    void Button1Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void ComboBox1Change(QObject* Sender);

    // View operations.
    void UpdateControls();
    void ApplySettings(const std::string& Body);
    void ShowLineMode(char Line, int Index);
    void PlaceSheetContents(QTabWidget* PageControl, QWidget* Placeholder);
    void ShowDevicePicture(double Version);
    void SetMultimasterCaptions();
    // Every control a screen reader stops at gets its name from what the user sees: a field
    // from its label, a line-mode button from its port and caption. Again after each language.
    void NameControls();

    // Link operations: the repeater's side of the window.
    void Button2Click(QObject* Sender);
    void AfComPortDataRecived(QObject* Sender, qint64 Count);
    void AfComPortPortClose(QObject* Sender);
    void AfComPortPortOpen(QObject* Sender);
    // Apply: shown in the controls, not echoed; otherwise echoed only.
    TReplyOutcome ProcessReply(const QByteArray& Text, bool Apply);
    void TimerTimer(QObject* Sender);
    void cbChange(QObject* Sender);
    void cbKomunikacniRychlostEnter(QObject* Sender);
    void cbKomunikacniRychlostExit(QObject* Sender);
    void cbKomunikacniRychlostKeyPress(QObject* Sender, QChar Key);

    // A typed line for the repeater, sent when the line is free; throws the port's write
    // error when the port is closed.
    void SendLine(const QByteArray& Line);
    // Where the traffic is logged: text, colour 0x00BBGGRR, bold, and when it went out or its
    // first byte came (ms since the epoch).
    using TLogSink =
        std::function<void(const QByteArray& Text, std::uint32_t Colour, bool Bold, qint64 Stamp)>;
    void SetLogSink(TLogSink Sink) { FLog = std::move(Sink); }
    // Where the program's own events are marked in the log (a port opened, closed, lost).
    using TMarkSink = std::function<void(const QString& Text)>;
    void SetMarkSink(TMarkSink Sink) { FMark = std::move(Sink); }

    // Seams for tests: another port and another clock (the caller keeps both).
    void SetComPort(TAfComPort* Port);
    void SetClock(TLinkClock* Clock);
    // Where the window keeps the last port and the last picked language between runs (none:
    // nothing is kept). Call it before the first show: it picks the language kept and shows the
    // port kept, which is opened again at the show when it was open at the end of the last run
    // and is the same device now (its /dev/serial/by-id name or adapter serial number); a port
    // that is gone is only shown, and so, with a word in the status line, is a pseudo-terminal,
    // a network port or a device that cannot be told apart.
    void SetMemory(QSettings* Memory);
    // The conversation with the repeater that this window shows.
    const TRepeaterLink& Repeater() const { return *FRepeater; }
    // The exchange core, for tests that look at the line.
    TExchangeCore& Link() { return FRepeater->Core(); }
    // The window the user types lines in: a report that answers such a line is shown there.
    void SetTypingWindow(QWidget* Window) { FTypingWindow = Window; }
    // Makes the terminal window when the Terminal button finds none.
    void SetTerminalMaker(std::function<void()> Make) { FMakeTerminal = std::move(Make); }

    // Controls, by band.
    QFrame* pCommunication;
    QLabel* Label13;
    TAfPortComboBox* AfPortComboBox1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    TLanguageComboBox* ComboBox1;

    QFrame* pKV720;
    QToolButton* sbArs485;
    QToolButton* sbArs422;
    QToolButton* sbArs422multimaster;
    QToolButton* sbAhidden;
    QToolButton* sbBrs485;
    QToolButton* sbBrs422;
    QToolButton* sbBrs422multimaster;
    QToolButton* sbBhidden;
    QLabel* lPortA;
    QLabel* lPortCharA;
    QLabel* lPortB;
    QLabel* lPortCharB;
    QFrame* pnlImage;

    QFrame* pSettings;
    QLabel* lRezim;
    QLabel* lTimeDelay;
    QLabel* lRezimLinkyA;
    QLabel* lRezimLinkyB;
    QLabel* lJazyk;
    QLabel* lKomunikacniRychlost;
    QLabel* lParita;
    QLabel* lPocetDatovychBitu;
    QLabel* lPocetStopBitu;
    QComboBox* cbRezim;
    QComboBox* cbRezimLinkyA;
    QComboBox* cbRezimLinkyB;
    QComboBox* cbJazyk;
    QComboBox* cbKomunikacniRychlost;
    QComboBox* cbParita;
    QComboBox* cbPocetDatovychBitu;
    QComboBox* cbPocetStopBitu;
    TIntEdit* ieTimeDelay;

    QFrame* pBottom;
    QLabel* lStatus;
    QLabel* lInfo;
    QLabel* lNavratPortu; // the lost port waits for its device
    QLabel* lOprava;      // the time delay was corrected on leaving it
    QLabel* lOtevritPort; // the port left open last time was only shown at this start
    QPushButton* Button1;

    // Outside the bands.
    QTabWidget* PageControl1;
    QWidget* pImageV10;
    QWidget* pImageV30;
    QWidget* pImageV51;
    TAfComPort* AfComPort;
    QTimer* Timer;

protected:
    void showEvent(QShowEvent* Event) override;
    // Every way of closing the window goes the road of "Close".
    void closeEvent(QCloseEvent* Event) override;

private:
    void WireLink();
    void WirePort();
    void ShowRepeater();
    void Log(const QByteArray& Line, std::uint32_t Colour, qint64 Stamp);
    void ShowChange(const TChangeResult& Result);
    // "Parity = Odd (P1)": the setting's label, the value shown and the command.
    QString ChangeText(int Tag, const std::string& Command) const;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void FormClose();
    void RememberPort(bool Open);
    void RememberLanguage();
    bool PortIsThere(const QString& Name);
    // The speed box's or the time delay's command differs from what the repeater last
    // reported or was last sent: leaving or Enter sends only then.
    bool FieldChanged(QObject* Sender) const;
    void ShowCorrection(const QString& Typed);
    // A note in the bottom band's correction line, for a few seconds.
    void ShowNote(const QString& Text);
    // The speed box holds text that is not a speed.
    void RefuseSpeed();
    // "9 600 Bd" picks its entry; a rate the list does not hold is shown marked.
    void ShowRate(const QString& Rate);

    void BuildCommunicationBand();
    void BuildDeviceBand();
    void BuildSettingsBand();
    void BuildBottomBand();
    void BuildPictures();

    QButtonGroup* FLineAGroup;
    QButtonGroup* FLineBGroup;
    TLogSink FLog;
    TMarkSink FMark;
    void Mark(const char* Key, const QString& Default);
    std::unique_ptr<TLinkClock> FOwnClock;
    TLinkClock* FClock = nullptr;
    std::unique_ptr<TRepeaterLink> FRepeater;
    TLinkBoxes FBoxes;
    QPointer<QWidget> FTypingWindow;
    std::function<void()> FMakeTerminal;
    QMetaObject::Connection FPortOpening;
    // From the settings shown last: firmware before 4.3 knows no time delay.
    bool FHasTimeDelay = true;
    // The speed box or the time-delay edit between entering and leaving it: the repeater's
    // value never replaces what the user types there.
    QObject* FInField = nullptr;
    std::string FKnownSpeed;
    std::string FKnownDelay;
    bool FClosing = false;
    bool FCorrected = false;
    QTimer* FCorrectionTimer = nullptr;
    // The picker's own entries, one per language file, for the life of the window.
    std::vector<std::unique_ptr<TLanguageItem>> FPickerItems;
    QStringList FPickerFiles; // the file of each picker entry
    QSettings* FMemory = nullptr;
    bool FReopenAtShow = false;
    QString FKeptIdentity; // what told the device kept apart, when it was opened last
    QString FHeldBack;     // the port kept open last time and only shown now
};

// The one main window, from its construction to its destruction.
extern TfMain* fMain;

class TfTerminal;
// The main window logs into the terminal; the terminal's typed lines go out through the link.
void JoinWindows(TfMain& Main, TfTerminal& Terminal);
// The same with a terminal that Make creates when it is first wanted: the Terminal button or
// the first line to log. Until then a run pays nothing for it.
void JoinWindows(TfMain& Main, std::function<TfTerminal*()> Make);

// The current language's text of a message key, or Default.
QString ConstText(const char* Key, const QString& Default);

// "9 600 Bd": the rate grouped by thousands with blanks, as the speed list writes it.
QString RateText(int Baud);
