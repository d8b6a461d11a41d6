// The repeater's configuration protocol: its settings reply and its commands.
// Pure functions over 8-bit strings; nothing here depends on the locale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct TDeviceSettings {
    double Version;
    std::uint8_t Mode;  // 0 passive, 1 active, 2 passive with timing
    std::uint8_t LineA; // 0 RS485, 1 RS422, 2 RS422 Multimaster
    std::uint8_t LineB;
    std::int32_t Baud;
    std::uint8_t Parity; // 0 none, 1 odd, 2 even
    std::int32_t DataBits;
    std::int32_t StopBits;
    std::int32_t TimeDelay; // microseconds
    std::uint8_t Language;  // 0 English, 1 Czech
};

// Head gets the text before the first Separator, Rest the text after it; without a Separator
// Head is the whole Text. Returns false only for an empty Text. Head or Rest may be Text itself.
bool SplitFirst(const std::string& Text, const std::string& Separator, std::string& Head,
                std::string& Rest);

// Reads the body of a settings line ("5.1;M1;L01;...") or the whole line ("S[...]").
// Writes only the fields the text carries, and nothing at all when it returns false.
bool ParseSettingsReply(const std::string& Text, TDeviceSettings& Settings);

// The values a setting can take, both ends included.
struct TValueRange {
    std::int32_t Min;
    std::int32_t Max;
    constexpr bool Holds(std::int64_t Value) const { return Value >= Min && Value <= Max; }
};

inline constexpr TValueRange ModeRange{0, 2};
inline constexpr TValueRange LineModeRange{0, 2};
inline constexpr TValueRange BaudRange{30, 921600};
inline constexpr TValueRange ParityRange{0, 2};
inline constexpr TValueRange DataBitsRange{1, 9};
inline constexpr TValueRange StopBitsRange{1, 2};
inline constexpr TValueRange TimeDelayRange{10, 400000};
inline constexpr TValueRange LanguageRange{0, 1};

// The first firmware with the time-delay setting.
inline constexpr double TimeDelayFirmware = 4.3;

// True for firmware 4.3 and later, which has the time-delay setting.
bool HasTimeDelay(double Version);

// Command texts, without the carriage return that ends them on the line. No range checks:
// the repeater judges the values.
std::string MakeModeCommand(std::uint8_t Value);
std::string MakeLineCommand(char Line, std::uint8_t Value);
std::string MakeBaudCommand(const std::string& SpeedText);
std::string MakeParityCommand(std::uint8_t Value);
std::string MakeDataBitsCommand(std::int32_t Count);
std::string MakeStopBitsCommand(std::int32_t Count);
std::string MakeTimeDelayCommand(std::int32_t Microseconds);
std::string MakeLanguageCommand(std::uint8_t Value);

std::string DigitsOnly(const std::string& Text);

// The digits of a speed as the user types it (UTF-8): digits, in groups apart by blanks or
// no-break spaces ("9 600"), then "Bd" in any case and the "*" the speed box marks a rate
// the list does not hold with, each optional. None for any other text, an empty one too. The
// number itself is not judged: that is the repeater's.
std::optional<std::string> SpeedDigits(const std::string& Text);

inline constexpr std::string_view PollCommand = "\r"
                                                "C"
                                                "\r";

// One setting the repeater takes a command for.
struct TSettingField {
    const char* Name;      // its field in TDeviceSettings: "Mode", "LineA", ...
    std::string_view Code; // the command's letters, "M", "LA", ...; the settings line writes
                           // the first ("L" carries both lines)
    TValueRange Range;
    std::int32_t (*Get)(const TDeviceSettings& Settings);
    void (*Set)(TDeviceSettings& Settings, std::int32_t Value);
    std::string (*Command)(std::int32_t Value); // its builder above
};

// In the record's order; Version is read-only and has none.
std::span<const TSettingField> SettingFields();

// The setting whose command Line begins with ("LA2" gives LineA), or none.
const TSettingField* FieldOfCommand(std::string_view Line);

// Whether firmware Version has the setting: the time delay came with 4.3.
bool HasSetting(double Version, const TSettingField& Field);

// Reads Text, plain decimal digits, and stores it when it is in the field's range; otherwise
// returns false and leaves Settings as it was.
bool StoreValue(const TSettingField& Field, std::string_view Text, TDeviceSettings& Settings);

// The window lists the modes passive, passive with timing, active; the repeater numbers them
// 0, 2, 1.
inline constexpr std::array<std::uint8_t, 3> ModeListOrder{0, 2, 1};

// The list entry that shows Mode; -1 for a value the list does not hold.
int ModeListIndex(int Mode);
// The mode the list entry Index stands for; none for an index outside the list.
std::optional<std::uint8_t> ListedMode(int Index);

// The speeds the window's speed box offers, slowest first.
inline constexpr std::array<std::int32_t, 17> ListedSpeeds{75,    110,   134,   150,   300,   600,
                                                           1200,  1800,  2400,  4800,  7200,  9600,
                                                           14400, 19200, 38400, 57600, 115200};

// "19 200": blanks between groups of three digits.
std::string GroupThousands(std::int64_t Value);
// "9 600 Bd": a speed as the speed box writes it, so that MakeBaudCommand reads it back.
std::string SpeedText(std::int64_t Baud);

// A byte of the line that is not printable, as the tool shows it to people: "{0Dh}".
std::string ByteInBraces(unsigned char Byte);
// Bytes of the line as the tool shows them: printable ASCII as it is (DEL too when KeepDel),
// every other byte in braces.
std::string ShownBytes(std::string_view Bytes, bool KeepDel = false);
