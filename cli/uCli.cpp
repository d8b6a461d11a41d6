#include "cli/uCli.h"

#include "cli/uFields.h"
#include "cli/uStopSignal.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <utility>

namespace {

// A poll whose answer came but did not read (noise on the line) is asked again this often.
constexpr int PollAttempts = 3;
// An answer in more pieces than this is taken as it stands.
constexpr int MaxPieces = 8;
// A line the repeater has not ended yet is printed after this much quiet.
constexpr int MonitorLineMs = 150;

void Print(std::FILE* Stream, const QString& Text) {
    std::fputs(Text.toLocal8Bit().constData(), Stream);
    std::fflush(Stream);
}

void Out(const QString& Text) {
    Print(stdout, Text);
}

QString Quoted(const QByteArray& Bytes) {
    return QLatin1Char('"') + Printable(Bytes) + QLatin1Char('"');
}

// A report on one line, as it is quoted to the user.
QString Quoted(const TReplyReport& Report) {
    return Quoted(QByteArray::fromStdString(Report.Joined(' ')));
}

TReply Read(const QByteArray& Bytes) {
    return ReadReply(std::string_view(Bytes.constData(), Bytes.size()));
}

} // namespace

TCli::TCli(TCliOptions Options, QObject* Parent)
    : QObject(Parent), FOptions(std::move(Options)), FLine(MakeLine(FOptions.Port)), FPort(*FLine) {
    connect(&FPort, &TLine::DataArrived, this, [this] { FCore.DataArrived(); });
    connect(&FPort, &TLine::Lost, this, [this](const QString& Reason) {
        Fail(ExitNoAnswer,
             QStringLiteral("%1: the connection was lost (%2)").arg(FPort.Name(), Reason));
    });
    connect(&FPort, &TLine::Opened, this, [this] {
        if (!FDone)
            Run();
    });
    connect(&FPort, &TLine::OpenFailed, this,
            [this](const QString& Message) { Fail(ExitNoAnswer, Message); });
    FCore.OnUnasked = [this](const QByteArray& Text) {
        Unasked(Text);
    };
    FCore.OnError = [this](const QString& Message) {
        Fail(ExitNoAnswer, Message);
    };
    FMonitorFlush.setSingleShot(true);
    FMonitorFlush.setInterval(MonitorLineMs);
    connect(&FMonitorFlush, &QTimer::timeout, this, &TCli::FlushMonitorLine);
}

TCli::~TCli() = default;

void TCli::Start() {
    if (!Prepare())
        return;
    FPort.Open(); // Run() once it is open
}

// Everything that can be found wrong before the port is touched.
bool TCli::Prepare() {
    if (const QString Malformed = CheckPortName(FOptions.Port); !Malformed.isEmpty()) {
        Fail(ExitUsage, Malformed);
        return false;
    }
    const QString File = FOptions.Arguments.value(0);
    switch (FOptions.Command) {
    case TCliOptions::Set: {
        QString Error;
        if (!ParseAssignments(FOptions.Arguments, FChanges, Error)) {
            Fail(ExitUsage, Error);
            return false;
        }
        return true;
    }
    case TCliOptions::Apply: {
        QFile In;
        const bool Opened = File == QLatin1String("-")
                                ? In.open(stdin, QIODevice::ReadOnly)
                                : (In.setFileName(File), In.open(QIODevice::ReadOnly));
        if (!Opened) {
            Fail(ExitUsage, QStringLiteral("%1: %2").arg(File, In.errorString()));
            return false;
        }
        QString Error;
        if (!ParseProfile(In.readAll(), FChanges, Error)) {
            Fail(ExitUsage, QStringLiteral("%1: %2").arg(File, Error));
            return false;
        }
        return true;
    }
    case TCliOptions::Save:
        if (File == QLatin1String("-"))
            return true;
        FProfileOut = std::make_unique<QSaveFile>(File);
        if (!FProfileOut->open(QIODevice::WriteOnly | QIODevice::Text)) {
            Fail(ExitUsage, QStringLiteral("%1: %2").arg(File, FProfileOut->errorString()));
            return false;
        }
        return true;
    default:
        return true;
    }
}

void TCli::Run() {
    switch (FOptions.Command) {
    case TCliOptions::Show:
        Poll([this](const TSettingsLine& Reading) {
            Out(FOptions.Json ? JsonText(Reading) : ShowText(Reading));
            Finish(ExitDone);
        });
        break;
    case TCliOptions::Save:
        Poll([this](const TSettingsLine& Reading) {
            const QString Text = JsonText(Reading);
            if (!FProfileOut) {
                Out(Text);
                Finish(ExitDone);
                return;
            }
            FProfileOut->write(Text.toUtf8());
            if (!FProfileOut->commit()) {
                Fail(ExitUsage, QStringLiteral("%1: %2").arg(FProfileOut->fileName(),
                                                             FProfileOut->errorString()));
                return;
            }
            Finish(ExitDone);
        });
        break;
    case TCliOptions::Set:
        Poll([this](const TSettingsLine& Reading) {
            FBefore = Reading;
            SendChanges(0);
        });
        break;
    case TCliOptions::Apply:
        Poll([this](const TSettingsLine& Reading) {
            FBefore = Reading;
            QList<TChange> Differ;
            for (const TChange& Change : std::as_const(FChanges)) {
                const TField& Field = FieldAt(Change.Field);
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
        OnStopSignal(this, [this] {
            FlushMonitorLine();
            Finish(ExitDone);
        });
        break;
    default:
        Finish(ExitDone);
        break;
    }
}

TExchangeTiming TCli::Widened(TExchangeTiming Timing) const {
    // A cap counted from the start must still leave room after the wider window.
    if (Timing.CapFromStart)
        Timing.Cap += FOptions.Wait - Timing.AnswerWindow;
    Timing.AnswerWindow = FOptions.Wait;
    return Timing;
}

void TCli::Poll(std::function<void(const TSettingsLine&)> Then, int Attempt) {
    const QByteArray Command(PollCommand.data(), static_cast<qsizetype>(PollCommand.size()));
    Ask(Command, Widened(PollTiming), false, [this, Then, Attempt](const QByteArray& Answer) {
        const TReply View = Read(Answer);
        FConfigOffSeen = FConfigOffSeen || View.ConfigOff;
        if (const TSettingsLine* Reading = View.Readable()) {
            FStrayReports = FStrayReports || !View.Reports.empty();
            if (!View.Reports.empty() && !FReportsNoted) {
                FReportsNoted = true;
                Note(QStringLiteral("%1: the repeater also sent an error report: %2")
                         .arg(FPort.Name(), Quoted(View.Reports.front())));
            }
            Then(*Reading);
            return;
        }
        if (Answer.isEmpty()) {
            NoAnswer(QStringLiteral("to the poll"));
            return;
        }
        if (FBrokenOff) {
            Fail(ExitNoAnswer, QStringLiteral("%1: the answer to the poll came in pieces more than "
                                              "%2 ms apart (%3); give the line more time with "
                                              "--wait %4")
                                   .arg(FPort.Name())
                                   .arg(FOptions.Wait)
                                   .arg(Quoted(Answer.left(120)))
                                   .arg(LongerWait()));
            return;
        }
        if (Attempt < PollAttempts) {
            Poll(Then, Attempt + 1);
            return;
        }
        if (!View.Reports.empty())
            Fail(ExitNoAnswer, QStringLiteral("%1: the repeater answers the poll with an error "
                                              "report: %2")
                                   .arg(FPort.Name(), Quoted(View.Reports.front())));
        else
            Fail(ExitNoAnswer, QStringLiteral("%1: no settings in the repeater's answer: %2")
                                   .arg(FPort.Name(), Quoted(Answer.left(120))));
    });
}

void TCli::Ask(const QByteArray& Command, const TExchangeTiming& Timing, bool UntilPrompt,
               TAnswer Then) {
    FCore.Exchange(Command, Timing, [this, Then, UntilPrompt](const QByteArray& Answer) {
        if (!FDone)
            Complete(Answer, 1, Then, UntilPrompt);
    });
}

void TCli::Complete(const QByteArray& SoFar, int Round, TAnswer Then, bool UntilPrompt) {
    const TReply View = Read(SoFar);
    // Pieces of an earlier answer that came late must not pass for the answer to a change:
    // that ends with its prompt. A repeater that never prompts costs one window more.
    const bool Unprompted =
        UntilPrompt && !View.Prompted && !View.Readable() && View.Reports.empty();
    if (SoFar.isEmpty() || Round >= MaxPieces || (!View.NeedsMore() && !Unprompted)) {
        Then(SoFar);
        return;
    }
    Listen([this, SoFar, Round, Then, UntilPrompt, Cut = View.NeedsMore()](const QByteArray& More) {
        if (More.isEmpty()) {
            FBrokenOff = FBrokenOff || Cut;
            Then(SoFar);
        } else {
            Complete(SoFar + More, Round + 1, Then, UntilPrompt);
        }
    });
}

void TCli::Listen(TAnswer Then, int WindowMs) {
    TExchangeTiming Timing = ChangeTiming;
    Timing.AnswerWindow = WindowMs > 0 ? WindowMs : FOptions.Wait;
    FListening = true;
    FHeard.clear();
    // An empty command writes nothing: the exchange only waits for bytes.
    FCore.Exchange(QByteArray(), Timing, [this, Then](const QByteArray& More) {
        FListening = false;
        if (!FDone)
            Then(std::exchange(FHeard, QByteArray()) + More);
    });
}

// Says why nothing came back, after one more window: an answer that was merely late is worth
// telling apart from silence.
void TCli::NoAnswer(const QString& What) {
    const int Longer = LongerWait();
    Listen(
        [this, What, Longer](const QByteArray& Late) {
            FConfigOffSeen = FConfigOffSeen || Read(Late).ConfigOff;
            QString Message;
            if (FConfigOffSeen)
                Message =
                    QStringLiteral("%1: no answer %2: the repeater reported its Config switch "
                                   "Off (M[99]); set it to On")
                        .arg(FPort.Name(), What);
            else if (!Late.isEmpty())
                Message =
                    QStringLiteral("%1: the answer %2 came later than %3 ms; give the line more "
                                   "time with --wait %4")
                        .arg(FPort.Name(), What)
                        .arg(FOptions.Wait)
                        .arg(Longer);
            else
                Message = QStringLiteral("%1: no answer %2 within %3 ms (is the repeater powered, "
                                         "connected to this port, its Config switch On?)")
                              .arg(FPort.Name(), What)
                              .arg(FOptions.Wait);
            if (FBefore)
                Message += QStringLiteral("\nthe repeater's settings may have changed: check them "
                                          "with show");
            Fail(ExitNoAnswer, Message);
        },
        Longer - FOptions.Wait);
}

// Room for an answer that missed the window: the window and at least half a second more.
int TCli::LongerWait() const {
    return FOptions.Wait + std::max(FOptions.Wait * 2, 500);
}

QString TCli::What(const TChange& Change) const {
    const TField& Field = FieldAt(Change.Field);
    return QStringLiteral("%1=%2 (%3)")
        .arg(QLatin1String(Field.Name))
        .arg(Change.Value)
        .arg(QString::fromStdString(Field.Command(Change.Value)));
}

void TCli::SendChanges(qsizetype Next) {
    FSent = Next;
    if (Next >= FChanges.size()) {
        Verify();
        return;
    }
    const TChange Change = FChanges[Next];
    const TField& Field = FieldAt(Change.Field);
    const QByteArray Command = QByteArray::fromStdString(Field.Command(Change.Value)) + '\r';
    Ask(Command, Widened(ChangeTiming), true, [this, Change, Next](const QByteArray& Answer) {
        const TReply View = Read(Answer);
        FConfigOffSeen = FConfigOffSeen || View.ConfigOff;
        // Prompts and line ends alone are what is left of an earlier answer.
        if (!View.HasContent) {
            NoAnswer(QStringLiteral("to %1").arg(What(Change)));
            return;
        }
        if (!View.Reports.empty()) {
            FRefusal = QStringLiteral("%1: the repeater refused %2: %3")
                           .arg(FPort.Name(), What(Change), Quoted(View.Reports.front()));
            const TField& Field = FieldAt(Change.Field);
            if (FBefore && !HasSetting(FBefore->Settings->Version, Field))
                FRefusal +=
                    QStringLiteral(" (firmware %1 has no time delay)").arg(ShownVersion(*FBefore));
            else if (FStrayReports)
                FRefusal += QStringLiteral(" (it sends error reports unasked as well, so this one "
                                           "may not be about %1)")
                                .arg(QLatin1String(Field.Name));
            // What went before it is checked all the same.
            FSent = Next;
            Verify();
            return;
        }
        SendChanges(Next + 1);
    });
}

void TCli::Verify() {
    if (FSent == 0 && !FRefusal.isEmpty()) {
        Fail(ExitRefused, QString());
        return;
    }
    Poll([this](const TSettingsLine& After) {
        QStringList Wrong;
        for (qsizetype I = 0; I < FSent; ++I) {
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
                Wrong << QStringLiteral("%1: %2 did not read back: sent %3, the repeater "
                                        "reports %4")
                             .arg(FPort.Name(), Name)
                             .arg(Change.Value)
                             .arg(Now);
                continue;
            }
            const bool Known = FBefore && FBefore->Has(Change.Field);
            const qint64 Was = Known ? Field.Get(*FBefore->Settings) : 0;
            if (Known && Was == Now)
                Out(QStringLiteral("%1 %2  (unchanged)\n").arg(Name).arg(Now));
            else
                Out(QStringLiteral("%1 %2 -> %3\n")
                        .arg(Name, Known ? QString::number(Was) : QStringLiteral("?"))
                        .arg(Now));
        }
        if (!FRefusal.isEmpty() || !Wrong.isEmpty()) {
            Fail(ExitRefused, Wrong.join(QLatin1Char('\n')));
            return;
        }
        Finish(ExitDone);
    });
}

void TCli::Unasked(const QByteArray& Text) {
    if (FListening) {
        FHeard += Text;
        return;
    }
    if (FOptions.Command == TCliOptions::Monitor) {
        Monitor(Text);
        return;
    }
    const TReply View = Read(Text);
    FConfigOffSeen = FConfigOffSeen || View.ConfigOff;
    FStrayReports = FStrayReports || !View.Reports.empty();
}

// Whole lines as they come; a line the repeater leaves open (its prompt) after a short quiet.
void TCli::Monitor(const QByteArray& Text) {
    QByteArray Bytes = Text;
    if (FSkipLineFeed && Bytes.startsWith('\n'))
        Bytes.remove(0, 1);
    FSkipLineFeed = false;
    if (Bytes.isEmpty())
        return;
    Bytes.prepend(std::exchange(FMonitorLine, QByteArray()));
    const qsizetype End = std::max(Bytes.lastIndexOf('\r'), Bytes.lastIndexOf('\n')) + 1;
    FSkipLineFeed = End == Bytes.size() && Bytes.endsWith('\r');
    QString Lines;
    for (const std::string& Line : SplitLines(std::string_view(Bytes.constData(), End)))
        if (!Line.empty())
            Lines += Printable(QByteArray::fromStdString(Line)) + QLatin1Char('\n');
    Out(Lines);
    FMonitorLine = Bytes.mid(End);
    if (FMonitorLine.isEmpty())
        FMonitorFlush.stop();
    else
        FMonitorFlush.start();
}

void TCli::FlushMonitorLine() {
    FMonitorFlush.stop();
    if (!FMonitorLine.isEmpty())
        Out(Printable(std::exchange(FMonitorLine, QByteArray())) + QLatin1Char('\n'));
}

void TCli::Note(const QString& Message) {
    QString Text;
    for (const QString& Line : Message.split(QLatin1Char('\n')))
        Text += QStringLiteral("kv720-cli: ") + Line + QLatin1Char('\n');
    Print(stderr, Text);
}

void TCli::Fail(int Status, const QString& Message) {
    if (FDone)
        return;
    // A refusal stays the outcome, whatever else went wrong after it.
    if (!FRefusal.isEmpty()) {
        Note(FRefusal);
        Status = ExitRefused;
    }
    if (!Message.isEmpty())
        Note(Message);
    Finish(Status);
}

void TCli::Finish(int Status) {
    if (FDone)
        return;
    FDone = true;
    FCore.Reset();
    FPort.Close();
    QCoreApplication::exit(Status);
}
