#include "cli/uCli.h"

#include "cli/uFields.h"
#include "cli/uProcess.h"
#include "cli/uStopSignal.h"
#include "link/uLine.h"
#include "link/uLineFactory.h"
#include "link/uNameLookup.h"
#include "link/uNetLine.h"
#include "link/uSerialDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringTokenizer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Profiles and port lists are small; more is a mistake (or /dev/zero).
constexpr qint64 MaxFileSize = 1024 * 1024;
// Each port of a run holds its own line and link while the run lasts: about 10 KiB.
constexpr qsizetype MaxPorts = 10000;
// Open files a run holds: a device and its lock file a serial port, a socket a network port;
// Qt, the signal pipe, name lookups and the files a run reads and writes about 10, and room.
constexpr qint64 FilesReserved = 32;

qint64 FilesNeeded(const QStringList& Ports) {
    qint64 Files = FilesReserved;
    for (const QString& Port : Ports)
        Files += IsNetworkName(Port) ? 1 : 2;
    return Files;
}

int Rank(int Status) {
    return Status == ExitNoAnswer ? 3 : Status == ExitRefused ? 2 : Status == ExitDone ? 0 : 1;
}

const char* SignalName(int Signal) {
    switch (Signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
        return "SIGHUP";
#endif
    default:
        return "a signal";
    }
}

// Why standard output took nothing.
QString WriteFailure(int Error) {
    return Error == EBADF ? QStringLiteral("standard output is closed")
                          : QString::fromLocal8Bit(std::strerror(Error));
}

// Up to MaxFileSize bytes of File ("-": standard input); false with Error when there is more
// or it cannot be read.
bool ReadSmallFile(const QString& File, QByteArray& Bytes, QString& Error) {
    QFile In;
    const bool Opened = File == QLatin1String("-")
                            ? In.open(stdin, QIODevice::ReadOnly)
                            : (In.setFileName(File), In.open(QIODevice::ReadOnly));
    if (!Opened) {
        Error = QStringLiteral("%1: %2").arg(File, In.errorString());
        return false;
    }
    Bytes = In.read(MaxFileSize + 1);
    if (Bytes.size() > MaxFileSize) {
        Error = QStringLiteral("%1: larger than 1 MiB").arg(File);
        return false;
    }
    return true;
}

// "/dev/serial/by-id/usb-FTDI_X-if00" -> "usb-FTDI_X-if00", "tcp://host:4001" -> "host-4001".
QString FileNameOf(const QString& Port) {
    QString Name = IsNetworkName(Port) ? Port.mid(Port.indexOf(QLatin1String("://")) + 3)
                                       : QFileInfo(Port).fileName();
    for (QChar& C : Name)
        if (!C.isLetterOrNumber() && C != QLatin1Char('-') && C != QLatin1Char('_') &&
            C != QLatin1Char('.'))
            C = QLatin1Char('-');
    return Name.isEmpty() ? QStringLiteral("port") : Name;
}

// One port named twice is one port: a device by the file it leads to, a server by its host and
// port (one TCP port is one server, whether it is spoken to raw or as RFC 2217); ReadPorts then
// compares servers by the addresses their hosts lead to.
QString PortKey(const QString& Port, const std::optional<TNetworkName>& Server) {
    if (Server)
        return QStringLiteral("%1 %2").arg(Server->Host.toLower()).arg(Server->Port);
    const QString Canonical = SerialDevice::Canonical(Port);
    return Canonical.isEmpty() ? SerialDevice::Location(Port) : Canonical;
}

// The addresses each host name leads to, all looked up at once; a name not found, or not
// within PatienceMs, leads to none.
QHash<QString, QList<TNetAddress>> LookUp(const QSet<QString>& Hosts, int PatienceMs) {
    QHash<QString, QList<TNetAddress>> Found;
    if (Hosts.isEmpty())
        return Found;
    const QStringList Names(Hosts.cbegin(), Hosts.cend());
    const QList<TLookupResult> Results = TNameLookup::LookUpAll(Names, PatienceMs);
    for (qsizetype I = 0; I < Names.size(); ++I)
        Found.insert(Names[I], Results[I].Addresses);
    return Found;
}

QString AddressKey(const TNetAddress& Address, quint16 Port) {
    return QStringLiteral("%1 %2").arg(Address.Text()).arg(Port);
}

} // namespace

TCli::TCli(TCliOptions Options, QObject* Parent) : QObject(Parent), FOptions(std::move(Options)) {}

TCli::~TCli() = default;

void TCli::Usage(const QString& Message) {
    Write(stderr, QStringLiteral("kv720-cli: %1\n").arg(Message));
    FEnded = true;
    QCoreApplication::exit(ExitUsage);
}

void TCli::Start() {
    if (!Prepare())
        return;
    FMany = FPorts.size() > 1;
#ifdef Q_OS_UNIX
    FProgress = FMany && ::isatty(STDERR_FILENO);
#endif
    FOut.resize(FPorts.size());
    FErr.resize(FPorts.size());
    OnStopSignal(this, [this](int Signal) { Stop(Signal); });
    for (qsizetype I = 0; I < FPorts.size(); ++I) {
        auto Run = std::make_unique<TPortRun>(FOptions, FPorts[I], FChanges, this);
        const QString Port = FPorts[I];
        if (FOptions.Command == TCliOptions::Save)
            Run->SaveTo = FSaveTo.value(I);
        Run->OnOut = [this, I, Port](const QString& Text) {
            if (FOptions.Json)
                return; // the port's JSON says it all
            if (!FMany) {
                Write(stdout, Text);
                return;
            }
            for (const QString& Line : Text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                FOut[I] += Port + QStringLiteral(": ") + Line + QLatin1Char('\n');
        };
        Run->OnNote = [this, I, Port](const QString& Line) {
            // Messages that do not name their port get its name.
            const QString Named =
                !FMany || Line.startsWith(Port + QLatin1Char(':')) ? Line : Port + ": " + Line;
            const QString Text = QStringLiteral("kv720-cli: ") + Named + QLatin1Char('\n');
            if (FMany) {
                FErr[I] += Text;
            } else {
                ClearProgress();
                Write(stderr, Text);
            }
        };
        const auto Ended = [this, Done = Run.get()] {
            PortFinished(*Done);
        };
        connect(Run.get(), &TPortRun::Finished, this, Ended, Qt::QueuedConnection);
        FRuns.push_back(std::move(Run));
    }
    ShowProgress();
    for (auto& Run : FRuns)
        Run->Start();
}

// Everything that can be found wrong before any port is touched.
bool TCli::Prepare() {
    if (!ReadPorts())
        return false;
    if (FOptions.Command == TCliOptions::Monitor && FPorts.size() > 1) {
        Usage(QStringLiteral("monitor takes one port"));
        return false;
    }
    // Out of files halfway, a port would fail as if its server had.
    if (const qint64 Limit = OpenFileLimit(), Needed = FilesNeeded(FPorts);
        Limit >= 0 && Needed > Limit) {
        Usage(QStringLiteral("too many ports for this process's open-file limit (%1): %2 ports "
                             "need about %3 open files; raise the limit with ulimit -n")
                  .arg(Limit)
                  .arg(FPorts.size())
                  .arg(Needed));
        return false;
    }
    const QString File = FOptions.Arguments.value(0);
    switch (FOptions.Command) {
    case TCliOptions::Set: {
        QString Error;
        if (!ParseAssignments(FOptions.Arguments, FChanges, Error)) {
            Usage(Error);
            return false;
        }
        return true;
    }
    case TCliOptions::Apply:
    case TCliOptions::Check:
        return ReadProfile(File);
    case TCliOptions::Save:
        return PrepareSave();
    default:
        return true;
    }
}

bool TCli::ReadPorts() {
    QStringList Notes;
    QHash<QString, QString> Named; // a port's key -> its name as given first
    QList<std::optional<TNetworkName>> Servers;
    QSet<QString> Hosts; // to look up
    const auto Again = [&](const QString& Name, const QString& First) {
        if (Name != First)
            Notes << QStringLiteral("kv720-cli: %1: the same port as %2, counted once\n")
                         .arg(Name, First);
    };
    // Each name as it comes, the file's in one pass.
    const auto Take = [&](QStringView Given) {
        const QString Name = Given.trimmed().toString();
        std::optional<TNetworkName> Server;
        if (IsNetworkName(Name)) {
            QString Malformed;
            Server = ParseNetworkName(Name, Malformed);
            if (!Server) {
                Usage(Malformed);
                return false;
            }
        }
        const QString Key = PortKey(Name, Server);
        if (const auto First = Named.constFind(Key); First != Named.cend()) {
            Again(Name, *First);
            return true;
        }
        if (FPorts.size() == MaxPorts) {
            Usage(QStringLiteral("more than %1 ports; a run takes at most %1").arg(MaxPorts));
            return false;
        }
        Named.insert(Key, Name);
        FPorts << Name;
        Servers << Server;
        if (Server && !NumericAddress(Server->Host, Server->Port))
            Hosts.insert(Server->Host.toLower());
        return true;
    };
    for (const QString& Name : std::as_const(FOptions.PortNames))
        if (!Take(Name))
            return false;
    if (!FOptions.PortsFile.isEmpty()) {
        QByteArray Bytes;
        QString Error;
        if (!ReadSmallFile(FOptions.PortsFile, Bytes, Error)) {
            Usage(Error);
            return false;
        }
        const QString Text = QString::fromUtf8(Bytes);
        for (const QStringView Line : qTokenize(Text, u'\n')) {
            const QStringView Name = Line.trimmed();
            if (!Name.isEmpty() && !Name.startsWith(u'#') && !Take(Name))
                return false;
        }
    }
    if (FPorts.isEmpty()) {
        Usage(QStringLiteral("%1 names no port").arg(FOptions.PortsFile));
        return false;
    }
    // Servers by what they reach: one server under two names is opened once (two connections
    // to it would fight, and many servers let the newer push the older out).
    const auto Found = LookUp(Hosts, TNetLine::ConnectTimeoutMs);
    QHash<QString, QString> Reached; // an address and port -> the port that reaches it first
    QStringList Ports;
    for (qsizetype I = 0; I < FPorts.size(); ++I) {
        const auto& Server = Servers[I];
        QStringList Keys;
        if (Server) {
            const auto Literal = NumericAddress(Server->Host, Server->Port);
            for (const TNetAddress& Address :
                 Literal ? QList<TNetAddress>{*Literal} : Found.value(Server->Host.toLower()))
                Keys << AddressKey(Address, Server->Port);
        }
        const auto First = std::find_if(Keys.cbegin(), Keys.cend(),
                                        [&](const QString& K) { return Reached.contains(K); });
        if (First != Keys.cend()) {
            Again(FPorts[I], Reached.value(*First));
            continue;
        }
        for (const QString& Key : std::as_const(Keys))
            Reached.insert(Key, FPorts[I]);
        Ports << FPorts[I];
    }
    FPorts = Ports;
    for (const QString& Note : std::as_const(Notes))
        Write(stderr, Note);
    return true;
}

bool TCli::ReadProfile(const QString& File) {
    QByteArray Bytes;
    QString Error;
    if (!ReadSmallFile(File, Bytes, Error)) {
        Usage(Error);
        return false;
    }
    if (!ParseProfile(Bytes, FChanges, Error)) {
        Usage(QStringLiteral("%1: %2").arg(File, Error));
        return false;
    }
    return true;
}

// save writes regular files only, each whole or not at all.
bool TCli::PrepareSave() {
    const QString Target = FOptions.Arguments.value(0);
    if (Target == QLatin1String("-"))
        return true;
    const auto Writable = [this](const QString& Path) {
        // A link counts as what it leads to, also one that leads to no file yet: the file is
        // made there.
        QString Final = Path;
        for (int Hops = 0; Hops < 40 && QFileInfo(Final).isSymLink(); ++Hops)
            Final = QFileInfo(Final).symLinkTarget();
        const QString Named =
            Final == Path ? Path : QStringLiteral("%1 (a link to %2)").arg(Path, Final);
        if (QFileInfo(Final).isSymLink()) {
            Usage(QStringLiteral("%1: too many levels of links").arg(Path));
            return false;
        }
        if (const QFileInfo Info(Final); Info.exists() && !Info.isFile()) {
            Usage(QStringLiteral("%1: not a regular file; save writes profiles to regular files")
                      .arg(Named));
            return false;
        }
        if (const QFileInfo Folder(QFileInfo(Final).absolutePath());
            !Folder.isDir() || !Folder.isWritable()) {
            Usage(QStringLiteral("%1: cannot write into %2").arg(Named, Folder.filePath()));
            return false;
        }
        return true;
    };
    if (FPorts.size() == 1) {
        if (!Writable(Target))
            return false;
        FSaveTo << Target;
        return true;
    }
    if (!QFileInfo(Target).isDir()) {
        Usage(QStringLiteral("%1: not a folder; with many ports, save writes one file a port "
                             "into a folder")
                  .arg(Target));
        return false;
    }
    QSet<QString> Taken;
    for (const QString& Port : std::as_const(FPorts)) {
        QString Name = FileNameOf(Port);
        for (int N = 2; Taken.contains(Name); ++N)
            Name = FileNameOf(Port) + QStringLiteral("-%1").arg(N);
        Taken.insert(Name);
        const QString Path = QDir(Target).filePath(Name + QStringLiteral(".json"));
        if (!Writable(Path))
            return false;
        FSaveTo << Path;
    }
    return true;
}

void TCli::PortFinished(const TPortRun& Run) {
    // Counted, not sought: with many ports a walk over them all at each end adds up.
    ++FDone;
    FFailed += Run.Outcome().Status != ExitDone;
    PrintFinished();
    ShowProgress();
    if (FDone == FRuns.size())
        End();
}

// The blocks of the ports done, in the order given, up to the first that still runs.
void TCli::PrintFinished() {
    while (FPrinted < FRuns.size() && FRuns[FPrinted]->IsDone()) {
        const TPortRun& Run = *FRuns[FPrinted];
        const TPortOutcome& Outcome = Run.Outcome();
        if (FMany || (FOptions.Json && FOptions.Command != TCliOptions::Show)) {
            ClearProgress();
            Write(stderr, FErr[FPrinted]);
            Write(stdout, FOptions.Json ? JsonLine(Outcome) : FOut[FPrinted]);
        } else if (FOptions.Json && Outcome.Status == ExitDone && Outcome.Settings) {
            Write(stdout, JsonText(*Outcome.Settings));
        }
        ++FPrinted;
    }
}

QString TCli::JsonLine(const TPortOutcome& Outcome) const {
    const auto Value = [](const std::optional<qint64>& V) {
        return V ? QJsonValue(*V) : QJsonValue(QJsonValue::Null);
    };
    const auto Pairs = [&](const QList<TFieldPair>& List) {
        QJsonObject Object;
        for (const TFieldPair& Pair : List)
            Object[QLatin1String(FieldAt(Pair.Field).Name)] =
                QJsonArray{Value(Pair.First), QJsonValue(Pair.Second)};
        return Object;
    };
    QJsonObject Line{
        {"port", Outcome.Port},
        {"ok", Outcome.Status == ExitDone},
        {"exit", Outcome.Status},
        {"changed", Pairs(Outcome.Changed)},
        {"differs", Pairs(Outcome.Differs)},
        {"settings",
         Outcome.Settings
             ? QJsonValue(QJsonDocument::fromJson(JsonText(*Outcome.Settings).toUtf8()).object())
             : QJsonValue(QJsonValue::Null)},
        {"error",
         Outcome.Error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Outcome.Error)}};
    if (FOptions.Command == TCliOptions::Set || FOptions.Command == TCliOptions::Apply) {
        Line["sent"] = QJsonObject{{"answered", QJsonArray::fromStringList(Outcome.Answered)},
                                   {"unanswered", QJsonArray::fromStringList(Outcome.Unanswered)},
                                   {"notSent", QJsonArray::fromStringList(Outcome.NotSent)}};
        // Sent without a usable answer: either value may hold.
        Line["unknown"] = Pairs(Outcome.Unknown);
        // settings was read before a change went out.
        Line["settingsStale"] = Outcome.SettingsStale;
    }
    return QString::fromUtf8(QJsonDocument(Line).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

void TCli::Stop(int Signal) {
    if (FEnded || FSignal)
        return;
    FSignal = Signal;
    const QString Why = QStringLiteral("stopped by %1").arg(QLatin1String(SignalName(Signal)));
    for (auto& Run : FRuns)
        Run->Stop(Why);
}

void TCli::End() {
    if (FEnded)
        return;
    FEnded = true;
    ClearProgress();
    int Status = ExitDone;
    for (const auto& Run : FRuns)
        if (Rank(Run->Outcome().Status) > Rank(Status))
            Status = Run->Outcome().Status;
    // Ctrl+C is how monitor ends.
    if (FSignal && FOptions.Command != TCliOptions::Monitor)
        Status = 128 + FSignal;
    std::fflush(stdout);
    if (std::ferror(stdout) && FWriteError.isEmpty())
        FWriteError = WriteFailure(errno);
    if (!FWriteError.isEmpty()) {
        QString Message = QStringLiteral("kv720-cli: cannot write the output: %1").arg(FWriteError);
        // Only the output is lost: a script must not take the changes for not made.
        for (const auto& Run : FRuns)
            if (Run->Outcome().Sent()) {
                Message += QStringLiteral("; the commands were sent all the same");
                break;
            }
        std::fputs((Message + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        if (!FSignal)
            Status = ExitNoAnswer;
    }
    QCoreApplication::exit(Status);
}

void TCli::ShowProgress() {
    if (!FProgress)
        return;
    if (FDone == FRuns.size())
        return;
    const QByteArray Line = QStringLiteral("\r\x1b[Kkv720-cli: %1/%2 ports done, %3 failed")
                                .arg(FDone)
                                .arg(FRuns.size())
                                .arg(FFailed)
                                .toLocal8Bit();
    std::fputs(Line.constData(), stderr);
    std::fflush(stderr);
    FProgressShown = true;
}

void TCli::ClearProgress() {
    if (!FProgressShown)
        return;
    std::fputs("\r\x1b[K", stderr);
    FProgressShown = false;
}

void TCli::Write(std::FILE* Stream, const QString& Text) {
    if (Text.isEmpty())
        return;
    // It is /dev/null now, which takes everything.
    if (Stream == stdout && StandardOutputWasClosed()) {
        FWriteError = WriteFailure(EBADF);
        return;
    }
    const QByteArray Bytes = Text.toLocal8Bit();
    errno = 0;
    if (std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), Stream) != size_t(Bytes.size()) ||
        std::fflush(Stream) != 0) {
        if (Stream == stdout && FWriteError.isEmpty())
            FWriteError = WriteFailure(errno ? errno : EIO);
    }
}
