// kv720-sim: a simulated KV720 repeater on a pseudo-terminal, for trying the tool without
// hardware and as the peer of the end-to-end checks. See --help.
#include "sim/uLog.h"
#include "sim/uOptions.h"
#include "sim/uPseudoTerminal.h"
#include "sim/uRepeater.h"
#include "sim/uSender.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t StopSignal = 0;

void OnStopSignal(int Signal) {
    StopSignal = Signal;
}

// While the master has nobody on the other end (EIO, hang-up), look again this often.
constexpr auto QuietRetry = 100ms;
// How often the error flood reports.
constexpr auto ErrorFloodPeriod = 20ms;
// A report that falls due while this many messages wait (nobody reads, a late answer holds the
// line) is skipped, so that a stuck line cannot grow the queue without end.
constexpr std::size_t MaxWaiting = 4;

std::string NumberedLines(int Count) {
    std::string Bytes;
    Bytes.reserve(static_cast<std::size_t>(Count) * 16);
    for (int I = 1; I <= Count; ++I)
        Bytes += "line " + std::to_string(I) + "\r\n";
    return Bytes;
}

class TSimulator {
public:
    explicit TSimulator(const TOptions& Options)
        : Link(Options.Link), Faults(Options.Faults), WantLine(Options.Line),
          Repeater(Options.Firmware), Sender(!Options.Fast), Random(std::random_device{}()) {}

    bool Start() {
        if (!OpenLine())
            return false;
        std::printf("%s\n", Line.SlavePath().c_str());
        std::fflush(stdout);
        Log("kv720-sim: firmware " + FormatVersion(Repeater.Settings().Version) +
            (Sender.Paced() ? ", 9600 Bd pace" : ", fast") +
            (WantLine ? ", line " + FormatLineSettings(*WantLine) : "") +
            "; type help for commands");
        NoteLine();
        return true;
    }

    int Run(const sigset_t& WaitMask);

    ~TSimulator() {
        if (!Link.empty() && !LinkTarget.empty())
            RemoveLink(Link, LinkTarget);
    }

private:
    bool OpenLine();
    void Reopen();
    void Receive(TClock::time_point Now);
    void ReadStdin(TClock::time_point Now);
    void Command(std::string_view Text, TClock::time_point Now);
    bool Pump(TClock::time_point Now);
    void Quiet(TClock::time_point Now) { QuietUntil = Now + QuietRetry; }
    bool LineHeard();
    void NoteLine();

    std::string Garbage() {
        std::uniform_int_distribution<int> Byte(0, 255);
        std::string Bytes(64, '\0');
        for (char& C : Bytes)
            C = static_cast<char>(Byte(Random));
        return Bytes;
    }

    std::string Link;
    std::string LinkTarget;
    TFaults Faults;
    std::optional<TLineSettings> WantLine; // empty: any
    TRepeater Repeater;
    TLineReader Reader;
    TSender Sender;
    TPseudoTerminal Line;
    std::mt19937 Random;
    unsigned long Noise = 0;
    std::optional<TClock::time_point> QuietUntil;
    std::optional<TClock::time_point> NextReport; // while the error flood is on
    unsigned LineGeneration = 0;
    bool StdinOpen = true;
    std::string StdinPending;
    bool Done = false;
    bool Failed = false;
};

bool TSimulator::OpenLine() {
    std::string Error;
    if (!Line.Open(Error)) {
        Log("error: " + Error);
        return false;
    }
    QuietUntil.reset();
    if (!Link.empty()) {
        if (!PointLink(Link, Line.SlavePath(), Error)) {
            Log("error: " + Error);
            return false;
        }
        LinkTarget = Line.SlavePath();
    }
    return true;
}

void TSimulator::Reopen() {
    // A line cut in the middle never ends: log what came of it.
    if (const auto Pending = Reader.TakePending(); !Pending.empty())
        Log("rx " + Escape(Pending));
    Sender.Clear();
    Line.Close();
    ++LineGeneration;
    if (!OpenLine()) {
        Failed = Done = true;
        return;
    }
    std::printf("pty %s\n", Line.SlavePath().c_str());
    std::fflush(stdout);
}

// A repeater whose line is set otherwise hears noise: nothing to answer.
bool TSimulator::LineHeard() {
    if (!WantLine)
        return true;
    std::string Error;
    const auto Got = Line.LineSettings(Error);
    if (!Got) {
        Log("error: " + Error);
        return false;
    }
    if (LineMatches(*WantLine, *Got, Line.KeepsFraming()))
        return true;
    Log("line " + FormatLineSettings(*Got) + " is not " + FormatLineSettings(*WantLine) +
        ": not answered");
    return false;
}

void TSimulator::NoteLine() {
    if (WantLine && !Line.KeepsFraming())
        Log("note: a pseudo-terminal keeps no parity or data bits; of " +
            FormatLineSettings(*WantLine) + " only the speed and stop bits are checked");
}

void TSimulator::Receive(TClock::time_point Now) {
    char Buffer[4096];
    const auto N = read(Line.Master(), Buffer, sizeof Buffer);
    if (N < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (N <= 0) {
        Quiet(Now); // EIO: no slave open; wait for one without spinning
        return;
    }
    for (auto& L : Reader.Feed(std::string_view(Buffer, static_cast<std::size_t>(N)))) {
        Log("rx " + Escape(L.Raw));
        // An empty line gets no answer anyway: no need to judge the line for it.
        if (!L.Ended || !Faults.Answering || L.Text.empty() || !LineHeard())
            continue;
        auto Answer = Repeater.Answer(L.Text, Faults.Errors);
        if (!Answer.empty())
            Sender.QueueAnswer(std::move(Answer), Now, std::chrono::milliseconds(Faults.LateMs),
                               std::chrono::milliseconds(Faults.SplitMs));
    }
}

void TSimulator::ReadStdin(TClock::time_point Now) {
    char Buffer[1024];
    const auto N = read(STDIN_FILENO, Buffer, sizeof Buffer);
    if (N < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (N <= 0) {
        // Closed (or a background job's terminal): run on without commands.
        StdinOpen = false;
        if (!StdinPending.empty())
            Command(std::exchange(StdinPending, {}), Now);
        return;
    }
    StdinPending.append(Buffer, static_cast<std::size_t>(N));
    for (auto End = StdinPending.find('\n'); End != std::string::npos && !Done;
         End = StdinPending.find('\n')) {
        const std::string Text = StdinPending.substr(0, End);
        StdinPending.erase(0, End + 1);
        Command(Text, Now);
    }
}

void TSimulator::Command(std::string_view Text, TClock::time_point Now) {
    std::string Error;
    const auto C = ParseFaultCommand(Text, Error);
    if (!C) {
        Log("error: " + Error);
        return;
    }
    switch (C->Kind) {
    case TFaultCommand::Nothing:
        return;
    case TFaultCommand::Help: {
        const std::string Help = Usage("kv720-sim");
        std::string Commands = Help.substr(Help.find("Commands on standard input"));
        Commands.pop_back();
        Log(Commands);
        break;
    }
    case TFaultCommand::Garbage:
        Sender.QueueBurst(Garbage(), Now);
        break;
    case TFaultCommand::Lines:
        // Too many to log; "ok lines N" says what went.
        Sender.QueueBurst(NumberedLines(C->Count), Now, false);
        break;
    case TFaultCommand::ConfigOff:
        Sender.QueuePaced(std::string(ConfigOffNotice), Now);
        break;
    case TFaultCommand::Hangup:
        Reopen();
        break;
    case TFaultCommand::Line:
        WantLine = C->LineSettings;
        break;
    case TFaultCommand::Quit:
        Done = true;
        break;
    default:
        break;
    }
    Faults = Switch(Faults, *C);
    Log("ok " + Describe(*C));
    if (C->Kind == TFaultCommand::Line)
        NoteLine();
}

// Writes what is due; true when the terminal is full and we must wait for room.
bool TSimulator::Pump(TClock::time_point Now) {
    if (!Line.IsOpen() || QuietUntil)
        return false;
    if (!Faults.ErrorFlood) {
        NextReport.reset();
    } else if (!NextReport || Now >= *NextReport) {
        if (Sender.Waiting() < MaxWaiting)
            Sender.QueueUnasked(TRepeater::UnaskedReport(), Now);
        // Counted from the deadline, so the period holds however late we woke; after a long
        // stall it starts afresh instead of catching up in a burst.
        NextReport = NextReport ? *NextReport + ErrorFloodPeriod : Now + ErrorFloodPeriod;
        if (*NextReport <= Now)
            NextReport = Now + ErrorFloodPeriod;
    }
    bool Full = false;
    for (;;) {
        if (Faults.Flood && Sender.Idle())
            Sender.QueuePaced("noise " + std::to_string(++Noise) + "\r\n", Now, false);
        const auto Bytes = Sender.Due(Now);
        if (Bytes.empty())
            break;
        const auto N = write(Line.Master(), Bytes.data(), Bytes.size());
        if (N > 0) {
            Sender.Consumed(static_cast<std::size_t>(N), Now);
            continue;
        }
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0 && errno == EAGAIN)
            Full = true;
        else
            Quiet(Now);
        break;
    }
    for (const auto& Message : Sender.TakeFinished())
        Log("tx " + Escape(Message));
    return Full;
}

int TSimulator::Run(const sigset_t& WaitMask) {
    while (!Done && !StopSignal) {
        auto Now = TClock::now();
        if (QuietUntil && Now >= *QuietUntil)
            QuietUntil.reset();
        const bool Full = Pump(Now);

        // Sleep until the next byte is due, or the terminal has room, or input comes.
        std::optional<TClock::time_point> WakeAt = QuietUntil;
        if (!QuietUntil && !Full) {
            if (const auto Next = Sender.NextDue(); Next && (!WakeAt || *Next < *WakeAt))
                WakeAt = Next;
            if (NextReport && (!WakeAt || *NextReport < *WakeAt))
                WakeAt = NextReport;
        }

        const unsigned Generation = LineGeneration;
        pollfd Fds[2];
        nfds_t Count = 0;
        int MasterAt = -1, StdinAt = -1;
        if (Line.IsOpen() && !QuietUntil) {
            MasterAt = static_cast<int>(Count);
            Fds[Count++] = {Line.Master(), static_cast<short>(POLLIN | (Full ? POLLOUT : 0)), 0};
        }
        if (StdinOpen) {
            StdinAt = static_cast<int>(Count);
            Fds[Count++] = {STDIN_FILENO, POLLIN, 0};
        }
        timespec Timeout{};
        if (WakeAt) {
            const auto Wait = std::max(TClock::duration::zero(), *WakeAt - Now);
            const auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Wait).count();
            Timeout.tv_sec = static_cast<time_t>(Ns / 1'000'000'000);
            Timeout.tv_nsec = static_cast<long>(Ns % 1'000'000'000);
        }
        const int Ready = ppoll(Fds, Count, WakeAt ? &Timeout : nullptr, &WaitMask);
        if (Ready < 0 && errno == EINTR)
            continue; // a stop signal, checked above
        if (Ready < 0) {
            Log(std::string("error: ppoll: ") + std::strerror(errno));
            return 1;
        }
        Now = TClock::now();
        // Commands first: one typed before a line arrives in the same wake-up applies to it.
        if (StdinAt >= 0 && Fds[StdinAt].revents != 0)
            ReadStdin(Now);
        // Unless a hangup command just replaced the line the wake-up was about.
        if (MasterAt >= 0 && Fds[MasterAt].revents & (POLLIN | POLLHUP | POLLERR) &&
            Generation == LineGeneration)
            Receive(Now);
    }
    if (StopSignal)
        Log("stopped by signal " + std::to_string(StopSignal));
    return Failed ? 1 : 0;
}

} // namespace

int main(int Argc, char** Argv) {
    // Before any thread starts: the stop signals reach us only inside ppoll, so one arriving
    // between a check and the wait cannot be missed.
    sigset_t Stops, WaitMask;
    sigemptyset(&Stops);
    for (int S : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&Stops, S);
    sigprocmask(SIG_BLOCK, &Stops, &WaitMask);
    sigdelset(&WaitMask, SIGINT);
    sigdelset(&WaitMask, SIGTERM);
    sigdelset(&WaitMask, SIGHUP);
    struct sigaction Stop {};
    Stop.sa_handler = OnStopSignal;
    sigemptyset(&Stop.sa_mask);
    for (int S : {SIGINT, SIGTERM, SIGHUP})
        sigaction(S, &Stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A background job reading the terminal gets EIO instead of being stopped.
    std::signal(SIGTTIN, SIG_IGN);
    // Started with a standard descriptor closed, the pseudo-terminal would take its number.
    for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; ++Fd)
        if (fcntl(Fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);

    const std::string Program = Argc > 0 ? Argv[0] : "kv720-sim";
    std::string Error;
    const auto Options =
        ParseOptions(std::vector<std::string>(Argv + (Argc > 0), Argv + Argc), Error);
    if (!Options) {
        std::fprintf(stderr, "%s: %s\n\n%s", Program.c_str(), Error.c_str(),
                     Usage(Program).c_str());
        return 2;
    }
    if (Options->Help) {
        std::fputs(Usage(Program).c_str(), stdout);
        return 0;
    }

    int Status = 1;
    {
        TSimulator Simulator(*Options);
        if (Simulator.Start())
            Status = Simulator.Run(WaitMask);
    }
    FlushLog(std::chrono::seconds(1));
    return Status;
}
