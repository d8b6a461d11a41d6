/*
 * Cuts a reply into lines with LineSpans, then classifies each line in one pass in ReadReply, with
 * the open report kept as the last entry of Reply.Reports. A leading prompt closes that report,
 * "S[" lines go to ReadSettingsLine, and an "E[" line opens a report that later lines join until
 * one holds a ">". After the pass, ReadReply judges whether the text stops mid-line (Incomplete)
 * and whether a prompt followed real content (Prompted). Readable and NeedsMore then let callers
 * decide whether to wait for more bytes.
 */
#include "protocol/uReply.h"

#include <cstddef>
#include <utility>

namespace {

// Rest begins with "S[".
TSettingsLine ReadSettingsLine(std::string_view Rest) {
    TSettingsLine Line;
    const std::size_t Close = Rest.find(']');
    // Without "]" the line stays unclosed, with an empty body and no settings; ReadReply counts it
    // as incomplete when it ends the text.
    if (Close == std::string_view::npos)
        return Line;
    Line.Closed = true;
    Line.Body = Rest.substr(2, Close - 2);
    // The record starts zeroed, so fields absent from the line read as zero, and Present tells
    // which fields came.
    TDeviceSettings Read{};
    if (!ParseSettingsReply(Line.Body, Read))
        return Line;
    Line.Settings = Read;
    // The parse has checked every element; their letters tell which fields came.
    std::string_view Elements = Line.Body;
    std::size_t Semicolon = Elements.find(';');
    // With no ";", the whole body is the version.
    Line.Version = Elements.substr(0, Semicolon);
    const auto Fields = SettingFields();
    while (Semicolon != std::string_view::npos) {
        Elements.remove_prefix(Semicolon + 1);
        Semicolon = Elements.find(';');
        const std::string_view Element = Elements.substr(0, Semicolon);
        // Only a trailing ";" can leave an empty element here, because the parse refused empty
        // ones between elements.
        if (Element.empty())
            continue;
        // Matching is by first letter only, so "L01" sets the bits of both LineA and LineB.
        for (std::size_t I = 0; I < Fields.size(); ++I)
            if (Fields[I].Code.front() == Element.front())
                Line.Present |= 1u << I;
    }
    return Line;
}

} // namespace

std::vector<TLineSpan> LineSpans(std::string_view Text) {
    std::vector<TLineSpan> Spans;
    std::size_t Start = 0;
    for (std::size_t At = 0; At < Text.size(); ++At) {
        const char Byte = Text[At];
        if (Byte != '\r' && Byte != '\n')
            continue;
        // Each break ends the current span: "\r\r" gives two empty lines and "\r\n" is one break,
        // but "\n\r" is two breaks.
        Spans.push_back({Start, At - Start, true});
        if (Byte == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n')
            ++At; // CR LF is one break
        Start = At + 1;
    }
    if (Start < Text.size())
        Spans.push_back({Start, Text.size() - Start, false});
    return Spans;
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Lines;
    for (const TLineSpan& Span : LineSpans(Text))
        Lines.emplace_back(Text.substr(Span.Start, Span.Size));
    return Lines;
}

std::string TReplyReport::Joined(char Separator) const {
    std::string Text;
    for (const std::string& Line : Lines) {
        // Comparing addresses finds the first line, so no separator leads; no lines give an empty
        // text.
        if (&Line != &Lines.front())
            Text += Separator;
        Text += Line;
    }
    return Text;
}

std::string TReplyReport::Message() const {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += '\r' + Line;
    // The code goes ("E[5]"): the report starts at its first blank.
    const std::size_t Blank = Text.find(' ');
    // Lines {"E[5] Bad", "value"} give " Bad\rvalue".
    return Blank == std::string::npos ? std::string() : Text.substr(Blank);
}

const TSettingsLine* TReply::Readable() const {
    for (auto Line = SettingsLines.rbegin(); Line != SettingsLines.rend(); ++Line)
        if (Line->Settings)
            return &*Line;
    return nullptr;
}

bool TReply::NeedsMore() const {
    // A closed report counts as something to go by: the count must be exactly the one open report,
    // or zero.
    return Incomplete && !Readable() && Reports.size() == (ReportOpen() ? 1u : 0u);
}

TReply ReadReply(std::string_view Text) {
    TReply Reply;
    const std::size_t Zero = Text.find('\0');
    Text = Text.substr(0, Zero);

    const auto EndReport = [&Reply](TReplyLine& Line) {
        if (!Reply.ReportOpen())
            return;
        Reply.Reports.back().Closed = true;
        Line.Ends = static_cast<int>(Reply.Reports.size()) - 1;
    };
    const std::vector<TLineSpan> Spans = LineSpans(Text);
    for (const TLineSpan& Span : Spans) {
        std::string Whole(Text.substr(Span.Start, Span.Size));
        TReplyLine Line;
        Line.Start = Span.Start;
        // Once a zero byte has been seen, every line counts as ended, the last one included.
        Line.Ended = Span.Ended || Zero != std::string_view::npos;
        std::string_view Rest = Whole;
        // The prompt ends no line: what the repeater says next follows it on the same one.
        const std::string_view Prompt = Rest.substr(0, Rest.find_first_not_of("> "));
        if (Prompt.find('>') != std::string_view::npos) {
            EndReport(Line);
            Rest.remove_prefix(Prompt.size());
        }
        if (Rest.starts_with("M[99]"))
            Line.ConfigOff = Reply.ConfigOff = true;
        if (Rest.starts_with("S[")) {
            Line.Settings = true;
            Reply.SettingsLines.push_back(ReadSettingsLine(Rest));
        }
        // A ">" anywhere in the rest closes the open report and keeps this line out of it.
        // Otherwise an open report takes the whole line, and only a line outside any report can
        // open one with "E[".
        if (Rest.find('>') != std::string_view::npos) {
            EndReport(Line);
        } else if (Reply.ReportOpen()) {
            Line.InReport = true;
            Reply.Reports.back().Lines.push_back(Whole);
        } else if (Rest.starts_with("E[")) {
            Line.InReport = true;
            Reply.Reports.push_back({.Lines = {std::string(Rest)}});
        }
        Line.Text = std::move(Whole);
        Reply.Lines.push_back(std::move(Line));
    }

    // A zero byte ends the reply as a break would: nothing more belongs to it.
    const bool EndsLine = Zero != std::string_view::npos ||
                          (!Text.empty() && (Text.back() == '\r' || Text.back() == '\n'));
    // This is judged only when the last line is an unended settings line, which pushed the last
    // settings entry, so Last is that line. "S[5.1;M1" with no "]" is incomplete; a closed or
    // readable one is not.
    if (!Reply.Lines.empty() && Reply.Lines.back().Settings && !EndsLine) {
        const TSettingsLine& Last = Reply.SettingsLines.back();
        Reply.Incomplete = !Last.Settings && !Last.Closed;
    }
    Reply.Incomplete = Reply.Incomplete || Reply.ReportOpen();

    for (const char Byte : Text) {
        // A ">" before any content leaves Prompted false, so a prompt that opens the text is not
        // taken as the end. The scan stops at the first ">" after content.
        if (Byte == '>')
            Reply.Prompted = Reply.HasContent;
        else if (Byte != '\r' && Byte != '\n' && Byte != ' ')
            Reply.HasContent = true;
        if (Reply.Prompted)
            break;
    }
    return Reply;
}
