// The main window. It is the centre of the program: it owns the serial port (AfComPort),
// the port picker, the presence timer and the link flags, and its methods are both the view
// operations (UpdateControls, ApplySettings, ShowLineMode, ShowDevicePicture) and the link
// operations that talk to the repeater (the link/ folder). The terminal window logs the
// traffic through AppendText and writes typed lines through AfComPort. Language files
// address the controls through the parent–child tree built here, so that tree follows the
// window's bands: pCommunication, pKV720, pSettings, pBottom.
#pragma once

#include <QMessageBox>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class TAfComPort;
class TAfPortComboBox;
class TIntEdit;
class TLanguageComboBox;
class TLanguageItem;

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

    // Link operations: the repeater's side of the window.
    void Button2Click(QObject* Sender);
    QByteArray ReadInput();
    // ReadInput that stops following a never-quiet line at GiveUp (a time of Now()).
    QByteArray ReadInputUntil(qint64 GiveUp);
    void AfComPortDataRecived(QObject* Sender, qint64 Count);
    void AfComPortPortClose(QObject* Sender);
    void AfComPortPortOpen(QObject* Sender);
    void ProcessReply(const QByteArray& Text, bool Apply);
    void TimerTimer(QObject* Sender);
    void cbChange(QObject* Sender);
    void cbKomunikacniRychlostEnter(QObject* Sender);
    void cbKomunikacniRychlostExit(QObject* Sender);
    void cbKomunikacniRychlostKeyPress(QObject* Sender, QChar Key);

    // Seams for tests: another port (the window keeps ownership with the caller), a clock in
    // milliseconds, and the message boxes.
    void SetComPort(TAfComPort* Port);
    void SetClock(std::function<qint64()> Now);
    using TMessageHook = std::function<void(QWidget* Owner, QMessageBox::Icon Icon,
                                            const QString& Caption, const QString& Text)>;
    static void SetMessageHook(TMessageHook Hook);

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
    QPushButton* Button1;

    // Outside the bands.
    QTabWidget* PageControl1;
    QWidget* pImageV10;
    QWidget* pImageV30;
    QWidget* pImageV51;
    TAfComPort* AfComPort;
    QTimer* Timer;

    // Link flags.
    bool FEditing = false;
    bool FNoReply = true;
    bool FConfigOffSeen = false;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    qint64 Now() const;
    void ShowMessage(QWidget* Owner, QMessageBox::Icon Icon, const QString& Caption,
                     const QString& Text);
    void WireLink();
    void WirePort();
    bool eventFilter(QObject* Watched, QEvent* Event) override;

    void BuildCommunicationBand();
    void BuildDeviceBand();
    void BuildSettingsBand();
    void BuildBottomBand();
    void BuildPictures();

    QButtonGroup* FLineAGroup;
    QButtonGroup* FLineBGroup;
    std::function<qint64()> FNow;
    // The picker's own entries, one per language file, for the life of the window.
    std::vector<std::unique_ptr<TLanguageItem>> FPickerItems;
};

// The one main window, from its construction to its destruction.
extern TfMain* fMain;

// The current language's text of a message key, or Default.
QString ConstText(const char* Key, const QString& Default);

// "9 600 Bd": the rate grouped by thousands with blanks, as the speed list writes it.
QString RateText(int Baud);

// The lines of a received text: a line ends at CR, LF or CR LF; a zero byte ends the text; a
// break at the very end adds no empty line.
QList<QByteArray> SplitReplyLines(const QByteArray& Text);
