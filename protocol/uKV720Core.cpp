#include "uKV720Core.h"

#include <charconv>

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool AllDigits(std::string_view Text) {
    for (char C : Text)
        if (!IsDigit(C))
            return false;
    return !Text.empty();
}

// Whole numbers are plain decimal digits: leading zeros are fine, but a sign or a blank is
// not. The repeater writes nothing else, so anything more is line noise and must not pass
// as a setting. Values beyond 32 bits are not numbers.
bool ReadWhole(std::string_view Text, std::int32_t& Value) {
    if (!AllDigits(Text))
        return false;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Error == std::errc{} && End == Text.data() + Text.size();
}

bool ReadInRange(std::string_view Text, std::int32_t Min, std::int32_t Max, std::int32_t& Value) {
    std::int32_t Number = 0;
    if (!ReadWhole(Text, Number) || Number < Min || Number > Max)
        return false;
    Value = Number;
    return true;
}

template <typename Field>
bool StoreInRange(std::string_view Text, std::int32_t Min, std::int32_t Max, Field& Target) {
    std::int32_t Number = 0;
    if (!ReadInRange(Text, Min, Max, Number))
        return false;
    Target = static_cast<Field>(Number);
    return true;
}

// The version is digits with an optional "." and more digits ("5", "5.1"), always with "."
// as the decimal point; from_chars rounds exactly as a literal would, so 4.3 compares equal.
bool ReadVersion(std::string_view Text, double& Value) {
    const auto Dot = Text.find('.');
    if (Dot == std::string_view::npos) {
        if (!AllDigits(Text))
            return false;
    } else if (!AllDigits(Text.substr(0, Dot)) || !AllDigits(Text.substr(Dot + 1))) {
        return false;
    }
    const auto [End, Error] =
        std::from_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::fixed);
    return Error == std::errc{} && End == Text.data() + Text.size();
}

bool ReadLineModes(std::string_view Text, TDeviceSettings& Settings) {
    if (Text.size() != 2 || Text[0] < '0' || Text[0] > '2' || Text[1] < '0' || Text[1] > '2')
        return false;
    Settings.LineA = static_cast<std::uint8_t>(Text[0] - '0');
    Settings.LineB = static_cast<std::uint8_t>(Text[1] - '0');
    return true;
}

bool ReadField(char Letter, std::string_view Value, TDeviceSettings& Settings) {
    switch (Letter) {
    case 'M':
        return StoreInRange(Value, 0, 2, Settings.Mode);
    case 'L':
        return ReadLineModes(Value, Settings);
    case 'B':
        return StoreInRange(Value, 30, 921600, Settings.Baud);
    case 'P':
        return StoreInRange(Value, 0, 2, Settings.Parity);
    case 'N':
        return StoreInRange(Value, 1, 9, Settings.DataBits);
    case 'S':
        return StoreInRange(Value, 1, 2, Settings.StopBits);
    case 'T':
        return StoreInRange(Value, 10, 400000, Settings.TimeDelay);
    case 'G':
        return StoreInRange(Value, 0, 1, Settings.Language);
    default:
        return true; // fields we do not know are skipped
    }
}

} // namespace

bool SplitFirst(const std::string& Text, const std::string& Separator, std::string& Head,
                std::string& Rest) {
    if (Text.empty()) {
        Head.clear();
        Rest.clear();
        return false;
    }
    // Head or Rest may be Text itself: take both parts before writing either.
    const auto At = Separator.empty() ? std::string::npos : Text.find(Separator);
    std::string Before = Text.substr(0, At);
    std::string After = At == std::string::npos ? std::string() : Text.substr(At + Separator.size());
    Head = std::move(Before);
    Rest = std::move(After);
    return true;
}

bool ParseSettingsReply(const std::string& Text, TDeviceSettings& Settings) {
    // Filled in a copy so that a rejected reply leaves the caller's record as it was.
    TDeviceSettings Read = Settings;
    std::string Body = Text;
    if (Body.size() >= 3 && Body[0] == 'S' && Body[1] == '[' && Body.back() == ']')
        Body = Body.substr(2, Body.size() - 3);

    std::string Element;
    if (!SplitFirst(Body, ";", Element, Body))
        return false;
    if (!ReadVersion(Element, Read.Version))
        return false;

    while (!Body.empty()) {
        SplitFirst(Body, ";", Element, Body);
        if (Element.empty())
            return false;
        if (!ReadField(Element[0], std::string_view(Element).substr(1), Read))
            return false;
    }
    Settings = Read;
    return true;
}

bool HasTimeDelay(double Version) { return Version >= 4.3; }

std::string MakeModeCommand(std::uint8_t Value) { return "M" + std::to_string(Value); }

std::string MakeLineCommand(char Line, std::uint8_t Value) {
    return std::string("L") + Line + std::to_string(Value);
}

std::string MakeBaudCommand(const std::string& SpeedText) { return "B" + DigitsOnly(SpeedText); }

std::string MakeParityCommand(std::uint8_t Value) { return "P" + std::to_string(Value); }

std::string MakeDataBitsCommand(std::int32_t Count) { return "N" + std::to_string(Count); }

std::string MakeStopBitsCommand(std::int32_t Count) { return "S" + std::to_string(Count); }

std::string MakeTimeDelayCommand(std::int32_t Microseconds) {
    return "T" + std::to_string(Microseconds);
}

std::string MakeLanguageCommand(std::uint8_t Value) { return "G" + std::to_string(Value); }

std::string DigitsOnly(const std::string& Text) {
    std::string Digits;
    for (char C : Text)
        if (IsDigit(C))
            Digits += C;
    return Digits;
}
