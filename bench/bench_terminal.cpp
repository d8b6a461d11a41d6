// The terminal log: what one more line costs once the log is long, and how fast the replies
// of the repeater are taken apart and echoed into it. The log window is shown (offscreen) and
// events are processed after every append, as when lines arrive one by one: each append is
// followed by the view's settling and one paint of the log's viewport (counted as "paints").
//   bench_terminal [Google Benchmark options]
//   bench_terminal --callgrind-append LINES | --callgrind-reply BYTES
//       (under valgrind --tool=callgrind --instr-atstart=no: counts only the measured part)
#include "localization/uLanguage.h"
#include "ui/main/uMain.h"
#include "controls/uMessageBox.h"
#include "ui/terminal/uTerminal.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTextDocument>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct TSampleLine {
    QByteArray Text;
    TColor Colour;
};

// What the link logs: answers in green, commands in navy (their CR kept), reports in red.
const std::vector<TSampleLine>& SampleLines() {
    static const std::vector<TSampleLine> Lines{
        {"S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]", clGreen},
        {">", clGreen},
        {"T1000\r", clNavy},
        {"E[5] Bad value", clRed},
        {"Ok", clGreen},
        {"noise 4711 \x01\x7F\xFF", clGreen},
    };
    return Lines;
}

void AppendSample(TfTerminal& Terminal, size_t Index) {
    const TSampleLine& Line = SampleLines()[Index % SampleLines().size()];
    Terminal.AppendText(Line.Text, Line.Colour, true);
}

void Fill(TfTerminal& Terminal, int Lines) {
    for (int At = 0; At < Lines; ++At)
        AppendSample(Terminal, size_t(At));
    QCoreApplication::processEvents();
}

// About a megabyte of what a line may carry, cut where reads would cut it. Zero bytes are
// left out: one ends a text, and what follows it would go unseen.
std::vector<QByteArray> Traffic(size_t Size) {
    std::mt19937 Random(720);
    auto Pick = [&](int Count) {
        return int(Random() % unsigned(Count));
    };
    const char* const Ends[] = {"\r", "\n", "\r\n"};
    QByteArray All;
    while (size_t(All.size()) < Size) {
        QByteArray Line;
        switch (Pick(8)) {
        case 0:
        case 1:
            Line = "S[5.1;M" + QByteArray::number(Pick(3)) + ";L01;B9600;P0;N8;S1;T" +
                   QByteArray::number(10 + Pick(400000)) + ";G0]";
            break;
        case 2:
            Line = "Ok";
            break;
        case 3:
            Line = ">";
            break;
        case 4:
            Line = "E[5] Bad value";
            if (Pick(2))
                Line += QByteArray(Ends[Pick(3)]) + "the value is out of range";
            Line += QByteArray(Ends[Pick(3)]) + ">";
            break;
        case 5:
            Line = "M[99]";
            break;
        case 6:
            Line = "noise " + QByteArray::number(Pick(100000));
            break;
        default:
            for (int N = 4 + Pick(40); N > 0; --N)
                Line += char(1 + Pick(255));
            break;
        }
        All += Line + Ends[Pick(3)];
    }
    All.truncate(qsizetype(Size));
    std::vector<QByteArray> Chunks;
    for (qsizetype At = 0; At < All.size();) {
        const qsizetype Piece = 16 + Pick(497);
        Chunks.push_back(All.mid(At, Piece));
        At += Piece;
    }
    return Chunks;
}

// What the event loop does between two lines that arrive one by one: the view settles, then
// paints. The paint is asked for while the first pass runs, so it comes in the second.
void Turn() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Counts the paints of a widget, to show what of the view's work is in the measured time.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* Widget) { Widget->installEventFilter(this); }
    long Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        Paints += Event->type() == QEvent::Paint;
        return false;
    }
};

// At 50 000 lines the log is full: every append also drops its oldest line.
void BM_AppendLine(benchmark::State& State) {
    TfTerminal Terminal;
    Terminal.show();
    Fill(Terminal, int(State.range(0)));
    TPaintCounter Counter(Terminal.RichEdit1->viewport());
    TPaintCounter BarCounter(Terminal.RichEdit1->verticalScrollBar());
    size_t Index = 0;
    for (auto _ : State) {
        AppendSample(Terminal, Index++);
        Turn();
    }
    State.counters["blocks"] = double(Terminal.RichEdit1->document()->blockCount());
    State.counters["paints"] = double(Counter.Paints) / double(State.iterations());
    State.counters["bar_paints"] = double(BarCounter.Paints) / double(State.iterations());
}
BENCHMARK(BM_AppendLine)
    ->ArgName("lines")
    ->Arg(1000)
    ->Arg(TfTerminal::MaxLogLines)
    ->Iterations(500)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_ProcessReplyEcho(benchmark::State& State) {
    static const std::vector<QByteArray> Chunks = Traffic(1 << 20);
    qint64 Bytes = 0;
    for (const QByteArray& Chunk : Chunks)
        Bytes += Chunk.size();
    int Reports = 0;
    SetMessageBoxHook([&](const TMessage&, std::function<void()> Closed) {
        ++Reports;
        Closed();
    });
    TfMain Main;
    TfTerminal Terminal;
    JoinWindows(Main, Terminal);
    Terminal.show();
    QCoreApplication::processEvents();
    for (auto _ : State) {
        for (const QByteArray& Chunk : Chunks) {
            Main.ProcessReply(Chunk, false);
            QCoreApplication::processEvents();
        }
        State.PauseTiming();
        State.counters["blocks"] = double(Terminal.RichEdit1->document()->blockCount());
        Terminal.RichEdit1->clear();
        QCoreApplication::processEvents();
        State.ResumeTiming();
    }
    SetMessageBoxHook({});
    State.SetBytesProcessed(State.iterations() * Bytes);
    State.counters["reports"] = double(Reports) / double(State.iterations());
}
BENCHMARK(BM_ProcessReplyEcho)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Instructions for a fixed number of appends to a log of a given length; only those appends
// are counted.
int CallgrindAppend(int Lines) {
    constexpr int Appends = 200;
    TfTerminal Terminal;
    Terminal.show();
    Fill(Terminal, Lines);
    CALLGRIND_START_INSTRUMENTATION;
    for (int At = 0; At < Appends; ++At) {
        AppendSample(Terminal, size_t(At));
        Turn();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("appends %d to a log of %d lines\n", Appends, Lines);
    return 0;
}

// Instructions for ProcessReply with its echo over the first reads of the same traffic.
int CallgrindReply(qint64 Size) {
    const std::vector<QByteArray> Chunks = Traffic(1 << 20);
    SetMessageBoxHook([](const TMessage&, std::function<void()> Closed) { Closed(); });
    TfMain Main;
    TfTerminal Terminal;
    JoinWindows(Main, Terminal);
    Terminal.show();
    QCoreApplication::processEvents();
    qint64 Bytes = 0;
    CALLGRIND_START_INSTRUMENTATION;
    for (size_t At = 0; At < Chunks.size() && Bytes < Size; ++At) {
        Main.ProcessReply(Chunks[At], false);
        QCoreApplication::processEvents();
        Bytes += Chunks[At].size();
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    SetMessageBoxHook({});
    std::printf("bytes %lld\n", static_cast<long long>(Bytes));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Lang = new TLanguage;
    int Status = 0;
    {
        QApplication App(argc, argv);
        if (argc == 3 && !std::strcmp(argv[1], "--callgrind-append")) {
            Status = CallgrindAppend(std::atoi(argv[2]));
        } else if (argc == 3 && !std::strcmp(argv[1], "--callgrind-reply")) {
            Status = CallgrindReply(std::atoll(argv[2]));
        } else {
            benchmark::Initialize(&argc, argv);
            if (benchmark::ReportUnrecognizedArguments(argc, argv))
                return 1;
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }
    delete Lang;
    Lang = nullptr;
    return Status;
}
