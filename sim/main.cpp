// kv720-sim: a simulated KV720 repeater on a pseudo-terminal, for trying the tool without
// hardware and as the peer of the end-to-end checks. See --help.
#include "sim/uLog.h"
#include "sim/uOptions.h"
#include "sim/uPtyRepeater.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t StopSignal = 0;

void OnStopSignal(int Signal) {
    StopSignal = Signal;
}

// Every pseudo-terminal takes two descriptors: its master and our own slave.
bool EnoughDescriptors(int Repeaters) {
    const rlim_t Need = 2 * static_cast<rlim_t>(Repeaters) + 16;
    rlimit Limit{};
    if (getrlimit(RLIMIT_NOFILE, &Limit) != 0)
        return true; // the opening will tell
    if (Limit.rlim_cur >= Need)
        return true;
    Limit.rlim_cur = std::min(Need, Limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &Limit);
    if (Limit.rlim_cur >= Need)
        return true;
    Log("error: " + std::to_string(Repeaters) + " repeaters need " + std::to_string(Need) +
        " open files, and the limit is " + std::to_string(Limit.rlim_max) + " (ulimit -Hn)");
    return false;
}

timespec Until(TClock::time_point At, TClock::time_point Now) {
    const auto Wait = std::max(TClock::duration::zero(), At - Now);
    const auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Wait).count();
    return {static_cast<time_t>(Ns / 1'000'000'000), static_cast<long>(Ns % 1'000'000'000)};
}

class TSimulator {
public:
    explicit TSimulator(const TOptions& Options)
        : Options(Options), Random(std::random_device{}()) {
        const int Count = Options.Repeaters;
        // Alone it writes at each byte's deadline; among several, every CoalescePeriod.
        const auto Slack = Count > 1 ? TClock::duration(CoalescePeriod) : TClock::duration{};
        Repeaters.reserve(static_cast<std::size_t>(Count));
        for (int I = 1; I <= Count; ++I)
            Repeaters.push_back(std::make_unique<TPtyRepeater>(
                Options, Options.Link.empty() ? "" : LinkPath(Options.Link, I, Count),
                Count > 1 ? "r" + std::to_string(I) + " " : "", Slack, Random));
    }

    bool Start() {
        if (Repeaters.size() > 1 && !EnoughDescriptors(Options.Repeaters))
            return false;
        for (auto& R : Repeaters)
            if (!R->Open())
                return false;
        for (auto& R : Repeaters)
            std::printf("%s\n", R->Device().c_str());
        std::fflush(stdout);
        Log("kv720-sim: " +
            (Repeaters.size() > 1 ? std::to_string(Repeaters.size()) + " repeaters, " : "") +
            "firmware " + FormatVersion(Options.Firmware) +
            (Options.Fast ? ", fast" : ", 9600 Bd pace") +
            (Options.Line ? ", line " + FormatLineSettings(*Options.Line) : "") +
            "; type help for commands");
        NoteLine(Options.Line);
        return true;
    }

    int Run(const sigset_t& WaitMask);

private:
    void ReadStdin(TClock::time_point Now);
    void Command(std::string_view Text, TClock::time_point Now);
    void NoteLine(const std::optional<TLineSettings>& Want);

    TOptions Options;
    std::mt19937 Random;
    std::vector<std::unique_ptr<TPtyRepeater>> Repeaters;
    bool StdinOpen = true;
    std::string StdinPending;
    bool Done = false;
    bool Failed = false;
};

// Said once: every pseudo-terminal here is of one kind.
void TSimulator::NoteLine(const std::optional<TLineSettings>& Want) {
    if (Want && !Repeaters.front()->KeepsFraming())
        Log("note: a pseudo-terminal keeps no parity or data bits; of " +
            FormatLineSettings(*Want) + " only the speed and stop bits are checked");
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
    const auto A = ParseAddressedCommand(Text, Options.Repeaters, Error);
    if (!A) {
        Log("error: " + Error);
        return;
    }
    const TFaultCommand& C = A->Command;
    switch (C.Kind) {
    case TFaultCommand::Nothing:
        return;
    case TFaultCommand::Help: {
        const std::string Help = Usage("kv720-sim");
        std::string Commands = Help.substr(Help.find("Commands on standard input"));
        Commands.pop_back();
        Log(Commands);
        break;
    }
    case TFaultCommand::Quit:
        Done = true;
        break;
    default:
        for (std::size_t I = 0; I < Repeaters.size(); ++I)
            if (A->Repeater == 0 || static_cast<std::size_t>(A->Repeater) == I + 1)
                if (!Repeaters[I]->Apply(C, Now))
                    Failed = Done = true;
        break;
    }
    Log((A->Repeater > 0 && Repeaters.size() > 1 ? "r" + std::to_string(A->Repeater) + " " : "") +
        "ok " + Describe(C));
    if (C.Kind == TFaultCommand::Line)
        NoteLine(C.LineSettings);
}

int TSimulator::Run(const sigset_t& WaitMask) {
    std::vector<pollfd> Fds;
    std::vector<TPtyRepeater*> FdOwner; // the repeater of each entry; null for stdin
    std::vector<unsigned> FdGeneration; // its terminal when the entry was made
    auto LastWake = TClock::now();
    while (!Done && !StopSignal) {
        auto Now = TClock::now();
        TWakePlan Plan(LastWake, Now);
        for (auto& R : Repeaters) {
            R->Tick(Now);
            Plan.Add(R->WakeAt());
        }
        // Sleep until the next byte is due, or a terminal has room, or input comes; with
        // several lines busy, first a while without input so that one wake-up serves them all.
        std::optional<TClock::time_point> WakeAt = Plan.At();
        const bool Hold = Plan.Hold();
        if (Hold) {
            const timespec Timeout = Until(*WakeAt, Now);
            if (ppoll(nullptr, 0, &Timeout, &WaitMask) < 0 && errno == EINTR)
                continue; // a stop signal, checked above
            Now = TClock::now();
            for (auto& R : Repeaters)
                R->Tick(Now);
        }

        Fds.clear();
        FdOwner.clear();
        FdGeneration.clear();
        if (StdinOpen) {
            Fds.push_back({STDIN_FILENO, POLLIN, 0});
            FdOwner.push_back(nullptr);
            FdGeneration.push_back(0);
        }
        for (auto& R : Repeaters)
            if (const short Events = R->Events()) {
                Fds.push_back({R->Fd(), Events, 0});
                FdOwner.push_back(R.get());
                FdGeneration.push_back(R->Generation());
            }
        // After a hold only a look at what came meanwhile: the next hold is the wait.
        timespec Timeout{};
        if (!Hold && WakeAt)
            Timeout = Until(*WakeAt, Now);
        const int Ready =
            ppoll(Fds.data(), Fds.size(), Hold || WakeAt ? &Timeout : nullptr, &WaitMask);
        if (Ready < 0 && errno == EINTR)
            continue; // a stop signal, checked above
        if (Ready < 0) {
            Log(std::string("error: ppoll: ") + std::strerror(errno));
            return 1;
        }
        Now = TClock::now();
        LastWake = Now;
        // Commands first: one typed before a line arrives in the same wake-up applies to it.
        if (!Fds.empty() && !FdOwner.front() && Fds.front().revents != 0)
            ReadStdin(Now);
        // Unless a hangup command just replaced the line the wake-up was about.
        for (std::size_t I = 0; I < Fds.size(); ++I)
            if (FdOwner[I] && Fds[I].revents & (POLLIN | POLLHUP | POLLERR) &&
                FdGeneration[I] == FdOwner[I]->Generation())
                FdOwner[I]->Receive(Now);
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
