#include "link/uRepeaterLink.h"

#include <QDateTime>

#include <string_view>
#include <utility>
#include <vector>

namespace {

// An answer in more pieces than this is taken as it stands.
constexpr int MaxPieces = 8;
// A line without an end that grows past this is no line of the repeater's (a wrong speed, a
// babbling device): logged as it stands, and what follows starts a line of its own.
constexpr qsizetype MaxOpenLine = 1024;

// The line begins as the repeater's own do (its prompt, a settings line, a report, the Config
// notice): it continues no one's line.
bool StartsAfresh(std::string_view Text) {
    return Text.starts_with('>') || Text.starts_with("S[") || Text.starts_with("E[") ||
           Text.starts_with("M[99]");
}

// Prompt characters and blanks only: the end of an answer, nothing more follows on its line.
bool PromptOnly(std::string_view Text) {
    return !Text.empty() && Text.find_first_not_of("> ") == std::string_view::npos &&
           Text.find('>') != std::string_view::npos;
}

// The answer stops in the middle of a line and has nothing to go by: its rest is on its way
// (a repeater ends what it says with a line end or its prompt).
bool Unfinished(const TReply& View) {
    if (View.NeedsMore())
        return true;
    if (View.Lines.empty() || View.Readable() || !View.Reports.empty())
        return false;
    const TReplyLine& Last = View.Lines.back();
    return !Last.Ended && !PromptOnly(Last.Text);
}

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
    SetWallOffset();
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
    SetWallOffset();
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
    FHeard = {};
    // The port opened or closed, or everything was dropped: no more of that line will come.
    CloseOpenLine();
}

// --- Exchanges ---

void TRepeaterLink::Ask(const QByteArray& Command, const TExchangeTiming& Timing, bool UntilPrompt,
                        std::function<void()> BeforeWrite, bool Droppable, bool Next, TThen Then) {
    FCore->Exchange(
        Command, Timing,
        [this, Alive = FAlive, UntilPrompt, Then = std::move(Then)](const QByteArray& Answer) {
            if (*Alive)
                Follow({Answer, FCore->HandedTimes()}, 1, UntilPrompt, Then);
        },
        std::move(BeforeWrite), Droppable, Next);
}

void TRepeaterLink::Follow(TReceived SoFar, int Round, bool UntilPrompt, TThen Then) {
    const TReply View = ReadBytes(SoFar.Bytes);
    // Pieces of an earlier answer that came late must not pass for the answer to a change:
    // that ends with its prompt. A repeater that never prompts costs one window more.
    const bool Unprompted =
        UntilPrompt && !View.Prompted && !View.Readable() && View.Reports.empty();
    const bool Cut = Unfinished(View);
    if (SoFar.Bytes.isEmpty() || Round >= MaxPieces || (!Cut && !Unprompted)) {
        SoFar.Endless = Cut && Round >= MaxPieces;
        Then(SoFar, SoFar.Endless);
        return;
    }
    ListenFor(FAnswerWindow, [this, SoFar, Round, UntilPrompt, Then, Cut](const TReceived& More) {
        if (More.Bytes.isEmpty()) {
            Then(SoFar, Cut);
            return;
        }
        TReceived All = SoFar;
        All.Append(More);
        Follow(All, Round + 1, UntilPrompt, Then);
    });
}

void TRepeaterLink::Listen(qint64 WindowMs, std::function<void(const QByteArray&)> Then) {
    ListenFor(WindowMs, [Then = std::move(Then)](const TReceived& Heard) { Then(Heard.Bytes); });
}

void TRepeaterLink::ListenFor(qint64 WindowMs, std::function<void(const TReceived&)> Then) {
    TExchangeTiming Timing = ChangeTiming;
    Timing.AnswerWindow = WindowMs;
    FListening = true;
    FHeard = {};
    FCore->Listen(Timing, [this, Then = std::move(Then)](const QByteArray& More) {
        FListening = false;
        TReceived Heard = std::exchange(FHeard, TReceived());
        Heard.Append({More, FCore->HandedTimes()});
        Then(Heard);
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
        [this, AskedAt, Attempt, Then = std::move(Then)](const TReceived& Received, bool Broken) {
            const auto Alive = FAlive;
            PollAnswered(Received, *AskedAt == FUserActions);
            if (!*Alive || !Then)
                return;
            const QByteArray& Answer = Received.Bytes;
            TReading Reading;
            Reading.Answer = Answer;
            Reading.BrokenOff = Broken;
            Reading.Endless = Received.Endless;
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

void TRepeaterLink::PollAnswered(const TReceived& Received, bool Current) {
    const QByteArray& Answer = Received.Bytes;
    const bool Known = !FNoReply;
    ProcessReply(Answer, TReplyUse{!Known, Known && Current, Known}, &Received.Times);
    // The line has been quiet for a whole answer window: what is open has ended.
    if (Answer.isEmpty())
        CloseOpenLine();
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
            emit Traffic(Line, TTraffic::Sent, FClock->Now());
        },
        false, false,
        [this, Transaction](const TReceived& Answer, bool) {
            ChangeAnswered(Transaction, Answer);
        });
}

void TRepeaterLink::ChangeAnswered(const std::shared_ptr<TTransaction>& Change,
                                   const TReceived& Received) {
    const QByteArray& Answer = Received.Bytes;
    const auto Alive = FAlive;
    FCollecting = Change;
    ProcessReply(Answer, TReplyUse{true, false, false}, &Received.Times);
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
    const TReceived Received{Text, FCore->HandedTimes()};
    if (FListening) {
        FHeard.Append(Received);
        return;
    }
    const auto Alive = FAlive;
    emit Unasked(Text);
    if (*Alive)
        ProcessReply(Text, TReplyUse{}, &Received.Times);
}

// --- Reading a reply ---

TReplyOutcome TRepeaterLink::ProcessReply(const QByteArray& Text, const TReplyUse& Use,
                                          const TReadTimes* Times) {
    TReplyOutcome Outcome;
    if (Text.isEmpty())
        return Outcome;
    const TReply Reply = ReadBytes(Text);
    const qint64 Now = FClock->Now();
    // Whether each line is logged, decided before any is: a report that is no news is logged
    // once its end shows it is one.
    std::vector<bool> Echo(Reply.Lines.size());
    std::size_t ReportStart = 0;
    auto Settings = Reply.SettingsLines.begin();
    for (std::size_t I = 0; I < Reply.Lines.size(); ++I) {
        const TReplyLine& Line = Reply.Lines[I];
        if (Line.ConfigOff)
            FConfigOffSeen = FConfigOffHeard = Outcome.ConfigOff = true;
        if (Line.Settings) {
            Outcome.Settings = true;
            if (Use.Show && Settings != Reply.SettingsLines.end())
                emit SettingsRead(*Settings);
            ++Settings;
        }
        Echo[I] = Use.Echo || (Use.EchoUnasked && UnaskedLine(Line));
        if (Line.InReport && (I == 0 || !Reply.Lines[I - 1].InReport))
            ReportStart = I;
        if (Line.Ends >= 0) {
            ++Outcome.Reports;
            if (Report(Reply.Reports[std::size_t(Line.Ends)], Use))
                for (std::size_t J = ReportStart; J < I; ++J)
                    Echo[J] = Echo[J] || Reply.Lines[J].InReport;
        }
    }
    const auto Alive = FAlive;
    for (std::size_t I = 0; I < Reply.Lines.size() && *Alive; ++I) {
        const TReplyLine& Line = Reply.Lines[I];
        LogReceived(Line, I == 0, Echo[I], Line.InReport ? TTraffic::Report : TTraffic::Received,
                    Times ? Times->At(qsizetype(Line.Start), Now) : Now);
    }
    return Outcome;
}

void TRepeaterLink::LogReceived(const TReplyLine& Line, bool First, bool Echo, TTraffic Kind,
                                qint64 At) {
    QByteArray Text = QByteArray::fromStdString(Line.Text);
    if (First && FOpenLine) {
        if (StartsAfresh(Line.Text)) {
            CloseOpenLine();
        } else {
            // The rest of the line that was open: one line, from its first byte's time.
            TOpenLine Open = *std::exchange(FOpenLine, std::nullopt);
            Text = Open.Text + Text;
            Echo = Echo || Open.Echo;
            if (Open.Kind == TTraffic::Report)
                Kind = TTraffic::Report;
            At = Open.At;
        }
    }
    if (!Line.Ended && !PromptOnly(Line.Text) && Text.size() < MaxOpenLine) {
        FOpenLine = TOpenLine{Text, At, Echo, Kind};
        return;
    }
    if (Echo && !Text.isEmpty())
        emit Traffic(Text, Kind, At);
}

void TRepeaterLink::CloseOpenLine() {
    if (!FOpenLine)
        return;
    const TOpenLine Open = *std::exchange(FOpenLine, std::nullopt);
    if (Open.Echo && !Open.Text.isEmpty())
        emit Traffic(Open.Text, Open.Kind, Open.At);
}

qint64 TRepeaterLink::WallTime(qint64 At) const {
    return FWallOffset + At;
}

// Taken once, not at each line: two readings of two clocks would let lines read in order get
// times out of order.
void TRepeaterLink::SetWallOffset() {
    FWallOffset = QDateTime::currentMSecsSinceEpoch() - FClock->Now();
}

// A report is news once: the same again is only logged until the user changes a setting or
// opens the port. Inside a change, it waits for the change's verdict.
bool TRepeaterLink::Report(const TReplyReport& Report, const TReplyUse& Use) {
    const QString Text = ReportText(Report);
    const bool News = !FCollecting && !FShown.contains(Text);
    if (FCollecting)
        FCollecting->Reports.push_back(Report);
    if (!News)
        return !Use.Echo;
    FShown.insert(Text);
    emit ReportArrived(Report, FAfterTypedLine);
    return false;
}
