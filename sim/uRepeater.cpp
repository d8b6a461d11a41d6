/*
 * Implements the simulated repeater's logic, with no I/O. It covers the firmware names, the
 * factory settings, the settings line, the error reports and the answers to single command lines.
 * TRepeater::Answer handles the poll "C" itself. Every other line goes to the local Apply, which
 * finds the field by its code, checks that the firmware has it and stores the value into a copy of
 * the state. TLineReader cuts received bytes into CR-ended pieces whose Text is what Answer takes.
 * Escape renders bytes for the log.
 */
#include "sim/uRepeater.h"

#include <array>
#include <cstdio>
#include <optional>

namespace {

struct TFirmware {
    std::string_view Name;
    double Version;
};

// ParseFirmware matches these names exactly, so "5.10" or "5" is refused. The number beside each
// name is what the settings store and what FormatVersion prints back with one decimal.
constexpr std::array<TFirmware, 5> Firmwares{
    {{"1.0", 1.0}, {"3.0", 3.0}, {"4.2", 4.2}, {"4.3", 4.3}, {"5.1", 5.1}}};

// Checks run in this order: a known field this firmware has, then a value present, then the value
// stored. For example, "B" gives MissingValue and "T500" on firmware 3.0 gives UnknownCommand.
// Nothing is returned once S holds the new value.
std::optional<TCommandError> Apply(std::string_view Line, TDeviceSettings& S) {
    const TSettingField* Field = FieldOfCommand(Line);
    if (!Field || !HasSetting(S.Version, *Field))
        return TCommandError::UnknownCommand;
    // The value is whatever follows the field's code: "LA2" with code "LA" leaves "2", and
    // "B19200" leaves "19200".
    const std::string_view Value = Line.substr(Field->Code.size());
    if (Value.empty())
        return TCommandError::MissingValue;
    if (!StoreValue(*Field, Value, S))
        return TCommandError::BadValue;
    return std::nullopt;
}

} // namespace

bool ParseFirmware(std::string_view Text, double& Version) {
    for (const auto& F : Firmwares)
        if (F.Name == Text) {
            Version = F.Version;
            return true;
        }
    return false;
}

std::string FirmwareList() {
    std::string List;
    for (const auto& F : Firmwares)
        List += (List.empty() ? "" : " | ") + std::string(F.Name);
    return List;
}

TDeviceSettings FactorySettings(double Firmware) {
    // These are the factory values that the CLI tests expect from show: mode 1, line A 0, line B
    // 1, 9600 Bd, parity 0, 8 data bits, 1 stop bit, time delay 1000 and language 0.
    return TDeviceSettings{Firmware, 1, 0, 1, 9600, 0, 8, 1, 1000, 0};
}

std::string FormatVersion(double Version) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", Version);
    return Text;
}

std::string FormatSettings(const TDeviceSettings& S) {
    std::string Line = "S[" + FormatVersion(S.Version);
    for (const TSettingField& Field : SettingFields()) {
        if (!HasSetting(S.Version, Field))
            continue;
        // Each field under its letter, the two lines in one element: "L01".
        if (Field.Code != "LB")
            Line += std::string(";") + Field.Code.front();
        Line += std::to_string(Field.Get(S));
    }
    return Line + "]";
}

std::string ErrorReport(TCommandError Error) {
    switch (Error) {
    case TCommandError::UnknownCommand:
        return "E[1] Unknown command";
    case TCommandError::MissingValue:
        return "E[2] Missing value";
    case TCommandError::BadValue:
        return "E[5] Bad value";
    }
    // Reached only for a value outside the three enumerators, which is reported as an unknown
    // command.
    return "E[1] Unknown command";
}

std::string TRepeater::Answer(std::string_view Line, bool FailPolls) {
    if (Line.empty())
        return {};
    // Only the exact line "C" is the poll. "C1" goes on to Apply and is refused there.
    if (Line == "C")
        return (FailPolls ? std::string(FaultReport) : FormatSettings(State)) +
               std::string(AnswerEnd);
    // Checked on a copy so that a refused command changes nothing.
    TDeviceSettings Changed = State;
    if (const auto Error = Apply(Line, Changed))
        return ErrorReport(*Error) + std::string(AnswerEnd);
    // The state is replaced only after Apply accepted every step, so a refused line leaves the
    // settings untouched.
    State = Changed;
    return "Ok" + std::string(AnswerEnd);
}

std::string TRepeater::UnaskedReport() {
    return "\r\n" + std::string(FaultReport) + std::string(AnswerEnd);
}

std::vector<TLineReader::TLine> TLineReader::Feed(std::string_view Bytes) {
    std::vector<TLine> Lines;
    for (char C : Bytes) {
        Raw += C;
        // A piece ends at a CR or once it reaches MaxLine bytes. For example, "\nB9600\r" yields
        // Raw "\nB9600\r", Text "B9600" and Ended true. An LF after a CR starts the next piece's
        // Raw, and the next piece's Text drops it.
        if (C == '\r' || Raw.size() >= MaxLine) {
            std::string Text;
            for (char R : Raw)
                if (R != '\n' && R != '\r')
                    Text += R;
            Lines.push_back({std::move(Raw), std::move(Text), C == '\r'});
            Raw.clear();
        }
    }
    return Lines;
}

std::string TLineReader::TakePending() {
    std::string Pending;
    // After the swap Raw is empty, so the next Feed starts a fresh line.
    Pending.swap(Raw);
    return Pending;
}

std::string Escape(std::string_view Bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string Out;
    Out.reserve(Bytes.size());
    for (char C : Bytes) {
        const auto Byte = static_cast<unsigned char>(C);
        // Doubling the backslash keeps the escapes unambiguous: a received backslash followed by
        // "r" logs as "\\r", which differs from a real CR's "\r".
        if (Byte == '\\')
            Out += "\\\\";
        else if (Byte == '\r')
            Out += "\\r";
        else if (Byte == '\n')
            Out += "\\n";
        else if (Byte >= 0x20 && Byte <= 0x7E)
            Out += C;
        else {
            // Each remaining byte becomes two upper-case hex digits, high nibble first, so 0x1B is
            // logged as "\x1B".
            Out += "\\x";
            Out += Hex[Byte >> 4];
            Out += Hex[Byte & 0x0F];
        }
    }
    return Out;
}
