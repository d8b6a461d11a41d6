// Arbitrary bytes as what the repeater sent: the split into lines, and the main window's
// processing of them with and without applying settings.
#include "fuzz/uFuzzApp.h"
#include "fuzz/uFuzzCheck.h"
#include "localization/uLanguage.h"
#include "ui/main/uMain.h"
#include "controls/uMessageBox.h"
#include "ui/terminal/uTerminal.h"

#include <QTextDocument>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

TfMain* Main = nullptr;
TfTerminal* Terminal = nullptr;
int Boxes = 0;
int Runs = 0;

// The same rule as SplitReplyLines, said differently: breaks made uniform, then cut.
QList<QByteArray> ReferenceLines(QByteArray Text) {
    if (const qsizetype Zero = Text.indexOf('\0'); Zero >= 0)
        Text.truncate(Zero);
    Text.replace("\r\n", "\n").replace('\r', '\n');
    QList<QByteArray> Lines = Text.split('\n');
    if (Lines.last().isEmpty())
        Lines.removeLast();
    return Lines;
}

bool AnyStartsWith(const QList<QByteArray>& Lines, const char* Prefix) {
    for (const QByteArray& Line : Lines)
        if (Line.startsWith(Prefix))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzApplication();
    Lang = nullptr;
    Main = new TfMain;
    Terminal = new TfTerminal;
    JoinWindows(*Main, *Terminal);
    SetMessageBoxHook([](const TMessage&, std::function<void()> Closed) {
        ++Boxes;
        Closed();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QByteArray Text(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QList<QByteArray> Lines = SplitReplyLines(Text);
    Require(Lines == ReferenceLines(Text), "lines differ from the reference split");
    qsizetype Filled = 0;
    for (const QByteArray& Line : Lines) {
        Require(!Line.contains('\r') && !Line.contains('\n') && !Line.contains('\0'),
                "a line holds a break or a zero byte");
        Filled += Line.isEmpty() ? 0 : 1;
    }

    // Keeps the log, and so the memory, bounded.
    if (Terminal->RichEdit1->document()->blockCount() > 500)
        Terminal->RichEdit1->clear();

    // A report is shown once until an exchange is answered without one, and one that is not
    // shown after a silent (applied) answer is logged instead: so the applied pass logs at
    // most the lines of reports, and neither pass shows more boxes than there are reports.
    const qsizetype Prompts = std::count_if(
        Lines.begin(), Lines.end(), [](const QByteArray& Line) { return Line.contains('>'); });
    for (const bool Apply : {false, true}) {
        Main->FNoReply = true;
        Main->FConfigOffSeen = false;
        Boxes = 0;
        const int BlocksBefore = Terminal->RichEdit1->document()->blockCount();
        Main->ProcessReply(Text, Apply);
        const int Logged = Terminal->RichEdit1->document()->blockCount() - BlocksBefore;
        Require(Apply ? Logged <= Filled : Logged == Filled, "not one log line per non-empty line");
        Require(Main->FConfigOffSeen == AnyStartsWith(Lines, "M[99]"), "config-off notice");
        Require(Main->FNoReply == !AnyStartsWith(Lines, "S["), "settings line counts as reply");
        Require(Boxes <= Prompts, "more boxes than reports");
    }

    if (++Runs % 256 == 0)
        QCoreApplication::processEvents();
    return 0;
}
