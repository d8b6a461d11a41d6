// The repeater's configuration protocol: its settings reply and its commands.
// Pure functions over 8-bit strings; nothing here depends on the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TDeviceSettings {
    double Version;
    std::uint8_t Mode; // 0 passive, 1 active, 2 passive with timing
    std::uint8_t LineA; // 0 RS485, 1 RS422, 2 RS422 Multimaster
    std::uint8_t LineB;
    std::int32_t Baud;
    std::uint8_t Parity; // 0 none, 1 odd, 2 even
    std::int32_t DataBits;
    std::int32_t StopBits;
    std::int32_t TimeDelay; // microseconds
    std::uint8_t Language; // 0 English, 1 Czech
};

// Head gets the text before the first Separator, Rest the text after it; without a Separator
// Head is the whole Text. Returns false only for an empty Text. Head or Rest may be Text itself.
bool SplitFirst(const std::string& Text, const std::string& Separator, std::string& Head,
                std::string& Rest);

// Reads the body of a settings line ("5.1;M1;L01;...") or the whole line ("S[...]").
// Writes only the fields the text carries, and nothing at all when it returns false.
bool ParseSettingsReply(const std::string& Text, TDeviceSettings& Settings);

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

inline constexpr std::string_view PollCommand = "\r" "C" "\r";
