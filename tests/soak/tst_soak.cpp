// The fault soak: the main window, in process, against kv720-sim while faults come and go on
// a random schedule of their own and settings are changed as a user changes them. Meant for a
// build with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/soak.sh makes one).
//   tst_soak [--seconds N] [--seed S] [--log FILE]
// Exits non-zero when a sent change was neither answered nor reported or brought more than
// one box, a fault brought more than one box or report that no change asked for, the window
// froze, a hang-up went unnoticed or the simulator failed. A change's own box answers the
// user's action: two changes under one fault may each have theirs.
#include "controls/uErrorReport.h"
#include "controls/uIntEdit.h"
#include "controls/uMessageBox.h"
#include "link/uAfComPort.h"
#include "link/uExchangeCore.h"
#include "localization/uLanguage.h"
#include "protocol/uKV720Core.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#else
#include <execinfo.h>
#endif

namespace {

using namespace std::chrono_literals;

// Bounds that hold on a loaded two-core machine with sanitizers; none is a time to meet.
constexpr qint64 FreezeLimitMs = 40000; // the window must come back to its loop by then
constexpr qint64 NoticeLimitMs = 20000; // a hang-up must have closed the port by then
constexpr qint64 ConnectLimitMs = 20000;
constexpr qint64 SettleMs = 3000; // after the last fault, for its reports to come

const std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();

qint64 Ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 Started)
        .count();
}

enum TKind { Silent, Late, Split, Garbage, Flood, ConfigOff, Hangup, KindCount };
const char* const KindNames[KindCount] = {"silent", "late",       "split", "garbage",
                                          "flood",  "config-off", "hangup"};

// --- The simulator, on pipes of our own ---

// The fault thread writes its commands while the window's thread may hang, so the simulator
// cannot be a QProcess of that thread.
class TSim {
public:
    TSim() = default;
    TSim(const TSim&) = delete;
    TSim& operator=(const TSim&) = delete;
    ~TSim() { Stop(); }

    bool Start(std::vector<std::string> Arguments) {
        int InPipe[2], OutPipe[2], ErrPipe[2];
        if (pipe2(InPipe, O_CLOEXEC) || pipe2(OutPipe, O_CLOEXEC) || pipe2(ErrPipe, O_CLOEXEC))
            return false;
        std::string Program = KV720_SIM_PATH;
        std::vector<char*> Argv{Program.data()};
        for (std::string& Argument : Arguments)
            Argv.push_back(Argument.data());
        Argv.push_back(nullptr);
        const pid_t Parent = getpid();
        FPid = fork();
        if (FPid == 0) {
            // It must not outlive a soak that crashed or was killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != Parent)
                _exit(127);
            dup2(InPipe[0], STDIN_FILENO);
            dup2(OutPipe[1], STDOUT_FILENO);
            dup2(ErrPipe[1], STDERR_FILENO);
            execv(Argv[0], Argv.data());
            _exit(127);
        }
        close(InPipe[0]);
        close(OutPipe[1]);
        close(ErrPipe[1]);
        FIn = InPipe[1];
        FOut = OutPipe[0];
        FErr = ErrPipe[0];
        if (FPid < 0)
            return false;
        FReader = std::thread([this] { Read(); });
        return true;
    }

    pid_t Pid() const { return FPid; }

    // From any thread.
    void Command(const std::string& Line) {
        const std::lock_guard Guard(FWriteLock);
        const std::string Text = Line + '\n';
        if (FIn >= 0 && write(FIn, Text.data(), Text.size()) < 0)
            std::fprintf(stderr, "soak: cannot write to the simulator: %s\n", std::strerror(errno));
    }

    // The next line on its standard output (a device path).
    std::optional<std::string> NextLine(int TimeoutMs) {
        std::unique_lock Guard(FLock);
        FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs),
                          [this] { return FStdout.find('\n') != std::string::npos || FEof; });
        const auto End = FStdout.find('\n');
        if (End == std::string::npos)
            return std::nullopt;
        std::string Line = FStdout.substr(0, End);
        FStdout.erase(0, End + 1);
        return Line;
    }

    std::string Log() {
        const std::lock_guard Guard(FLock);
        return FStderr;
    }

    // Quits it and returns its exit status (128 + signal when killed).
    int Stop() {
        if (FPid <= 0)
            return FStatus;
        Command("quit");
        int Status = 0;
        pid_t Done = 0;
        for (int Waited = 0; Waited < 300 && Done == 0; ++Waited) {
            Done = waitpid(FPid, &Status, WNOHANG);
            if (Done == 0)
                std::this_thread::sleep_for(100ms);
        }
        if (Done == 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &Status, 0);
        }
        FPid = -1;
        {
            const std::lock_guard Guard(FWriteLock);
            close(FIn);
            FIn = -1;
        }
        FReader.join();
        close(FOut);
        close(FErr);
        FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        return FStatus;
    }

private:
    void Read() {
        pollfd Fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        int Open = 2;
        while (Open > 0) {
            if (poll(Fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int At = 0; At < 2; ++At) {
                if (Fds[At].fd < 0 || Fds[At].revents == 0)
                    continue;
                char Buffer[4096];
                const ssize_t Count = read(Fds[At].fd, Buffer, sizeof Buffer);
                if (Count < 0 && errno == EINTR)
                    continue;
                if (Count <= 0) {
                    Fds[At].fd = -1;
                    --Open;
                    continue;
                }
                const std::lock_guard Guard(FLock);
                (At == 0 ? FStdout : FStderr).append(Buffer, static_cast<std::size_t>(Count));
                FChanged.notify_all();
            }
        }
        const std::lock_guard Guard(FLock);
        FEof = true;
        FChanged.notify_all();
    }

    pid_t FPid = -1;
    int FIn = -1, FOut = -1, FErr = -1;
    int FStatus = -1;
    std::thread FReader;
    std::mutex FWriteLock;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FStdout, FStderr;
    bool FEof = false;
};

// --- The window's port, watched ---

// The window's own port class, telling what it writes and how much it reads.
class TWatchedPort : public TAfComPort {
public:
    qint64 Writes = 0;
    qint64 Polls = 0;
    QByteArray LastWrite;
    qint64 BytesRead = 0;
    qint64 BytesReadAtWrite = 0;
    // Told just before a command other than the poll goes out.
    std::function<void()> OnCommand;

    void WriteString(const QByteArray& Text) override {
        ++Writes;
        if (Text == QByteArray(PollCommand.data(), qsizetype(PollCommand.size())))
            ++Polls;
        else if (OnCommand)
            OnCommand();
        LastWrite = Text;
        BytesReadAtWrite = BytesRead;
        TAfComPort::WriteString(Text);
    }

    QByteArray ReadString() override {
        QByteArray Bytes = TAfComPort::ReadString();
        BytesRead += Bytes.size();
        return Bytes;
    }

    // Opened again by the port itself, its device back after a hang-up.
    int SelfReopens = 0;
    TWatchedPort() {
        QObject::connect(this, &TAfComPort::Reopened, [this] { ++SelfReopens; });
    }
};

// --- What happened ---

struct TFault {
    TKind Kind;
    qint64 At;
    std::string Text;
    qint64 EndAt = -1; // when it was taken back; -1 for one that stays or acts once
};

struct TNotice {
    qint64 At;
    QString Text;
    int Change; // the change it came with, or -1
};

struct TChange {
    qint64 At;
    QString Control;
    int Generation;     // of the device path the port was opened on
    QByteArray Command; // as written, without its CR
    bool Answered = false;
    int Notices = 0;
    bool Refused = false;
    bool NoAnswerBox = false;
};

// Shared between the window's thread and the fault thread.
struct TShared {
    std::mutex Lock;
    std::vector<TFault> Faults;
    std::string Path;   // the simulator's device path now
    int Generation = 0; // hang-ups so far
    qint64 HangupAt = -1;
    std::atomic<qint64> Beat{0};
    std::atomic<bool> Stop{false};
    std::atomic<int> CurrentFault{-1};
};

pthread_t MainThread;
// The folder of the simulator's stable link, removed however the soak ends.
std::string LinkFolder;

extern "C" void DumpStack(int) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_print_stack_trace();
#else
    void* Frames[64];
    backtrace_symbols_fd(Frames, backtrace(Frames, 64), STDERR_FILENO);
#endif
}

// --- The fault thread: faults on a timeline of their own, and the watchdog ---

class TFaultThread {
public:
    TFaultThread(TSim& Sim, TShared& Shared, std::uint64_t Seed, qint64 EndAt)
        : FSim(Sim), FShared(Shared), FRandom(Seed), FEndAt(EndAt) {}

    void Run() {
        while (Wait(Pick(1500, 4000)) && Ms() < FEndAt) {
            const auto Kind = static_cast<TKind>(Pick(0, KindCount - 1));
            switch (Kind) {
            case Silent:
                Hold(Kind, "silent", "normal", Pick(1000, 6000));
                break;
            // Late and split answers stay short of the next exchange: nothing tells one
            // answer from another, so a later exchange would take this one's answer for its
            // own and the window would flicker between present and gone.
            case Late:
                // Below and above the 100 ms the window gives an answer.
                Hold(Kind, "late " + std::to_string(Pick(50, 600)), "normal", Pick(1000, 6000));
                break;
            case Split:
                // Pieces that the 50 ms of quiet joins, and pieces it does not.
                Hold(Kind, "split " + std::to_string(Pick(20, 80)), "normal", Pick(1000, 6000));
                break;
            case Garbage:
                Begin(Kind, "garbage");
                break;
            case Flood:
                // Some outlast the freeze limit: a window that follows the noise for good fails.
                Hold(Kind, "flood on", "flood off", Pick(1000, 50000));
                break;
            case ConfigOff:
                Hold(Kind, "config-off", "normal", Pick(1000, 6000));
                break;
            case Hangup: {
                Begin(Kind, "hangup");
                const auto Line = FSim.NextLine(int(NoticeLimitMs));
                const std::lock_guard Guard(FShared.Lock);
                if (Line && Line->rfind("pty ", 0) == 0) {
                    FShared.Path = Line->substr(4);
                    ++FShared.Generation;
                    FShared.HangupAt = Ms();
                } else {
                    std::fprintf(stderr, "soak: no new device after a hang-up\n");
                    FShared.Stop = true;
                }
                break;
            }
            case KindCount:
                break;
            }
        }
        FSim.Command("normal");
        FShared.CurrentFault = -1;
    }

private:
    int Pick(int Min, int Max) { return std::uniform_int_distribution<int>(Min, Max)(FRandom); }

    void Begin(TKind Kind, const std::string& Text) {
        {
            const std::lock_guard Guard(FShared.Lock);
            FShared.Faults.push_back({Kind, Ms(), Text});
            FShared.CurrentFault = int(FShared.Faults.size()) - 1;
        }
        FSim.Command(Text);
    }

    void Hold(TKind Kind, const std::string& On, const std::string& Off, int Duration) {
        Begin(Kind, On);
        Wait(Duration);
        FSim.Command(Off);
        const std::lock_guard Guard(FShared.Lock);
        FShared.Faults.back().EndAt = Ms();
    }

    // Sleeps, watching the window; false when the soak is over.
    bool Wait(int Duration) {
        const qint64 Until = std::min(Ms() + Duration, FEndAt);
        while (Ms() < Until && !FShared.Stop) {
            std::this_thread::sleep_for(50ms);
            const qint64 Frozen = Ms() - FShared.Beat;
            if (Frozen > FreezeLimitMs)
                Freeze(Frozen);
        }
        return !FShared.Stop && Ms() < FEndAt;
    }

    [[noreturn]] void Freeze(qint64 Frozen) {
        const int Fault = FShared.CurrentFault;
        std::string Now = "none";
        {
            const std::lock_guard Guard(FShared.Lock);
            if (Fault >= 0)
                Now = FShared.Faults[std::size_t(Fault)].Text;
        }
        std::fprintf(stderr,
                     "soak: FAIL: the window has not come back to its event loop for %lld ms "
                     "(fault now: %s); its thread is in:\n",
                     static_cast<long long>(Frozen), Now.c_str());
        std::fflush(stderr);
        pthread_kill(MainThread, SIGUSR1);
        std::this_thread::sleep_for(2s);
        kill(FSim.Pid(), SIGKILL);
        unlink((LinkFolder + "/kv720").c_str());
        rmdir(LinkFolder.c_str());
        std::fprintf(stderr, "soak: result FAIL (frozen)\n");
        std::fflush(stderr);
        _exit(2);
    }

    TSim& FSim;
    TShared& FShared;
    std::mt19937_64 FRandom;
    qint64 FEndAt;
};

// --- The soak: the window's thread acting as the user ---

class TSoak {
public:
    TSoak(TShared& Shared, std::uint64_t Seed, qint64 EndAt)
        : FShared(Shared), FRandom(Seed), FEndAt(EndAt) {}

    void Run(const QString& FirstPath, const QString& LinkPath);
    void Account(const std::string& SimLog, int SimStatus);
    // The run as a timeline, then the simulator's log: for a failure to be looked into.
    void WriteLog(const char* Path, const std::string& SimLog) const;
    int Failures() const { return int(FProblems.size()); }

    TfMain* Main = nullptr;
    TfTerminal* Terminal = nullptr;
    TWatchedPort* Port = nullptr;

private:
    int Pick(int Min, int Max) { return std::uniform_int_distribution<int>(Min, Max)(FRandom); }
    void Problem(const QString& Text) { FProblems << Text; }
    void Change();
    void Reopen();
    QWidget* PickControl();

    TShared& FShared;
    std::mt19937_64 FRandom;
    qint64 FEndAt;
    QString FLinkPath;

    std::vector<TChange> FChanges;
    std::vector<TNotice> FBoxes, FReports;
    int FCurrentChange = -1;
    int FGeneration = 0;
    int FReopens = 0;
    int FSelfReopens = 0;
    std::vector<std::pair<qint64, QString>> FOpened;
    int FNotSent = 0;
    qint64 FLongestFreeze = 0;
    qint64 FLastBeat = 0;
    std::atomic<bool> FBeatPosted{false};
    QStringList FProblems;
};

QWidget* TSoak::PickControl() {
    const QList<QWidget*> All{Main->cbRezim,
                              Main->cbRezimLinkyA,
                              Main->cbRezimLinkyB,
                              Main->cbJazyk,
                              Main->cbKomunikacniRychlost,
                              Main->cbParita,
                              Main->cbPocetDatovychBitu,
                              Main->cbPocetStopBitu,
                              Main->ieTimeDelay,
                              Main->sbArs485,
                              Main->sbArs422,
                              Main->sbArs422multimaster,
                              Main->sbBrs485,
                              Main->sbBrs422,
                              Main->sbBrs422multimaster};
    // As a user: only what can be used now.
    QList<QWidget*> Usable;
    for (QWidget* Control : All)
        if (Control->isEnabled() && Control->isVisible())
            Usable << Control;
    return Usable.isEmpty() ? nullptr : Usable[Pick(0, int(Usable.size()) - 1)];
}

void TSoak::Change() {
    QWidget* Control = PickControl();
    if (!Control)
        return;
    if (Control == Main->cbKomunikacniRychlost && Pick(0, 2) == 0) {
        // Typed: any rate the repeater takes, grouped as the list writes it or plain.
        const int Rate = Pick(30, 921600);
        Main->cbKomunikacniRychlost->setEditText(Pick(0, 1) ? RateText(Rate)
                                                            : QString::number(Rate));
    } else if (auto* Box = qobject_cast<QComboBox*>(Control)) {
        Box->setCurrentIndex(Pick(0, Box->count() - 1));
    } else if (Control == Main->ieTimeDelay) {
        Main->ieTimeDelay->SetValue(Pick(10, 400000));
    } else if (auto* Button = qobject_cast<QToolButton*>(Control)) {
        Button->setChecked(true);
    }

    TChange Record{Ms(), Control->objectName(), FGeneration, {}};
    const qint64 Writes = Port->Writes;
    std::size_t Boxes = FBoxes.size(), Reports = FReports.size();
    // The change goes out now or right after the poll that runs; what that poll brings is not
    // the change's, so the change's own account starts with its command.
    const int Index = int(FChanges.size());
    Port->OnCommand = [&, Index] {
        FCurrentChange = Index;
        Boxes = FBoxes.size();
        Reports = FReports.size();
    };
    RunGuarded([&] { Main->cbChange(Control); });
    // Until its answer is in, the user holds the polls (as by typing in the speed box), so
    // what is read is its answer.
    Main->Timer->stop();
    if (!QTest::qWaitFor([this] { return !Main->Link().Busy(); }, int(NoticeLimitMs)))
        Problem(QStringLiteral("a change at %1 ms did not end").arg(Record.At));
    Main->Timer->start();
    Port->OnCommand = nullptr;
    FCurrentChange = -1;
    if (Port->Writes == Writes) {
        ++FNotSent;
        return;
    }
    Record.Command = Port->LastWrite.chopped(1);
    Record.Answered = Port->BytesRead > Port->BytesReadAtWrite;
    Record.Notices = int(FBoxes.size() - Boxes + FReports.size() - Reports);
    for (std::size_t At = Boxes; At < FBoxes.size(); ++At) {
        Record.Refused |= FBoxes[At].Text.startsWith(QLatin1String("Chyba!|"));
        Record.NoAnswerBox |= FBoxes[At].Text.startsWith(QLatin1String("Chyba komunikace|"));
    }
    FChanges.push_back(Record);
}

void TSoak::Reopen() {
    QString Path;
    int Generation;
    qint64 HangupAt;
    {
        const std::lock_guard Guard(FShared.Lock);
        Path = QString::fromStdString(FShared.Path);
        Generation = FShared.Generation;
        HangupAt = FShared.HangupAt;
    }
    if (Generation == FGeneration)
        return;
    if (Port->IsOpen() && Port->SelfReopens != FSelfReopens) {
        // Opened on the link, the port watched for it and opened it again by itself.
        FSelfReopens = Port->SelfReopens;
        FGeneration = Generation;
        ++FReopens;
        FOpened.emplace_back(Ms(), Port->PortName() + " (by itself)");
        return;
    }
    if (Port->IsWatching()) {
        if (Ms() - HangupAt <= NoticeLimitMs)
            return; // the link points to the new device: the watch will find it
        Problem(QStringLiteral("the hang-up at %1 ms was not followed by a reopen within %2 ms")
                    .arg(HangupAt)
                    .arg(NoticeLimitMs));
        RunGuarded([this] { Port->Close(); });
    }
    if (Port->IsOpen()) {
        if (Ms() - HangupAt <= NoticeLimitMs)
            return; // not noticed yet: the user cannot know
        Problem(QStringLiteral("a hang-up at %1 ms was not noticed within %2 ms")
                    .arg(HangupAt)
                    .arg(NoticeLimitMs));
        RunGuarded([this] { Port->Close(); });
    }
    // As the user would: the new device typed, or the link that follows it.
    Port->SetPortName(Pick(0, 1) ? Path : FLinkPath);
    FGeneration = Generation;
    ++FReopens;
    FOpened.emplace_back(Ms(), Port->PortName());
    RunGuarded([this] { Main->Button2Click(Main->Button2); });
    if (!Port->IsOpen())
        Problem(QStringLiteral("reopening %1 failed").arg(Port->PortName()));
}

void TSoak::Run(const QString& FirstPath, const QString& LinkPath) {
    FLinkPath = LinkPath;
    // The user presses OK at once.
    SetMessageBoxHook([this](const TMessage& Message, std::function<void()> Closed) {
        if (Message.Caption == QGuiApplication::applicationDisplayName())
            FReports.push_back({Ms(), Message.Text, FCurrentChange});
        else
            FBoxes.push_back({Ms(), Message.Caption + "|" + Message.Text, FCurrentChange});
        Closed();
    });

    // The window's thread beats when a posted event reaches it, as a user's click would; a
    // stalled thread holds the beat back. (Not a timer: Qt holds timers back while a port
    // keeps its loop busy, though the loop goes on turning.)
    FLastBeat = Ms();
    FShared.Beat = FLastBeat;
    const std::jthread Beater([this](std::stop_token Stop) {
        while (!Stop.stop_requested()) {
            std::this_thread::sleep_for(50ms);
            if (FBeatPosted.exchange(true))
                continue;
            // It may run after Run has returned: it touches members only.
            QMetaObject::invokeMethod(
                qApp,
                [this] {
                    const qint64 Now = Ms();
                    FLongestFreeze = std::max(FLongestFreeze, Now - FLastBeat);
                    FLastBeat = Now;
                    FShared.Beat = Now;
                    FBeatPosted = false;
                },
                Qt::QueuedConnection);
        }
    });

    Main->show();
    if (!QTest::qWaitForWindowActive(Main)) {
        Problem(QStringLiteral("the window did not show"));
        return;
    }
    // The focus stays where no fault disables it: a focused field that is disabled passes
    // the focus on, and in the speed box that would hold the polls as typing does.
    Main->Button1->setFocus();

    Port->SetPortName(FirstPath);
    RunGuarded([this] { Main->Button2Click(Main->Button2); });
    if (!QTest::qWaitFor([this] { return Main->cbRezim->currentIndex() >= 0; },
                         int(ConnectLimitMs))) {
        Problem(QStringLiteral("no connection to the simulator at the start"));
        return;
    }

    qint64 NextClear = Ms() + Pick(20000, 90000);
    while (Ms() < FEndAt && !FShared.Stop) {
        QTest::qWait(Pick(150, 1200));
        if (Ms() >= FEndAt)
            break;
        Reopen();
        if (Ms() >= NextClear) {
            // The log of a long run is cleared now and then, as a user does.
            Terminal->Button1->click();
            NextClear = Ms() + Pick(20000, 90000);
        }
        if (Port->IsOpen())
            Change();
    }
    FShared.Stop = true;
}

void TSoak::WriteLog(const char* Path, const std::string& SimLog) const {
    FILE* File = std::fopen(Path, "w");
    if (!File) {
        std::fprintf(stderr, "soak: cannot write %s: %s\n", Path, std::strerror(errno));
        return;
    }
    std::vector<std::pair<qint64, QString>> Lines = FOpened;
    {
        const std::lock_guard Guard(FShared.Lock);
        for (const TFault& F : FShared.Faults) {
            Lines.emplace_back(F.At,
                               QStringLiteral("fault %1").arg(QString::fromStdString(F.Text)));
            if (F.EndAt >= 0)
                Lines.emplace_back(F.EndAt, QStringLiteral("fault ends"));
        }
    }
    for (const TChange& C : FChanges)
        Lines.emplace_back(C.At, QStringLiteral("change %1 %2: %3, %4 report(s)")
                                     .arg(C.Control, QString::fromLatin1(C.Command))
                                     .arg(C.Answered ? "bytes came" : "nothing came")
                                     .arg(C.Notices));
    for (const TNotice& N : FBoxes)
        Lines.emplace_back(N.At, QStringLiteral("box %1").arg(N.Text.left(80)));
    for (const TNotice& N : FReports)
        Lines.emplace_back(N.At, QStringLiteral("report %1").arg(N.Text.left(80)));
    std::stable_sort(Lines.begin(), Lines.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& [At, Text] : Lines)
        std::fprintf(File, "%8lld %s\n", static_cast<long long>(At), qPrintable(Text));
    std::fprintf(File, "--- simulator ---\n%s", SimLog.c_str());
    std::fclose(File);
}

// Settles, then checks everything against the simulator's log and prints the summary.
void TSoak::Account(const std::string& SimLog, int SimStatus) {
    // The simulator's log replayed: which received line was answered, completely sent.
    struct TRx {
        std::string Text;
        bool Answered = false;
    };
    std::vector<std::vector<TRx>> Received(1);
    std::deque<std::pair<int, int>> Queue; // (generation, line) of each answer; -1 for others
    bool Answering = true;
    QStringList SimTrouble;
    std::size_t Begin = 0;
    while (Begin < SimLog.size()) {
        std::size_t End = SimLog.find('\n', Begin);
        if (End == std::string::npos)
            End = SimLog.size();
        const std::string Line = SimLog.substr(Begin, End - Begin);
        Begin = End + 1;
        if (Line.rfind("rx ", 0) == 0) {
            std::string Raw = Line.substr(3);
            const bool Ended = Raw.size() >= 2 && Raw.compare(Raw.size() - 2, 2, "\\r") == 0;
            std::string Text;
            for (std::size_t At = 0; At < Raw.size(); ++At) {
                if (Raw[At] == '\\' && At + 1 < Raw.size()) {
                    const char Next = Raw[++At];
                    if (Next != 'r' && Next != 'n')
                        Text += '\\', Text += Next;
                    continue;
                }
                Text += Raw[At];
            }
            auto& Lines = Received.back();
            Lines.push_back({Text});
            if (Ended && Answering && !Text.empty())
                Queue.emplace_back(int(Received.size()) - 1, int(Lines.size()) - 1);
        } else if (Line.rfind("tx ", 0) == 0) {
            if (!Queue.empty()) {
                if (const auto [Generation, At] = Queue.front(); Generation >= 0)
                    Received[std::size_t(Generation)][std::size_t(At)].Answered = true;
                Queue.pop_front();
            }
        } else if (Line.rfind("ok ", 0) == 0) {
            const std::string Command = Line.substr(3);
            if (Command == "silent" || Command == "config-off")
                Answering = false;
            else if (Command == "answer" || Command == "normal")
                Answering = true;
            if (Command == "garbage" || Command == "config-off")
                Queue.emplace_back(-1, -1);
            if (Command == "hangup") {
                Queue.clear();
                Received.emplace_back();
            }
        } else if (Line.find("Sanitizer") != std::string::npos ||
                   Line.find("runtime error") != std::string::npos || Line.rfind("error", 0) == 0) {
            SimTrouble << QString::fromStdString(Line);
        }
    }
    if (SimStatus != 0)
        Problem(QStringLiteral("the simulator ended with status %1").arg(SimStatus));
    for (const QString& Line : SimTrouble.mid(0, 10))
        Problem(QStringLiteral("the simulator said: %1").arg(Line));

    // Each change against what the simulator received, in order, device by device; a
    // hang-up may swallow the last few of a device.
    std::vector<std::size_t> Next(Received.size(), 0);
    int Answered = 0, Junk = 0, Reported = 0, NoAnswer = 0, Refused = 0, Lost = 0, Arrived = 0;
    for (std::size_t Index = 0; Index < FChanges.size(); ++Index) {
        const TChange& C = FChanges[Index];
        bool ByRepeater = false;
        if (std::size_t(C.Generation) < Received.size()) {
            auto& Lines = Received[std::size_t(C.Generation)];
            std::size_t& At = Next[std::size_t(C.Generation)];
            while (At < Lines.size() && (Lines[At].Text.empty() || Lines[At].Text == "C"))
                ++At;
            if (At < Lines.size() && Lines[At].Text == C.Command.toStdString()) {
                ++Arrived;
                ByRepeater = Lines[At].Answered;
                ++At;
            }
        }
        // A port lost in the exchange reports itself just after it, before the next action.
        const qint64 Until = Index + 1 < FChanges.size() ? FChanges[Index + 1].At : Ms();
        const bool LossReported = std::any_of(FReports.begin(), FReports.end(), [&](const auto& R) {
            return R.Change < 0 && R.At >= C.At && R.At <= Until;
        });
        if (C.Notices > 1)
            Problem(QStringLiteral("the change %1 (%2) at %3 ms brought %4 reports")
                        .arg(QString::fromLatin1(C.Command), C.Control)
                        .arg(C.At)
                        .arg(C.Notices));
        NoAnswer += C.NoAnswerBox;
        Refused += C.Refused;
        if (C.Answered && ByRepeater)
            ++Answered;
        else if (C.Answered)
            ++Junk; // bytes came in its window, but none of them answered it
        else if (C.Notices > 0)
            ++Reported;
        else if (LossReported)
            ++Reported, ++Lost;
        else
            Problem(QStringLiteral("the change %1 (%2) at %3 ms was neither answered nor reported")
                        .arg(QString::fromLatin1(C.Command), C.Control)
                        .arg(C.At));
    }

    // Every box and report that no change asked for belongs to the fault of its time: one at
    // most. (A late answer to a change may land in the next poll and bring the repeater back
    // for a moment, so one fault can see a change's box and then a poll's warning.)
    std::vector<TFault> Faults;
    {
        const std::lock_guard Guard(FShared.Lock);
        Faults = FShared.Faults;
    }
    std::vector<int> PerFault(Faults.size() + 1, 0); // [0]: before the first fault
    std::vector<QStringList> Texts(Faults.size() + 1);
    int MostPerFault = 0;
    auto Attribute = [&](const TNotice& N) {
        if (N.Change >= 0)
            return;
        std::size_t Window = 0;
        while (Window < Faults.size() && Faults[Window].At <= N.At)
            ++Window;
        ++PerFault[Window];
        Texts[Window] << QStringLiteral("%1 ms: %2").arg(N.At).arg(N.Text.left(70));
    };
    for (const TNotice& N : FBoxes)
        Attribute(N);
    for (const TNotice& N : FReports)
        Attribute(N);
    for (std::size_t Window = 0; Window < PerFault.size(); ++Window) {
        MostPerFault = std::max(MostPerFault, PerFault[Window]);
        const int Allowed = Window == 0 ? 0 : 1;
        if (PerFault[Window] <= Allowed)
            continue;
        const QString Fault = Window == 0
                                  ? QStringLiteral("no fault yet")
                                  : QStringLiteral("\"%1\" at %2 ms")
                                        .arg(QString::fromStdString(Faults[Window - 1].Text))
                                        .arg(Faults[Window - 1].At);
        Problem(QStringLiteral("%1 reports for %2: %3")
                    .arg(PerFault[Window])
                    .arg(Fault, Texts[Window].join(QStringLiteral("; "))));
    }

    int ByKind[KindCount] = {};
    for (const TFault& F : Faults)
        ++ByKind[F.Kind];
    QStringList Kinds;
    for (int Kind = 0; Kind < KindCount; ++Kind)
        Kinds << QStringLiteral("%1 %2").arg(QLatin1String(KindNames[Kind])).arg(ByKind[Kind]);

    for (const QString& Text : FProblems.mid(0, 30))
        std::printf("soak: FAIL: %s\n", qPrintable(Text));
    std::printf("soak: faults %lld (%s)\n", static_cast<long long>(Faults.size()),
                qPrintable(Kinds.join(QStringLiteral(", "))));
    std::printf("soak: changes sent %lld of %lld made (arrived %d), answered %d, reported %d "
                "(no-answer box %d, refused %d, port lost %d), taken as answered on bytes that "
                "were no answer to them %d\n",
                static_cast<long long>(FChanges.size()),
                static_cast<long long>(FChanges.size()) + FNotSent, Arrived, Answered, Reported,
                NoAnswer, Refused, Lost, Junk);
    std::printf("soak: boxes %lld, error reports %lld, most unasked reports for one fault %d, "
                "reopens %d (by the port itself %d), polls %lld, longest time away from the event "
                "loop %lld ms\n",
                static_cast<long long>(FBoxes.size()), static_cast<long long>(FReports.size()),
                MostPerFault, FReopens, FSelfReopens, static_cast<long long>(Port->Polls),
                static_cast<long long>(FLongestFreeze));
    std::printf("soak: result %s\n", FProblems.isEmpty() ? "PASS" : "FAIL");
    std::fflush(stdout);
}

} // namespace

int main(int Argc, char** Argv) {
    long long Seconds = 60;
    std::uint64_t Seed = std::random_device{}();
    const char* LogPath = nullptr;
    for (int At = 1; At < Argc; ++At) {
        const std::string Name = Argv[At];
        if (Name == "--log" && At + 1 < Argc) {
            LogPath = Argv[++At];
        } else if ((Name == "--seconds" || Name == "--seed") && At + 1 < Argc) {
            const std::string Value = Argv[++At];
            char* End = nullptr;
            const unsigned long long Number = std::strtoull(Value.c_str(), &End, 10);
            if (Value.empty() || *End != '\0') {
                std::fprintf(stderr, "%s: %s needs a number\n", Argv[0], Name.c_str());
                return 2;
            }
            if (Name == "--seconds")
                Seconds = static_cast<long long>(Number);
            else
                Seed = Number;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] [--log FILE]\n", Argv[0]);
            return 2;
        }
    }
    std::printf("soak: seed %llu, %lld s (repeat with: scripts/soak.sh %lld %llu)\n",
                static_cast<unsigned long long>(Seed), Seconds, Seconds,
                static_cast<unsigned long long>(Seed));
    std::fflush(stdout);

    MainThread = pthread_self();
    std::signal(SIGUSR1, DumpStack);
    std::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(Argc, Argv);

    char LinkTemplate[] = "/tmp/kv720-soak-XXXXXX";
    if (!mkdtemp(LinkTemplate)) {
        std::perror("soak: mkdtemp");
        return 2;
    }
    LinkFolder = LinkTemplate;
    const std::string LinkPath = LinkFolder + "/kv720";

    TShared Shared;
    TSim Sim;
    // Paced as the real line: late and split answers mean something only then.
    if (!Sim.Start({"--link", LinkPath})) {
        std::fprintf(stderr, "soak: cannot start %s\n", KV720_SIM_PATH);
        return 2;
    }
    const auto First = Sim.NextLine(20000);
    if (!First || First->empty() || First->front() != '/') {
        std::fprintf(stderr, "soak: the simulator printed no device\n%s", Sim.Log().c_str());
        return 2;
    }
    Shared.Path = *First;

    const qint64 EndAt = Ms() + Seconds * 1000;
    auto* FLang = new TLanguage;
    Lang = FLang;
    TSoak Soak(Shared, Seed, EndAt);
    Soak.Port = new TWatchedPort;
    Soak.Terminal = new TfTerminal;
    Soak.Main = new TfMain;
    Soak.Main->SetComPort(Soak.Port);
    JoinWindows(*Soak.Main, *Soak.Terminal);

    Shared.Beat = Ms();
    TFaultThread Faults(Sim, Shared, Seed ^ 0x9E3779B97F4A7C15ULL, EndAt);
    std::thread FaultThread([&] { Faults.Run(); });
    Soak.Run(QString::fromStdString(*First), QString::fromStdString(LinkPath));
    Shared.Stop = true;
    FaultThread.join();
    QTest::qWait(int(SettleMs));
    RunGuarded([&] { Soak.Port->Close(); });
    QTest::qWait(200);

    const int SimStatus = Sim.Stop();
    const std::string SimLog = Sim.Log();
    Soak.Account(SimLog, SimStatus);
    if (LogPath)
        Soak.WriteLog(LogPath, SimLog);
    const int Failures = Soak.Failures();

    SetMessageBoxHook({});
    delete Soak.Main;
    delete Soak.Terminal;
    delete Soak.Port;
    Lang = nullptr;
    delete FLang;
    unlink(LinkPath.c_str());
    rmdir(LinkTemplate);
    return Failures == 0 ? 0 : 1;
}
