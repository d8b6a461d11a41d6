// Checks of the simulator: its answers, its pacing and its options without I/O, then one
// short run of the real program over a pseudo-terminal. Usage: tst_sim <path of kv720-sim>
#include "uOptions.h"
#include "uRepeater.h"
#include "uSender.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Count of failed checks; every check adds to it instead of stopping, so one run reports every
// failure, and main turns it into the exit status.
int Failures = 0;

// Prints the description only on failure. Passing checks stay silent, so the output lists failures
// alone, followed by "all passed" when there were none.
void Check(bool Ok, const std::string& What) {
    if (!Ok) {
        ++Failures;
        std::fprintf(stderr, "FAIL: %s\n", What.c_str());
    }
}

// T needs both == and stream output. Both values go into the message in quotes, so an empty string
// or stray whitespace still shows.
template <typename T> void Equal(const T& Got, const T& Want, const std::string& What) {
    std::ostringstream Text;
    Text << What << ": got \"" << Got << "\", want \"" << Want << "\"";
    Check(Got == Want, Text.str());
}

// Each case builds a fresh repeater from its firmware string, so no setting carries over from one
// case to the next.
void Answers() {
    struct TCase {
        const char* Firmware;
        std::string Line;
        std::string Answer;
    };
    // The table expects firmware 4.2 and below to drop the T field from the poll answer and to
    // treat any T command as unknown. Baud values are accepted from 30 to 921600, leading zeros
    // included. A number too long to hold is refused as a bad value rather than wrapping round.
    const TCase Cases[] = {
        {"5.1", "C", "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"},
        {"4.3", "C", "S[4.3;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"},
        {"4.2", "C", "S[4.2;M1;L01;B9600;P0;N8;S1;G0]\r\n>"},
        {"1.0", "C", "S[1.0;M1;L01;B9600;P0;N8;S1;G0]\r\n>"},
        {"5.1", "", ""},
        {"5.1", "M2", "Ok\r\n>"},
        {"5.1", "M3", "E[5] Bad value\r\n>"},
        {"5.1", "M", "E[2] Missing value\r\n>"},
        {"5.1", "M-1", "E[5] Bad value\r\n>"},
        {"5.1", "M 1", "E[5] Bad value\r\n>"},
        {"5.1", "LA2", "Ok\r\n>"},
        {"5.1", "LB0", "Ok\r\n>"},
        {"5.1", "LC1", "E[1] Unknown command\r\n>"},
        {"5.1", "L", "E[1] Unknown command\r\n>"},
        {"5.1", "LA", "E[2] Missing value\r\n>"},
        {"5.1", "B30", "Ok\r\n>"},
        {"5.1", "B29", "E[5] Bad value\r\n>"},
        {"5.1", "B921600", "Ok\r\n>"},
        {"5.1", "B921601", "E[5] Bad value\r\n>"},
        {"5.1", "B0000000000009600", "Ok\r\n>"},
        {"5.1", "B99999999999999999999", "E[5] Bad value\r\n>"},
        {"5.1", "B", "E[2] Missing value\r\n>"},
        {"5.1", "N0", "E[5] Bad value\r\n>"},
        {"5.1", "N9", "Ok\r\n>"},
        {"5.1", "S3", "E[5] Bad value\r\n>"},
        {"5.1", "P2", "Ok\r\n>"},
        {"5.1", "G2", "E[5] Bad value\r\n>"},
        {"5.1", "T10", "Ok\r\n>"},
        {"5.1", "T9", "E[5] Bad value\r\n>"},
        {"4.3", "T400000", "Ok\r\n>"},
        {"4.2", "T400", "E[1] Unknown command\r\n>"},
        {"4.2", "T", "E[1] Unknown command\r\n>"},
        {"5.1", "x1", "E[1] Unknown command\r\n>"},
        {"5.1", "m1", "E[1] Unknown command\r\n>"},
        {"5.1", "C1", "E[1] Unknown command\r\n>"},
    };
    // Both sides are escaped so that CR, LF and the prompt show readably in a failure message.
    for (const auto& C : Cases) {
        double Version = 0;
        // Every firmware string in the table must parse. Version starts at 0, so the repeater is
        // still built when parsing fails.
        Check(ParseFirmware(C.Firmware, Version), C.Firmware);
        TRepeater Repeater(Version);
        Equal(Escape(Repeater.Answer(C.Line)), Escape(C.Answer),
              std::string(C.Firmware) + " \"" + C.Line + "\"");
    }

    // Accepted values show in the next poll; refused ones change nothing.
    TRepeater Repeater(5.1);
    // M9, B0 and a bare T are refused, so the values set before them stand. Worked example: LA1
    // then LB2 are expected to show as L12, with the first digit from A and the second from B.
    for (const char* Line :
         {"M0", "LA1", "LB2", "B115200", "P1", "N7", "S2", "T250", "G1", "M9", "B0", "T"})
        Repeater.Answer(Line);
    Equal(Repeater.Answer("C"), std::string("S[5.1;M0;L12;B115200;P1;N7;S2;T250;G1]\r\n>"),
          "after settings");

    // Failing polls touch nothing else: changes are still answered and still taken.
    Equal(Escape(Repeater.Answer("C", true)), Escape("E[7] x\r\n>"), "failed poll");
    // The second argument marks the poll as failing. A change still gets its normal Ok.
    Equal(Escape(Repeater.Answer("M1", true)), Escape("Ok\r\n>"), "change while polls fail");
    // With polls failing, an empty line must still produce no output at all.
    Equal(Escape(Repeater.Answer("", true)), std::string(), "empty line while polls fail");
    // The first 9 characters, "S[5.1;M1;", are enough to show that M1 replaced the earlier M0.
    Equal(Repeater.Answer("C").substr(0, 9), std::string("S[5.1;M1;"), "the change was taken");
    // Unasked, the report leaves the last prompt's line first.
    Equal(Escape(TRepeater::UnaskedReport()), Escape("\r\nE[7] x\r\n>"), "unasked report");
}

// Lines end at CR only. The raw form keeps every byte including LF, while the command text drops
// LFs.
void Lines() {
    TLineReader Reader;
    std::vector<TLineReader::TLine> Got;
    // In pieces, with line feeds anywhere: they are logged but never part of a command.
    for (std::string_view Piece : {"\rC", "\r\nM", "2\n", "\r", "\r"})
        for (auto& L : Reader.Feed(Piece))
            Got.push_back(L);
    // Trace: "\rC" closes the line "\r" and leaves C pending. "\r\nM" closes "C\r" and leaves
    // "\nM". "2\n" and "\r" then close "\nM2\n\r", whose command text is M2.
    const std::pair<std::string, std::string> Want[] = {
        {"\r", ""}, {"C\r", "C"}, {"\nM2\n\r", "M2"}, {"\r", ""}};
    // The loop bound uses the smaller size, so a wrong count is reported once and never indexes
    // past either array.
    Check(Got.size() == std::size(Want), "line count");
    for (std::size_t I = 0; I < std::min(Got.size(), std::size(Want)); ++I) {
        Equal(Escape(Got[I].Raw), Escape(Want[I].first), "raw line");
        Equal(Got[I].Text, Want[I].second, "command");
        Check(Got[I].Ended, "ended");
    }
    // B96 has no CR, so it stays pending. TakePending hands it over and clears it, so the
    // following "00\r" yields "00" and not "B9600".
    Reader.Feed("B96");
    Equal(Reader.TakePending(), std::string("B96"), "pending");
    Check(Reader.Feed("00\r").front().Text == "00", "pending is forgotten");

    // Noise without a CR comes out in bounded pieces that get no answer.
    const auto Long = Reader.Feed(std::string(TLineReader::MaxLine + 10, 'x') + "\r");
    Check(Long.size() == 2 && !Long[0].Ended && Long[0].Raw.size() == TLineReader::MaxLine &&
              Long[1].Ended,
          "overlong line");
}

// Expected rules: backslash is doubled, CR and LF become \r and \n, other bytes outside space..~
// become \x with two upper-case hex digits, and printable ASCII passes through.
void Escaping() {
    const std::pair<std::string, std::string> Cases[] = {
        {"S[5.1]\r\n>", "S[5.1]\\r\\n>"},
        {"a\\b", "a\\\\b"},
        {std::string("\0\x1F\x7F\x80\xFF", 5), "\\x00\\x1F\\x7F\\x80\\xFF"},
        {" ~", " ~"},
    };
    for (const auto& [In, Out] : Cases)
        Equal(Escape(In), Out, "escape");
}

// Runs the sender with writes at the given moments; returns when each byte left.
std::vector<TClock::duration> Drain(TSender& Sender, TClock::time_point Start,
                                    TClock::duration Step) {
    // Time here is simulated: no sleeping happens. The outer loop stops once the sender is idle or
    // 10 s of simulated time have passed, so a stuck sender cannot hang the test.
    std::vector<TClock::duration> Times;
    for (auto Now = Start; !Sender.Idle() && Now < Start + 10s; Now += Step)
        for (auto Bytes = Sender.Due(Now); !Bytes.empty(); Bytes = Sender.Due(Now)) {
            // Every byte in the chunk is stamped with the same offset: the wake-up when it left,
            // not its own deadline.
            Times.insert(Times.end(), Bytes.size(), Now - Start);
            // Consumed tells the sender how many bytes went out; without it, Due would keep
            // offering the same bytes.
            Sender.Consumed(Bytes.size(), Now);
        }
    return Times;
}

void Pacing() {
    // A default time point serves as simulated zero; all deadlines are offsets from it.
    const TClock::time_point T0{};
    {
        // Woken only every 7 ms, the bytes still keep their deadlines: the last of 30 leaves
        // in the first wake-up after 29 byte times, not later.
        TSender Sender(true);
        Sender.QueueAnswer(std::string(30, 'a'), T0);
        const auto Times = Drain(Sender, T0, 7ms);
        Check(Times.size() == 30, "all bytes sent");
        // Deadlines are kept from the start rather than from the last wake-up. The 30th byte, due
        // at 29 byte times, must therefore leave at the first 7 ms step at or after that point.
        Check(Times.back() >= 29 * ByteTime && Times.back() < 29 * ByteTime + 7ms, "no drift");
        // The whole 30-byte answer appears as one finished entry, not one per chunk.
        Equal(Sender.TakeFinished().size(), std::size_t(1), "answer logged once");
    }
    {
        TSender Sender(true);
        // With nothing queued there is no deadline at all, so a caller can wait without a timeout.
        Check(Sender.NextDue() == std::nullopt, "idle sender has no deadline");
        // The third argument delays the start of the answer: nothing is due at 99 ms, and the
        // deadline is exactly 100 ms.
        Sender.QueueAnswer("Ok\r\n>", T0, 100ms);
        Check(Sender.Due(T0 + 99ms).empty(), "late answer waits");
        Check(Sender.NextDue() == T0 + 100ms, "late answer deadline");
    }
    {
        // Pieces after the first bytes and mid-line, each the gap after the previous one.
        TSender Sender(true);
        const std::string Answer = "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>";
        // The fourth argument is the pause inserted at each split point.
        Sender.QueueAnswer(Answer, T0, 0ms, 50ms);
        const auto Times = Drain(Sender, T0, 100us);
        Check(Times.size() == Answer.size(), "split sends everything");
        std::vector<std::size_t> Cuts;
        for (std::size_t I = 1; I < Times.size(); ++I)
            if (Times[I] - Times[I - 1] >= 50ms)
                Cuts.push_back(I);
        Check(Cuts == SplitPoints(Answer.size()), "split points");
        // Worked example: the settings answer is 40 bytes long, so the expected cuts are {3, 20}.
        Check(SplitPoints(Answer.size()) == std::vector<std::size_t>{3, Answer.size() / 2},
              "cut after three bytes and mid-line");
        // For "Ok\r\n>" the cuts {2, 3} give the pieces "Ok", "\r" and "\n>".
        Check(SplitPoints(5) == std::vector<std::size_t>{2, 3}, "short answer: CR and LF apart");
    }
    {
        // Fast answers go at once; the flood keeps the line's pace and stays out of the log.
        TSender Sender(false);
        Sender.QueueAnswer("Ok\r\n>", T0);
        Equal(Sender.Due(T0).size(), std::size_t(5), "fast answer at once");
        Sender.Consumed(5, T0);
        // Even with a fast sender, queued flood text leaves one byte at a time: only one byte is
        // due at T0.
        Sender.QueuePaced("noise 1\r\n", T0, false);
        Equal(Sender.Due(T0).size(), std::size_t(1), "flood paced");
        Drain(Sender, T0, 1ms);
        // Only the earlier "Ok" answer appears among the finished entries; the flood adds none.
        Equal(Sender.TakeFinished().size(), std::size_t(1), "flood not logged");
    }
    {
        // Unasked reports keep the answers' pace, paced or fast, and stay out of the log;
        // so do bursts asked to.
        for (const bool Paced : {true, false}) {
            // Both modes run the same steps. Only the first chunk and the time bound differ.
            TSender Sender(Paced);
            Sender.QueueUnasked("\r\nE[7] x\r\n>", T0);
            Sender.QueueBurst("line 1\r\n", T0, false);
            // Waiting counts queued items, not bytes: one report and one burst.
            Equal(Sender.Waiting(), std::size_t(2), "both wait");
            // The report is 11 bytes. Paced, 1 byte is due at once; fast, all 11 are, and none of
            // the burst comes with them.
            Equal(Sender.Due(T0).size(), std::size_t(Paced ? 1 : 11), "unasked report's pace");
            const auto Times = Drain(Sender, T0, 100us);
            Check(Times.size() == 19 && Times.back() < (Paced ? 12ms : 1ms),
                  std::string("report, then the burst at once: ") + (Paced ? "paced" : "fast"));
            Check(Sender.TakeFinished().empty(), "unasked and burst not logged");
        }
    }
}

void Commands() {
    std::string Error;
    struct TCase {
        std::vector<std::string> Arguments;
        bool Ok;
    };
    // Flags that take no value refuse "=value" (--errors=on, --fast=1). Firmware 4.4 and "5" are
    // refused, and --late must lie between 0 and 60000.
    const TCase Cases[] = {
        {{}, true},
        {{"--firmware", "4.3", "--fast", "--late", "0", "--split=20", "--flood", "--silent"}, true},
        {{"--errors", "--error-flood"}, true},
        {{"--errors=on"}, false},
        {{"--link", "/tmp/x"}, true},
        {{"--firmware", "4.4"}, false},
        {{"--firmware", "5"}, false},
        {{"--firmware"}, false},
        {{"--late", "-1"}, false},
        {{"--late", "60001"}, false},
        {{"--fast=1"}, false},
        {{"--bogus"}, false},
    };
    // The arguments are joined only to name the failing case in its message.
    for (const auto& C : Cases) {
        std::string Joined;
        for (const auto& A : C.Arguments)
            Joined += A + " ";
        Check(ParseOptions(C.Arguments, Error).has_value() == C.Ok, "options: " + Joined);
    }
    // Both "--flag=value" and "--flag value" forms are read. --silent is expected to turn
    // Answering off without touching the error settings.
    const auto Options = ParseOptions({"--firmware=4.3", "--split", "20", "--silent"}, Error);
    Check(Options && Options->Firmware == 4.3 && Options->Faults.SplitMs == 20 &&
              !Options->Faults.Answering && !Options->Faults.Errors && !Options->Faults.ErrorFlood,
          "options read");
    // --error-flood is expected to set ErrorFlood without also setting Flood.
    const auto Errors = ParseOptions({"--error-flood", "--errors"}, Error);
    Check(Errors && Errors->Faults.Errors && Errors->Faults.ErrorFlood && !Errors->Faults.Flood,
          "error options read");

    // Commands are expected to collapse runs of spaces, drop a trailing CR and match case exactly,
    // with the lines count between 1 and 1000000. Describe gives the normalised text, and "!"
    // stands for a refused command.
    const std::pair<std::string, std::string> Lines[] = {
        {"silent", "silent"},
        {"  late   250 ", "late 250"},
        {"split 0", "split 0"},
        {"flood on", "flood on"},
        {"flood off\r", "flood off"},
        {"errors on", "errors on"},
        {"errors  off", "errors off"},
        {"error-flood on", "error-flood on"},
        {"error-flood off", "error-flood off"},
        {"lines 60000", "lines 60000"},
        {"lines 1", "lines 1"},
        {"lines 1000000", "lines 1000000"},
        {"config-off", "config-off"},
        {"hangup", "hangup"},
        {"normal", "normal"},
        {"quit", "quit"},
        {"", ""},
        {"late", "!"},
        {"late 5 6", "!"},
        {"flood", "!"},
        {"quit now", "!"},
        {"Silent", "!"},
        {"errors", "!"},
        {"errors yes", "!"},
        {"error-flood", "!"},
        {"errorflood on", "!"},
        {"lines", "!"},
        {"lines 0", "!"},
        {"lines 1000001", "!"},
        {"lines -5", "!"},
        {"lines 5 6", "!"},
    };
    // A refused command yields an empty optional, which is shown as "!" so it compares as text.
    for (const auto& [Line, Want] : Lines) {
        const auto C = ParseFaultCommand(Line, Error);
        Equal(C ? Describe(*C) : std::string("!"), Want, "command \"" + Line + "\"");
    }
    // Switch returns a new value rather than changing its argument, so each step is assigned back
    // to F.
    TFaults F = Switch(TFaults{}, {TFaultCommand::ConfigOff, 0});
    F = Switch(F, {TFaultCommand::Late, 300});
    F = Switch(F, {TFaultCommand::FloodOn, 0});
    F = Switch(F, {TFaultCommand::ErrorsOn, 0});
    F = Switch(F, {TFaultCommand::ErrorFloodOn, 0});
    // A Lines command carries its count in the third field. The check below shows it changes none
    // of the fault flags.
    F = Switch(F, {TFaultCommand::Lines, 0, 10});
    Check(!F.Answering && F.LateMs == 300 && F.Flood && F.Errors && F.ErrorFlood, "faults add up");
    F = Switch(F, {TFaultCommand::ErrorsOff, 0});
    Check(!F.Errors && F.ErrorFlood && F.Flood, "errors off leaves the floods");
    F = Switch(F, {TFaultCommand::ErrorsOn, 0});
    F = Switch(F, {TFaultCommand::ErrorFloodOff, 0});
    Check(F.Errors && !F.ErrorFlood, "error-flood off leaves failing polls");
    F = Switch(F, {TFaultCommand::ErrorFloodOn, 0});
    // Normal restores every fault set above, including the Answering flag cleared by ConfigOff.
    F = Switch(F, {TFaultCommand::Normal, 0});
    Check(F.Answering && F.LateMs == 0 && !F.Flood && !F.Errors && !F.ErrorFlood,
          "normal clears them");
}

// --- The real program ---

struct TChild {
    // A Pid of -1 means no child was started; Spawn returns this default when a pipe cannot be
    // made.
    pid_t Pid = -1;
    int In = -1;  // its standard input
    int Out = -1; // its standard output
};

// True when poll reports an event, which includes a hang-up as well as data. A timeout or an error
// gives false.
bool WaitReadable(int Fd, std::chrono::milliseconds Limit) {
    pollfd P{Fd, POLLIN, 0};
    return poll(&P, 1, static_cast<int>(Limit.count())) > 0;
}

// One line of the child's standard output, within a generous limit.
std::string ReadLine(int Fd) {
    std::string Line;
    char C;
    // The newline itself is not kept. On a timeout or EOF, the partial line read so far is
    // returned.
    while (WaitReadable(Fd, 10s) && read(Fd, &C, 1) == 1 && C != '\n')
        Line += C;
    return Line;
}

// Reads from the terminal until what came ends with End (the prompt unless told), within a
// generous limit.
std::string ReadAnswer(int Fd, std::string_view End = ">") {
    std::string Got;
    char Buffer[4096];
    // A timeout or a failed read ends the loop early. The caller then gets what came, and its
    // comparison fails instead of hanging.
    while (!Got.ends_with(End)) {
        if (!WaitReadable(Fd, 10s))
            break;
        const auto N = read(Fd, Buffer, sizeof Buffer);
        if (N <= 0)
            break;
        Got.append(Buffer, static_cast<std::size_t>(N));
    }
    return Got;
}

// Raw mode stops the pseudo-terminal from echoing or translating CR and LF, which the byte-exact
// comparisons depend on. O_NOCTTY keeps it from becoming the test's controlling terminal.
int OpenRaw(const std::string& Path) {
    const int Fd = open(Path.c_str(), O_RDWR | O_NOCTTY);
    if (Fd >= 0) {
        termios Mode{};
        tcgetattr(Fd, &Mode);
        cfmakeraw(&Mode);
        tcsetattr(Fd, TCSANOW, &Mode);
    }
    return Fd;
}

void Say(int Fd, std::string_view Text) {
    // A short write counts as a failure.
    Check(write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size()), "write");
}

// Two pipes are used, one for the child's stdin and one for its stdout. The child's stderr goes to
// the log file.
TChild Spawn(const char* Program, const char* LogPath) {
    int In[2], Out[2];
    if (pipe(In) != 0 || pipe(Out) != 0)
        return {};
    TChild Child;
    Child.Pid = fork();
    if (Child.Pid == 0) {
        dup2(In[0], STDIN_FILENO);
        dup2(Out[1], STDOUT_FILENO);
        const int Log = open(LogPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(Log, STDERR_FILENO);
        execl(Program, Program, static_cast<char*>(nullptr));
        // _exit with 127 is reached only when execl fails.
        _exit(127);
    }
    // The parent keeps only the write end of stdin and the read end of stdout.
    close(In[0]);
    close(Out[1]);
    Child.In = In[1];
    Child.Out = Out[0];
    return Child;
}

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string ReadFile(const char* Path) {
    std::ifstream File(Path);
    return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

// Waits, within a generous limit, until the simulator's log holds Text: the command it
// acknowledges is in force.
bool WaitLogged(const char* Path, std::string_view Text) {
    // 100 tries 100 ms apart give a limit of about 10 s.
    for (int I = 0; I < 100; ++I) {
        if (ReadFile(Path).find(Text) != std::string::npos)
            return true;
        usleep(100'000);
    }
    return false;
}

// Reads on until Want has come; what came, Want included.
std::string ReadPast(int Fd, std::string_view Want) {
    // Collects prompt-ended pieces until Want appears. An empty piece means a timeout and ends the
    // loop.
    std::string Got;
    while (Got.find(Want) == std::string::npos) {
        const std::string More = ReadAnswer(Fd);
        if (More.empty())
            break;
        Got += More;
    }
    return Got;
}

// How many times Unit makes up Text exactly; -1 when Text is anything else.
int Repeats(std::string_view Text, std::string_view Unit) {
    // Worked examples: ("abab", "ab") gives 2, ("", "ab") gives 0, and ("aba", "ab") gives -1.
    int Count = 0;
    for (; Text.starts_with(Unit); Text.remove_prefix(Unit.size()))
        ++Count;
    return Text.empty() ? Count : -1;
}

// Fields 14 and 15 of /proc/<pid>/stat are user and system time in clock ticks. The command name
// in parentheses may contain spaces, so parsing starts 2 characters after the last ')', which
// makes the first field read field 3.
double CpuSeconds(pid_t Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    std::istringstream Fields(Text.substr(Text.rfind(')') + 2));
    std::string Field;
    double Ticks = 0;
    for (int I = 3; I <= 15 && Fields >> Field; ++I)
        if (I == 14 || I == 15)
            Ticks += std::stod(Field);
    return Ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Program(const char* Path) {
    // mkstemp fills in the X's and creates the file. It is closed here, and the child reopens it
    // with truncation.
    char LogPath[] = "/tmp/tst_sim_log_XXXXXX";
    close(mkstemp(LogPath));
    TChild Sim = Spawn(Path, LogPath);
    Check(Sim.Pid > 0, "spawn");
    if (Sim.Pid <= 0)
        return;

    // The program's first line on stdout is the path of its pseudo-terminal.
    const std::string Device = ReadLine(Sim.Out);
    Check(Device.starts_with("/dev/"), "first line is the device: " + Device);
    int Fd = OpenRaw(Device);
    Check(Fd >= 0, "open " + Device);

    const std::string Settings = "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>";
    // Settings is 40 bytes long. The first byte may leave at once, so at least 39 byte times must
    // pass.
    const auto Start = TClock::now();
    Say(Fd, "\rC\r");
    Equal(Escape(ReadAnswer(Fd)), Escape(Settings), "poll");
    // Bytes cannot arrive before their deadlines, so this bound holds however loaded we are.
    Check(TClock::now() - Start >= static_cast<long>(Settings.size() - 1) * ByteTime,
          "answer paced at 9600 Bd");

    // The tool closing and reopening the port loses nothing.
    close(Fd);
    Fd = OpenRaw(Device);
    Say(Fd, "M2\r");
    Equal(Escape(ReadAnswer(Fd)), Escape("Ok\r\n>"), "after reopening");

    // Idle, it sleeps.
    const double Cpu = CpuSeconds(Sim.Pid);
    usleep(500'000);
    Check(CpuSeconds(Sim.Pid) - Cpu < 0.25, "idle without spinning");

    // Failing polls: the poll gets the report, a change its usual answer. Commands are read
    // before the line, so each is in force for what we send after it.
    Say(Sim.In, "errors on\n");
    Say(Fd, "C\r");
    Equal(Escape(ReadAnswer(Fd)), Escape("E[7] x\r\n>"), "poll with errors on");
    Say(Fd, "M1\r"); // back to the settings of the start
    Equal(Escape(ReadAnswer(Fd)), Escape("Ok\r\n>"), "change with errors on");
    Say(Sim.In, "errors off\n");
    Say(Fd, "C\r");
    Equal(Escape(ReadAnswer(Fd)), Escape(Settings), "poll with errors off");

    // The error flood: whole reports, never more than one per 20 ms since the command, and a
    // poll answered between two of them, never inside one.
    const std::string Report = "\r\nE[7] x\r\n>";
    // The start time is taken before the command, so the one-per-20-ms bound below is never too
    // tight.
    const auto FloodStart = TClock::now();
    Say(Sim.In, "error-flood on\n");
    std::string Flood;
    // At least five reports' worth is read; a timeout ends the loop early.
    while (Flood.size() < 5 * Report.size()) {
        const std::string More = ReadAnswer(Fd);
        if (More.empty())
            break;
        Flood += More;
    }
    const int Reports = Repeats(Flood, Report);
    Check(Reports >= 5, "whole reports: " + Escape(Flood));
    // Worked example: after 100 ms, at most 100/20 + 1 = 6 reports may have come.
    Check(Reports <= (TClock::now() - FloodStart) / 20ms + 1, "no more than one per 20 ms");
    Say(Fd, "C\r");
    std::string Mixed = ReadPast(Fd, Settings);
    auto At = Mixed.find(Settings);
    // Repeats returns 0 or more on both sides only when whole reports surround the answer, so a
    // report cut apart by the poll answer fails.
    Check(At != std::string::npos && Repeats(std::string_view(Mixed).substr(0, At), Report) >= 0 &&
              Repeats(std::string_view(Mixed).substr(At + Settings.size()), Report) >= 0,
          "poll answered between reports: " + Escape(Mixed));
    // Off: what was queued still goes before the next answer, and nothing after it.
    Say(Sim.In, "error-flood off\n");
    // The poll is sent only after the command is acknowledged, so any report after its answer
    // would show the flood still running.
    Check(WaitLogged(LogPath, "ok error-flood off"), "error-flood off acknowledged");
    Say(Fd, "C\r");
    Mixed = ReadPast(Fd, Settings);
    At = Mixed.find(Settings);
    Check(At != std::string::npos && Repeats(std::string_view(Mixed).substr(0, At), Report) >= 0 &&
              At + Settings.size() == Mixed.size(),
          "last reports before the answer: " + Escape(Mixed));
    // 100 ms of silence after the answer shows that no further report comes.
    Check(!WaitReadable(Fd, 100ms), "the flood stopped");

    // A batch of lines arrives whole and in order.
    Say(Sim.In, "lines 3000\n");
    std::string Batch;
    for (int I = 1; I <= 3000; ++I)
        Batch += "line " + std::to_string(I) + "\r\n";
    // The expected last line is the end marker, since the batch carries no prompt.
    const std::string Got = ReadAnswer(Fd, "line 3000\r\n");
    Check(Got == Batch, "lines: got " + std::to_string(Got.size()) + " bytes, want " +
                            std::to_string(Batch.size()));

    Say(Sim.In, "hangup\n");
    const std::string Next = ReadLine(Sim.Out);
    // After a hang-up the new path is printed with the prefix "pty ", which substr(4) removes
    // below.
    Check(Next.starts_with("pty /dev/"), "new device after hangup: " + Next);
    char Byte;
    // The old device must report an event and then EOF or a read error.
    Check(WaitReadable(Fd, 10s) && read(Fd, &Byte, 1) <= 0, "old device hung up");
    close(Fd);
    Fd = OpenRaw(Next.substr(4));
    Say(Fd, "C\r");
    Equal(ReadAnswer(Fd).substr(0, 7), std::string("S[5.1;M"), "new device answers");

    Say(Sim.In, "quit\n");
    int Status = -1;
    // The child is polled without blocking for up to about 10 s; waitpid returns 0 while it still
    // runs.
    for (int I = 0; I < 100 && waitpid(Sim.Pid, &Status, WNOHANG) == 0; ++I)
        usleep(100'000);
    Check(WIFEXITED(Status) && WEXITSTATUS(Status) == 0, "quit exits 0");
    // If it never exited it is killed and then reaped, so no child outlives the test.
    if (!WIFEXITED(Status)) {
        kill(Sim.Pid, SIGKILL);
        waitpid(Sim.Pid, &Status, 0);
    }
    close(Fd);

    const std::string Log = ReadFile(LogPath);
    // rx and tx lines carry escaped bytes; ok lines acknowledge commands from stdin.
    const std::string Expected[] = {
        "rx \\r\n",       "rx C\\r\n",          "tx " + Escape(Settings) + "\n", "rx M2\\r\n",
        "ok errors on\n", "tx E[7] x\\r\\n>\n", "ok error-flood on\n",           "ok lines 3000\n",
        "ok hangup\n",    "ok quit\n"};
    for (const auto& Line : Expected)
        Check(Log.find(Line) != std::string::npos, "logged: " + Line);
    // The floods and the batch would swamp the log.
    for (const std::string Line : {"tx \\r\\nE[7]", "tx line"})
        Check(Log.find(Line) == std::string::npos, "not logged: " + Line);
    unlink(LogPath);
}

} // namespace

int main(int Argc, char** Argv) {
    // With SIGPIPE ignored, a write to a pipe whose child has died returns an error that Say
    // counts as a failure, instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    Answers();
    Lines();
    Escaping();
    Pacing();
    Commands();
    // Without a program path only the in-process checks run.
    if (Argc > 1)
        Program(Argv[1]);
    else
        std::fprintf(stderr, "note: no program path given; its run is skipped\n");
    if (Failures == 0)
        std::printf("all passed\n");
    // The exit status is 0 only when every check passed.
    return Failures == 0 ? 0 : 1;
}
