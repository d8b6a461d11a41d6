#include "link/uRepeaterLink.h"

#include <utility>
#include <vector>

namespace {

// An answer in more pieces than this is taken as it stands.
constexpr int MaxPieces = 8;

TReply ReadBytes(const QByteArray& Bytes) {
    return ReadReply(std::string_view(Bytes.constData(), std::size_t(Bytes.size())));
}

// A line of a poll's answer that the poll did not ask for.
bool UnaskedLine(const TReplyLine& Line) {
    if (Line.Settings || Line.InReport || Line.ConfigOff)
        return false;
    return Line.Text.find_first_not_of("> ") != std::string::npos;
}

// Whether Reading shows the value Command sent. A command whose value does not read ("B"
// without digits) cannot have held.
bool Holds(const std::string& Command, const TSettingsLine& Reading) {
    const TSettingField* Field = FieldOfCommand(Command);
    if (!Field || !Reading.Settings)
        return false;
    TDeviceSettings Sent{};
    if (!StoreValue(*Field, std::string_view(Command).substr(Field->Code.size()), Sent))
        return false;
    const auto Index = std::size_t(Field - SettingFields().data());
    return Reading.Has(Index) && Field->Get(*Reading.Settings) == Field->Get(Sent);
}

} // namespace

QString ReportText(const TReplyReport& Report) {
    return QString::fromLatin1(QByteArray::fromStdString(Report.Message()));
}

struct TRepeaterLink::TTransaction {
    TChangeResult Result;
    std::function<void(const TChangeResult&)> Then;
    std::vector<TReplyReport> Reports; // of its answer and of the poll that checks it
    QSet<QString> KnownBefore;         // reports shown before it went out
};

TRepeaterLink::TRepeaterLink(TLinkPort& Port, TLinkClock& Clock, QObject* Parent)
    : QObject(Parent), FPort(&Port), FClock(&Clock), FAlive(std::make_shared<bool>(true)) {
    Wire();
}

TRepeaterLink::~TRepeaterLink() {
    *FAlive = false;
}

void TRepeaterLink::Rewire(TLinkPort& Port, TLinkClock& Clock) {
    FPort = &Port;
    FClock = &Clock;
    Wire();
}

void TRepeaterLink::Wire() {
    FCore = std::make_unique<TExchangeCore>(*FPort, *FClock);
    FCore->OnUnasked = [this](const QByteArray& Text) {
        UnaskedArrived(Text);
    };
    FCore->OnError = [this](const QString& Message) {
        // The exchange that failed is dropped, and with it a change it belonged to.
        FCollecting.reset();
        FListening = false;
        emit WriteFailed(Message);
    };
    Stop();
}

TExchangeTiming TRepeaterLink::Widened(TExchangeTiming Timing) const {
    // A cap counted from the start must still leave room after a wider window.
    if (Timing.CapFromStart)
        Timing.Cap += FAnswerWindow - Timing.AnswerWindow;
    Timing.AnswerWindow = FAnswerWindow;
    return Timing;
}

// --- The port ---

void TRepeaterLink::PortOpened() {
    FNoReply = true;
    FConfigOffHeard = false;
    FAfterTypedLine = false;
    Stop();
    ForgetReports();
}

void TRepeaterLink::PortClosed() {
    Stop();
}

void TRepeaterLink::DataArrived() {
    FCore->DataArrived();
}

void TRepeaterLink::Stop() {
    FCore->Reset();
    FCollecting.reset();
    FListening = false;
    FHeard.clear();
}

// --- Exchanges ---

void TRepeaterLink::Ask(const QByteArray& Command, const TExchangeTiming& Timing, bool UntilPrompt,
                        std::function<void()> BeforeWrite, bool Droppable, bool Next,
                        std::function<void(const QByteArray&, bool)> Then) {
    FCore->Exchange(
        Command, Timing,
        [this, Alive = FAlive, UntilPrompt, Then = std::move(Then)](const QByteArray& Answer) {
            if (*Alive)
                Follow(Answer, 1, UntilPrompt, Then);
        },
        std::move(BeforeWrite), Droppable, Next);
}

void TRepeaterLink::Follow(QByteArray SoFar, int Round, bool UntilPrompt,
                           std::function<void(const QByteArray&, bool)> Then) {
    const TReply View = ReadBytes(SoFar);
    // Pieces of an earlier answer that came late must not pass for the answer to a change:
    // that ends with its prompt. A repeater that never prompts costs one window more.
    const bool Unprompted =
        UntilPrompt && !View.Prompted && !View.Readable() && View.Reports.empty();
    if (SoFar.isEmpty() || Round >= MaxPieces || (!View.NeedsMore() && !Unprompted)) {
        Then(SoFar, false);
        return;
    }
    Listen(FAnswerWindow,
           [this, SoFar, Round, UntilPrompt, Then, Cut = View.NeedsMore()](const QByteArray& More) {
               if (More.isEmpty())
                   Then(SoFar, Cut);
               else
                   Follow(SoFar + More, Round + 1, UntilPrompt, Then);
           });
}

void TRepeaterLink::Listen(qint64 WindowMs, std::function<void(const QByteArray&)> Then) {
    TExchangeTiming Timing = ChangeTiming;
    Timing.AnswerWindow = WindowMs;
    FListening = true;
    FHeard.clear();
    FCore->Listen(Timing, [this, Then = std::move(Then)](const QByteArray& More) {
        FListening = false;
        Then(std::exchange(FHeard, QByteArray()) + More);
    });
}

void TRepeaterLink::Poll() {
    // While the user types a speed or a delay, polls wait; a poll that finds the line busy is
    // dropped, so ticks never pile up.
    if (FEditing || !FPort->IsOpen())
        return;
    ReadOnce(1, true, false, {});
}

void TRepeaterLink::Read(std::function<void(const TReading&)> Then) {
    ReadOnce(1, false, false, std::move(Then));
}

void TRepeaterLink::ReadOnce(int Attempt, bool Droppable, bool Next,
                             std::function<void(const TReading&)> Then) {
    auto AskedAt = std::make_shared<quint64>(0);
    Ask(
        QByteArray(PollCommand.data(), qsizetype(PollCommand.size())), Widened(PollTiming), false,
        [this, AskedAt] {
            *AskedAt = FUserActions;
            FAfterTypedLine = false;
        },
        Droppable, Next,
        [this, AskedAt, Attempt, Then = std::move(Then)](const QByteArray& Answer, bool Broken) {
            const auto Alive = FAlive;
            PollAnswered(Answer, *AskedAt == FUserActions);
            if (!*Alive || !Then)
                return;
            TReading Reading;
            Reading.Answer = Answer;
            Reading.BrokenOff = Broken;
            const TReply View = ReadBytes(Answer);
            if (const TSettingsLine* Settings = View.Readable())
                Reading.Settings = *Settings;
            if (!View.Reports.empty())
                Reading.Report = View.Reports.front();
            // An answer came but did not read (noise on the line): asked again.
            if (!Reading.Readable() && !Answer.isEmpty() && !Broken && Attempt < FReadAttempts) {
                ReadOnce(Attempt + 1, false, true, Then);
                return;
            }
            Then(Reading);
        });
}

void TRepeaterLink::PollAnswered(const QByteArray& Answer, bool Current) {
    const bool Known = !FNoReply;
    ProcessReply(Answer, TReplyUse{!Known, Known && Current, Known});
    // A lost port reports itself; a warning on top would tell the user twice.
    const bool Warn = Known && Answer.isEmpty() && !FConfigOffSeen && !FPort->IsLost();
    FNoReply = Answer.isEmpty();
    if (FNoReply)
        FConfigOffSeen = false;
    if (Warn)
        emit RepeaterLost();
    emit StateChanged();
}

// --- The change transaction ---

void TRepeaterLink::Change(const std::string& Command, const QString& Text,
                           std::function<void(const TChangeResult&)> Then) {
    auto Transaction = std::make_shared<TTransaction>();
    Transaction->Result.Command = Command;
    Transaction->Result.Text = Text;
    Transaction->Then = std::move(Then);
    const QByteArray Line = QByteArray::fromStdString(Command) + '\r';
    Ask(
        Line, Widened(ChangeTiming), true,
        [this, Line, Transaction] {
            FAfterTypedLine = false;
            // A report the repeater repeats may be about this change; from now on, what
            // reports come wait for its verdict.
            Transaction->KnownBefore = std::exchange(FShown, {});
            FCollecting = Transaction;
            emit Traffic(Line, TTraffic::Sent);
        },
        false, false,
        [this, Transaction](const QByteArray& Answer, bool) {
            ChangeAnswered(Transaction, Answer);
        });
}

void TRepeaterLink::ChangeAnswered(const std::shared_ptr<TTransaction>& Change,
                                   const QByteArray& Answer) {
    const auto Alive = FAlive;
    FCollecting = Change;
    ProcessReply(Answer, TReplyUse{true, false, false});
    FNoReply = Answer.isEmpty();
    emit StateChanged();
    if (!*Alive)
        return;
    // Prompts and line ends alone are what is left of an earlier answer.
    if (!ReadBytes(Answer).HasContent) {
        Decide(Change, TChangeResult::Unanswered);
        return;
    }
    if (Change->Reports.empty()) {
        Decide(Change, TChangeResult::Held);
        return;
    }
    // A report may have come unasked while the change waited: the poll tells whether it held.
    ReadOnce(1, false, true, [this, Change](const TReading& Check) {
        Change->Result.Check = Check;
        if (!Check.Readable())
            Decide(Change, TChangeResult::Unverified);
        else
            Decide(Change, Holds(Change->Result.Command, *Check.Settings) ? TChangeResult::Held
                                                                          : TChangeResult::Refused);
    });
}

void TRepeaterLink::Decide(const std::shared_ptr<TTransaction>& Change,
                           TChangeResult::TVerdict Verdict) {
    if (FCollecting == Change)
        FCollecting.reset();
    // Whatever it held, the reports of the transaction have been told (as its refusal) or
    // belong to a line that babbles: they are no news at the next poll.
    for (const TReplyReport& Report : Change->Reports)
        FShown.insert(ReportText(Report));
    TChangeResult Result = Change->Result;
    Result.Verdict = Verdict;
    // The change's own report is one the line did not send before it, nor again at the check:
    // under a flood of reports, the one that answers it.
    QSet<QString> Babble = Change->KnownBefore;
    if (Result.Check)
        for (const TReplyReport& Report : ReadBytes(Result.Check->Answer).Reports)
            Babble.insert(ReportText(Report));
    for (const TReplyReport& Report : Change->Reports)
        if (!Babble.contains(ReportText(Report))) {
            Result.Report = Report;
            break;
        }
    if (!Result.Report && !Change->Reports.empty())
        Result.Report = Change->Reports.front();
    const auto Alive = FAlive;
    emit ChangeDone(Result);
    if (*Alive && Change->Then)
        Change->Then(Result);
}

// --- Typed lines and unasked bytes ---

void TRepeaterLink::SendLine(const QByteArray& Line) {
    if (!FPort->IsOpen())
        FPort->WriteString(Line); // the port's own error, as for any write to it closed
    FCore->Send(Line);
    FAfterTypedLine = true;
}

// Only the exchanges tell whether the repeater answers: a late answer arriving here must not
// make the next silent poll warn once more.
void TRepeaterLink::UnaskedArrived(const QByteArray& Text) {
    if (FListening) {
        FHeard += Text;
        return;
    }
    const auto Alive = FAlive;
    emit Unasked(Text);
    if (*Alive)
        ProcessReply(Text, TReplyUse{});
}

// --- Reading a reply ---

TReplyOutcome TRepeaterLink::ProcessReply(const QByteArray& Text, const TReplyUse& Use) {
    TReplyOutcome Outcome;
    if (Text.isEmpty())
        return Outcome;
    const TReply Reply = ReadBytes(Text);
    auto Settings = Reply.SettingsLines.begin();
    for (const TReplyLine& Line : Reply.Lines) {
        if (Line.ConfigOff)
            FConfigOffSeen = FConfigOffHeard = Outcome.ConfigOff = true;
        if (Line.Settings) {
            Outcome.Settings = true;
            if (Use.Show && Settings != Reply.SettingsLines.end())
                emit SettingsRead(*Settings);
            ++Settings;
        }
        if (Use.Echo || (Use.EchoUnasked && UnaskedLine(Line)))
            emit Traffic(QByteArray::fromStdString(Line.Text),
                         Line.InReport ? TTraffic::Report : TTraffic::Received);
        if (Line.Ends >= 0) {
            ++Outcome.Reports;
            Report(Reply.Reports[std::size_t(Line.Ends)], Use);
        }
    }
    return Outcome;
}

// A report is news once: the same again is only logged until the user changes a setting or
// opens the port. Inside a change, it waits for the change's verdict.
void TRepeaterLink::Report(const TReplyReport& Report, const TReplyUse& Use) {
    const QString Text = ReportText(Report);
    const bool News = !FCollecting && !FShown.contains(Text);
    if (FCollecting)
        FCollecting->Reports.push_back(Report);
    if (!News) {
        if (!Use.Echo)
            for (const std::string& Line : Report.Lines)
                emit Traffic(QByteArray::fromStdString(Line), TTraffic::Report);
        return;
    }
    FShown.insert(Text);
    emit ReportArrived(Report, FAfterTypedLine);
}
