// The link operations of the main window: opening and closing the port, acting on what the
// repeater sends, the presence poll and the change of one setting. They are glue over the
// exchange core: a handler hands its command over and finishes when the answer is in, so the
// window never waits on the line.
#include "ui/main/uMain.h"

#include "link/uAfComPort.h"
#include "link/uAfPortComboBox.h"
#include "controls/uErrorReport.h"
#include "link/uExchangeCore.h"
#include "controls/uIntEdit.h"
#include "protocol/uKV720Core.h"
#include "localization/uLanguage.h"
#include "link/uSystemClock.h"
#include "ui/terminal/uTerminal.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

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

// --- Wiring: only user actions reach the handlers ---

void TfMain::WireLink() {
    FOwnClock = std::make_unique<TSystemClock>();
    FClock = FOwnClock.get();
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

// The core lives with the port and the clock it talks to.
void TfMain::WirePort() {
    FLink = std::make_unique<TExchangeCore>(*AfComPort, *FClock);
    FLink->OnUnasked = [this](const QByteArray& Text) {
        RunGuarded([this, &Text] { UnaskedArrived(Text); });
    };
    FLink->OnError = [](const QString& Message) {
        ShowErrorReport(Message);
    };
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

void TfMain::SetClock(TLinkClock* Clock) {
    FClock = Clock;
    WirePort();
}

void TfMain::Log(const QByteArray& Line, std::uint32_t Colour) {
    if (FLog)
        FLog(Line, Colour, true);
}

void TfMain::SendLine(const QByteArray& Line) {
    if (!AfComPort->IsOpen())
        AfComPort->WriteString(Line); // the port's own error, as for any write to it closed
    FLink->Send(Line);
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

void JoinWindows(TfMain& Main, TfTerminal& Terminal) {
    Main.SetLogSink(
        [Log = QPointer<TfTerminal>(&Terminal)](const QByteArray& Text, TColor Colour, bool Bold) {
            if (Log)
                Log->AppendText(Text, Colour, Bold);
        });
    Terminal.SetLineSink([Link = QPointer<TfMain>(&Main)](const QByteArray& Line) {
        if (Link)
            Link->SendLine(Line);
    });
}

// --- Serial link ---

void TfMain::Button2Click(QObject*) {
    if (AfComPort->IsOpen() || AfComPort->IsWatching())
        AfComPort->Close();
    else
        AfComPort->Open();
}

void TfMain::AfComPortDataRecived(QObject*, qint64) {
    FLink->DataArrived();
}

// What the repeater sent outside any exchange, once the line fell quiet.
void TfMain::UnaskedArrived(const QByteArray& Text) {
    // Only the exchanges tell whether the repeater answers: a late answer arriving here must
    // not make the next silent poll warn once more.
    const bool NoReply = FNoReply;
    FReplyOwed = false;
    ProcessReply(Text, false);
    FNoReply = NoReply;
}

void TfMain::AfComPortPortClose(QObject*) {
    FLink->Reset();
    UpdateControls();
}

// --- Message boxes of the link ---

void TfMain::ShowLinkBox(const TMessage& Message, bool Owed) {
    if (FBoxOpen) {
        if (Owed)
            FOwedBoxes.push_back(Message);
        return;
    }
    FBoxOpen = true;
    OpenMessageBox(Message, [Window = QPointer<TfMain>(this)] {
        if (!Window)
            return;
        Window->FBoxOpen = false;
        if (Window->FOwedBoxes.empty())
            return;
        const TMessage Next = Window->FOwedBoxes.front();
        Window->FOwedBoxes.pop_front();
        Window->ShowLinkBox(Next, true);
    });
}

// A report of the repeater's. While a box is open, or when the same report was shown and
// nothing was answered cleanly since, the log has it and that is enough: a line that repeats
// its reports must not bury the window under boxes.
void TfMain::ShowReport(const QByteArray& Report, bool Apply) {
    ++FReportsInReply;
    // The code goes ("E[5]"): the report starts at its first blank.
    const qsizetype Blank = Report.indexOf(' ');
    const QByteArray Shown = Blank < 0 ? QByteArray() : Report.mid(Blank);
    if (!FReplyOwed && (FBoxOpen || FShownReports.contains(Shown))) {
        if (Apply) // not echoed line by line: the log gets it here
            for (const QByteArray& Line : SplitReplyLines(Report))
                Log(Line, clRed);
        return;
    }
    FShownReports.insert(Shown);
    ShowLinkBox({this, QMessageBox::Critical, ConstText("Chyba", QStringLiteral("Chyba!")),
                 FromWire(Shown)},
                FReplyOwed);
}

// --- Reply processing ---

void TfMain::ProcessReply(const QByteArray& Text, bool Apply) {
    FReportsInReply = 0;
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
            ShowReport(std::exchange(Report, QByteArray()), Apply);
        }
    }
}

// --- Presence polling ---

void TfMain::AfComPortPortOpen(QObject*) {
    FNoReply = true;
    FLink->Reset();
    FShownReports.clear();
    UpdateControls();
    Timer->start();
    TimerTimer(this);
}

void TfMain::TimerTimer(QObject*) {
    if (!AfComPort->IsOpen()) {
        Timer->stop();
        return;
    }
    // While the user types a speed or a delay, polls wait (the timer goes on); a poll that
    // finds the line busy is dropped, so ticks never pile up.
    if (FEditing)
        return;
    FLink->Exchange(
        QByteArray(PollCommand.data(), qsizetype(PollCommand.size())), PollTiming,
        [this](const QByteArray& Answer) { RunGuarded([this, &Answer] { PollAnswered(Answer); }); },
        {}, true);
}

void TfMain::PollAnswered(const QByteArray& Answer) {
    FReplyOwed = false;
    ProcessReply(Answer, !FNoReply);
    if (!Answer.isEmpty() && FReportsInReply == 0)
        FShownReports.clear();
    // A lost port reports itself; a warning on top would tell the user twice.
    const bool Warn = !FNoReply && Answer.isEmpty() && !FConfigOffSeen && !AfComPort->IsLost();
    FNoReply = Answer.isEmpty();
    if (Warn)
        ShowLinkBox({this, QMessageBox::Information, QStringLiteral("Odpojení zařízení"),
                     ConstText("ByloDetekovanoOd",
                               QStringLiteral("Bylo detekováno odpojení převodníku KV720. Pro "
                                              "správnou funkci tohoto prevodníku je nutné "
                                              "nastavit přepínač \"Config\" zpět do polohy "
                                              "\"Off\"!"))},
                    true);
    if (FNoReply)
        FConfigOffSeen = false;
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
    // A line-mode button first shows its mode in the line's list (from code: no event), then
    // sends as the list does.
    if (Tag >= TagLineBButtons)
        cbRezimLinkyB->setCurrentIndex(Tag - TagLineBButtons);
    else if (Tag >= TagLineAButtons)
        cbRezimLinkyA->setCurrentIndex(Tag - TagLineAButtons);
    if (Tag >= TagLineAButtons)
        Tag /= 10;

    if (!AfComPort->IsOpen())
        return;

    std::string Command;
    switch (Tag) {
    case TagMode:
        if (const auto Mode = ListedMode(cbRezim->currentIndex()))
            Command = MakeModeCommand(*Mode);
        break;
    case TagLineA:
        Command = MakeLineCommand('A', static_cast<std::uint8_t>(cbRezimLinkyA->currentIndex()));
        break;
    case TagLineB:
        Command = MakeLineCommand('B', static_cast<std::uint8_t>(cbRezimLinkyB->currentIndex()));
        break;
    case TagSpeed:
        Command = MakeBaudCommand(cbKomunikacniRychlost->currentText().toLatin1().toStdString());
        break;
    case TagParity:
        Command = MakeParityCommand(static_cast<std::uint8_t>(cbParita->currentIndex()));
        break;
    case TagDataBits:
        Command = MakeDataBitsCommand(cbPocetDatovychBitu->currentIndex() + DataBitsRange.Min);
        break;
    case TagStopBits:
        Command = MakeStopBitsCommand(cbPocetStopBitu->currentIndex() + StopBitsRange.Min);
        break;
    case TagLanguage:
        Command = MakeLanguageCommand(static_cast<std::uint8_t>(cbJazyk->currentIndex()));
        break;
    case TagTimeDelay:
        Command = MakeTimeDelayCommand(ieTimeDelay->Value());
        break;
    default:
        break;
    }

    if (!Command.empty()) {
        // Sent now, or right after the exchange that runs; logged as it goes out.
        const QByteArray Line = QByteArray::fromStdString(Command) + '\r';
        FLink->Exchange(
            Line, ChangeTiming,
            [this](const QByteArray& Answer) {
                RunGuarded([this, &Answer] { ChangeAnswered(Answer); });
            },
            [this, Line] { Log(Line, clNavy); });
    }
    UpdateControls();
}

void TfMain::ChangeAnswered(const QByteArray& Answer) {
    FReplyOwed = true;
    ProcessReply(Answer, false);
    FReplyOwed = false;
    if (!Answer.isEmpty() && FReportsInReply == 0)
        FShownReports.clear();
    FNoReply = Answer.isEmpty();
    if (FNoReply && !AfComPort->IsLost())
        ShowLinkBox({nullptr, QMessageBox::Critical, QStringLiteral("Chyba komunikace"),
                     ConstText("ZarizeniKV720Neo",
                               QStringLiteral("Zařízení KV720 neodpovídá. Změna nastavení "
                                              "nebyla potvrzena, zkontrolujte připojení "
                                              "konfigurační linky!"))},
                    true);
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
