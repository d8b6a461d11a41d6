// One presence poll against kv720-sim at the line's pace: how long the user interface stays
// inside TimerTimer, and how long from the command written to the answer processed, set
// against what the link must wait anyway (the answer on the wire and the quiet windows).
// Prints one line per poll, then the medians.
//   bench_poll [--sim PATH] [--polls N]
#include "link/uAfComPort.h"
#include "link/uExchangeCore.h"
#include "localization/uLanguage.h"
#include "ui/main/uMain.h"
#include "controls/uMessageBox.h"
#include "ui/terminal/uTerminal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The quiet the poll waits for after the last byte, and the tail it adds.
constexpr double ReadQuietMs = 50;
constexpr double PollQuietMs = 10;

// The real port, counting what the link reads from it.
class TCountingPort : public TAfComPort {
public:
    using TAfComPort::TAfComPort;
    QByteArray ReadString() override {
        const QByteArray Bytes = TAfComPort::ReadString();
        Received += Bytes.size();
        return Bytes;
    }
    qint64 Received = 0;
};

double ThreadCpuMs() {
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return double(Now.tv_sec) * 1e3 + double(Now.tv_nsec) / 1e6;
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const size_t N = Values.size();
    return N == 0 ? 0 : N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

// Runs the event loop for a while, as the program does between two polls.
void Idle(int Ms) {
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QString SimPath = QStringLiteral(KV720_SIM_PATH);
    int Polls = 31;
    for (int At = 1; At < argc; ++At) {
        if (!std::strcmp(argv[At], "--sim") && At + 1 < argc)
            SimPath = QString::fromLocal8Bit(argv[++At]);
        else if (!std::strcmp(argv[At], "--polls") && At + 1 < argc)
            Polls = std::max(1, std::atoi(argv[++At]));
    }

    Lang = new TLanguage;
    QApplication App(argc, argv);

    QProcess Sim;
    Sim.setStandardErrorFile(QProcess::nullDevice());
    Sim.start(SimPath, {});
    if (!Sim.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_poll: cannot start %s\n", qPrintable(SimPath));
        return 1;
    }
    QElapsedTimer Clock;
    Clock.start();
    while (!Sim.canReadLine() && Clock.elapsed() < 10000)
        Sim.waitForReadyRead(100);
    const QString Device = QString::fromLocal8Bit(Sim.readLine().trimmed());
    if (!Device.startsWith(QLatin1Char('/'))) {
        std::fprintf(stderr, "bench_poll: the simulator named no device\n");
        return 1;
    }

    int Status = 0;
    {
        TCountingPort Port; // outlives the window that talks through it
        TfMain Main;
        TfTerminal Terminal;
        SetMessageBoxHook([](const TMessage& Message, std::function<void()> Closed) {
            std::fprintf(stderr, "bench_poll: message %s: %s\n", qPrintable(Message.Caption),
                         qPrintable(Message.Text));
            Closed();
        });
        Main.SetComPort(&Port);
        Main.show();
        Idle(200);

        Main.AfComPort->SetPortName(Device);
        Main.AfComPort->Open(); // polls once at once
        Main.Timer->stop();
        Idle(300);

        // Blocked: the time the window spends in the poll's handler (the event loop goes on
        // meanwhile). Done: from the command written to the answer processed.
        std::vector<double> Blocked, Done, Wire, Overhead, Cpu;
        for (int Poll = 0; Poll < Polls; ++Poll) {
            Port.Received = 0;
            const double Cpu0 = ThreadCpuMs();
            QElapsedTimer Inside;
            Inside.start();
            Main.TimerTimer(nullptr);
            const double BlockedMs = double(Inside.nsecsElapsed()) / 1e6;
            while (Main.Link().Busy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double DoneMs = double(Inside.nsecsElapsed()) / 1e6;
            const double CpuMs = ThreadCpuMs() - Cpu0;
            const double WireMs = double(Port.Received) * 10 * 1000 / TAfComPort::BaudRate;
            const double OwnMs = DoneMs - WireMs - ReadQuietMs - PollQuietMs;
            std::printf("poll %2d: bytes %lld blocked %.2f ms done %.2f ms wire %.2f ms "
                        "overhead %.2f ms cpu %.2f ms\n",
                        Poll + 1, static_cast<long long>(Port.Received), BlockedMs, DoneMs, WireMs,
                        OwnMs, CpuMs);
            if (Port.Received == 0) {
                std::fprintf(stderr, "bench_poll: no answer\n");
                Status = 1;
            }
            Blocked.push_back(BlockedMs);
            Done.push_back(DoneMs);
            Wire.push_back(WireMs);
            Overhead.push_back(OwnMs);
            Cpu.push_back(CpuMs);
            Idle(100);
        }
        const double Design = Median(Wire) + ReadQuietMs + PollQuietMs;
        std::printf("median of %d polls: blocked_ms=%.3f done_ms=%.2f wire_ms=%.2f quiet_ms=%.0f "
                    "overhead_ms=%.2f ratio=%.3f max_blocked_ms=%.3f cpu_ms=%.2f\n",
                    Polls, Median(Blocked), Median(Done), Median(Wire), ReadQuietMs + PollQuietMs,
                    Median(Overhead), Median(Done) / Design,
                    *std::max_element(Blocked.begin(), Blocked.end()), Median(Cpu));
        Main.AfComPort->Close();
    }
    Sim.terminate();
    Sim.waitForFinished(3000);
    delete Lang;
    Lang = nullptr;
    return Status;
}
