// Arbitrary bytes as what the repeater sent: the split into lines and the reading of them.
#include "fuzz/uFuzzCheck.h"
#include "protocol/uReply.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The same rule as SplitLines, said differently: breaks made uniform, then cut.
std::vector<std::string> ReferenceLines(std::string_view Text) {
    // Uniform is Text with each "\r\n" pair reduced to "\n" and each lone '\r' turned into '\n',
    // so "a\r\nb\rc" becomes "a\nb\nc".
    std::string Uniform;
    for (std::size_t At = 0; At < Text.size(); ++At) {
        // At a '\r' followed by '\n', the '\r' is dropped and the '\n' is copied on the next pass,
        // so the pair makes one break, not two.
        if (Text[At] == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n')
            continue;
        Uniform += Text[At] == '\r' ? '\n' : Text[At];
    }
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    // Each '\n' closes a line, empty ones included: "a\n\nb" gives "a", "", "b".
    for (std::size_t Break; (Break = Uniform.find('\n', Start)) != std::string::npos;
         Start = Break + 1)
        Lines.push_back(Uniform.substr(Start, Break - Start));
    // Text after the last break is a line only when it is not empty, so "a\n" gives just "a" and
    // an empty text gives no lines.
    if (Start < Uniform.size())
        Lines.push_back(Uniform.substr(Start));
    return Lines;
}

bool HasPrompt(std::string_view Line) {
    return Line.find('>') != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const std::vector<std::string> All = SplitLines(Text);
    Require(All == ReferenceLines(Text), "lines differ from the reference split");

    // Cut ends before the first zero byte; with none, find gives npos and substr keeps the whole
    // text.
    const std::string_view Cut = Text.substr(0, Text.find('\0'));
    const std::vector<std::string> Lines = SplitLines(Cut);
    // The view is built with length 3 so that the zero byte is one of the characters searched for;
    // the literal alone would end at it.
    for (const std::string& Line : Lines)
        Require(Line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                "a line holds a break or a zero byte");

    // ReadReply gets the whole text, yet the checks below demand one reply line per line of Cut,
    // so its lines must stop at the first zero byte as Cut does.
    const TReply Reply = ReadReply(Text);
    Require(Reply.Lines.size() == Lines.size(), "not one reply line per line");

    std::size_t InReports = 0, Settings = 0, Ended = 0;
    bool ConfigOff = false;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        const TReplyLine& Line = Reply.Lines[I];
        Require(Line.Text == Lines[I], "a reply line is not the line as received");
        InReports += Line.InReport ? 1 : 0;
        Settings += Line.Settings ? 1 : 0;
        ConfigOff = ConfigOff || Line.ConfigOff;
        // A negative Ends marks a line that closes no report; otherwise it is the index of the
        // report the line closes.
        if (Line.Ends < 0)
            continue;
        // Reports end in order, each once, at a line with the prompt.
        Require(std::size_t(Line.Ends) == Ended++, "reports not ended in order");
        Require(Reply.Reports[std::size_t(Line.Ends)].Closed, "a line ends an open report");
        Require(HasPrompt(Line.Text), "a report ended without a prompt");
    }
    Require(ConfigOff == Reply.ConfigOff, "config-off notice");
    Require(Settings == Reply.SettingsLines.size(), "not one settings reading per settings line");

    // Lines summed over all reports must equal the lines flagged InReport, so no line belongs to
    // two reports and none is left out.
    std::size_t ReportLines = 0;
    for (std::size_t I = 0; I < Reply.Reports.size(); ++I) {
        const TReplyReport& Report = Reply.Reports[I];
        Require(Report.Closed == (I < Ended), "closed reports are not those ended");
        Require(!Report.Lines.empty() && Report.Lines.front().starts_with("E["),
                "a report does not start with its E[ line");
        for (const std::string& Line : Report.Lines)
            Require(!HasPrompt(Line), "a report holds a prompt");
        ReportLines += Report.Lines.size();
        const std::string Message = Report.Message();
        Require(Message.empty() || Message.front() == ' ', "a message does not start at a blank");
    }
    Require(ReportLines == InReports, "report lines are not the lines in reports");
    Require(!Reply.ReportOpen() || Reply.Incomplete, "an open report is not incomplete");

    for (const TSettingsLine& Line : Reply.SettingsLines) {
        Require(Line.Closed || Line.Body.empty(), "a body without its ]");
        Require(Line.Body.find(']') == std::string::npos, "a body runs past its ]");
        if (!Line.Settings) {
            Require(Line.Present == 0 && Line.Version.empty(),
                    "fields of a line that does not read");
            continue;
        }
        Require(Line.Closed && Line.Body.starts_with(Line.Version), "version not as written");
        // Present is a bit set over SettingFields(); shifting by their count leaves zero only when
        // no higher bit is set, e.g. with 9 fields Present must be below 512.
        Require(Line.Present >> SettingFields().size() == 0, "a field beyond the fields");
    }
    const TSettingsLine* Readable = Reply.Readable();
    Require(!Readable || Readable->Settings, "a readable line without settings");
    // NeedsMore may hold only for an incomplete reply that has no readable settings line.
    Require(!Reply.NeedsMore() || (Reply.Incomplete && !Readable), "needs more with enough");
    Require(!Reply.Prompted || Reply.HasContent, "prompted without content");
    return 0;
}
