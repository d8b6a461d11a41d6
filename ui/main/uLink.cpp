// The link operations of the main window: opening and closing the port, acting on what the
// repeater sends, the presence poll and the change of one setting. They are glue over the
// exchange core: a handler hands its command over and finishes when the answer is in, so the
// window never waits on the line.
#include "ui/main/uMain.h"

#include "controls/uErrorReport.h"
#include "controls/uIntEdit.h"
#include "link/uAfComPort.h"
#include "link/uAfPortComboBox.h"
#include "link/uRepeaterLink.h"
#include "link/uSystemClock.h"
#include "localization/uLanguage.h"
#include "protocol/uKV720Core.h"
#include "ui/main/uFormUtils.h"
#include "ui/terminal/uTerminal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <charconv>
#include <memory>
#include <utility>

QString ConstText(const char* Key, const QString& Default) {
    return Lang ? Lang->GetConstText(QString::fromLatin1(Key), Default) : Default;
}

// --- Wiring: only user actions reach the handlers ---

void TfMain::WireLink() {
    FOwnClock = std::make_unique<TSystemClock>();
    FClock = FOwnClock.get();
    FRepeater = std::make_unique<TRepeaterLink>(*AfComPort, *FClock);
    ShowRepeater();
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
    connect(ieTimeDelay, &TMyCustomNumEdit::Cancel, this, [this] {
        FRepeater->UserActed();
        FRepeater->SetEditing(false);
    });
    connect(ieTimeDelay, &TMyCustomNumEdit::Corrected, this,
            [this](const QString& Typed) { RunGuarded([this, Typed] { ShowCorrection(Typed); }); });
    FCorrectionTimer = new QTimer(this);
    FCorrectionTimer->setSingleShot(true);
    FCorrectionTimer->setInterval(6000);
    connect(FCorrectionTimer, &QTimer::timeout, this, [this] {
        FCorrected = false;
        UpdateControls();
    });

    // The speed box tells of entering, leaving and typing through its events.
    cbKomunikacniRychlost->installEventFilter(this);
    cbKomunikacniRychlost->lineEdit()->installEventFilter(this);
}

// What the repeater link tells, shown: fields, the log, boxes.
void TfMain::ShowRepeater() {
    TRepeaterLink* Link = FRepeater.get();
    connect(Link, &TRepeaterLink::Traffic, this,
            [this](const QByteArray& Line, TTraffic Kind, qint64 At) {
                Log(Line,
                    Kind == TTraffic::Sent     ? clNavy
                    : Kind == TTraffic::Report ? clRed
                                               : clGreen,
                    FRepeater->WallTime(At));
            });
    connect(Link, &TRepeaterLink::SettingsRead, this, [this](const TSettingsLine& Reading) {
        RunGuarded([this, &Reading] { ApplySettings(Reading.Body); });
    });
    connect(Link, &TRepeaterLink::ReportArrived, this,
            [this](const TReplyReport& Report, bool AfterTypedLine) {
                // The answer to a typed line is told where the user typed it.
                QWidget* Owner = AfterTypedLine && FTypingWindow && FTypingWindow->isVisible()
                                     ? FTypingWindow.data()
                                     : this;
                FBoxes.Owe({Owner, QMessageBox::Critical,
                            ConstText("Chyba", QStringLiteral("Chyba!")), ReportText(Report)});
            });
    connect(Link, &TRepeaterLink::ChangeDone, this,
            [this](const TChangeResult& Result) { RunGuarded([&] { ShowChange(Result); }); });
    connect(Link, &TRepeaterLink::RepeaterLost, this, [this] {
        FBoxes.Owe({this, QMessageBox::Information,
                    ConstText("OdpojeniZarizeni", QStringLiteral("Odpojení zařízení")),
                    ConstText("ByloDetekovanoOd",
                              QStringLiteral("Bylo detekováno odpojení převodníku KV720. Pro "
                                             "správnou funkci tohoto prevodníku je nutné "
                                             "nastavit přepínač \"Config\" zpět do polohy "
                                             "\"Off\"!"))});
    });
    connect(Link, &TRepeaterLink::StateChanged, this, [this] { UpdateControls(); });
    connect(Link, &TRepeaterLink::WriteFailed, this,
            [](const QString& Message) { ShowErrorReport(Message); });
}

// The link talks to the port and the clock it is given.
void TfMain::WirePort() {
    FRepeater->Rewire(*AfComPort, *FClock);
    AfComPort->SetOnDataRecived(
        [this](QObject* Sender, qint64 Count) { AfComPortDataRecived(Sender, Count); });
    AfComPort->SetOnPortOpen([this](QObject* Sender) { AfComPortPortOpen(Sender); });
    AfComPort->SetOnPortClose([this](QObject* Sender) { AfComPortPortClose(Sender); });
    // A network port connects in the background: the button cancels it meanwhile.
    disconnect(FPortOpening);
    FPortOpening = connect(AfComPort, &TAfComPort::Opening, this, [this] { UpdateControls(); });
    // The loss of the port is one of the link's boxes: never on top of another, and owned by
    // the window, which stays whatever box is open now.
    AfComPort->SetOnLossReport([this](const QString& Report) {
        Mark("ZnackaZtracen", QStringLiteral("Spojení přes port %1 bylo ztraceno"));
        FBoxes.Owe({this, QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Report},
                   true);
    });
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

void TfMain::Mark(const char* Key, const QString& Default) {
    if (FMark)
        FMark(ConstText(Key, Default).arg(AfComPort->PortName()));
}

void TfMain::Log(const QByteArray& Line, std::uint32_t Colour, qint64 Stamp) {
    if (FLog)
        FLog(Line, Colour, true, Stamp);
}

void TfMain::SendLine(const QByteArray& Line) {
    FRepeater->SendLine(Line);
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
    Main.SetLogSink([Log = QPointer<TfTerminal>(&Terminal)](const QByteArray& Text, TColor Colour,
                                                            bool Bold, qint64 Stamp) {
        if (Log)
            Log->AppendText(Text, Colour, Bold, Stamp);
    });
    Main.SetMarkSink([Log = QPointer<TfTerminal>(&Terminal)](const QString& Text) {
        if (Log)
            Log->AppendMark(Text);
    });
    Main.SetTypingWindow(&Terminal);
    Terminal.SetLineSink([Link = QPointer<TfMain>(&Main)](const QByteArray& Line) {
        if (Link)
            Link->SendLine(Line);
    });
}

void JoinWindows(TfMain& Main, std::function<TfTerminal*()> Make) {
    struct TLazy {
        std::function<TfTerminal*()> Make;
        QPointer<TfTerminal> Made;
    };
    const auto Lazy = std::make_shared<TLazy>(TLazy{std::move(Make), nullptr});
    // Made once: a terminal gone at the end of the run is not made again.
    const auto Terminal = [Lazy, Link = QPointer<TfMain>(&Main)]() -> TfTerminal* {
        if (!Lazy->Make || !Link)
            return Lazy->Made;
        TfTerminal* Made = std::exchange(Lazy->Make, nullptr)();
        Lazy->Made = Made;
        if (!Made)
            return nullptr;
        Link->SetTypingWindow(Made);
        Made->SetLineSink([Link](const QByteArray& Line) {
            if (Link)
                Link->SendLine(Line);
        });
        // The language picked before the window was there. A fault in its part of the file is
        // told as it would have been at the pick, once the line's work at hand is done: the
        // window may come in the middle of logging the line's traffic.
        QString Fault;
        try {
            if (Lang)
                Lang->ApplyToWindow(Made);
        } catch (const std::exception& Error) {
            Fault = QString::fromUtf8(Error.what());
        }
        Made->NameControls();
        if (!Fault.isEmpty())
            QTimer::singleShot(0, Made, [Fault] {
                try {
                    ReportError(Fault);
                } catch (...) {
                    // Nothing may escape into Qt.
                }
            });
        return Made;
    };
    Main.SetLogSink([Terminal](const QByteArray& Text, TColor Colour, bool Bold, qint64 Stamp) {
        if (TfTerminal* Log = Terminal())
            Log->AppendText(Text, Colour, Bold, Stamp);
    });
    Main.SetMarkSink([Terminal](const QString& Text) {
        if (TfTerminal* Log = Terminal())
            Log->AppendMark(Text);
    });
    Main.SetTerminalMaker([Terminal] { Terminal(); });
}

// --- Serial link ---

void TfMain::Button2Click(QObject*) {
    if (AfComPort->IsOpen() || AfComPort->IsWatching() || AfComPort->IsOpening()) {
        AfComPort->Close();
        // Closed by the user: the next run shows the port without opening it.
        RememberPort(false);
    } else {
        AfComPort->Open();
    }
}

void TfMain::AfComPortDataRecived(QObject*, qint64) {
    FRepeater->DataArrived();
}

void TfMain::AfComPortPortClose(QObject*) {
    if (!AfComPort->IsClosingForLoss())
        Mark("ZnackaZavren", QStringLiteral("Port %1 zavřen"));
    FRepeater->PortClosed();
    UpdateControls();
}

// --- Reply processing ---

TReplyOutcome TfMain::ProcessReply(const QByteArray& Text, bool Apply) {
    return FRepeater->ProcessReply(Text, TReplyUse{!Apply, Apply});
}

// --- Presence polling ---

void TfMain::AfComPortPortOpen(QObject*) {
    Mark("ZnackaOtevren", QStringLiteral("Port %1 otevřen"));
    RememberPort(true);
    FHasTimeDelay = true;
    FKnownSpeed.clear();
    FKnownDelay.clear();
    FRepeater->PortOpened();
    UpdateControls();
    Timer->start();
    TimerTimer(this);
}

void TfMain::TimerTimer(QObject*) {
    if (!AfComPort->IsOpen()) {
        Timer->stop();
        return;
    }
    FRepeater->Poll();
}

// --- Setting change transaction ---

void TfMain::cbChange(QObject* Sender) {
    FRepeater->UserActed();
    if (FRepeater->Editing())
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
    case TagSpeed: {
        // Left with the text of an entry, the box picks that entry itself: what leaving sent
        // does not go again.
        if (!FieldChanged(cbKomunikacniRychlost))
            return;
        const auto Digits = SpeedDigits(cbKomunikacniRychlost->currentText().toStdString());
        if (!Digits) {
            RefuseSpeed();
            return;
        }
        Command = MakeBaudCommand(*Digits);
        break;
    }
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
        // Older firmware would answer the command with an error report.
        if (FHasTimeDelay)
            Command = MakeTimeDelayCommand(ieTimeDelay->Value());
        break;
    default:
        break;
    }

    if (Tag == TagSpeed)
        FKnownSpeed = Command;
    else if (Tag == TagTimeDelay && !Command.empty())
        FKnownDelay = Command;
    // Sent now, or right after the exchange that runs; logged as it goes out.
    if (!Command.empty())
        FRepeater->Change(Command, ChangeText(Tag, Command));
    UpdateControls();
}

QString TfMain::ChangeText(int Tag, const std::string& Command) const {
    const std::pair<QLabel*, QWidget*> Parts[] = {{lRezim, cbRezim},
                                                  {lRezimLinkyA, cbRezimLinkyA},
                                                  {lRezimLinkyB, cbRezimLinkyB},
                                                  {lKomunikacniRychlost, cbKomunikacniRychlost},
                                                  {lParita, cbParita},
                                                  {lPocetDatovychBitu, cbPocetDatovychBitu},
                                                  {lPocetStopBitu, cbPocetStopBitu},
                                                  {lJazyk, cbJazyk},
                                                  {lTimeDelay, ieTimeDelay}};
    const auto Wire = QString::fromLatin1(Command.c_str());
    if (Tag < TagMode || Tag > TagTimeDelay)
        return Wire;
    const auto [Label, Field] = Parts[Tag - TagMode];
    const auto* Box = qobject_cast<QComboBox*>(Field);
    const QString Value = Box ? Box->currentText() : static_cast<QLineEdit*>(Field)->text();
    return QStringLiteral("%1 = %2 (%3)").arg(FormUtils::PlainCaption(Label->text()), Value, Wire);
}

// The verdict on the user's change: a refusal or silence gets its box, one per change.
void TfMain::ShowChange(const TChangeResult& Result) {
    switch (Result.Verdict) {
    case TChangeResult::Held:
        break;
    case TChangeResult::Refused:
    case TChangeResult::Unverified: {
        const QString Words = Result.Report ? ReportText(*Result.Report) : QString();
        FBoxes.Owe({this, QMessageBox::Critical, ConstText("Chyba", QStringLiteral("Chyba!")),
                    Result.Text + QLatin1Char(':') +
                        (Words.startsWith(QLatin1Char(' ')) ? "" : " ") + Words});
        break;
    }
    case TChangeResult::Unanswered:
        // A lost port reports itself.
        if (!AfComPort->IsLost())
            FBoxes.Owe({this, QMessageBox::Critical,
                        ConstText("ChybaKomunikace", QStringLiteral("Chyba komunikace")),
                        ConstText("ZarizeniKV720Neo",
                                  QStringLiteral("Zařízení KV720 neodpovídá. Změna nastavení "
                                                 "nebyla potvrzena, zkontrolujte připojení "
                                                 "konfigurační linky!"))});
        break;
    }
    UpdateControls();
}

bool TfMain::FieldChanged(QObject* Sender) const {
    if (Sender == cbKomunikacniRychlost) {
        // Text that is not a speed counts as a change: cbChange refuses it.
        const auto Digits = SpeedDigits(cbKomunikacniRychlost->currentText().toStdString());
        return !Digits || MakeBaudCommand(*Digits) != FKnownSpeed;
    }
    if (Sender == ieTimeDelay)
        return MakeTimeDelayCommand(ieTimeDelay->Value()) != FKnownDelay;
    return true;
}

void TfMain::ShowCorrection(const QString& Typed) {
    ShowNote(ConstText("HodnotaOpravena",
                       QStringLiteral("Časová prodleva %1 je mimo rozsah, opraveno na %2"))
                 .arg(Typed.isEmpty() ? QStringLiteral("\"\"") : Typed, ieTimeDelay->text()));
}

void TfMain::ShowNote(const QString& Text) {
    lOprava->setText(Text);
    FCorrected = true;
    FCorrectionTimer->start();
    UpdateControls();
}

// Nothing goes out: the box shows the speed known from the repeater again, and the bottom line
// says why.
void TfMain::RefuseSpeed() {
    QString Typed = cbKomunikacniRychlost->currentText().trimmed();
    // The note has one line.
    if (Typed.size() > 16)
        Typed = Typed.left(15) + QChar(0x2026);
    // FKnownSpeed is the command, "B9600", or empty.
    const std::string Known = FKnownSpeed.empty() ? std::string() : FKnownSpeed.substr(1);
    std::int64_t Baud = 0;
    const bool Number =
        std::from_chars(Known.data(), Known.data() + Known.size(), Baud).ec == std::errc{};
    if (Known.empty()) {
        cbKomunikacniRychlost->setCurrentIndex(-1);
        cbKomunikacniRychlost->clearEditText();
    } else {
        ShowRate(QString::fromStdString(Number ? SpeedText(Baud) : Known));
    }
    if (cbKomunikacniRychlost->hasFocus())
        cbKomunikacniRychlost->lineEdit()->selectAll();
    ShowNote(ConstText("RychlostNeplatna",
                       QStringLiteral("„%1“ není komunikační rychlost; zadejte číslo v Bd, "
                                      "např. 9 600"))
                 .arg(Typed));
}

void TfMain::cbKomunikacniRychlostEnter(QObject* Sender) {
    FRepeater->UserActed();
    FInField = Sender;
    FRepeater->SetEditing(true);
}

void TfMain::cbKomunikacniRychlostExit(QObject* Sender) {
    FRepeater->UserActed();
    if (FInField == Sender)
        FInField = nullptr;
    const bool Was = FRepeater->Editing();
    FRepeater->SetEditing(false);
    if (FieldChanged(Sender))
        cbChange(Sender);
    else if (Was)
        UpdateControls();
}

void TfMain::cbKomunikacniRychlostKeyPress(QObject* Sender, QChar Key) {
    FRepeater->UserActed();
    if (Key != QLatin1Char('\r')) {
        FInField = Sender;
        FRepeater->SetEditing(true);
        return;
    }
    FRepeater->SetEditing(false);
    if (FieldChanged(Sender))
        cbChange(Sender);
}
