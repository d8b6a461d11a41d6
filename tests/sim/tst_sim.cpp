// The simulator: its answers, its pacing and its options without I/O, then the real program
// over a pseudo-terminal, as the tool and the end-to-end tests use it.
#include "sim/uOptions.h"
#include "sim/uRepeater.h"
#include "sim/uSender.h"
#include "tests/support/SimProcess.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <memory>
#include <poll.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string Settings = "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>";
const std::string Report = "\r\nE[7] x\r\n>";
// No deadline, no timeout.
constexpr int Never = std::numeric_limits<int>::min();

// Bytes as the simulator logs them, so that a difference can be read.
QByteArray Shown(std::string_view Bytes) {
    return QByteArray::fromStdString(Escape(Bytes));
}

// Runs the sender with writes at the given moments; returns when each byte left.
std::vector<TClock::duration> Drain(TSender& Sender, TClock::time_point Start,
                                    TClock::duration Step) {
    std::vector<TClock::duration> Times;
    for (auto Now = Start; !Sender.Idle() && Now < Start + 10s; Now += Step)
        for (auto Bytes = Sender.Due(Now); !Bytes.empty(); Bytes = Sender.Due(Now)) {
            Times.insert(Times.end(), Bytes.size(), Now - Start);
            Sender.Consumed(Bytes.size(), Now);
        }
    return Times;
}

bool WaitReadable(int Fd, std::chrono::milliseconds Limit) {
    pollfd P{Fd, POLLIN, 0};
    return poll(&P, 1, static_cast<int>(Limit.count())) > 0;
}

// Reads from the terminal until what came ends with End (the prompt unless told), within a
// generous limit.
std::string ReadAnswer(int Fd, std::string_view End = ">") {
    std::string Got;
    char Buffer[4096];
    while (!Got.ends_with(End)) {
        if (!WaitReadable(Fd, 10s))
            break;
        const auto N = read(Fd, Buffer, sizeof Buffer);
        if (N <= 0)
            break;
        Got.append(Buffer, static_cast<std::size_t>(N));
    }
    return Got;
}

// Reads on until Want has come; what came, Want included.
std::string ReadPast(int Fd, std::string_view Want) {
    std::string Got;
    while (Got.find(Want) == std::string::npos) {
        const std::string More = ReadAnswer(Fd);
        if (More.empty())
            break;
        Got += More;
    }
    return Got;
}

// How many times Unit makes up Text exactly; -1 when Text is anything else.
int Repeats(std::string_view Text, std::string_view Unit) {
    int Count = 0;
    for (; Text.starts_with(Unit); Text.remove_prefix(Unit.size()))
        ++Count;
    return Text.empty() ? Count : -1;
}

double CpuSeconds(qint64 Pid) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    std::istringstream Fields(Text.substr(Text.rfind(')') + 2));
    std::string Field;
    double Ticks = 0;
    for (int I = 3; I <= 15 && Fields >> Field; ++I)
        if (I == 14 || I == 15)
            Ticks += std::stod(Field);
    return Ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A device of the simulator opened raw, as the tool opens it.
struct TPort {
    int Fd = -1;

    TPort() = default;
    TPort(const TPort&) = delete;
    TPort& operator=(const TPort&) = delete;
    ~TPort() {
        if (Fd >= 0)
            close(Fd);
    }

    bool Open(const QString& Path) {
        if (Fd >= 0)
            close(Fd);
        Fd = open(Path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (Fd < 0)
            return false;
        termios Mode{};
        tcgetattr(Fd, &Mode);
        cfmakeraw(&Mode);
        tcsetattr(Fd, TCSANOW, &Mode);
        return true;
    }

    // Speed and framing of the line, set from our side as the tool or a device server would.
    // True when the speed and stop bits took: on Linux a pseudo-terminal takes those but
    // refuses parity and data bits (and glibc then reports the whole call as failed).
    bool SetLine(speed_t Speed, tcflag_t Framing = CS8) const {
        termios Mode{};
        if (tcgetattr(Fd, &Mode) != 0)
            return false;
        cfsetispeed(&Mode, Speed);
        cfsetospeed(&Mode, Speed);
        Mode.c_cflag = (Mode.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | Framing;
        tcsetattr(Fd, TCSANOW, &Mode);
        termios Now{};
        return tcgetattr(Fd, &Now) == 0 && cfgetospeed(&Now) == Speed &&
               (Now.c_cflag & CSTOPB) == (Framing & CSTOPB);
    }

    bool Say(std::string_view Text) const {
        return write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    }

    // The answer to one line sent.
    QByteArray Ask(std::string_view Text) const {
        return Say(Text) ? Shown(ReadAnswer(Fd)) : QByteArray("<write failed>");
    }
};

// The simulator with its device opened.
struct TSimLine : TPort {
    TSimProcess Sim;

    bool Start(const QStringList& Arguments = {}) {
        return Sim.Start(Arguments) && Sim.DevicePath.startsWith("/dev/") && Open(Sim.DevicePath);
    }

    // Logged, waiting a generous while for it.
    bool Logged(const QByteArray& Line) { return Sim.WaitForLog(Line); }
};

// Several repeaters of one simulator, each device opened; Devices[0] is repeater 1's.
struct TSimLines {
    TSimProcess Sim;
    QStringList Devices;
    std::vector<std::unique_ptr<TPort>> Ports;

    bool Start(int Count, QStringList Arguments = {}) {
        Arguments << "--repeaters" << QString::number(Count);
        if (!Sim.Start(Arguments))
            return false;
        Devices << Sim.DevicePath;
        while (Devices.size() < Count)
            Devices << QString::fromLocal8Bit(Sim.NextOutputLine());
        for (const QString& Device : Devices) {
            Ports.push_back(std::make_unique<TPort>());
            if (!Device.startsWith("/dev/") || !Ports.back()->Open(Device))
                return false;
        }
        return true;
    }

    TPort& operator[](std::size_t Repeater) { return *Ports.at(Repeater - 1); }
};

// The voluntary context switches of a process's main thread: how often it went to sleep.
long Sleeps(qint64 Pid) {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Pid) +
                         "/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(Line.substr(Line.find(':') + 1));
    return -1;
}

} // namespace

class TestSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

    void answers_data() {
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        const auto Row = [](const char* Firmware, const char* Line, const std::string& Answer) {
            QTest::addRow("%s %s", Firmware, Line)
                << QByteArray(Firmware) << QByteArray(Line) << QByteArray::fromStdString(Answer);
        };
        const std::string Ok = "Ok\r\n>";
        const std::string Unknown = "E[1] Unknown command\r\n>";
        const std::string Missing = "E[2] Missing value\r\n>";
        const std::string Bad = "E[5] Bad value\r\n>";
        Row("5.1", "C", Settings);
        Row("4.3", "C", "S[4.3;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>");
        Row("4.2", "C", "S[4.2;M1;L01;B9600;P0;N8;S1;G0]\r\n>");
        Row("1.0", "C", "S[1.0;M1;L01;B9600;P0;N8;S1;G0]\r\n>");
        Row("5.1", "", "");
        Row("5.1", "M2", Ok);
        Row("5.1", "M3", Bad);
        Row("5.1", "M", Missing);
        Row("5.1", "M-1", Bad);
        Row("5.1", "M 1", Bad);
        Row("5.1", "LA2", Ok);
        Row("5.1", "LB0", Ok);
        Row("5.1", "LC1", Unknown);
        Row("5.1", "L", Unknown);
        Row("5.1", "LA", Missing);
        Row("5.1", "B30", Ok);
        Row("5.1", "B29", Bad);
        Row("5.1", "B921600", Ok);
        Row("5.1", "B921601", Bad);
        Row("5.1", "B0000000000009600", Ok);
        Row("5.1", "B99999999999999999999", Bad);
        Row("5.1", "B", Missing);
        Row("5.1", "N0", Bad);
        Row("5.1", "N9", Ok);
        Row("5.1", "S3", Bad);
        Row("5.1", "P2", Ok);
        Row("5.1", "G2", Bad);
        Row("5.1", "T10", Ok);
        Row("5.1", "T9", Bad);
        Row("4.3", "T400000", Ok);
        Row("4.2", "T400", Unknown);
        Row("4.2", "T", Unknown);
        Row("5.1", "x1", Unknown);
        Row("5.1", "m1", Unknown);
        Row("5.1", "C1", Unknown);
    }

    void answers() {
        QFETCH(QByteArray, firmware);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        double Version = 0;
        QVERIFY(ParseFirmware(firmware.toStdString(), Version));
        TRepeater Repeater(Version);
        QCOMPARE(Shown(Repeater.Answer(line.toStdString())), Shown(answer.toStdString()));
    }

    // Accepted values show in the next poll; refused ones change nothing.
    void changesShowInThePoll() {
        TRepeater Repeater(5.1);
        for (const char* Line :
             {"M0", "LA1", "LB2", "B115200", "P1", "N7", "S2", "T250", "G1", "M9", "B0", "T"})
            Repeater.Answer(Line);
        QCOMPARE(Shown(Repeater.Answer("C")), Shown("S[5.1;M0;L12;B115200;P1;N7;S2;T250;G1]\r\n>"));
    }

    // Failing polls touch nothing else: changes are still answered and still taken.
    void failingPolls() {
        TRepeater Repeater(5.1);
        Repeater.Answer("M0");
        QCOMPARE(Shown(Repeater.Answer("C", true)), Shown("E[7] x\r\n>"));
        QCOMPARE(Shown(Repeater.Answer("M1", true)), Shown("Ok\r\n>"));
        QCOMPARE(Shown(Repeater.Answer("", true)), QByteArray());
        QCOMPARE(Shown(Repeater.Answer("C").substr(0, 9)), Shown("S[5.1;M1;"));
        // Unasked, the report leaves the last prompt's line first.
        QCOMPARE(Shown(TRepeater::UnaskedReport()), Shown(Report));
    }

    void lines() {
        TLineReader Reader;
        std::vector<TLineReader::TLine> Got;
        // In pieces, with line feeds anywhere: they are logged but never part of a command.
        for (std::string_view Piece : {"\rC", "\r\nM", "2\n", "\r", "\r"})
            for (auto& L : Reader.Feed(Piece))
                Got.push_back(L);
        const std::pair<std::string, std::string> Want[] = {
            {"\r", ""}, {"C\r", "C"}, {"\nM2\n\r", "M2"}, {"\r", ""}};
        QCOMPARE(Got.size(), std::size(Want));
        for (std::size_t I = 0; I < Got.size(); ++I) {
            QCOMPARE(Shown(Got[I].Raw), Shown(Want[I].first));
            QCOMPARE(QByteArray::fromStdString(Got[I].Text),
                     QByteArray::fromStdString(Want[I].second));
            QVERIFY(Got[I].Ended);
        }
        Reader.Feed("B96");
        QCOMPARE(QByteArray::fromStdString(Reader.TakePending()), QByteArray("B96"));
        QCOMPARE(QByteArray::fromStdString(Reader.Feed("00\r").front().Text), QByteArray("00"));

        // Noise without a CR comes out in bounded pieces that get no answer.
        const auto Long = Reader.Feed(std::string(TLineReader::MaxLine + 10, 'x') + "\r");
        QCOMPARE(Long.size(), std::size_t(2));
        QVERIFY(!Long[0].Ended);
        QCOMPARE(Long[0].Raw.size(), TLineReader::MaxLine);
        QVERIFY(Long[1].Ended);
    }

    void escape_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("line ends") << QByteArray("S[5.1]\r\n>") << QByteArray("S[5.1]\\r\\n>");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
        QTest::newRow("controls and 8-bit")
            << QByteArray("\0\x1F\x7F\x80\xFF", 5) << QByteArray("\\x00\\x1F\\x7F\\x80\\xFF");
        QTest::newRow("printable ends") << QByteArray(" ~") << QByteArray(" ~");
    }

    void escape() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, escaped);
        QCOMPARE(Shown(bytes.toStdString()), escaped);
    }

    // Woken only every 7 ms, the bytes still keep their deadlines: the last of 30 leaves in
    // the first wake-up after 29 byte times, not later.
    void pacingKeepsDeadlines() {
        const TClock::time_point T0{};
        TSender Sender(true);
        Sender.QueueAnswer(std::string(30, 'a'), T0);
        const auto Times = Drain(Sender, T0, 7ms);
        QCOMPARE(Times.size(), std::size_t(30));
        QVERIFY(Times.back() >= 29 * ByteTime);
        QVERIFY(Times.back() < 29 * ByteTime + 7ms);
        QCOMPARE(Sender.TakeFinished().size(), std::size_t(1)); // logged once
    }

    void lateAnswerWaits() {
        const TClock::time_point T0{};
        TSender Sender(true);
        QVERIFY(Sender.NextDue() == std::nullopt);
        Sender.QueueAnswer("Ok\r\n>", T0, 100ms);
        QVERIFY(Sender.Due(T0 + 99ms).empty());
        QVERIFY(Sender.NextDue() == T0 + 100ms);
    }

    // Pieces after the first bytes and mid-line, each the gap after the previous one.
    void splitAnswer() {
        const TClock::time_point T0{};
        TSender Sender(true);
        Sender.QueueAnswer(Settings, T0, 0ms, 50ms);
        const auto Times = Drain(Sender, T0, 100us);
        QCOMPARE(Times.size(), Settings.size());
        std::vector<std::size_t> Cuts;
        for (std::size_t I = 1; I < Times.size(); ++I)
            if (Times[I] - Times[I - 1] >= 50ms)
                Cuts.push_back(I);
        QVERIFY(Cuts == SplitPoints(Settings.size()));
        QVERIFY((SplitPoints(Settings.size()) == std::vector<std::size_t>{3, Settings.size() / 2}));
        // A short answer: CR and LF apart.
        QVERIFY((SplitPoints(5) == std::vector<std::size_t>{2, 3}));
    }

    // Fast answers go at once; the flood keeps the line's pace and stays out of the log.
    void fastAnswersAndPacedFlood() {
        const TClock::time_point T0{};
        TSender Sender(false);
        Sender.QueueAnswer("Ok\r\n>", T0);
        QCOMPARE(Sender.Due(T0).size(), std::size_t(5));
        Sender.Consumed(5, T0);
        Sender.QueuePaced("noise 1\r\n", T0, false);
        QCOMPARE(Sender.Due(T0).size(), std::size_t(1));
        Drain(Sender, T0, 1ms);
        QCOMPARE(Sender.TakeFinished().size(), std::size_t(1)); // the answer, not the flood
    }

    // Unasked reports keep the answers' pace, paced or fast, and stay out of the log; so do
    // bursts asked to.
    void unaskedAndBurst_data() {
        QTest::addColumn<bool>("paced");
        QTest::newRow("paced") << true;
        QTest::newRow("fast") << false;
    }

    void unaskedAndBurst() {
        QFETCH(bool, paced);
        const TClock::time_point T0{};
        TSender Sender(paced);
        Sender.QueueUnasked(Report, T0);
        Sender.QueueBurst("line 1\r\n", T0, false);
        QCOMPARE(Sender.Waiting(), std::size_t(2));
        QCOMPARE(Sender.Due(T0).size(), std::size_t(paced ? 1 : 11));
        // The report, then the burst at once.
        const auto Times = Drain(Sender, T0, 100us);
        QCOMPARE(Times.size(), std::size_t(19));
        QVERIFY(Times.back() < (paced ? 12ms : 1ms));
        QVERIFY(Sender.TakeFinished().empty());
    }

    // One loop serving many lines: held while two or more have something due within the
    // period of the last wake-up, else woken at the earliest deadline.
    void wakePlan_data() {
        QTest::addColumn<int>("sinceWakeUs");  // how long ago the loop last woke
        QTest::addColumn<QList<int>>("dueUs"); // each line's next deadline from now
        QTest::addColumn<bool>("hold");
        QTest::addColumn<int>("atUs"); // from now
        QTest::newRow("idle") << 0 << QList<int>{Never, Never} << false << Never;
        QTest::newRow("one line, byte by byte")
            << 0 << QList<int>{Never, 300, Never} << false << 300;
        QTest::newRow("two lines soon") << 0 << QList<int>{1500, Never, 300} << true << 2000;
        QTest::newRow("two lines, one past the period")
            << 0 << QList<int>{300, 2500} << false << 300;
        QTest::newRow("overdue lines, the period not over")
            << 500 << QList<int>{-200, 0, 700} << true << 1500;
        QTest::newRow("the period over: no more holding")
            << 2500 << QList<int>{-200, 0, 700} << false << -200;
    }

    void wakePlan() {
        QFETCH(int, sinceWakeUs);
        QFETCH(QList<int>, dueUs);
        QFETCH(bool, hold);
        QFETCH(int, atUs);
        const TClock::time_point Now = TClock::time_point{} + 1s;
        TWakePlan Plan(Now - std::chrono::microseconds(sinceWakeUs), Now);
        for (int Due : dueUs)
            Plan.Add(Due == Never ? std::nullopt
                                  : std::optional(Now + std::chrono::microseconds(Due)));
        QCOMPARE(Plan.Hold(), hold);
        QCOMPARE(Plan.At() ? int((*Plan.At() - Now) / 1us) : Never, atUs);
    }

    // Lines driven as the simulator drives them: many busy lines cost a wake-up a period, no
    // byte leaves before its deadline nor more than a period after it, and a line busy alone
    // is still served byte by byte.
    void manyLinesCoalesced_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("one") << 1;
        QTest::newRow("sixteen") << 16;
    }

    void manyLinesCoalesced() {
        QFETCH(int, lines);
        const TClock::time_point T0{};
        std::vector<TSender> Senders;
        for (int I = 0; I < lines; ++I)
            Senders.emplace_back(true, lines > 1 ? CoalescePeriod : TClock::duration{});
        // Each asked a little after the one before, so that no two deadlines meet.
        const auto Stagger = 37us;
        for (int I = 0; I < lines; ++I)
            Senders[I].QueueAnswer(Settings, T0 + I * Stagger);
        std::vector<std::vector<TClock::time_point>> Written(Senders.size());
        const auto Serve = [&](TClock::time_point Now) {
            for (std::size_t I = 0; I < Senders.size(); ++I)
                for (auto Bytes = Senders[I].Due(Now); !Bytes.empty();
                     Bytes = Senders[I].Due(Now)) {
                    Written[I].insert(Written[I].end(), Bytes.size(), Now);
                    Senders[I].Consumed(Bytes.size(), Now);
                }
        };
        auto Now = T0, LastWake = T0;
        int Wakes = 0;
        for (; Now < T0 + 10s; ++Wakes) {
            Serve(Now);
            TWakePlan Plan(LastWake, Now);
            for (auto& S : Senders)
                Plan.Add(S.NextDue());
            if (!Plan.At())
                break;
            Now = std::max(Now, *Plan.At());
            if (Plan.Hold())
                Serve(Now);
            LastWake = Now;
        }
        for (std::size_t I = 0; I < Written.size(); ++I) {
            QCOMPARE(Written[I].size(), Settings.size());
            for (std::size_t B = 0; B < Settings.size(); ++B) {
                const auto Deadline =
                    T0 + static_cast<long>(I) * Stagger + static_cast<long>(B) * ByteTime;
                QVERIFY(Written[I][B] >= Deadline);
                QVERIFY(Written[I][B] <= Deadline + CoalescePeriod);
            }
        }
        const auto Span = Written.back().back() - T0;
        if (lines == 1)
            QCOMPARE(Wakes, int(Settings.size()) - 1); // the first byte goes at once
        else
            QVERIFY2(Wakes <= Span / CoalescePeriod + 2, qPrintable(QString::number(Wakes)));
    }

    // Back-to-back messages written a period late each still follow one another at the line's
    // pace: the lateness is not carried from one message into the next.
    void slackKeepsThePace() {
        const TClock::time_point T0{};
        TSender Sender(true, CoalescePeriod);
        const std::string Noise = "noise 1\r\n";
        for (int I = 0; I < 20; ++I)
            Sender.QueuePaced(Noise, T0, false);
        const auto Times = Drain(Sender, T0, CoalescePeriod);
        QCOMPARE(Times.size(), 20 * Noise.size());
        QVERIFY(Times.back() >= static_cast<long>(Times.size() - 1) * ByteTime);
        QVERIFY(Times.back() <= static_cast<long>(Times.size() - 1) * ByteTime + CoalescePeriod);
    }

    void options_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        const auto Row = [](const QStringList& Arguments, bool Ok) {
            const QString Name = Arguments.isEmpty() ? QStringLiteral("none") : Arguments.join(' ');
            QTest::newRow(qPrintable(Name)) << Arguments << Ok;
        };
        Row({}, true);
        Row({"--firmware", "4.3", "--fast", "--late", "0", "--split=20", "--flood", "--silent"},
            true);
        Row({"--errors", "--error-flood"}, true);
        Row({"--errors=on"}, false);
        Row({"--link", "/tmp/x"}, true);
        Row({"--firmware", "4.4"}, false);
        Row({"--firmware", "5"}, false);
        Row({"--firmware"}, false);
        Row({"--late", "-1"}, false);
        Row({"--late", "60001"}, false);
        Row({"--fast=1"}, false);
        Row({"--bogus"}, false);
        Row({"--line", "9600n81"}, true);
        Row({"--line=19200e72"}, true);
        Row({"--line", "50o51"}, true);
        Row({"--line", "4000000n81"}, true);
        Row({"--line", "any"}, true);
        Row({"--line"}, false);
        Row({"--line="}, false);
        Row({"--line", "n81"}, false);
        Row({"--line", "9600"}, false);
        Row({"--line", "9600n8"}, false);
        Row({"--line", "9601n81"}, false);
        Row({"--line", "4000001n81"}, false);
        Row({"--line", "-9600n81"}, false);
        Row({"--line", "9600N81"}, false);
        Row({"--line", "9600m81"}, false);
        Row({"--line", "9600n41"}, false);
        Row({"--line", "9600n91"}, false);
        Row({"--line", "9600n80"}, false);
        Row({"--line", "9600n83"}, false);
        Row({"--line", "9600n815"}, false);
        Row({"--line", "Any"}, false);
        Row({"--repeaters", "3", "--link", "/tmp/r"}, true);
        Row({"--repeaters=1"}, true);
        Row({"--repeaters", "1024"}, true);
        Row({"--repeaters", "0"}, false);
        Row({"--repeaters", "1025"}, false);
        Row({"--repeaters", "3x"}, false);
        Row({"--repeaters", "-3"}, false);
        Row({"--repeaters"}, false);
    }

    void options() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        std::vector<std::string> Arguments;
        for (const QString& Argument : arguments)
            Arguments.push_back(Argument.toStdString());
        std::string Error;
        QCOMPARE(ParseOptions(Arguments, Error).has_value(), ok);
        QCOMPARE(Error.empty(), ok);
    }

    void optionsRead() {
        std::string Error;
        const auto Options = ParseOptions({"--firmware=4.3", "--split", "20", "--silent"}, Error);
        QVERIFY(Options);
        QCOMPARE(Options->Firmware, 4.3);
        QCOMPARE(Options->Faults.SplitMs, 20);
        QVERIFY(!Options->Faults.Answering);
        QVERIFY(!Options->Faults.Errors);
        QVERIFY(!Options->Faults.ErrorFlood);
        const auto Errors = ParseOptions({"--error-flood", "--errors"}, Error);
        QVERIFY(Errors);
        QVERIFY(Errors->Faults.Errors);
        QVERIFY(Errors->Faults.ErrorFlood);
        QVERIFY(!Errors->Faults.Flood);

        QVERIFY(!Options->Line);
        const auto Line = ParseOptions({"--line", "19200o72"}, Error);
        QVERIFY(Line && Line->Line);
        QCOMPARE(Line->Line->Baud, 19200);
        QCOMPARE(Line->Line->Parity, 'o');
        QCOMPARE(Line->Line->DataBits, 7);
        QCOMPARE(Line->Line->StopBits, 2);
        // The last one given holds.
        const auto Any = ParseOptions({"--line", "19200o72", "--line=any"}, Error);
        QVERIFY(Any && !Any->Line);

        QCOMPARE(Options->Repeaters, 1);
        const auto Many = ParseOptions({"--repeaters", "512", "--fast"}, Error);
        QVERIFY(Many && Many->Repeaters == 512 && Many->Fast);
        // A lone repeater's link is the path itself, as without --repeaters.
        QCOMPARE(QByteArray::fromStdString(LinkPath("/tmp/r", 1, 1)), QByteArray("/tmp/r"));
        QCOMPARE(QByteArray::fromStdString(LinkPath("/tmp/r", 1, 512)), QByteArray("/tmp/r1"));
        QCOMPARE(QByteArray::fromStdString(LinkPath("/tmp/r", 512, 512)), QByteArray("/tmp/r512"));
    }

    // A terminal that drops parity and data bits is judged by its speed and stop bits alone.
    void lineMatches_data() {
        QTest::addColumn<QByteArray>("want");
        QTest::addColumn<QByteArray>("got");
        QTest::addColumn<bool>("framingKept");
        QTest::addColumn<bool>("matches");
        const auto Row = [](const char* Want, const char* Got, bool Kept, bool Matches) {
            QTest::addRow("%s %s %s", Want, Got, Kept ? "kept" : "dropped")
                << QByteArray(Want) << QByteArray(Got) << Kept << Matches;
        };
        for (bool Kept : {true, false}) {
            Row("9600n81", "9600n81", Kept, true);
            Row("9600n81", "19200n81", Kept, false);
            Row("9600n81", "9600n82", Kept, false);
            Row("9600e72", "9600e72", Kept, true);
        }
        Row("9600e71", "9600n81", true, false);
        Row("9600e71", "9600o71", true, false);
        Row("9600n71", "9600n81", true, false);
        Row("9600e71", "9600n81", false, true);
        Row("9600e71", "19200n81", false, false);
    }

    void lineMatches() {
        QFETCH(QByteArray, want);
        QFETCH(QByteArray, got);
        QFETCH(bool, framingKept);
        QFETCH(bool, matches);
        const auto Want = ParseLineSettings(want.toStdString());
        const auto Got = ParseLineSettings(got.toStdString());
        QVERIFY(Want && Got);
        QCOMPARE(QByteArray::fromStdString(FormatLineSettings(*Want)), want);
        QCOMPARE(LineMatches(*Want, *Got, framingKept), matches);
    }

    // Each command as acknowledged; "!" where it is refused.
    void faultCommands_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("described");
        const auto Row = [](const char* Line, const char* Described) {
            QTest::addRow("\"%s\"", Line) << QByteArray(Line) << QByteArray(Described);
        };
        Row("silent", "silent");
        Row("  late   250 ", "late 250");
        Row("split 0", "split 0");
        Row("flood on", "flood on");
        Row("flood off\r", "flood off");
        Row("errors on", "errors on");
        Row("errors  off", "errors off");
        Row("error-flood on", "error-flood on");
        Row("error-flood off", "error-flood off");
        Row("lines 60000", "lines 60000");
        Row("lines 1", "lines 1");
        Row("lines 1000000", "lines 1000000");
        Row("config-off", "config-off");
        Row("hangup", "hangup");
        Row("normal", "normal");
        Row("quit", "quit");
        Row("", "");
        Row("late", "!");
        Row("late 5 6", "!");
        Row("flood", "!");
        Row("quit now", "!");
        Row("Silent", "!");
        Row("errors", "!");
        Row("errors yes", "!");
        Row("error-flood", "!");
        Row("errorflood on", "!");
        Row("lines", "!");
        Row("lines 0", "!");
        Row("lines 1000001", "!");
        Row("lines -5", "!");
        Row("lines 5 6", "!");
        Row("line 9600n81", "line 9600n81");
        Row(" line   115200e72 ", "line 115200e72");
        Row("line 0300o51", "line 300o51");
        Row("line any", "line any");
        Row("line", "!");
        Row("line 9600", "!");
        Row("line 9600n81 2", "!");
        Row("line any 9600n81", "!");
        Row("line 1234n81", "!");
        Row("line 9600e91", "!");
        Row("line ANY", "!");
    }

    void faultCommands() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, described);
        std::string Error;
        const auto Command = ParseFaultCommand(line.toStdString(), Error);
        QCOMPARE(QByteArray::fromStdString(Command ? Describe(*Command) : "!"), described);
        QCOMPARE(Error.empty(), bool(Command));
    }

    // A leading "rK" picks one repeater of those running; "!" where the line is refused.
    void addressedCommands_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("repeaters");
        QTest::addColumn<int>("repeater");
        QTest::addColumn<QByteArray>("described");
        const auto Row = [](const char* Line, int Repeaters, int Repeater, const char* Described) {
            QTest::addRow("\"%s\" of %d", Line, Repeaters)
                << QByteArray(Line) << Repeaters << Repeater << QByteArray(Described);
        };
        Row("late 200", 3, 0, "late 200");
        Row("r2 late 200", 3, 2, "late 200");
        Row("  r3   line 9600n81 ", 3, 3, "line 9600n81");
        Row("r1 hangup", 1, 1, "hangup");
        Row("r512 silent", 512, 512, "silent");
        Row("quit", 3, 0, "quit");
        Row("help", 3, 0, "help");
        Row("", 3, 0, "");
        Row("r4 silent", 3, -1, "!");
        Row("r0 silent", 3, -1, "!");
        Row("r2 silent", 1, -1, "!");
        Row("r-1 silent", 3, -1, "!");
        Row("r2x silent", 3, -1, "!");
        Row("r2", 3, -1, "!");
        Row("r2 quit", 3, -1, "!");
        Row("r2 help", 3, -1, "!");
        Row("r2 late", 3, -1, "!");
        Row("r2 r3 silent", 3, -1, "!");
        Row("R2 silent", 3, -1, "!");
        Row("r 2 silent", 3, -1, "!");
        Row("silent r2", 3, -1, "!");
    }

    void addressedCommands() {
        QFETCH(QByteArray, line);
        QFETCH(int, repeaters);
        QFETCH(int, repeater);
        QFETCH(QByteArray, described);
        std::string Error;
        const auto A = ParseAddressedCommand(line.toStdString(), repeaters, Error);
        QCOMPARE(QByteArray::fromStdString(A ? Describe(A->Command) : "!"), described);
        QCOMPARE(A ? A->Repeater : -1, repeater);
        QCOMPARE(Error.empty(), bool(A));
    }

    void faultsSwitch() {
        TFaults F = Switch(TFaults{}, {TFaultCommand::ConfigOff, 0});
        F = Switch(F, {TFaultCommand::Late, 300});
        F = Switch(F, {TFaultCommand::FloodOn, 0});
        F = Switch(F, {TFaultCommand::ErrorsOn, 0});
        F = Switch(F, {TFaultCommand::ErrorFloodOn, 0});
        F = Switch(F, {TFaultCommand::Lines, 0, 10});
        F = Switch(F, {TFaultCommand::Line, 0, 0, TLineSettings{}});
        // The faults add up.
        QVERIFY(!F.Answering && F.LateMs == 300 && F.Flood && F.Errors && F.ErrorFlood);
        F = Switch(F, {TFaultCommand::ErrorsOff, 0});
        QVERIFY(!F.Errors && F.ErrorFlood && F.Flood); // the floods stay
        F = Switch(F, {TFaultCommand::ErrorsOn, 0});
        F = Switch(F, {TFaultCommand::ErrorFloodOff, 0});
        QVERIFY(F.Errors && !F.ErrorFlood); // failing polls stay
        F = Switch(F, {TFaultCommand::ErrorFloodOn, 0});
        F = Switch(F, {TFaultCommand::Normal, 0});
        QVERIFY(F.Answering && F.LateMs == 0 && !F.Flood && !F.Errors && !F.ErrorFlood);
    }

    // --- The real program ---

    void programAnswersAtTheLinesPace() {
        TSimLine Line;
        QVERIFY(Line.Start());
        const auto Start = TClock::now();
        QCOMPARE(Line.Ask("\rC\r"), Shown(Settings));
        // Bytes cannot arrive before their deadlines, so this bound holds however loaded we are.
        QVERIFY(TClock::now() - Start >= static_cast<long>(Settings.size() - 1) * ByteTime);

        // The tool closing and reopening the port loses nothing.
        QVERIFY(Line.Open(Line.Sim.DevicePath));
        QCOMPARE(Line.Ask("M2\r"), Shown("Ok\r\n>"));

        // Idle, it sleeps.
        const double Cpu = CpuSeconds(Line.Sim.ProcessId());
        QTest::qSleep(500);
        QVERIFY(CpuSeconds(Line.Sim.ProcessId()) - Cpu < 0.25);

        for (const QByteArray& Logged : {QByteArray("rx \\r\n"), QByteArray("rx C\\r\n"),
                                         "tx " + Shown(Settings) + "\n", QByteArray("rx M2\\r\n")})
            QVERIFY2(Line.Logged(Logged), Logged.constData());
    }

    // The poll gets the report, a change its usual answer. Commands are read before the line,
    // so each is in force for what we send after it.
    void programFailingPolls() {
        TSimLine Line;
        QVERIFY(Line.Start());
        Line.Sim.Command("errors on");
        QCOMPARE(Line.Ask("C\r"), Shown("E[7] x\r\n>"));
        QCOMPARE(Line.Ask("M1\r"), Shown("Ok\r\n>"));
        Line.Sim.Command("errors off");
        QCOMPARE(Line.Ask("C\r"), Shown(Settings));
        QVERIFY(Line.Logged("ok errors on\n"));
        QVERIFY(Line.Logged("tx E[7] x\\r\\n>\n"));
    }

    // Whole reports, never more than one per 20 ms since the command, and a poll answered
    // between two of them, never inside one.
    void programErrorFlood() {
        TSimLine Line;
        QVERIFY(Line.Start());
        const auto FloodStart = TClock::now();
        Line.Sim.Command("error-flood on");
        std::string Flood;
        while (Flood.size() < 5 * Report.size()) {
            const std::string More = ReadAnswer(Line.Fd);
            if (More.empty())
                break;
            Flood += More;
        }
        const int Reports = Repeats(Flood, Report);
        QVERIFY2(Reports >= 5, Shown(Flood).constData());
        QVERIFY(Reports <= (TClock::now() - FloodStart) / 20ms + 1);

        QVERIFY(Line.Say("C\r"));
        std::string Mixed = ReadPast(Line.Fd, Settings);
        auto At = Mixed.find(Settings);
        QVERIFY2(At != std::string::npos &&
                     Repeats(std::string_view(Mixed).substr(0, At), Report) >= 0 &&
                     Repeats(std::string_view(Mixed).substr(At + Settings.size()), Report) >= 0,
                 Shown(Mixed).constData());

        // Off: what was queued still goes before the next answer, and nothing after it.
        Line.Sim.Command("error-flood off");
        QVERIFY(Line.Logged("ok error-flood off"));
        QVERIFY(Line.Say("C\r"));
        Mixed = ReadPast(Line.Fd, Settings);
        At = Mixed.find(Settings);
        QVERIFY2(At != std::string::npos &&
                     Repeats(std::string_view(Mixed).substr(0, At), Report) >= 0 &&
                     At + Settings.size() == Mixed.size(),
                 Shown(Mixed).constData());
        QVERIFY(!WaitReadable(Line.Fd, 100ms)); // the flood stopped

        QVERIFY(Line.Logged("ok error-flood on\n"));
        // The flood would swamp the log.
        QVERIFY(!Line.Sim.Log().contains("tx \\r\\nE[7]"));
    }

    // A batch of lines arrives whole and in order, and stays out of the log.
    void programLines() {
        TSimLine Line;
        QVERIFY(Line.Start());
        Line.Sim.Command("lines 3000");
        std::string Batch;
        for (int I = 1; I <= 3000; ++I)
            Batch += "line " + std::to_string(I) + "\r\n";
        const std::string Got = ReadAnswer(Line.Fd, "line 3000\r\n");
        QCOMPARE(Got.size(), Batch.size());
        QVERIFY(Got == Batch);
        QVERIFY(Line.Logged("ok lines 3000\n"));
        QVERIFY(!Line.Sim.Log().contains("tx line"));
    }

    // Only a line set as asked is answered, whoever set it last; what comes at another speed
    // is logged and goes unanswered, so a wrong setting cannot pass unnoticed.
    void programAnswersOnlyItsLine() {
        TSimLine Line;
        QVERIFY(Line.Start({"--fast", "--line", "9600n81"}));
        QVERIFY(Line.SetLine(B19200));
        QVERIFY(Line.Say("C\r"));
        QVERIFY(Line.Logged("rx C\\r\nline 19200n81 is not 9600n81: not answered\n"));
        QVERIFY(!WaitReadable(Line.Fd, 100ms));

        QVERIFY(Line.SetLine(B9600));
        QCOMPARE(Line.Ask("C\r"), Shown(Settings));
        // A change at the wrong speed is not taken either.
        QVERIFY(Line.SetLine(B9600, CS8 | CSTOPB));
        QVERIFY(Line.Say("M0\r"));
        QVERIFY(Line.Logged("line 9600n82 is not 9600n81: not answered\n"));

        // Whether or not the terminal keeps parity and data bits, this line is answered.
        Line.Sim.Command("line 9600e72");
        QVERIFY(Line.Logged("ok line 9600e72\n"));
        QVERIFY(Line.SetLine(B9600, CS7 | PARENB | CSTOPB));
        QCOMPARE(Line.Ask("C\r"), Shown(Settings));

        // normal turns faults off, not the line's settings.
        Line.Sim.Command("normal");
        QVERIFY(Line.Logged("ok normal\n"));
        QVERIFY(Line.SetLine(B19200, CS7 | PARENB | CSTOPB));
        QVERIFY(Line.Say("C\r"));
        QVERIFY(Line.Logged("is not 9600e72: not answered\n"));
        QVERIFY(!WaitReadable(Line.Fd, 100ms));

        Line.Sim.Command("line any");
        QVERIFY(Line.Logged("ok line any\n"));
        QCOMPARE(Line.Ask("C\r"), Shown(Settings));
    }

    void programHangupAndQuit() {
        TSimLine Line;
        QVERIFY(Line.Start());
        Line.Sim.Command("hangup");
        const QByteArray Next = Line.Sim.NextOutputLine();
        QVERIFY2(Next.startsWith("pty /dev/"), Next.constData());
        char Byte;
        QVERIFY(WaitReadable(Line.Fd, 10s));
        QVERIFY(read(Line.Fd, &Byte, 1) <= 0); // the old device hung up
        QVERIFY(Line.Open(QString::fromLocal8Bit(Next.mid(4))));
        QCOMPARE(Line.Ask("C\r").left(7), QByteArray("S[5.1;M"));

        Line.Sim.Command("quit");
        QCOMPARE(Line.Sim.WaitForExit(), 0);
        QVERIFY(Line.Logged("ok hangup\n"));
        QVERIFY(Line.Logged("ok quit\n"));
    }

    // --- Several repeaters in one process ---

    // Each answers for itself and keeps its own settings; a command is for all of them or for
    // the one named; the links follow their devices and go at exit.
    void programManyRepeaters() {
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        const QString Prefix = Dir.filePath("r");
        TSimLines Lines;
        QVERIFY(Lines.Start(3, {"--fast", "--link", Prefix}));
        for (int I = 1; I <= 3; ++I)
            QCOMPARE(QFileInfo(Prefix + QString::number(I)).symLinkTarget(), Lines.Devices[I - 1]);
        QVERIFY(!QFileInfo::exists(Prefix));

        QCOMPARE(Lines[2].Ask("M2\r"), Shown("Ok\r\n>"));
        QCOMPARE(Lines[1].Ask("C\r").left(9), QByteArray("S[5.1;M1;"));
        QCOMPARE(Lines[2].Ask("C\r").left(9), QByteArray("S[5.1;M2;"));
        QCOMPARE(Lines[3].Ask("C\r").left(9), QByteArray("S[5.1;M1;"));
        QVERIFY(Lines.Sim.WaitForLog("r2 rx M2\\r\nr2 tx Ok\\r\\n>\n"));

        Lines.Sim.Command("r3 silent");
        QVERIFY(Lines.Sim.WaitForLog("\nr3 ok silent\n"));
        QVERIFY(Lines[3].Say("C\r"));
        QVERIFY(Lines.Sim.WaitForLog("r3 rx C\\r\n"));
        QVERIFY(!WaitReadable(Lines[3].Fd, 100ms));
        QCOMPARE(Lines[1].Ask("C\r").left(9), QByteArray("S[5.1;M1;"));

        // For all: acknowledged once, for the whole program.
        Lines.Sim.Command("errors on");
        QVERIFY(Lines.Sim.WaitForLog("\nok errors on\n"));
        QCOMPARE(Lines[1].Ask("C\r"), Shown("E[7] x\r\n>"));
        QCOMPARE(Lines[2].Ask("C\r"), Shown("E[7] x\r\n>"));
        QVERIFY(Lines[3].Say("C\r"));
        QVERIFY(!WaitReadable(Lines[3].Fd, 100ms)); // still silent

        Lines.Sim.Command("r4 normal");
        QVERIFY(Lines.Sim.WaitForLog("error: no repeater r4 (r1 to r3)\n"));

        // One hangs up; the others stay where they are.
        Lines.Sim.Command("r2 hangup");
        const QByteArray Next = Lines.Sim.NextOutputLine();
        QVERIFY2(Next.startsWith("r2 pty /dev/"), Next.constData());
        const QString Device = QString::fromLocal8Bit(Next.mid(7));
        QCOMPARE(QFileInfo(Prefix + "2").symLinkTarget(), Device);
        QVERIFY(Lines[2].Open(Prefix + "2"));
        QCOMPARE(Lines[2].Ask("C\r"), Shown("E[7] x\r\n>"));
        QCOMPARE(Lines[1].Ask("M0\r"), Shown("Ok\r\n>"));
        QVERIFY(Lines.Sim.WaitForLog("r2 ok hangup\n"));

        Lines.Sim.Command("quit");
        QCOMPARE(Lines.Sim.WaitForExit(), 0);
        for (int I = 1; I <= 3; ++I)
            QVERIFY(!QFileInfo(Prefix + QString::number(I)).isSymLink());
    }

    // Answers asked of several lines at once each still take the line's time, and a flood on
    // all of them keeps the line's pace while the process sleeps between batches instead of
    // waking for every byte of every line.
    void programManyRepeatersKeepThePace() {
        constexpr int Count = 8;
        TSimLines Lines;
        QVERIFY(Lines.Start(Count));

        std::vector<TClock::time_point> Asked(Count);
        std::vector<std::string> Got(Count);
        for (int I = 0; I < Count; ++I) {
            Asked[I] = TClock::now();
            QVERIFY(Lines[I + 1].Say("C\r"));
        }
        int Done = 0;
        for (const auto Limit = TClock::now() + 20s; Done < Count && TClock::now() < Limit;) {
            std::vector<pollfd> Fds;
            for (int I = 0; I < Count; ++I)
                Fds.push_back({Lines[I + 1].Fd, POLLIN, 0});
            QVERIFY(poll(Fds.data(), Fds.size(), 1000) >= 0);
            for (int I = 0; I < Count; ++I) {
                if (!(Fds[I].revents & POLLIN))
                    continue;
                char Buffer[256];
                const auto N = read(Fds[I].fd, Buffer, sizeof Buffer);
                QVERIFY(N > 0);
                Got[I].append(Buffer, static_cast<std::size_t>(N));
                if (Got[I] == Settings) {
                    ++Done;
                    // Bytes cannot arrive before their deadlines, however loaded we are.
                    QVERIFY(TClock::now() - Asked[I] >=
                            static_cast<long>(Settings.size() - 1) * ByteTime);
                }
            }
        }
        for (int I = 0; I < Count; ++I)
            QCOMPARE(Shown(Got[I]), Shown(Settings));

        // One line after the other, so that their bytes fall due at different moments.
        const auto FloodAsked = TClock::now();
        for (int I = 1; I <= Count; ++I) {
            Lines.Sim.Command("r" + QByteArray::number(I) + " flood on");
            QVERIFY(Lines.Sim.WaitForLog("r" + QByteArray::number(I) + " ok flood on\n"));
        }
        std::vector<std::size_t> Bytes(Count);
        // Reads what has come; true when anything had.
        const auto Read = [&](int TimeoutMs) {
            std::vector<pollfd> Fds;
            for (int I = 0; I < Count; ++I)
                Fds.push_back({Lines[I + 1].Fd, POLLIN, 0});
            if (poll(Fds.data(), Fds.size(), TimeoutMs) <= 0)
                return false;
            for (int I = 0; I < Count; ++I) {
                char Buffer[4096];
                if (Fds[I].revents & POLLIN)
                    if (const auto N = read(Fds[I].fd, Buffer, sizeof Buffer); N > 0)
                        Bytes[I] += static_cast<std::size_t>(N);
            }
            return true;
        };
        while (Read(0)) // what came before we look
            ;
        const long SleepsBefore = Sleeps(Lines.Sim.ProcessId());
        const auto Start = TClock::now();
        while (TClock::now() - Start < 500ms)
            Read(100);
        const auto Elapsed = TClock::now() - Start;
        const long Slept = Sleeps(Lines.Sim.ProcessId()) - SleepsBefore;
        const auto Flooding = TClock::now() - FloodAsked;
        for (int I = 0; I < Count; ++I) {
            QVERIFY2(Bytes[I] > 0, qPrintable(QString::number(I + 1)));
            // Never ahead of the line, however late some bytes came.
            QVERIFY2(
                Bytes[I] <= static_cast<std::size_t>(Flooding / ByteTime) + 1,
                qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(Bytes[I]).arg(Flooding / 1ms)));
        }
        // Woken for each line's bytes, eight lines out of step make several wake-ups a
        // millisecond; batched, one per period at most (a load only makes it fewer).
        QVERIFY(SleepsBefore >= 0);
        QVERIFY2(Slept < Elapsed / 1ms,
                 qPrintable(QStringLiteral("%1 wake-ups in %2 ms").arg(Slept).arg(Elapsed / 1ms)));
    }
};

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
