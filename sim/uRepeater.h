// The simulated repeater's own logic: its settings, its answers, and how the received bytes
// become command lines. No I/O here, so all of it can be checked without a terminal.
#pragma once

#include "protocol/uKV720Core.h"

#include <string>
#include <string_view>
#include <vector>

// An error report is "E[<code>] <text>" followed by the prompt. The codes:
//   1 Unknown command: an unknown letter or line letter, text after "C", or a command this
//     firmware lacks (T before 4.3)
//   2 Missing value:   a known command without its digits ("B", "LA")
//   5 Bad value:       anything but plain decimal digits, or a number out of range
enum class TCommandError { UnknownCommand = 1, MissingValue = 2, BadValue = 5 };

// Every answer ends with the line end and the prompt.
inline constexpr std::string_view AnswerEnd = "\r\n>";
// The report of the error faults, under a code no command earns.
inline constexpr std::string_view FaultReport = "E[7] x";
// Sent once when the "Config" switch is set to "Off"; nothing is answered after it.
inline constexpr std::string_view ConfigOffNotice = "M[99]\r\n";

// The firmware versions on offer, written as on the command line ("1.0" ... "5.1").
bool ParseFirmware(std::string_view Text, double& Version);
std::string FirmwareList();

TDeviceSettings FactorySettings(double Firmware);

// One decimal: "5.1", "1.0".
std::string FormatVersion(double Version);

// "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]", without the T field before 4.3.
std::string FormatSettings(const TDeviceSettings& Settings);

std::string ErrorReport(TCommandError Error);

class TRepeater {
public:
    explicit TRepeater(double Firmware) : State(FactorySettings(Firmware)) {}

    // The answer to one received line, given without its CR and line feeds; an empty line
    // gets an empty answer, i.e. none. FailPolls answers the poll with FaultReport.
    std::string Answer(std::string_view Line, bool FailPolls = false);

    // FaultReport sent unasked: on a line of its own, since the last prompt ends no line.
    static std::string UnaskedReport();

    const TDeviceSettings& Settings() const { return State; }

private:
    TDeviceSettings State;
};

// Cuts the received bytes into lines ended by CR.
class TLineReader {
public:
    // A line this long without a CR is handed on unended, so noise cannot grow it forever.
    static constexpr std::size_t MaxLine = 256;

    struct TLine {
        std::string Raw;  // every byte received for it, line feeds and the CR included
        std::string Text; // the command: no line feeds, no CR
        bool Ended;       // false for an overlong piece, which gets no answer
    };

    std::vector<TLine> Feed(std::string_view Bytes);

    // The bytes of a line not ended yet; they are forgotten.
    std::string TakePending();

private:
    std::string Raw;
};

// For the log: printable ASCII as is, backslash as "\\", CR "\r", LF "\n", the rest "\xNN".
std::string Escape(std::string_view Bytes);
