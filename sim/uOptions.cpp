/*
 * Parses the simulator's command line and the fault commands typed on standard input, and turns
 * commands and line settings back into text. ParseOptions walks the argument list, takes each
 * option's value from "--name=value" or from the next argument, and fills a TOptions.
 * ParseAddressedCommand removes an optional "rK" prefix and hands the rest to ParseFaultCommand,
 * which splits the line into words and matches the first word against tables of plain and on/off
 * commands. Switch then folds a parsed command into a TFaults set, and Describe writes it out for
 * the acknowledgement. Every number, whether a count, a delay or a speed, is range-checked through
 * ReadNumber.
 */
#include "sim/uOptions.h"

#include "sim/uRepeater.h"

#include <algorithm>
#include <charconv>

namespace {

// Fault delays are at most a minute: longer would only look like a hang.
constexpr int MaxDelayMs = 60000;
// A million lines is some 15 MB: far past any log the tool keeps, and still quick to send.
constexpr int MaxLines = 1000000;

// Succeeds only if from_chars reads the whole text without error and the value lies in [Min, Max].
// So "12x", " 12", "+5" and text too large for an int all give nullopt, while "0600" reads as 600.
std::optional<int> ReadNumber(std::string_view Text, int Min, int Max) {
    int Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc{} || End != Text.data() + Text.size() || Value < Min ||
        Value > Max)
        return std::nullopt;
    return Value;
}

// The speeds a serial line can be set to by name (termios' B50 ... B4000000).
constexpr int StandardSpeeds[] = {
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// The same hint serves the --line error and the line command error, so both describe the format
// alike. It ends in "or any" because "any" is also accepted.
const std::string LineHint = "settings such as 9600n81 (a standard speed, parity n, o or e, data "
                             "bits 5 to 8, stop bits 1 or 2) or any";

// The delays for --late and --split and for the late and split commands all share this range,
// where 0 means off.
std::optional<int> ReadMs(std::string_view Text) {
    return ReadNumber(Text, 0, MaxDelayMs);
}

// Splits on spaces, tabs and carriage returns, and a run of separators gives no empty words: "
// late\t200\r" gives {"late", "200"}. The views point into Line, which must outlive the result;
// ParseAddressedCommand relies on this to find where the first word ends.
std::vector<std::string_view> Words(std::string_view Line) {
    std::vector<std::string_view> Out;
    std::size_t At = 0;
    while (At < Line.size()) {
        const auto Begin = Line.find_first_not_of(" \t\r", At);
        if (Begin == std::string_view::npos)
            break;
        const auto End = Line.find_first_of(" \t\r", Begin);
        // When no separator follows, End is npos and substr takes the rest of the line.
        Out.push_back(Line.substr(Begin, End == std::string_view::npos ? End : End - Begin));
        At = End == std::string_view::npos ? Line.size() : End;
    }
    return Out;
}

} // namespace

// The last three characters are the framing and everything before them is the speed: "9600n81"
// splits into "9600" and "n81". At least four characters are needed, so that at least one speed
// digit precedes the framing.
std::optional<TLineSettings> ParseLineSettings(std::string_view Text) {
    if (Text.size() < 4)
        return std::nullopt;
    const auto Framing = Text.substr(Text.size() - 3);
    // std::end(...)[-1] is the table's last entry, 4000000. The range check only bounds the
    // number; the find below then rejects speeds not in the table, such as "9601n81".
    const auto Baud = ReadNumber(Text.substr(0, Text.size() - 3), 1, std::end(StandardSpeeds)[-1]);
    if (!Baud || std::find(std::begin(StandardSpeeds), std::end(StandardSpeeds), *Baud) ==
                     std::end(StandardSpeeds))
        return std::nullopt;
    // Parity must be one of n, o or e, data bits a digit from 5 to 8, and stop bits 1 or 2. Any
    // other character fails, including upper case.
    if (std::string_view("noe").find(Framing[0]) == std::string_view::npos || Framing[1] < '5' ||
        Framing[1] > '8' || (Framing[2] != '1' && Framing[2] != '2'))
        return std::nullopt;
    // Digit characters become numbers by subtracting '0': "19200e72" gives {19200, 'e', 7, 2}.
    return TLineSettings{*Baud, Framing[0], Framing[1] - '0', Framing[2] - '0'};
}

// A Baud of 0 is printed as "?", giving for example "?n81". For settings that parse, this gives
// back the text ParseLineSettings accepts.
std::string FormatLineSettings(const TLineSettings& Line) {
    return (Line.Baud > 0 ? std::to_string(Line.Baud) : std::string("?")) + Line.Parity +
           std::to_string(Line.DataBits) + std::to_string(Line.StopBits);
}

// When framing is not kept, Want 9600e71 matches Got 9600n81, because only the speed and stop bits
// are compared.
bool LineMatches(const TLineSettings& Want, const TLineSettings& Got, bool FramingKept) {
    if (FramingKept)
        return Want == Got;
    return Want.Baud == Got.Baud && Want.StopBits == Got.StopBits;
}

// A later option overwrites an earlier one of the same name. The first bad argument stops the
// parse with Error set.
std::optional<TOptions> ParseOptions(const std::vector<std::string>& Arguments,
                                     std::string& Error) {
    TOptions Options;
    for (std::size_t I = 0; I < Arguments.size(); ++I) {
        std::string Name = Arguments[I];
        std::optional<std::string> Value;
        // Only arguments beginning with "--" are split at '=': "--late=200" gives Name "--late"
        // and Value "200", while "-h=1" stays whole and is reported as unknown.
        if (const auto Equals = Name.find('='); Name.starts_with("--") && Equals != Name.npos) {
            Value = Name.substr(Equals + 1);
            Name.resize(Equals);
        }
        const bool TakesValue = Name == "--firmware" || Name == "--link" || Name == "--late" ||
                                Name == "--split" || Name == "--line" || Name == "--repeaters";
        // A value-taking option without '=' consumes the next argument whatever it looks like, so
        // "--link --fast" sets Link to "--fast".
        if (TakesValue && !Value) {
            if (I + 1 >= Arguments.size()) {
                Error = Name + " needs a value";
                return std::nullopt;
            }
            Value = Arguments[++I];
        } else if (!TakesValue && Value) {
            Error = Name + " takes no value";
            return std::nullopt;
        }

        if (Name == "--help" || Name == "-h") {
            Options.Help = true;
        } else if (Name == "--fast") {
            Options.Fast = true;
        } else if (Name == "--silent") {
            Options.Faults.Answering = false;
        } else if (Name == "--flood") {
            Options.Faults.Flood = true;
        } else if (Name == "--errors") {
            Options.Faults.Errors = true;
        } else if (Name == "--error-flood") {
            Options.Faults.ErrorFlood = true;
        } else if (Name == "--firmware") {
            if (!ParseFirmware(*Value, Options.Firmware)) {
                Error = "--firmware must be one of " + FirmwareList() + ", not \"" + *Value + "\"";
                return std::nullopt;
            }
        } else if (Name == "--repeaters") {
            const auto Count = ReadNumber(*Value, 1, MaxRepeaters);
            if (!Count) {
                Error = "--repeaters needs a count from 1 to " + std::to_string(MaxRepeaters) +
                        ", not \"" + *Value + "\"";
                return std::nullopt;
            }
            Options.Repeaters = *Count;
        } else if (Name == "--link") {
            if (Value->empty()) {
                Error = "--link needs a path";
                return std::nullopt;
            }
            Options.Link = *Value;
        } else if (Name == "--line") {
            const auto Line = ParseLineSettings(*Value);
            if (!Line && *Value != "any") {
                Error = "--line needs " + LineHint + ", not \"" + *Value + "\"";
                return std::nullopt;
            }
            Options.Line = Line;
        } else if (Name == "--late" || Name == "--split") {
            const auto Ms = ReadMs(*Value);
            if (!Ms) {
                Error = Name + " needs milliseconds from 0 to " + std::to_string(MaxDelayMs) +
                        ", not \"" + *Value + "\"";
                return std::nullopt;
            }
            (Name == "--late" ? Options.Faults.LateMs : Options.Faults.SplitMs) = *Ms;
        } else {
            // The argument is quoted as typed, including any "=value" part.
            Error = "unknown option \"" + Arguments[I] + "\"";
            return std::nullopt;
        }
    }
    return Options;
}

// The limits and the firmware list are spliced in from the same constants and functions the
// parsers use, so the help text follows them when they change.
std::string Usage(std::string_view Program) {
    std::string P(Program);
    return "Usage: " + P +
           " [options]\n"
           "A simulated KV720 repeater on a pseudo-terminal. The first line on standard output\n"
           "is the device to open in the tool (e.g. /dev/pts/4); received lines and answers are\n"
           "logged on standard error as \"rx ...\" and \"tx ...\".\n"
           "\n"
           "Options:\n"
           "  --firmware V   firmware version: " +
           FirmwareList() +
           " (default 5.1);\n"
           "                 before " +
           FormatVersion(TimeDelayFirmware) +
           " there is no time delay (T)\n"
           "  --fast         answer at once instead of at 9600 Bd (about 1 ms a byte)\n"
           "  --link PATH    keep a symlink PATH to the current device, removed at exit\n"
           "  --repeaters N  run N repeaters (1 to " +
           std::to_string(MaxRepeaters) +
           ", default 1), each on a pseudo-terminal of\n"
           "                 its own with settings of its own, in this one process\n"
           "  --silent       start with the cable pulled: log, answer nothing\n"
           "  --late N       start each answer N ms late\n"
           "  --split N      send each answer in pieces N ms apart\n"
           "  --flood        start flooding the line with junk lines\n"
           "  --errors       start answering every poll with an error report\n"
           "  --error-flood  start sending error reports unasked, every 20 ms\n"
           "  --line S       answer only while the line is set to S, such as 9600n81: speed,\n"
           "                 parity n/o/e, data bits 5-8, stop bits 1/2; any (the default):\n"
           "                 always. Others are logged as \"line ... is not S: not answered\";\n"
           "                 a Linux pseudo-terminal keeps no parity or data bits, so there\n"
           "                 only the speed and stop bits are checked\n"
           "  --help         this text\n"
           "\n"
           "With --repeaters N above 1, the first N lines on standard output are the devices,\n"
           "repeater 1 first, and --link PATH keeps the symlinks PATH1 ... PATHN. Every other\n"
           "option applies to each repeater. Log lines about one repeater begin with its\n"
           "number, as \"r12 rx C\\r\", and so do the \"pty\" lines after a hangup.\n"
           "\n"
           "Commands on standard input, one a line:\n"
           "  silent         the cable is pulled: log everything, answer nothing\n"
           "  answer         the cable is back: answer again\n"
           "  late N         start each answer N ms late (0: off)\n"
           "  split N        send each answer in pieces N ms apart (0: off)\n"
           "  garbage        send one burst of 64 random bytes now\n"
           "  flood on|off   junk lines (\"noise 1234\") without a pause, at the line's pace\n"
           "  errors on|off  answer every poll (C) with the error report \"E[7] x\", then the\n"
           "                 prompt; other commands are answered as usual\n"
           "  error-flood on|off\n"
           "                 send that report unasked every 20 ms, on a line of its own\n"
           "                 (\"\\r\\nE[7] x\\r\\n>\"), at the answers' pace, not logged\n"
           "  lines N        send N numbered lines (\"line 1\" ...) at once, unlogged\n"
           "                 (N from 1 to " +
           std::to_string(MaxLines) +
           ")\n"
           "  line S|any     answer only while the line is set to S (see --line), any:\n"
           "                 always; normal leaves it\n"
           "  config-off     the Config switch goes Off: send M[99], then answer nothing\n"
           "                 until answer or normal\n"
           "  hangup         close the pseudo-terminal, open a new one, print \"pty <path>\"\n"
           "  normal         all faults off, answering\n"
           "  help           list these commands on standard error\n"
           "  quit           exit\n"
           "Each command is acknowledged on standard error with \"ok <command>\". With several\n"
           "repeaters a command is for all of them, or for repeater K alone when written\n"
           "\"rK <command>\" (acknowledged \"rK ok <command>\"); help and quit are for all.\n";
}

// A blank or whitespace-only line yields a Nothing command rather than an error. Command words are
// matched whole and case-sensitively.
std::optional<TFaultCommand> ParseFaultCommand(std::string_view Line, std::string& Error) {
    const auto W = Words(Line);
    if (W.empty())
        return TFaultCommand{};

    struct TPlain {
        std::string_view Name;
        TFaultCommand::TKind Kind;
    };
    static constexpr TPlain Plain[] = {
        {"silent", TFaultCommand::Silent},   {"answer", TFaultCommand::Answer},
        {"garbage", TFaultCommand::Garbage}, {"config-off", TFaultCommand::ConfigOff},
        {"hangup", TFaultCommand::Hangup},   {"normal", TFaultCommand::Normal},
        {"quit", TFaultCommand::Quit},       {"help", TFaultCommand::Help},
    };
    // A plain command with any extra word is an error: "quit now" fails.
    for (const auto& P : Plain)
        if (W[0] == P.Name) {
            if (W.size() != 1) {
                Error = std::string(P.Name) + " takes no argument";
                return std::nullopt;
            }
            return TFaultCommand{P.Kind, 0};
        }

    if (W[0] == "late" || W[0] == "split") {
        // A missing argument, an extra one or a bad number all give the same error: "late" and
        // "late 1 2" both fail.
        const auto Ms = W.size() == 2 ? ReadMs(W[1]) : std::nullopt;
        if (!Ms) {
            Error =
                std::string(W[0]) + " needs milliseconds from 0 to " + std::to_string(MaxDelayMs);
            return std::nullopt;
        }
        return TFaultCommand{W[0] == "late" ? TFaultCommand::Late : TFaultCommand::Split, *Ms};
    }
    if (W[0] == "lines") {
        const auto Count = W.size() == 2 ? ReadNumber(W[1], 1, MaxLines) : std::nullopt;
        if (!Count) {
            Error = "lines needs a count from 1 to " + std::to_string(MaxLines);
            return std::nullopt;
        }
        // The count goes in the third field and Ms stays 0.
        return TFaultCommand{TFaultCommand::Lines, 0, *Count};
    }
    if (W[0] == "line") {
        // Here Line is the parsed settings, shadowing the parameter of the same name.
        const auto Line = W.size() == 2 ? ParseLineSettings(W[1]) : std::nullopt;
        // "line any" gives empty settings, meaning that any settings are answered. "line" alone
        // and "line foo" are errors.
        if (!Line && (W.size() != 2 || W[1] != "any")) {
            Error = "line needs " + LineHint;
            return std::nullopt;
        }
        // The fourth field carries the parsed settings, or nothing for "any".
        return TFaultCommand{TFaultCommand::Line, 0, 0, Line};
    }

    struct TSwitch {
        std::string_view Name;
        TFaultCommand::TKind On, Off;
    };
    static constexpr TSwitch Switches[] = {
        {"flood", TFaultCommand::FloodOn, TFaultCommand::FloodOff},
        {"errors", TFaultCommand::ErrorsOn, TFaultCommand::ErrorsOff},
        {"error-flood", TFaultCommand::ErrorFloodOn, TFaultCommand::ErrorFloodOff},
    };
    for (const auto& S : Switches)
        if (W[0] == S.Name) {
            // Only exactly "on" or "off" is accepted; "flood" alone or "flood yes" gives the error
            // below.
            if (W.size() == 2 && (W[1] == "on" || W[1] == "off"))
                return TFaultCommand{W[1] == "on" ? S.On : S.Off, 0};
            Error = std::string(S.Name) + " needs on or off";
            return std::nullopt;
        }
    // The whole line is quoted, passed through Escape, so the error shows what was typed.
    Error = "unknown command \"" + Escape(Line) + "\" (try help)";
    return std::nullopt;
}

std::string LinkPath(const std::string& Link, int Number, int Count) {
    // A lone repeater keeps Link unchanged; otherwise the number is appended, so "/tmp/r" with
    // Number 3 of 4 gives "/tmp/r3".
    return Count == 1 ? Link : Link + std::to_string(Number);
}

std::optional<TAddressedCommand> ParseAddressedCommand(std::string_view Line, int Repeaters,
                                                       std::string& Error) {
    const auto W = Words(Line);
    // The first word counts as an address only if it is 'r' followed by a digit. Lines such as "r"
    // or "reset" are parsed whole and then reported as unknown commands.
    if (W.empty() || W[0].size() < 2 || W[0][0] != 'r' || W[0][1] < '0' || W[0][1] > '9') {
        auto Command = ParseFaultCommand(Line, Error);
        if (!Command)
            return std::nullopt;
        // Repeater 0 addresses every repeater.
        return TAddressedCommand{0, *Command};
    }
    // "r0", "r12x" and numbers past Repeaters fail: with 4 repeaters, "r5 late 10" gives "no
    // repeater r5 (r1 to r4)".
    const auto Number = ReadNumber(W[0].substr(1), 1, Repeaters);
    if (!Number) {
        Error = "no repeater " + std::string(W[0]) + " (r1 to r" + std::to_string(Repeaters) + ")";
        return std::nullopt;
    }
    // The rest starts where the first word ends inside Line, which works because Words returns
    // views into Line: "r12 late 200" leaves " late 200".
    const auto Rest =
        Line.substr(static_cast<std::size_t>(W[0].data() - Line.data()) + W[0].size());
    auto Command = ParseFaultCommand(Rest, Error);
    if (!Command)
        return std::nullopt;
    switch (Command->Kind) {
    // An address with nothing after it, such as "r3" alone, parses as Nothing and is refused here.
    case TFaultCommand::Nothing:
        Error = std::string(W[0]) + " needs a command";
        return std::nullopt;
    case TFaultCommand::Help:
    case TFaultCommand::Quit:
        // Describe gives "help" or "quit" for these kinds.
        Error = Describe(*Command) + " is for all repeaters: no number";
        return std::nullopt;
    default:
        return TAddressedCommand{*Number, *Command};
    }
}

// Works on a copy and returns it. Silent and ConfigOff both clear Answering, so either "answer" or
// "normal" restores it.
TFaults Switch(TFaults Faults, const TFaultCommand& Command) {
    switch (Command.Kind) {
    case TFaultCommand::Silent:
    case TFaultCommand::ConfigOff:
        Faults.Answering = false;
        break;
    case TFaultCommand::Answer:
        Faults.Answering = true;
        break;
    case TFaultCommand::Late:
        Faults.LateMs = Command.Ms;
        break;
    case TFaultCommand::Split:
        Faults.SplitMs = Command.Ms;
        break;
    case TFaultCommand::FloodOn:
    case TFaultCommand::FloodOff:
        Faults.Flood = Command.Kind == TFaultCommand::FloodOn;
        break;
    case TFaultCommand::ErrorsOn:
    case TFaultCommand::ErrorsOff:
        Faults.Errors = Command.Kind == TFaultCommand::ErrorsOn;
        break;
    case TFaultCommand::ErrorFloodOn:
    case TFaultCommand::ErrorFloodOff:
        Faults.ErrorFlood = Command.Kind == TFaultCommand::ErrorFloodOn;
        break;
    case TFaultCommand::Normal:
        // Resets to the TFaults defaults: answering, with no delays and every flood off.
        Faults = TFaults{};
        break;
    default:
        break;
    }
    return Faults;
}

// Each kind gets one fixed spelling, so a command typed as "late   200" is acknowledged as "late
// 200". Nothing falls through to an empty string.
std::string Describe(const TFaultCommand& Command) {
    switch (Command.Kind) {
    case TFaultCommand::Silent:
        return "silent";
    case TFaultCommand::Answer:
        return "answer";
    case TFaultCommand::Late:
        return "late " + std::to_string(Command.Ms);
    case TFaultCommand::Split:
        return "split " + std::to_string(Command.Ms);
    case TFaultCommand::Garbage:
        return "garbage";
    case TFaultCommand::FloodOn:
        return "flood on";
    case TFaultCommand::FloodOff:
        return "flood off";
    case TFaultCommand::ErrorsOn:
        return "errors on";
    case TFaultCommand::ErrorsOff:
        return "errors off";
    case TFaultCommand::ErrorFloodOn:
        return "error-flood on";
    case TFaultCommand::ErrorFloodOff:
        return "error-flood off";
    case TFaultCommand::Lines:
        return "lines " + std::to_string(Command.Count);
    case TFaultCommand::Line:
        // Empty settings are written as "any", matching what the line command accepts.
        return "line " + (Command.LineSettings ? FormatLineSettings(*Command.LineSettings) : "any");
    case TFaultCommand::ConfigOff:
        return "config-off";
    case TFaultCommand::Hangup:
        return "hangup";
    case TFaultCommand::Normal:
        return "normal";
    case TFaultCommand::Quit:
        return "quit";
    case TFaultCommand::Help:
        return "help";
    case TFaultCommand::Nothing:
        break;
    }
    return {};
}
