// The repeater's replies read line by line: its settings lines, its error reports with their
// continuation lines, its prompt and its notice that the Config switch is Off. The window and
// kv720-cli both read what the repeater says through here. Standard C++ only.
//
// The grammar:
// - A line ends at CR, LF or CR LF (one break). The text after the last break is the last line;
//   a break at the very end adds no empty line. A zero byte ends a reply.
// - A line that begins with the prompt (a run of ">" and blanks holding at least one ">") is the
//   prompt of the answer before, and the rest of it is read as a line of its own: an answer
//   that follows a late one on the same line is still seen.
// - "S[" at the start of the (rest of the) line: a settings line; its body runs up to the first
//   "]". "M[99]" at the start: the Config switch is Off.
// - An error report starts with an "E[" line and runs over every following line up to the first
//   line holding the prompt, which is not part of it.
#pragma once

#include "protocol/uKV720Core.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lines of Text (no zero-byte rule: for showing bytes, not for reading replies).
std::vector<std::string> SplitLines(std::string_view Text);

// Where each line of Text lies, and whether a break ends it (the last one may be cut off).
struct TLineSpan {
    std::size_t Start = 0;
    std::size_t Size = 0;
    bool Ended = false;
};
std::vector<TLineSpan> LineSpans(std::string_view Text);

struct TReplyLine {
    std::string Text;       // as received, a leading prompt included
    std::size_t Start = 0;  // where it begins in the text read
    bool Ended = false;     // a line break follows it (or the zero byte that ends the reply)
    bool InReport = false;  // part of an error report
    bool Settings = false;  // a settings line
    bool ConfigOff = false; // the "M[99]" notice
    int Ends = -1;          // the report (index in TReply::Reports) this line ends, or -1
};

struct TReplyReport {
    std::vector<std::string> Lines; // its "E[" line (without a leading prompt) and what follows
    bool Closed = false;            // a prompt line ended it
    // The lines joined by Separator: "E[1] first second".
    std::string Joined(char Separator) const;
    // As the window shows it: the lines, each after a CR, from the first blank on
    // (" Bad value"; empty when there is no blank).
    std::string Message() const;
};

struct TSettingsLine {
    std::string Body;    // from after "S[" up to the first "]"; empty without a "]"
    bool Closed = false; // the line holds its "]"
    // Parsed from Body (ParseSettingsReply); none when it does not read.
    std::optional<TDeviceSettings> Settings;
    std::string Version;       // the first element as written ("5.1"), when it reads
    std::uint32_t Present = 0; // bit i: field i of SettingFields() is in the line
    bool Has(std::size_t Field) const { return (Present >> Field) & 1u; }
};

struct TReply {
    std::vector<TReplyLine> Lines;
    std::vector<TReplyReport> Reports; // in order; only the last may be open
    std::vector<TSettingsLine> SettingsLines;
    bool ConfigOff = false;
    // The text stops inside a settings line (no "]" and no break after it) or an open report:
    // more is on its way.
    bool Incomplete = false;
    // Something besides prompts, blanks and line breaks came.
    bool HasContent = false;
    // A prompt follows that something: the repeater has said its piece.
    bool Prompted = false;

    // The last settings line that reads, if any.
    const TSettingsLine* Readable() const;
    bool ReportOpen() const { return !Reports.empty() && !Reports.back().Closed; }
    // Nothing to go by yet and the text stops in the middle.
    bool NeedsMore() const;
};

TReply ReadReply(std::string_view Text);
