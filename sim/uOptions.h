// The simulator's command line and the fault commands it reads on its standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line's faults; the same set is switched by options at start and by commands later.
struct TFaults {
    bool Answering = true;   // false: the cable is pulled (or the Config switch is off)
    int LateMs = 0;          // each answer starts this late
    int SplitMs = 0;         // 0, or each answer goes in pieces this far apart
    bool Flood = false;      // junk lines without a pause
    bool Errors = false;     // every poll is answered with an error report
    bool ErrorFlood = false; // an error report every 20 ms, unasked
};

// The configuration line's settings, written as "9600n81": speed, parity, data bits, stop bits.
struct TLineSettings {
    int Baud = 9600;   // 0: a speed that has no number of ours
    char Parity = 'n'; // n, o or e
    int DataBits = 8;
    int StopBits = 1;
    bool operator==(const TLineSettings&) const = default;
};

// A standard speed (50 to 4000000), parity n, o or e, data bits 5 to 8, stop bits 1 or 2.
std::optional<TLineSettings> ParseLineSettings(std::string_view Text);
std::string FormatLineSettings(const TLineSettings& Line);

// Whether the line as read (Got) is the one wanted. A terminal that keeps no parity or data
// bits (Linux's pseudo-terminals force eight without parity) is judged by the rest.
bool LineMatches(const TLineSettings& Want, const TLineSettings& Got, bool FramingKept);

// How many repeaters one process may serve.
inline constexpr int MaxRepeaters = 1024;

struct TOptions {
    double Firmware = 5.1;
    bool Fast = false;
    int Repeaters = 1;
    std::string Link; // empty: no symlink; with several repeaters, the links' prefix
    TFaults Faults;
    std::optional<TLineSettings> Line; // empty: any settings are answered
    bool Help = false;
};

// Options follow the program name. On failure Error says why.
std::optional<TOptions> ParseOptions(const std::vector<std::string>& Arguments, std::string& Error);

std::string Usage(std::string_view Program);

// The symlink of repeater Number (from 1) of Count: Link itself for a lone repeater, Link
// followed by the number for several ("/tmp/r" gives /tmp/r1 ... /tmp/r512).
std::string LinkPath(const std::string& Link, int Number, int Count);

struct TFaultCommand {
    enum TKind {
        Silent,
        Answer,
        Late,
        Split,
        Garbage,
        FloodOn,
        FloodOff,
        ErrorsOn,
        ErrorsOff,
        ErrorFloodOn,
        ErrorFloodOff,
        Lines,
        Line,
        ConfigOff,
        Hangup,
        Normal,
        Quit,
        Help,
        Nothing // a blank line
    };
    TKind Kind = Nothing;
    int Ms = 0;    // for Late and Split
    int Count = 0; // for Lines
    // For Line; empty: any.
    std::optional<TLineSettings> LineSettings = std::nullopt;
};

// One line of standard input, without its line end. On failure Error says why.
std::optional<TFaultCommand> ParseFaultCommand(std::string_view Line, std::string& Error);

// A command line with the repeater it is for: "r12 late 200" for the twelfth, plain
// "late 200" for every one. Help and quit are the whole program's and take no number.
struct TAddressedCommand {
    int Repeater = 0; // 0: all
    TFaultCommand Command;
};

// One line of standard input for a simulator of Repeaters repeaters. On failure Error says why.
std::optional<TAddressedCommand> ParseAddressedCommand(std::string_view Line, int Repeaters,
                                                       std::string& Error);

// The faults after a command; Hangup, Garbage, Lines, Line, Quit and Help leave them as they
// are.
TFaults Switch(TFaults Faults, const TFaultCommand& Command);

// The command as acknowledged: "late 200", "flood on", "lines 60000", "line 9600n81".
std::string Describe(const TFaultCommand& Command);
