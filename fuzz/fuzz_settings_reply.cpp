// Arbitrary bytes as a settings reply, and as a text to split with SplitFirst.
#include "fuzz/uFuzzCheck.h"
#include "protocol/uKV720Core.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Every field in range, so that writing the record out gives a reply the parser takes.
constexpr TDeviceSettings Start{4.3, 1, 0, 1, 9600, 0, 8, 1, 1000, 0};

// Every field is compared exactly, Version as a double too, so a record written by Format must
// read back to the very same value.
bool Same(const TDeviceSettings& A, const TDeviceSettings& B) {
    return A.Version == B.Version && A.Mode == B.Mode && A.LineA == B.LineA && A.LineB == B.LineB &&
           A.Baud == B.Baud && A.Parity == B.Parity && A.DataBits == B.DataBits &&
           A.StopBits == B.StopBits && A.TimeDelay == B.TimeDelay && A.Language == B.Language;
}

// The ranges an accepted reply must keep; Start lies inside all of them.
bool InRange(const TDeviceSettings& S) {
    return S.Version >= 0 && S.Mode <= 2 && S.LineA <= 2 && S.LineB <= 2 && S.Baud >= 30 &&
           S.Baud <= 921600 && S.Parity <= 2 && S.DataBits >= 1 && S.DataBits <= 9 &&
           S.StopBits >= 1 && S.StopBits <= 2 && S.TimeDelay >= 10 && S.TimeDelay <= 400000 &&
           S.Language <= 1;
}

// The record as the repeater would write it; the shortest fixed notation reads back exactly.
std::string Format(const TDeviceSettings& S) {
    // to_chars with a format and no precision gives the shortest fixed text that reads back to the
    // same double; the Require below turns a buffer too small into a finding.
    char Version[400];
    const auto [End, Error] =
        std::to_chars(Version, Version + sizeof Version, S.Version, std::chars_format::fixed);
    Require(Error == std::errc{}, "version does not fit the buffer");
    // LineA and LineB are written as one digit each, which their limit of 2 permits: LineA 1 and
    // LineB 0 give ";L10".
    return std::string(Version, End) + ";M" + std::to_string(S.Mode) + ";L" + char('0' + S.LineA) +
           char('0' + S.LineB) + ";B" + std::to_string(S.Baud) + ";P" + std::to_string(S.Parity) +
           ";N" + std::to_string(S.DataBits) + ";S" + std::to_string(S.StopBits) + ";T" +
           std::to_string(S.TimeDelay) + ";G" + std::to_string(S.Language);
}

bool Framed(const std::string& Text) {
    return Text.size() >= 3 && Text[0] == 'S' && Text[1] == '[' && Text.back() == ']';
}

void CheckParse(const std::string& Text) {
    // Read starts as Start so that a refused parse can be shown to leave the record untouched.
    TDeviceSettings Read = Start;
    const bool Ok = ParseSettingsReply(Text, Read);
    if (!Ok) {
        Require(Same(Read, Start), "a refused reply changed the record");
    } else {
        Require(InRange(Read), "an accepted reply stored a value out of range");
        const std::string Again = Format(Read);
        // The written body is parsed both bare and inside an S[ ] frame, and each must give back
        // Read.
        for (const std::string& Written : {Again, "S[" + Again + "]"}) {
            TDeviceSettings Back{};
            Require(ParseSettingsReply(Written, Back), "a written record does not parse");
            Require(Same(Back, Read), "a written record reads back differently");
        }
    }
    // The frame is only a wrapper around a body that is not framed itself.
    if (!Framed(Text)) {
        TDeviceSettings InFrame = Start;
        Require(ParseSettingsReply("S[" + Text + "]", InFrame) == Ok,
                "the frame changes whether a body parses");
        Require(Same(InFrame, Read), "the frame changes what a body gives");
    }
}

// The first byte picks a separator of up to three of the following bytes.
void CheckSplit(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return;
    // Data[0] % 4 gives 0 to 3, capped by the bytes that follow: Data {6, 'a', 'b', 'c'} gives
    // Length 2, Separator "ab" and Text "c".
    const std::size_t Length = std::min<std::size_t>(Data[0] % 4, Size - 1);
    const std::string Separator(reinterpret_cast<const char*>(Data + 1), Length);
    const std::string Text(reinterpret_cast<const char*>(Data + 1 + Length), Size - 1 - Length);

    // Both outputs start as "stale", so the checks below show SplitFirst sets them on every call,
    // the refused empty text included, where At is npos and both must end empty.
    std::string Head = "stale", Rest = "stale";
    const bool Ok = SplitFirst(Text, Separator, Head, Rest);
    Require(Ok == !Text.empty(), "only an empty text is refused");
    // An empty separator counts as never found: the head is then the whole text.
    const auto At = Separator.empty() ? std::string::npos : Text.find(Separator);
    if (At == std::string::npos) {
        Require(Head == Text && Rest.empty(), "without a separator the head is the text");
    } else {
        Require(Head + Separator + Rest == Text, "head, separator and rest are the text");
        Require(Head.size() == At, "the head ends at the first separator");
    }

    // Shared is both the input and the rest's output; the call must still give what the unaliased
    // call gave.
    std::string Shared = Text, Other = "stale";
    Require(SplitFirst(Shared, Separator, Other, Shared) == Ok, "result with the rest aliased");
    Require(Other == Head && Shared == Rest, "split with the rest aliased");
    Shared = Text;
    Other = "stale";
    Require(SplitFirst(Shared, Separator, Shared, Other) == Ok, "result with the head aliased");
    Require(Shared == Head && Other == Rest, "split with the head aliased");
}

} // namespace

// Each input is used twice: whole as a reply for CheckParse, then cut by its first byte into
// separator and text for CheckSplit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    CheckParse(std::string(reinterpret_cast<const char*>(Data), Size));
    CheckSplit(Data, Size);
    return 0;
}
