/*
 * Reads the repeater's settings line into a TDeviceSettings and builds its command texts, both
 * through the Fields table, whose rows tie a command code and value range to a getter, a setter
 * and a command builder. ParseSettingsReply splits the body at semicolons with SplitFirst and
 * reads the version first. It hands each later element to ReadField, which routes it through
 * FieldOfCommand and StoreValue into a copy that is written back only when every element reads.
 * SpeedDigits, GroupThousands and SpeedText turn speeds between the speed box's grouped text and
 * plain digits. ShownBytes renders raw line bytes for display.
 */
#include "protocol/uKV720Core.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <type_traits>

namespace {

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

bool AllDigits(std::string_view Text) {
    for (char C : Text)
        if (!IsDigit(C))
            return false;
    // An empty text is not all digits, so ReadWhole refuses "" and ReadVersion refuses ".5" or
    // "5.", where one part beside the dot is empty.
    return !Text.empty();
}

// Whole numbers are plain decimal digits: leading zeros are fine, but a sign or a blank is
// not. The repeater writes nothing else, so anything more is line noise and must not pass
// as a setting. Values beyond 32 bits are not numbers.
bool ReadWhole(std::string_view Text, std::int32_t& Value) {
    // Checking the digits first keeps from_chars from taking a leading '-'. A value over
    // 2147483647 passes this check, and from_chars then refuses it with result_out_of_range.
    if (!AllDigits(Text))
        return false;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Error == std::errc{} && End == Text.data() + Text.size();
}

// The version is digits with an optional "." and more digits ("5", "5.1"), always with "."
// as the decimal point; from_chars rounds exactly as a literal would, so 4.3 compares equal.
bool ReadVersion(std::string_view Text, double& Value) {
    // A second dot falls in the part after the first, so "5.1.2" fails the digit check.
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
    const auto Mode = [](char Digit) {
        return IsDigit(Digit) && LineModeRange.Holds(Digit - '0');
    };
    // Exactly two digits, each a mode in 0..2, are needed: "01" sets LineA 0 and LineB 1, while
    // "3" or "013" is refused and leaves Settings as it was.
    if (Text.size() != 2 || !Mode(Text[0]) || !Mode(Text[1]))
        return false;
    Settings.LineA = static_cast<std::uint8_t>(Text[0] - '0');
    Settings.LineB = static_cast<std::uint8_t>(Text[1] - '0');
    return true;
}

bool ReadField(std::string_view Element, TDeviceSettings& Settings) {
    // Element is never empty here, because ParseSettingsReply refuses empty elements first. The
    // "L" element is taken before the table because its joint form "L01" starts with neither "LA"
    // nor "LB".
    if (Element.front() == 'L')
        return ReadLineModes(Element.substr(1), Settings);
    const TSettingField* Field = FieldOfCommand(Element);
    if (!Field)
        return true; // fields we do not know are skipped
    // The value is the text after the code, so "B9600" stores 9600 into Baud when it lies in
    // BaudRange.
    return StoreValue(*Field, Element.substr(Field->Code.size()), Settings);
}

// Builds the row for Member. Get widens the member to int32, and Set casts the value back to the
// member's own type, which keeps it whole only because StoreValue checks the range first.
template <auto Member>
constexpr TSettingField Row(const char* Name, std::string_view Code, TValueRange Range,
                            std::string (*Command)(std::int32_t)) {
    using TValue = std::remove_cvref_t<decltype(TDeviceSettings{}.*Member)>;
    return {Name,
            Code,
            Range,
            [](const TDeviceSettings& S) -> std::int32_t { return S.*Member; },
            [](TDeviceSettings& S, std::int32_t Value) { S.*Member = static_cast<TValue>(Value); },
            Command};
}

std::uint8_t Narrow(std::int32_t Value) {
    return static_cast<std::uint8_t>(Value);
}

// Rows follow TDeviceSettings from Mode on, and a row's index is its bit in
// TSettingsLine::Present. FieldOfCommand takes the first code that begins a command, so reordering
// the rows or adding codes that share a prefix changes both.
constexpr TSettingField Fields[] = {
    Row<&TDeviceSettings::Mode>("Mode", "M", ModeRange,
                                [](std::int32_t V) { return MakeModeCommand(Narrow(V)); }),
    Row<&TDeviceSettings::LineA>("LineA", "LA", LineModeRange,
                                 [](std::int32_t V) { return MakeLineCommand('A', Narrow(V)); }),
    Row<&TDeviceSettings::LineB>("LineB", "LB", LineModeRange,
                                 [](std::int32_t V) { return MakeLineCommand('B', Narrow(V)); }),
    Row<&TDeviceSettings::Baud>("Baud", "B", BaudRange,
                                [](std::int32_t V) { return MakeBaudCommand(std::to_string(V)); }),
    Row<&TDeviceSettings::Parity>("Parity", "P", ParityRange,
                                  [](std::int32_t V) { return MakeParityCommand(Narrow(V)); }),
    Row<&TDeviceSettings::DataBits>("DataBits", "N", DataBitsRange, MakeDataBitsCommand),
    Row<&TDeviceSettings::StopBits>("StopBits", "S", StopBitsRange, MakeStopBitsCommand),
    Row<&TDeviceSettings::TimeDelay>("TimeDelay", "T", TimeDelayRange, MakeTimeDelayCommand),
    Row<&TDeviceSettings::Language>("Language", "G", LanguageRange,
                                    [](std::int32_t V) { return MakeLanguageCommand(Narrow(V)); }),
};

} // namespace

bool SplitFirst(const std::string& Text, const std::string& Separator, std::string& Head,
                std::string& Rest) {
    // An empty Text clears both outputs and returns false, which is how ParseSettingsReply refuses
    // an empty body.
    if (Text.empty()) {
        Head.clear();
        Rest.clear();
        return false;
    }
    // Head or Rest may be Text itself: take both parts before writing either.
    const auto At = Separator.empty() ? std::string::npos : Text.find(Separator);
    // An empty Separator never matches, so Head takes the whole Text and Rest is empty.
    // "5.1;M1;B9600" gives Head "5.1" and Rest "M1;B9600".
    std::string Before = Text.substr(0, At);
    std::string After =
        At == std::string::npos ? std::string() : Text.substr(At + Separator.size());
    Head = std::move(Before);
    Rest = std::move(After);
    return true;
}

bool ParseSettingsReply(const std::string& Text, TDeviceSettings& Settings) {
    // Filled in a copy so that a rejected reply leaves the caller's record as it was.
    TDeviceSettings Read = Settings;
    std::string Body = Text;
    // A whole line "S[...]" is cut to its body, and a bare body passes unchanged. "S[5.1" without
    // "]" is not cut, and it then fails as a version.
    if (Body.size() >= 3 && Body[0] == 'S' && Body[1] == '[' && Body.back() == ']')
        Body = Body.substr(2, Body.size() - 3);

    std::string Element;
    if (!SplitFirst(Body, ";", Element, Body))
        return false;
    if (!ReadVersion(Element, Read.Version))
        return false;

    while (!Body.empty()) {
        // Body is non-empty here, so the split always succeeds. A trailing ";" leaves Body empty
        // and ends the loop, so "5.1;M1;" reads, while "5.1;;M1" meets an empty element and fails.
        SplitFirst(Body, ";", Element, Body);
        if (Element.empty())
            return false;
        if (!ReadField(Element, Read))
            return false;
    }
    Settings = Read;
    return true;
}

bool HasTimeDelay(double Version) {
    return Version >= TimeDelayFirmware;
}

std::string MakeModeCommand(std::uint8_t Value) {
    return "M" + std::to_string(Value);
}

std::string MakeLineCommand(char Line, std::uint8_t Value) {
    return std::string("L") + Line + std::to_string(Value);
}

std::string MakeBaudCommand(const std::string& SpeedText) {
    // Non-digits are dropped, so "9 600 Bd" from SpeedText becomes "B9600"; text without digits
    // gives a bare "B".
    return "B" + DigitsOnly(SpeedText);
}

std::string MakeParityCommand(std::uint8_t Value) {
    return "P" + std::to_string(Value);
}

std::string MakeDataBitsCommand(std::int32_t Count) {
    return "N" + std::to_string(Count);
}

std::string MakeStopBitsCommand(std::int32_t Count) {
    return "S" + std::to_string(Count);
}

std::string MakeTimeDelayCommand(std::int32_t Microseconds) {
    return "T" + std::to_string(Microseconds);
}

std::string MakeLanguageCommand(std::uint8_t Value) {
    return "G" + std::to_string(Value);
}

std::string DigitsOnly(const std::string& Text) {
    std::string Digits;
    // Only ASCII digits pass, and each byte of a multi-byte UTF-8 blank is dropped on its own.
    for (char C : Text)
        if (IsDigit(C))
            Digits += C;
    return Digits;
}

std::optional<std::string> SpeedDigits(const std::string& Text) {
    std::string_view Rest = Text;
    // The length of the blank Rest ends with: a space, a no-break space (U+00A0) or a narrow
    // one (U+202F), as number formats group digits; 0 for none.
    const auto BlankAtEnd = [&Rest]() -> std::size_t {
        for (const std::string_view Blank : {" ", "\xC2\xA0", "\xE2\x80\xAF"})
            if (Rest.ends_with(Blank))
                return Blank.size();
        return 0;
    };
    const auto TrimBlanks = [&] {
        while (const std::size_t Size = BlankAtEnd())
            Rest.remove_suffix(Size);
    };
    // Trailing blanks go first, then at most one "*", then blanks again, then one "Bd". Text
    // ending "9600*Bd" keeps its "*" among the digits and is refused below.
    TrimBlanks();
    if (Rest.ends_with('*'))
        Rest.remove_suffix(1);
    TrimBlanks();
    // OR-ing with 0x20 folds ASCII upper case to lower, so "Bd", "BD", "bd" and "bD" are all
    // removed.
    if (Rest.size() >= 2 && (Rest[Rest.size() - 2] | 0x20) == 'b' && (Rest.back() | 0x20) == 'd')
        Rest.remove_suffix(2);

    std::string Digits;
    // Walking from the end, digits are collected backwards and blanks are skipped anywhere,
    // leading ones too. For "9 600 Bd*", "*" and "Bd" are gone, "9 600 " is left, "0069" is
    // collected and then reversed to "9600".
    while (!Rest.empty()) {
        if (IsDigit(Rest.back())) {
            Digits += Rest.back();
            Rest.remove_suffix(1);
        } else if (const std::size_t Size = BlankAtEnd()) {
            Rest.remove_suffix(Size);
        } else {
            return std::nullopt;
        }
    }
    // Text holding only blanks, "*" or "Bd" has no digits and gives none.
    if (Digits.empty())
        return std::nullopt;
    std::reverse(Digits.begin(), Digits.end()); // read from the end
    return Digits;
}

std::span<const TSettingField> SettingFields() {
    return Fields;
}

const TSettingField* FieldOfCommand(std::string_view Line) {
    // Table order decides, and the first code that Line starts with wins. "L01" matches no code
    // and gives null, and an empty Line does too.
    for (const TSettingField& Field : Fields)
        if (Line.starts_with(Field.Code))
            return &Field;
    return nullptr;
}

bool HasSetting(double Version, const TSettingField& Field) {
    // Only the time-delay row, code "T", depends on the firmware; every other row is present in
    // all versions.
    return Field.Code != "T" || HasTimeDelay(Version);
}

bool StoreValue(const TSettingField& Field, std::string_view Text, TDeviceSettings& Settings) {
    std::int32_t Value = 0;
    // Text that is not plain digits, or a value outside Range, leaves Settings untouched: "5" for
    // TimeDelay fails because 5 is below 10.
    if (!ReadWhole(Text, Value) || !Field.Range.Holds(Value))
        return false;
    Field.Set(Settings, Value);
    return true;
}

int ModeListIndex(int Mode) {
    // Linear search: mode 2 gives index 1, and mode 1 gives index 2.
    for (std::size_t Index = 0; Index < ModeListOrder.size(); ++Index)
        if (ModeListOrder[Index] == Mode)
            return static_cast<int>(Index);
    return -1;
}

std::optional<std::uint8_t> ListedMode(int Index) {
    if (Index < 0 || Index >= static_cast<int>(ModeListOrder.size()))
        return std::nullopt;
    return ModeListOrder[static_cast<std::size_t>(Index)];
}

std::string GroupThousands(std::int64_t Value) {
    // Unsigned, so that the lowest value has a magnitude too.
    const std::uint64_t Magnitude =
        Value < 0 ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
    std::string Digits = std::to_string(Magnitude);
    // Blanks go in from the right every three digits and never at position 0. "1234567" becomes
    // "1234 567" and then "1 234 567", while "123456" gets only one blank.
    for (auto At = static_cast<std::ptrdiff_t>(Digits.size()) - 3; At > 0; At -= 3)
        Digits.insert(static_cast<std::size_t>(At), 1, ' ');
    return Value < 0 ? "-" + Digits : Digits;
}

std::string SpeedText(std::int64_t Baud) {
    return GroupThousands(Baud) + " Bd";
}

std::string ByteInBraces(unsigned char Byte) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    // The high nibble gives the first hex digit and the low nibble the second: 0x7F gives "{7Fh}".
    return {'{', Hex[Byte >> 4], Hex[Byte & 0x0F], 'h', '}'};
}

std::string ShownBytes(std::string_view Bytes, bool KeepDel) {
    std::string Text;
    Text.reserve(Bytes.size());
    for (const char Char : Bytes) {
        const auto Byte = static_cast<unsigned char>(Char);
        // Printable ASCII runs from 0x20 to 0x7E; any other byte, including UTF-8 bytes above
        // 0x7F, is shown in braces.
        if ((Byte >= 0x20 && Byte < 0x7F) || (KeepDel && Byte == 0x7F))
            Text += Char;
        else
            Text += ByteInBraces(Byte);
    }
    return Text;
}
