#include "sim/uPtyRepeater.h"

#include "sim/uLog.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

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

} // namespace

TPtyRepeater::TPtyRepeater(const TOptions& Options, std::string Link, std::string Name,
                           TClock::duration Slack, std::mt19937& Random)
    : Link(std::move(Link)), Name(std::move(Name)), Faults(Options.Faults), WantLine(Options.Line),
      Repeater(Options.Firmware), Sender(!Options.Fast, Slack), Random(Random) {}

TPtyRepeater::~TPtyRepeater() {
    if (!Link.empty() && !LinkTarget.empty())
        RemoveLink(Link, LinkTarget);
}

void TPtyRepeater::Log(const std::string& Text) const {
    ::Log(Name + Text);
}

bool TPtyRepeater::Open() {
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

bool TPtyRepeater::Reopen() {
    // A line cut in the middle never ends: log what came of it.
    if (const auto Pending = Reader.TakePending(); !Pending.empty())
        Log("rx " + Escape(Pending));
    Sender.Clear();
    Line.Close();
    Full = false;
    ++LineGeneration;
    if (!Open())
        return false;
    std::printf("%spty %s\n", Name.c_str(), Line.SlavePath().c_str());
    std::fflush(stdout);
    return true;
}

void TPtyRepeater::Quiet(TClock::time_point Now) {
    QuietUntil = Now + QuietRetry;
}

std::string TPtyRepeater::Garbage() {
    std::uniform_int_distribution<int> Byte(0, 255);
    std::string Bytes(64, '\0');
    for (char& C : Bytes)
        C = static_cast<char>(Byte(Random));
    return Bytes;
}

// A repeater whose line is set otherwise hears noise: nothing to answer.
bool TPtyRepeater::LineHeard() {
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

void TPtyRepeater::Receive(TClock::time_point Now) {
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

bool TPtyRepeater::Apply(const TFaultCommand& Command, TClock::time_point Now) {
    bool Ok = true;
    switch (Command.Kind) {
    case TFaultCommand::Garbage:
        Sender.QueueBurst(Garbage(), Now);
        break;
    case TFaultCommand::Lines:
        // Too many to log; "ok lines N" says what went.
        Sender.QueueBurst(NumberedLines(Command.Count), Now, false);
        break;
    case TFaultCommand::ConfigOff:
        Sender.QueuePaced(std::string(ConfigOffNotice), Now);
        break;
    case TFaultCommand::Hangup:
        Ok = Reopen();
        break;
    case TFaultCommand::Line:
        WantLine = Command.LineSettings;
        break;
    default:
        break;
    }
    Faults = Switch(Faults, Command);
    return Ok;
}

void TPtyRepeater::Tick(TClock::time_point Now) {
    if (QuietUntil && Now >= *QuietUntil)
        QuietUntil.reset();
    Full = false;
    if (!Line.IsOpen() || QuietUntil)
        return;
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
}

std::optional<TClock::time_point> TPtyRepeater::WakeAt() {
    if (!Line.IsOpen())
        return std::nullopt;
    if (QuietUntil)
        return QuietUntil;
    if (Full)
        return std::nullopt;
    auto At = Sender.NextDue();
    if (NextReport && (!At || *NextReport < *At))
        At = NextReport;
    return At;
}

short TPtyRepeater::Events() const {
    if (!Line.IsOpen() || QuietUntil)
        return 0;
    return static_cast<short>(POLLIN | (Full ? POLLOUT : 0));
}
