/*
 * Drives one repeater through one command. The run opens the line and polls the settings. For set
 * and apply it then sends each change in turn and polls again to read the changes back. Save and
 * check work from that single poll, and monitor prints whatever arrives unasked. Each step goes
 * through the TRepeaterLink with a callback, and the callbacks of Read, Change and Listen first
 * check FDone, so nothing runs after Finish. Stop only marks the run, and the next step turns that
 * mark into a failure. Fail and Finish record in FOutcome what became of each change and emit
 * Finished once, while text leaves only through OnOut and OnNote.
 */
#include "cli/uPortRun.h"

#include "cli/uFields.h"
#include "link/uFileWrite.h"
#include "link/uLineFactory.h"

#include <QDateTime>

#include <utility>

namespace {

// A poll whose answer came but did not read (noise on the line) is asked again this often.
constexpr int PollAttempts = 3;
// A port silent for the answer window gets this much more, to tell a late answer from none.
constexpr int LateMs = 500;
// A line the repeater has not ended yet is printed after this much quiet.
constexpr int MonitorLineMs = 150;

// The bytes go through Printable and are put between double quotes, so leading or trailing spaces
// still show.
QString Quoted(const QByteArray& Bytes) {
    return QLatin1Char('"') + Printable(Bytes) + QLatin1Char('"');
}

// A report on one line, as it is quoted to the user.
QString Quoted(const TReplyReport& Report) {
    return Quoted(QByteArray::fromStdString(Report.Joined(' ')));
}

// Parses raw bytes as a reply, so that a late answer can be checked for the Config-off report.
TReply ReadText(const QByteArray& Bytes) {
    return ReadReply(std::string_view(Bytes.constData(), Bytes.size()));
}

} // namespace

// This constructor makes its own line from the port's name and drives the link with the run's own
// clock; the outcome names the port as the user gave it.
TPortRun::TPortRun(const TCliOptions& Options, const QString& Port, const QList<TChange>& Changes,
                   QObject* Parent)
    : QObject(Parent), FOptions(Options), FLine(MakeLine(Port)), FPort(*FLine), FClock(FOwnClock),
      FLink(FPort, FOwnClock), FChanges(Changes) {
    FOutcome.Port = Port;
    Wire();
}

// This constructor takes the line and the clock from the caller, and the outcome names the port by
// the line's own name.
TPortRun::TPortRun(const TCliOptions& Options, std::unique_ptr<TLine> Line, TLinkClock& Clock,
                   const QList<TChange>& Changes, QObject* Parent)
    : QObject(Parent), FOptions(Options), FLine(std::move(Line)), FPort(*FLine), FClock(Clock),
      FLink(FPort, Clock), FChanges(Changes) {
    FOutcome.Port = FPort.Name();
    Wire();
}

// Connects the line's and the link's signals once per run. Each failure path ends in Fail, which
// does nothing once the run is done, so a line lost after Finish changes nothing.
void TPortRun::Wire() {
    FLink.SetAnswerWindow(FOptions.Wait);
    FLink.SetReadAttempts(PollAttempts);
    connect(&FPort, &TLine::DataArrived, this, [this] { FLink.DataArrived(); });
    connect(&FPort, &TLine::Lost, this, [this](const QString& Reason) {
        Fail(ExitNoAnswer,
             QStringLiteral("%1: the connection was lost (%2)").arg(FPort.Name(), Reason));
    });
    // A line that opens after Stop has already finished the run does not start it.
    connect(&FPort, &TLine::Opened, this, [this] {
        if (FDone)
            return;
        FLink.PortOpened();
        Run();
    });
    connect(&FPort, &TLine::OpenFailed, this,
            [this](const QString& Message) { Fail(ExitNoAnswer, Message); });
    connect(&FLink, &TRepeaterLink::WriteFailed, this,
            [this](const QString& Message) { Fail(ExitNoAnswer, Message); });
    connect(&FLink, &TRepeaterLink::Unasked, this, [this](const QByteArray& Text) {
        if (FOptions.Command == TCliOptions::Monitor)
            Monitor(Text);
    });
    // The unfinished line is printed after one quiet interval following its last bytes; each new
    // piece that leaves a line open restarts the timer.
    FMonitorFlush.setSingleShot(true);
    FMonitorFlush.setInterval(MonitorLineMs);
    connect(&FMonitorFlush, &QTimer::timeout, this, &TPortRun::FlushMonitorLine);
}

TPortRun::~TPortRun() = default;

void TPortRun::Start() {
    FPort.Open(); // Run() once it is open
}

// Ends the run at once only if nothing is pending. While the link is busy, its callback finds
// FStopping and fails with the reason stored in FStopReason.
void TPortRun::Stop(const QString& Why) {
    if (FDone)
        return;
    FStopping = true;
    FStopReason = Why;
    // Not even the tries and checks of the exchange that runs write any more.
    FLink.Halt();
    // Stopping loses nothing for monitor: it prints what it still holds and ends with ExitDone.
    if (FOptions.Command == TCliOptions::Monitor) {
        FlushMonitorLine();
        Finish(ExitDone);
        return;
    }
    // Opening, or between two steps: nothing on the line to wait for.
    if (!FLink.Busy())
        Fail(ExitNoAnswer, QStringLiteral("%1: %2").arg(FPort.Name(), Why));
}

// Called once the port opens. Every command except monitor starts with a poll, and monitor waits
// for Unasked text until Stop.
void TPortRun::Run() {
    switch (FOptions.Command) {
    case TCliOptions::Show:
        Poll([this](const TSettingsLine& Reading) {
            FOutcome.Settings = Reading;
            if (!FOptions.Json)
                Out(ShowText(Reading));
            Finish(ExitDone);
        });
        break;
    case TCliOptions::Save:
        Poll([this](const TSettingsLine& Reading) { Save(Reading); });
        break;
    case TCliOptions::Check:
        Poll([this](const TSettingsLine& Reading) { Check(Reading); });
        break;
    case TCliOptions::Set:
        Poll([this](const TSettingsLine& Reading) {
            // FBefore keeps the first reading, so the changes reported later can show their old
            // values.
            FBefore = FOutcome.Settings = Reading;
            // A command the firmware does not know would only bring an error report; none
            // goes out when one of them cannot.
            QStringList Unknown;
            // Each change this firmware lacks adds its own line, so all of them appear in the one
            // failure.
            for (const TChange& Change : std::as_const(FChanges))
                if (!HasSetting(Reading.Settings->Version, FieldAt(Change.Field)))
                    Unknown << QStringLiteral("%1: firmware %2 has no time delay: %3 not sent")
                                   .arg(FPort.Name(), ShownVersion(Reading), What(Change));
            if (!Unknown.isEmpty()) {
                Fail(ExitRefused, Unknown.join(QLatin1Char('\n')));
                return;
            }
            SendChanges(0);
        });
        break;
    case TCliOptions::Apply:
        Poll([this](const TSettingsLine& Reading) {
            FBefore = FOutcome.Settings = Reading;
            QList<TChange> Differ;
            for (const TChange& Change : std::as_const(FChanges)) {
                const TField& Field = FieldAt(Change.Field);
                // There are three cases. A field reported and equal is skipped. A field this
                // firmware lacks is noted and skipped. A field missing from the reading although
                // the firmware has it is sent anyway.
                if (Reading.Has(Change.Field)) {
                    if (Field.Get(*Reading.Settings) != Change.Value)
                        Differ << Change;
                } else if (!HasSetting(Reading.Settings->Version, Field)) {
                    Note(QStringLiteral("%1: %2 left as it is: firmware %3 has no time delay")
                             .arg(FPort.Name(), QLatin1String(Field.Name), ShownVersion(Reading)));
                } else {
                    Differ << Change; // not reported: only sending it tells
                }
            }
            // From here FChanges holds only what is sent, so FSent and TakeAccount index this
            // shorter list.
            FChanges = Differ;
            if (FChanges.isEmpty()) {
                Note(QStringLiteral("%1: already as in %2; nothing sent")
                         .arg(FPort.Name(), FOptions.Arguments.value(0)));
                Finish(ExitDone);
                return;
            }
            SendChanges(0);
        });
        break;
    case TCliOptions::Monitor:
        Note(QStringLiteral("%1: printing what the repeater sends; Ctrl+C ends").arg(FPort.Name()));
        break;
    // Commands without any port work end at once.
    default:
        Finish(ExitDone);
        break;
    }
}

// With SaveTo empty, the profile goes out through Out. Otherwise the whole text is written to that
// file, and a failed write ends with ExitNoAnswer.
void TPortRun::Save(const TSettingsLine& Reading) {
    FOutcome.Settings = Reading;
    const QString Text = JsonText(Reading);
    if (SaveTo.isEmpty()) {
        Out(Text);
        Finish(ExitDone);
        return;
    }
    if (QString Reason; !WriteWholeFile(SaveTo, Text.toUtf8(), Reason)) {
        Fail(ExitNoAnswer, QStringLiteral("%1: cannot write: %2").arg(SaveTo, Reason));
        return;
    }
    Finish(ExitDone);
}

// Sends nothing: the poll's reading against the profile.
void TPortRun::Check(const TSettingsLine& Reading) {
    FOutcome.Settings = Reading;
    // A field the reading lacks counts as a difference, unless this firmware has no such setting.
    // A profile value of 2 against a reading of 1 adds the pair (1, 2).
    for (const TChange& Change : std::as_const(FChanges)) {
        const TField& Field = FieldAt(Change.Field);
        if (!Reading.Has(Change.Field)) {
            if (!HasSetting(Reading.Settings->Version, Field))
                Note(QStringLiteral("%1: %2 not checked: firmware %3 has no time delay")
                         .arg(FPort.Name(), QLatin1String(Field.Name), ShownVersion(Reading)));
            else
                FOutcome.Differs << TFieldPair{Change.Field, std::nullopt, Change.Value};
            continue;
        }
        const qint64 Now = Field.Get(*Reading.Settings);
        if (Now != Change.Value)
            FOutcome.Differs << TFieldPair{Change.Field, Now, Change.Value};
    }
    const QString Profile = FOptions.Arguments.value(0);
    // Each difference prints one line through Out: the field, what it reads, then the profile's
    // name and value.
    for (const TFieldPair& Pair : std::as_const(FOutcome.Differs))
        Out(QStringLiteral("%1 %2  (%3: %4)\n")
                .arg(QLatin1String(FieldAt(Pair.Field).Name),
                     Pair.First ? QString::number(*Pair.First) : QStringLiteral("not reported"),
                     Profile)
                .arg(Pair.Second));
    if (FOutcome.Differs.isEmpty()) {
        Note(QStringLiteral("%1: as in %2").arg(FPort.Name(), Profile));
        Finish(ExitDone);
    } else {
        FOutcome.Error = QStringLiteral("%1: differs from %2 in %3 field(s)")
                             .arg(FPort.Name(), Profile)
                             .arg(FOutcome.Differs.size());
        // Differences end with ExitRefused, the same status as a refused value.
        Finish(ExitRefused);
    }
}

void TPortRun::Poll(std::function<void(const TSettingsLine&)> Then) {
    // The time of asking lets a broken-off answer say how long it kept arriving.
    FAskedAt = FClock.Now();
    FLink.Read([this, Then](const TReading& Reading) {
        if (FDone)
            return;
        if (!Reading.Readable()) {
            // An unreadable reading after Stop reports the stop, not the poll's own failure.
            if (FStopping)
                Fail(ExitNoAnswer, QStringLiteral("%1: %2").arg(FPort.Name(), FStopReason));
            else
                PollFailed(Reading);
            return;
        }
        Read(*Reading.Settings);
        // The unasked error report is noted only once per run, however many polls carry one.
        if (Reading.Report && !FReportsNoted) {
            FReportsNoted = true;
            Note(QStringLiteral("%1: the repeater also sent an error report: %2")
                     .arg(FPort.Name(), Quoted(*Reading.Report)));
        }
        Then(*Reading.Settings);
    });
}

// A reading without settings, after its tries.
void TPortRun::PollFailed(const TReading& Reading) {
    // An empty answer means silence, and NoAnswer listens once more before saying so.
    if (Reading.Answer.isEmpty()) {
        NoAnswer(QStringLiteral("to the poll"));
        return;
    }
    // Checked in order: a stream that never stops, an answer broken off, an error report, then any
    // other unreadable answer.
    if (Reading.Endless) {
        Fail(ExitNoAnswer, QStringLiteral("%1: the line does not stop sending, and no settings "
                                          "came among it (%2): another device on the line, or "
                                          "the wrong speed?")
                               .arg(FPort.Name(), Quoted(Reading.Answer.left(120))));
        return;
    }
    if (Reading.BrokenOff) {
        // Bytes were still coming, the line not ended: slow, not wrong.
        Fail(ExitNoAnswer, QStringLiteral("%1: the answer to the poll was still arriving after "
                                          "%2 ms, in pieces more than %3 ms apart (%4); give "
                                          "the line more time with --wait %5")
                               .arg(FPort.Name())
                               .arg(FClock.Now() - FAskedAt)
                               .arg(FOptions.Wait)
                               .arg(Quoted(Reading.Answer.left(120)))
                               .arg(LongerWait()));
        return;
    }
    if (Reading.Report)
        Fail(ExitNoAnswer, QStringLiteral("%1: the repeater answers the poll with an error "
                                          "report: %2")
                               .arg(FPort.Name(), Quoted(*Reading.Report)));
    else
        Fail(ExitNoAnswer, QStringLiteral("%1: no settings in the repeater's answer: %2")
                               .arg(FPort.Name(), Quoted(Reading.Answer.left(120))));
}

// Says why nothing came back, after one more window: an answer that was merely late is worth
// telling apart from silence.
void TPortRun::NoAnswer(const QString& What) {
    if (FStopping) {
        Fail(ExitNoAnswer, QStringLiteral("%1: %2").arg(FPort.Name(), FStopReason));
        return;
    }
    const int Longer = LongerWait();
    // Listens only for the part of Longer beyond the window already spent. With --wait 100, Longer
    // is 600, so the link listens 500 ms more.
    FLink.Listen(Longer - FOptions.Wait, [this, What, Longer](const QByteArray& Late) {
        if (FDone)
            return;
        QString Message;
        // A Config-off report, whether the link heard it or it is in the late bytes, takes
        // precedence over a late answer.
        if (FLink.ConfigOffHeard() || ReadText(Late).ConfigOff)
            Message = QStringLiteral("%1: no answer %2: the repeater reported its Config switch "
                                     "Off (M[99]); set it to On")
                          .arg(FPort.Name(), What);
        else if (!Late.isEmpty())
            Message = QStringLiteral("%1: the answer %2 came later than %3 ms; give the line more "
                                     "time with --wait %4")
                          .arg(FPort.Name(), What)
                          .arg(FOptions.Wait)
                          .arg(Longer);
        else
            Message = QStringLiteral("%1: no answer %2 within %3 ms, nor in %4 ms more (is the "
                                     "repeater powered, connected to this port, its Config "
                                     "switch On?)")
                          .arg(FPort.Name(), What)
                          .arg(FOptions.Wait)
                          .arg(Longer - FOptions.Wait);
        // FBefore is set only after the first poll of set or apply, so changes may already have
        // gone out.
        if (FBefore)
            Message += QStringLiteral("\nthe repeater's settings may have changed: check them "
                                      "with show");
        Fail(ExitNoAnswer, Message);
    });
}

// Room for an answer that missed the window: the window and half a second more, whatever the
// window (a silent port costs --wait and that).
int TPortRun::LongerWait() const {
    return FOptions.Wait + LateMs;
}

// Empty when there was no first poll or it lacked the field; callers then show "?".
std::optional<qint64> TPortRun::Before(const TChange& Change) const {
    if (!FBefore || !FBefore->Has(Change.Field))
        return std::nullopt;
    return FieldAt(Change.Field).Get(*FBefore->Settings);
}

// A fresh reading makes the outcome's settings current again.
void TPortRun::Read(const TSettingsLine& Reading) {
    FOutcome.Settings = Reading;
    FOutcome.SettingsStale = false;
}

QString TPortRun::What(const TChange& Change) const {
    const TField& Field = FieldAt(Change.Field);
    return QStringLiteral("%1=%2 (%3)")
        .arg(QLatin1String(Field.Name))
        .arg(Change.Value)
        .arg(QString::fromStdString(Field.Command(Change.Value)));
}

// Sends the changes one at a time by index, each one started from the previous one's answer. Past
// the last change, one poll reads them all back.
void TPortRun::SendChanges(qsizetype Next) {
    if (FStopping) {
        Fail(ExitNoAnswer, QStringLiteral("%1: %2").arg(FPort.Name(), FStopReason));
        return;
    }
    if (Next >= FChanges.size()) {
        Poll([this](const TSettingsLine& After) { Verify(After); });
        return;
    }
    const TChange Change = FChanges[Next];
    // FSent grows by one with each change sent, so its length tells TakeAccount how far the run
    // got. Each entry stays Unanswered until its answer comes.
    FSent.resize(Next + 1);
    FSent[Next] = TSent::Unanswered;
    // The settings held count as stale from the first send until a readable poll.
    FOutcome.SettingsStale = FOutcome.Settings.has_value();
    FAskedAt = FClock.Now();
    FLink.Change(FieldAt(Change.Field).Command(Change.Value), What(Change),
                 [this, Next, Change](const TChangeResult& Result) {
                     if (!FDone)
                         ChangeDone(Next, Change, Result);
                 });
}

void TPortRun::ChangeDone(qsizetype Next, const TChange& Change, const TChangeResult& Result) {
    // The link's check poll, when readable, refreshes the held settings, even after a refusal.
    if (Result.Check && Result.Check->Readable())
        Read(*Result.Check->Settings);
    if (Result.Verdict == TChangeResult::Unanswered) {
        NoAnswer(QStringLiteral("to %1").arg(What(Change)));
        return;
    }
    FSent[Next] = TSent::Answered;
    // Answered without a refusal: the repeater holds it, whatever ends the run before the
    // read-back.
    if (Result.Verdict == TChangeResult::Held)
        FOutcome.Changed << TFieldPair{Change.Field, Before(Change), Change.Value};
    // Unverified: an answer came but the poll after it gave no settings, so the change counts as
    // sent but unsure.
    if (Result.Verdict == TChangeResult::Unverified)
        FSent[Next] = TSent::Unsure;
    // A stop during an unverified change reports the stop rather than the poll's failure.
    if (Result.Verdict == TChangeResult::Unverified && FStopping) {
        Fail(ExitNoAnswer, QStringLiteral("%1: %2").arg(FPort.Name(), FStopReason));
        return;
    }
    const TField& Field = FieldAt(Change.Field);
    const QString Report = Result.Report ? Quoted(*Result.Report) : QString();
    switch (Result.Verdict) {
    case TChangeResult::Held:
        // A report came unasked while the change waited; the poll read the field as sent.
        if (Result.Report)
            Note(QStringLiteral("%1: an error report came while %2 waited for its answer (%3), "
                                "but the repeater reads %4 %5 as sent")
                     .arg(FPort.Name(), What(Change), Report, QLatin1String(Field.Name))
                     .arg(Change.Value));
        SendChanges(Next + 1);
        return;
    case TChangeResult::Unverified:
        PollFailed(*Result.Check);
        return;
    case TChangeResult::Refused:
    case TChangeResult::Unanswered:
        break;
    }
    // A refusal is kept in FRefusal and completed by Verify, so the earlier changes are still read
    // back and printed; Fail then puts FRefusal first.
    const TSettingsLine& After = *Result.Check->Settings;
    FRefusal =
        QStringLiteral("%1: the repeater refused %2: %3").arg(FPort.Name(), What(Change), Report);
    if (!HasSetting(After.Settings->Version, Field))
        FRefusal += QStringLiteral(" (firmware %1 has no time delay)").arg(ShownVersion(After));
    else if (After.Has(Change.Field))
        FRefusal += QStringLiteral("; it reads %1 %2")
                        .arg(QLatin1String(Field.Name))
                        .arg(Field.Get(*After.Settings));
    Verify(After);
}

// What was sent against what the repeater reads now.
void TPortRun::Verify(const TSettingsLine& After) {
    // Clears the Changed list built from answers and rebuilds it from this read-back, so only
    // values seen on the repeater count as changed.
    Read(After);
    FOutcome.Changed.clear();
    FVerified = true;
    QStringList Wrong;
    // Only Answered entries are compared, the refused last one among them; Unsure ones stay in
    // FOutcome.Unknown through TakeAccount.
    for (qsizetype I = 0; I < FSent.size(); ++I) {
        if (FSent[I] != TSent::Answered)
            continue;
        const TChange& Change = FChanges[I];
        const TField& Field = FieldAt(Change.Field);
        const QLatin1String Name(Field.Name);
        if (!After.Has(Change.Field)) {
            Wrong << QStringLiteral("%1: %2 did not read back: sent %3, the repeater no "
                                    "longer reports it")
                         .arg(FPort.Name(), Name)
                         .arg(Change.Value);
            continue;
        }
        const qint64 Now = Field.Get(*After.Settings);
        if (Now != Change.Value) {
            // The refused one has its own message.
            if (FRefusal.isEmpty() || I != FSent.size() - 1)
                Wrong << QStringLiteral("%1: %2 did not read back: sent %3, the repeater "
                                        "reports %4")
                             .arg(FPort.Name(), Name)
                             .arg(Change.Value)
                             .arg(Now);
            continue;
        }
        const std::optional<qint64> Was = Before(Change);
        FOutcome.Changed << TFieldPair{Change.Field, Was, Now};
        // Sending 1 to a field that read 1 prints "(unchanged)"; sending 1 to a field that read 0
        // prints "0 -> 1".
        if (Was == Now)
            Out(QStringLiteral("%1 %2  (unchanged)\n").arg(Name).arg(Now));
        else
            Out(QStringLiteral("%1 %2 -> %3\n")
                    .arg(Name, Was ? QString::number(*Was) : QStringLiteral("?"))
                    .arg(Now));
    }
    // A refusal alone leaves Wrong empty; Fail adds FRefusal itself.
    if (!FRefusal.isEmpty() || !Wrong.isEmpty()) {
        Fail(ExitRefused, Wrong.join(QLatin1Char('\n')));
        return;
    }
    Finish(ExitDone);
}

// Whole lines as they come; a line the repeater leaves open (its prompt) after a short quiet.
void TPortRun::Monitor(const QByteArray& Text) {
    QByteArray Bytes = Text;
    // Drops the LF of a CR LF pair that was split across two pieces: the previous piece ended in
    // CR.
    if (FSkipLineFeed && Bytes.startsWith('\n'))
        Bytes.remove(0, 1);
    FSkipLineFeed = false;
    if (Bytes.isEmpty())
        return;
    const QString Now = Stamp();
    // A line begun earlier keeps the time it began.
    const QString First = FMonitorLine.isEmpty() ? Now : FMonitorLineAt;
    Bytes.prepend(std::exchange(FMonitorLine, QByteArray()));
    // End is one past the last CR or LF, and the bytes after it are an unfinished line held in
    // FMonitorLine. With "ab\r\ncd", End is 4 and "cd" waits; with no line end at all, End is 0.
    const qsizetype End = std::max(Bytes.lastIndexOf('\r'), Bytes.lastIndexOf('\n')) + 1;
    FSkipLineFeed = End == Bytes.size() && Bytes.endsWith('\r');
    QString Lines;
    for (const std::string& Line : SplitLines(std::string_view(Bytes.constData(), End)))
        if (!Line.empty())
            Lines += (Lines.isEmpty() ? First : Now) + Printable(QByteArray::fromStdString(Line)) +
                     QLatin1Char('\n');
    Out(Lines);
    FMonitorLine = Bytes.mid(End);
    // If no line ended in this piece, the held line keeps the time it began; otherwise its rest
    // began now.
    FMonitorLineAt = End == 0 ? First : Now;
    if (FMonitorLine.isEmpty())
        FMonitorFlush.stop();
    else
        FMonitorFlush.start();
}

// Prints the held unfinished line after the quiet interval or at Stop, stamped with the time it
// began.
void TPortRun::FlushMonitorLine() {
    FMonitorFlush.stop();
    if (!FMonitorLine.isEmpty())
        Out(FMonitorLineAt + Printable(std::exchange(FMonitorLine, QByteArray())) +
            QLatin1Char('\n'));
}

// "2026-12-17 16:51:02.123  " before each line with --timestamps, as the terminal saves them.
QString TPortRun::Stamp() const {
    return FOptions.Timestamps
               ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz  "))
               : QString();
}

// Does nothing until the owner sets OnOut.
void TPortRun::Out(const QString& Text) {
    if (OnOut)
        OnOut(Text);
}

// Each line of the message reaches OnNote on its own.
void TPortRun::Note(const QString& Message) {
    if (OnNote)
        for (const QString& Line : Message.split(QLatin1Char('\n')))
            OnNote(Line);
}

// Only the first Fail or Finish counts.
void TPortRun::Fail(int Status, const QString& Message) {
    if (FDone)
        return;
    // A refusal stays the outcome, whatever else went wrong after it.
    QStringList Error;
    // A refusal turns any later status into ExitRefused, so a line lost after a refusal still ends
    // as refused.
    if (!FRefusal.isEmpty()) {
        Error << FRefusal;
        Status = ExitRefused;
    }
    if (!Message.isEmpty())
        Error << Message;
    // What the repeater got, when a failure may hide it.
    TakeAccount();
    TellUnverified();
    // When FOutcome reports that something went out, lists each command by what became of it.
    if (FOutcome.Sent()) {
        const auto List = [&](const char* Label, const QStringList& Commands) {
            if (!Commands.isEmpty())
                Error << QStringLiteral("%1: %2: %3")
                             .arg(FPort.Name(), QLatin1String(Label),
                                  Commands.join(QStringLiteral(", ")));
        };
        List("sent and answered", FOutcome.Answered);
        List("sent without a usable answer", FOutcome.Unanswered);
        List("not sent", FOutcome.NotSent);
    } else if (FStopping && !FChanges.isEmpty()) {
        Error << QStringLiteral("%1: nothing sent").arg(FPort.Name());
    }
    FOutcome.Error = Error.join(QLatin1Char('\n'));
    for (const QString& Line : std::as_const(Error))
        Note(Line);
    Finish(Status);
}

// The changes the run ends without reading back, on standard output as the read-back prints
// them: answered without a report, or sent without a usable answer.
void TPortRun::TellUnverified() {
    // After a read-back, its own printed lines already cover every change.
    if (FVerified)
        return;
    for (const TFieldPair& Pair : std::as_const(FOutcome.Changed))
        Out(QStringLiteral("%1 %2 -> %3  (answered, not read back)\n")
                .arg(QLatin1String(FieldAt(Pair.Field).Name),
                     Pair.First ? QString::number(*Pair.First) : QStringLiteral("?"))
                .arg(Pair.Second));
    for (const TFieldPair& Pair : std::as_const(FOutcome.Unknown))
        Out(QStringLiteral("%1 ?  (%2 sent, no usable answer)\n")
                .arg(QLatin1String(FieldAt(Pair.Field).Name))
                .arg(Pair.Second));
}

// The commands of set and apply by what became of them.
void TPortRun::TakeAccount() {
    // Only set and apply send anything, so the other commands keep these lists empty.
    if (FOptions.Command != TCliOptions::Set && FOptions.Command != TCliOptions::Apply)
        return;
    FOutcome.Answered.clear();
    FOutcome.Unanswered.clear();
    FOutcome.NotSent.clear();
    FOutcome.Unknown.clear();
    for (qsizetype I = 0; I < FChanges.size(); ++I) {
        // Changes past the end of FSent were never reached. Unsure counts as answered, and both
        // Unsure and Unanswered also go to Unknown with their earlier values.
        const TSent Sent = I < FSent.size() ? FSent[I] : TSent::Not;
        if (Sent == TSent::Unanswered || Sent == TSent::Unsure)
            FOutcome.Unknown << TFieldPair{FChanges[I].Field, Before(FChanges[I]),
                                           FChanges[I].Value};
        (Sent == TSent::Answered || Sent == TSent::Unsure ? FOutcome.Answered
         : Sent == TSent::Unanswered                      ? FOutcome.Unanswered
                                                          : FOutcome.NotSent)
            << What(FChanges[I]);
    }
}

// Runs once. It completes FOutcome, stops the link and closes the port before emitting Finished.
void TPortRun::Finish(int Status) {
    if (FDone)
        return;
    FDone = true;
    TakeAccount();
    FOutcome.Status = Status;
    FLink.Stop();
    FPort.Close();
    emit Finished();
}
