// The link operations of the main window: opening and closing the port, reading until the
// line is quiet, acting on what the repeater sends, the presence poll and the change of one
// setting. Every exchange is a short blocking wait on the user-interface thread; the waits go
// through the port so that its bytes come in meanwhile.
#include "uMain.h"

#include "uAfComPort.h"
#include "uAfPortComboBox.h"
#include "uErrorReport.h"
#include "uIntEdit.h"
#include "uKV720Core.h"
#include "uLanguage.h"
#include "uTerminal.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

// The line has been quiet this long: the repeater has said all it will.
constexpr qint64 QuietMs = 50;
// How long the repeater gets to begin an answer.
constexpr qint64 AnswerWindowMs = 100;
// After bytes of a poll's answer, this much more quiet ends the poll.
constexpr qint64 PollQuietMs = 10;
// A line that never falls quiet (a babbling device, a wrong cable) is followed no longer than
// this at a time, so that the window comes back to the user and the port can be closed. About
// 480 characters at 9600 Bd, ten times the longest answer of the repeater; what comes after
// is read by the next handler.
constexpr qint64 MaxReadMs = 500;

TfMain::TMessageHook& MessageHook() {
    static TfMain::TMessageHook Hook;
    return Hook;
}

void Log(const QByteArray& Line, TColor Colour) {
    if (fTerminal)
        fTerminal->AppendText(Line, Colour, true);
}

// Bytes from the line to a text for the user: the repeater speaks ASCII.
QString FromWire(const QByteArray& Bytes) {
    return QString::fromLatin1(Bytes);
}

} // namespace

QString ConstText(const char* Key, const QString& Default) {
    return Lang ? Lang->GetConstText(QString::fromLatin1(Key), Default) : Default;
}

QList<QByteArray> SplitReplyLines(const QByteArray& Text) {
    QList<QByteArray> Lines;
    const qsizetype End =
        std::min(Text.size(), Text.indexOf('\0') < 0 ? Text.size() : Text.indexOf('\0'));
    qsizetype Start = 0;
    for (qsizetype At = 0; At < End; ++At) {
        const char Byte = Text[At];
        if (Byte != '\r' && Byte != '\n')
            continue;
        Lines << Text.mid(Start, At - Start);
        if (Byte == '\r' && At + 1 < End && Text[At + 1] == '\n')
            ++At; // CR LF is one break
        Start = At + 1;
    }
    if (Start < End)
        Lines << Text.mid(Start, End - Start);
    return Lines;
}

void TfMain::SetMessageHook(TMessageHook Hook) {
    MessageHook() = std::move(Hook);
}

void TfMain::SetClock(std::function<qint64()> NowFunction) {
    FNow = std::move(NowFunction);
}

qint64 TfMain::Now() const {
    return FNow();
}

void TfMain::ShowMessage(QWidget* Owner, QMessageBox::Icon Icon, const QString& Caption,
                         const QString& Message) {
    if (MessageHook()) {
        MessageHook()(Owner, Icon, Caption, Message);
        return;
    }
    // A carriage return breaks a line of the message, as the repeater writes them.
    QString Shown = Message;
    Shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox Box(Icon, Caption, Shown, QMessageBox::Ok, Owner);
    Box.exec();
}

// --- Wiring: only user actions reach the handlers ---

void TfMain::WireLink() {
    auto Timer0 = std::make_shared<QElapsedTimer>();
    Timer0->start();
    FNow = [Timer0] {
        return Timer0->elapsed();
    };

    WirePort();
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button2Click(Button2); }); });
    connect(Timer, &QTimer::timeout, this, [this] { RunGuarded([this] { TimerTimer(Timer); }); });

    for (QComboBox* Box : {cbRezim, cbRezimLinkyA, cbRezimLinkyB, cbParita, cbPocetDatovychBitu,
                           cbPocetStopBitu, cbJazyk, cbKomunikacniRychlost})
        connect(Box, &QComboBox::activated, this,
                [this, Box] { RunGuarded([this, Box] { cbChange(Box); }); });
    for (QToolButton* Button :
         {sbArs485, sbArs422, sbArs422multimaster, sbBrs485, sbBrs422, sbBrs422multimaster})
        connect(Button, &QAbstractButton::clicked, this,
                [this, Button] { RunGuarded([this, Button] { cbChange(Button); }); });

    connect(ieTimeDelay, &TMyCustomNumEdit::Enter, this,
            [this] { RunGuarded([this] { cbKomunikacniRychlostEnter(ieTimeDelay); }); });
    connect(ieTimeDelay, &TMyCustomNumEdit::Exit, this,
            [this] { RunGuarded([this] { cbKomunikacniRychlostExit(ieTimeDelay); }); });
    connect(ieTimeDelay, &TMyCustomNumEdit::KeyPress, this, [this](QChar Key) {
        RunGuarded([this, Key] { cbKomunikacniRychlostKeyPress(ieTimeDelay, Key); });
    });

    // The speed box tells of entering, leaving and typing through its events.
    cbKomunikacniRychlost->installEventFilter(this);
    cbKomunikacniRychlost->lineEdit()->installEventFilter(this);
}

void TfMain::WirePort() {
    AfComPort->SetOnDataRecived(
        [this](QObject* Sender, qint64 Count) { AfComPortDataRecived(Sender, Count); });
    AfComPort->SetOnPortOpen([this](QObject* Sender) { AfComPortPortOpen(Sender); });
    AfComPort->SetOnPortClose([this](QObject* Sender) { AfComPortPortClose(Sender); });
    AfPortComboBox1->SetComPort(AfComPort);
}

void TfMain::SetComPort(TAfComPort* Port) {
    AfComPort = Port;
    WirePort();
}

bool TfMain::eventFilter(QObject* Watched, QEvent* Event) {
    const bool SpeedBox =
        Watched == cbKomunikacniRychlost || Watched == cbKomunikacniRychlost->lineEdit();
    if (!SpeedBox)
        return QWidget::eventFilter(Watched, Event);

    switch (Event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        // Only the box itself counts, and neither its own list nor another window
        // takes the focus away from it.
        if (Watched != cbKomunikacniRychlost)
            break;
        const Qt::FocusReason Reason = static_cast<QFocusEvent*>(Event)->reason();
        if (Reason == Qt::PopupFocusReason || Reason == Qt::ActiveWindowFocusReason)
            break;
        if (Event->type() == QEvent::FocusIn)
            RunGuarded([this] { cbKomunikacniRychlostEnter(cbKomunikacniRychlost); });
        else
            RunGuarded([this] { cbKomunikacniRychlostExit(cbKomunikacniRychlost); });
        break;
    }
    case QEvent::KeyPress: {
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter) {
            RunGuarded([this] { cbKomunikacniRychlostKeyPress(cbKomunikacniRychlost, '\r'); });
            // Enter is the box's own command here; the box must not act on it as well.
            return true;
        }
        if (!Key->text().isEmpty())
            RunGuarded([this, Key] {
                cbKomunikacniRychlostKeyPress(cbKomunikacniRychlost, Key->text().front());
            });
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(Watched, Event);
}

// --- Serial link and input reader ---

void TfMain::Button2Click(QObject*) {
    if (AfComPort->IsOpen() || AfComPort->IsWatching())
        AfComPort->Close();
    else
        AfComPort->Open();
}

QByteArray TfMain::ReadInput() {
    return ReadInputUntil(Now() + MaxReadMs);
}

QByteArray TfMain::ReadInputUntil(qint64 GiveUp) {
    QByteArray Result;
    qint64 QuietDeadline = Now();
    while ((Now() < QuietDeadline || AfComPort->InCount() > 0) && Now() < GiveUp) {
        if (AfComPort->InCount() > 0) {
            Result += AfComPort->ReadString();
            QuietDeadline = Now() + QuietMs;
        }
        AfComPort->WaitForData(1);
    }
    return Result;
}

void TfMain::AfComPortDataRecived(QObject*, qint64) {
    // Only the exchanges tell whether the repeater answers: a late answer arriving here must
    // not make the next silent poll warn once more.
    const bool NoReply = FNoReply;
    ProcessReply(ReadInput(), false);
    FNoReply = NoReply;
}

void TfMain::AfComPortPortClose(QObject*) {
    UpdateControls();
}

// --- Reply processing ---

void TfMain::ProcessReply(const QByteArray& Text, bool Apply) {
    if (Text.isEmpty())
        return;
    bool InReport = false;
    QByteArray Report;
    for (const QByteArray& Line : SplitReplyLines(Text)) {
        if (Line.startsWith("M[99]"))
            FConfigOffSeen = true;
        if (Line.startsWith("S[")) {
            const qsizetype Close = Line.indexOf(']');
            const QByteArray Body = Close < 0 ? QByteArray() : Line.mid(2, Close - 2);
            FNoReply = false;
            if (Apply)
                ApplySettings(Body.toStdString());
        }
        // A report runs from an "E[" line up to the first line with the prompt.
        InReport = !Line.contains('>') && (InReport || Line.startsWith("E["));
        if (!Apply)
            Log(Line, InReport ? clRed : clGreen);
        if (InReport) {
            Report += '\r' + Line;
        } else if (!Report.isEmpty()) {
            // The code goes ("E[5]"): the report starts at its first blank.
            const qsizetype Blank = Report.indexOf(' ');
            const QByteArray Shown = Blank < 0 ? QByteArray() : Report.mid(Blank);
            Report.clear();
            ShowMessage(this, QMessageBox::Critical, ConstText("Chyba", QStringLiteral("Chyba!")),
                        FromWire(Shown));
        }
    }
}

// --- Presence polling ---

void TfMain::AfComPortPortOpen(QObject*) {
    FNoReply = true;
    UpdateControls();
    Timer->start();
    TimerTimer(this);
}

void TfMain::TimerTimer(QObject*) {
    if (!AfComPort->IsOpen() || FEditing) {
        Timer->stop();
        return;
    }
    AfComPort->SetOnDataRecived(nullptr);
    AfComPort->WriteString(QByteArray(PollCommand.data(), qsizetype(PollCommand.size())));

    const qint64 WindowEnd = Now() + AnswerWindowMs;
    const qint64 GiveUp = Now() + MaxReadMs;
    qint64 QuietLimit = WindowEnd;
    QByteArray Answer;
    do {
        if (AfComPort->InCount() > 0) {
            Answer += ReadInputUntil(GiveUp);
            QuietLimit = Now() + PollQuietMs;
        }
        AfComPort->WaitForData(1);
    } while (!((Now() > WindowEnd || Now() > QuietLimit) && AfComPort->InCount() == 0) &&
             Now() < GiveUp);

    ProcessReply(Answer, !FNoReply);
    // A lost port reports itself; a warning on top would tell the user twice.
    const bool Warn = !FNoReply && Answer.isEmpty() && !FConfigOffSeen && !AfComPort->IsLost();
    FNoReply = Answer.isEmpty();
    if (Warn)
        ShowMessage(
            this, QMessageBox::Information, QStringLiteral("Odpojení zařízení"),
            ConstText("ByloDetekovanoOd",
                      QStringLiteral("Bylo detekováno odpojení převodníku KV720. Pro správnou "
                                     "funkci tohoto prevodníku je nutné nastavit přepínač "
                                     "\"Config\" zpět do polohy \"Off\"!")));
    if (FNoReply)
        FConfigOffSeen = false;
    AfComPort->SetOnDataRecived(
        [this](QObject* Sender, qint64 Count) { AfComPortDataRecived(Sender, Count); });
    UpdateControls();
}

// --- Setting change transaction ---

void TfMain::cbChange(QObject* Sender) {
    if (FEditing)
        return;
    int Tag = Sender ? Sender->property("Tag").toInt() : 0;

    if (Sender == cbRezimLinkyA)
        ShowLineMode('A', cbRezimLinkyA->currentIndex());
    else if (Sender == cbRezimLinkyB)
        ShowLineMode('B', cbRezimLinkyB->currentIndex());
    // A line-mode button first shows its mode in the line's list (from code: no event).
    if (Tag >= 30)
        cbRezimLinkyB->setCurrentIndex(Tag - 30);
    else if (Tag >= 20)
        cbRezimLinkyA->setCurrentIndex(Tag - 20);
    if (Tag >= 20)
        Tag /= 10;

    if (!AfComPort->IsOpen())
        return;

    std::string Command;
    switch (Tag) {
    case 1:
        // The list shows passive, passive with timing, active; the repeater numbers 0, 2, 1.
        switch (cbRezim->currentIndex()) {
        case 0:
            Command = MakeModeCommand(0);
            break;
        case 1:
            Command = MakeModeCommand(2);
            break;
        case 2:
            Command = MakeModeCommand(1);
            break;
        default:
            break;
        }
        break;
    case 2:
        Command = MakeLineCommand('A', static_cast<std::uint8_t>(cbRezimLinkyA->currentIndex()));
        break;
    case 3:
        Command = MakeLineCommand('B', static_cast<std::uint8_t>(cbRezimLinkyB->currentIndex()));
        break;
    case 4:
        Command = MakeBaudCommand(cbKomunikacniRychlost->currentText().toLatin1().toStdString());
        break;
    case 5:
        Command = MakeParityCommand(static_cast<std::uint8_t>(cbParita->currentIndex()));
        break;
    case 6:
        Command = MakeDataBitsCommand(cbPocetDatovychBitu->currentIndex() + 1);
        break;
    case 7:
        Command = MakeStopBitsCommand(cbPocetStopBitu->currentIndex() + 1);
        break;
    case 8:
        Command = MakeLanguageCommand(static_cast<std::uint8_t>(cbJazyk->currentIndex()));
        break;
    case 9:
        Command = MakeTimeDelayCommand(ieTimeDelay->Value());
        break;
    default:
        break;
    }

    if (!Command.empty()) {
        const QByteArray Line = QByteArray::fromStdString(Command) + '\r';
        Log(Line, clNavy);
        AfComPort->SetOnDataRecived(nullptr);
        AfComPort->WriteString(Line);

        const qint64 WindowEnd = Now() + AnswerWindowMs;
        QByteArray Answer;
        while (Now() < WindowEnd && Answer.isEmpty()) {
            AfComPort->WaitForData(5);
            Answer += ReadInput();
        }
        ProcessReply(Answer, false);
        FNoReply = Answer.isEmpty();
        if (FNoReply && !AfComPort->IsLost())
            ShowMessage(
                nullptr, QMessageBox::Critical, QStringLiteral("Chyba komunikace"),
                ConstText("ZarizeniKV720Neo",
                          QStringLiteral("Zařízení KV720 neodpovídá. Změna nastavení nebyla "
                                         "potvrzena, zkontrolujte připojení konfigurační "
                                         "linky!")));
        AfComPort->SetOnDataRecived(
            [this](QObject* Sender, qint64 Count) { AfComPortDataRecived(Sender, Count); });
    }
    UpdateControls();
}

void TfMain::cbKomunikacniRychlostEnter(QObject*) {
    FEditing = true;
}

void TfMain::cbKomunikacniRychlostExit(QObject* Sender) {
    FEditing = false;
    cbChange(Sender);
}

void TfMain::cbKomunikacniRychlostKeyPress(QObject* Sender, QChar Key) {
    if (Key != QLatin1Char('\r')) {
        FEditing = true;
        return;
    }
    FEditing = false;
    cbChange(Sender);
}
