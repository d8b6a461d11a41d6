// kv720-cli on many simulated repeaters at once: each port its own exchanges on the one loop,
// the output in the order given, an exit status and a report a script can trust.
#include "tests/support/CliProcess.h"
#include "tests/support/SimProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Generous bounds: the machine may be loaded.
constexpr int Patience = 20000;

// The poll is written with literal backslashes because Received() and Log() report control
// characters in that escaped form; every expected byte string in these tests follows the same
// spelling.
const QByteArray Poll = "\\rC\\r";

// Every field changed from the factory settings (5.1: M1 L01 B9600 P0 N8 S1 T1000 G0).
const QByteArray Profile = R"({"Mode": 2, "LineA": 2, "Baud": 19200, "Parity": 2, "TimeDelay": 500})";

} // namespace

// Runs kv720-cli as a separate process against simulator processes. Folder holds the profiles and
// lists each test writes, and Sims holds the simulators of the running test. StartSims must come
// before PortArguments, Settled or any use of Sims[I], and cleanup drops all simulators after each
// test.
class TestSite : public QObject {
    Q_OBJECT

    QTemporaryDir Folder;
    // Owned through unique_ptr, so clearing the vector destroys every simulator of the previous
    // start.
    std::vector<std::unique_ptr<TSimProcess>> Sims;

    // Simulators started with Options each ("" for the factory settings).
    bool StartSims(const QList<QStringList>& Options) {
        // Earlier simulators are dropped first so that indices 0, 1, 2 always match the Options
        // list of this call.
        Sims.clear();
        for (const QStringList& O : Options) {
            Sims.push_back(std::make_unique<TSimProcess>());
            // Stops at the first simulator that fails to start; the ones already started stay in
            // Sims until cleanup clears them.
            if (!Sims.back()->Start(O))
                return false;
        }
        return true;
    }
    // One "--port path" pair per simulator in Sims order. That order is the one the output blocks
    // and JSON lines are expected to follow.
    QStringList PortArguments() const {
        QStringList Arguments;
        for (const auto& Sim : Sims)
            Arguments << "--port" << Sim->DevicePath;
        return Arguments;
    }
    // What the simulator received once every poll it logged has its answer logged too.
    // At least Polls polls.
    static QByteArray Settled(TSimProcess& Sim, qsizetype Polls = 1) {
        // Settled when at least Polls polls were received and each got a settings answer ("tx S["
        // as often as "rx C\r"). With Polls = 0 a simulator that saw nothing counts as settled at
        // once, since both counts are 0.
        const bool Done = QTest::qWaitFor(
            [&] {
                const QByteArray Log = Sim.Log();
                return Log.count("rx C\\r") >= Polls &&
                       Log.count("tx S[") == Log.count("rx C\\r");
            },
            Patience);
        // On timeout a marker replaces the bytes, so a comparison fails showing "(not settled)"
        // rather than a half-finished exchange.
        return Done ? Sim.Received() : QByteArray("(not settled)");
    }
    // The path is returned even when the file cannot be opened. The failure then shows up later as
    // a missing or empty profile.
    QString Write(const char* Name, const QByteArray& Text) {
        const QString Path = Folder.filePath(Name);
        QFile File(Path);
        if (File.open(QIODevice::WriteOnly))
            File.write(Text);
        return Path;
    }
    // The lines of a port's block in the output, without the port's prefix.
    static QByteArrayList BlockOf(const QByteArray& Out, const QString& Port) {
        QByteArrayList Lines;
        // Only lines starting with "port: " are kept, with that prefix removed. Lines of other
        // ports and unprefixed lines drop out, so an empty result means the port printed nothing
        // on stdout.
        const QByteArray Prefix = Port.toLocal8Bit() + ": ";
        for (const QByteArray& Line : Out.split('\n'))
            if (Line.startsWith(Prefix))
                Lines << Line.mid(Prefix.size());
        return Lines;
    }

private slots:
    // Each test writes its files into Folder, so an unusable temporary folder fails the test
    // before any simulator starts.
    void init() { QVERIFY(Folder.isValid()); }
    void cleanup() { Sims.clear(); }

    // Three repeaters set up differently: each is sent only what differs from the profile,
    // and all end up equal to it; the blocks come in the order the ports were given.
    void applyMakesEveryRepeaterLikeTheProfile() {
        // All three start with factory settings. Sim 1 is then moved partway to the profile, and
        // sim 2 all the way.
        QVERIFY(StartSims({{}, {}, {}}));
        QCOMPARE(RunCli({"--port", Sims[1]->DevicePath, "set", "Mode=2", "Baud=19200"}).Status, 0);
        QCOMPARE(RunCli({"--port", Sims[2]->DevicePath, "set", "Mode=2", "LineA=2", "Baud=19200",
                         "Parity=2", "TimeDelay=500"})
                     .Status,
                 0);
        // Each simulator's received bytes are recorded before apply, so mid(Before.size()) leaves
        // only what apply sent. Sim 0 saw no earlier run (0 polls); sims 1 and 2 each saw the set
        // command's poll and read-back (2 polls).
        QByteArrayList Before;
        for (const auto& Sim : Sims)
            Before << Settled(*Sim, Sim == Sims[0] ? 0 : 2);

        const TRun Run = RunCli(PortArguments() << "apply" << Write("site.json", Profile));
        QCOMPARE(Run.Status, 0);
        // Sim 0 differs in all five fields; sim 1 already has Mode and Baud, leaving LineA, Parity
        // and TimeDelay; sim 2 matches and gets only the poll, with no changes and no read-back
        // poll.
        const QList<QByteArray> Sent{Poll + "M2\\rLA2\\rB19200\\rP2\\rT500\\r" + Poll,
                                     Poll + "LA2\\rP2\\rT500\\r" + Poll, Poll};
        for (int I = 0; I < 3; ++I) {
            // Retried until the simulator's log has caught up, because the CLI can exit before the
            // simulator logs its last answer.
            QTRY_COMPARE_WITH_TIMEOUT(Settled(*Sims[I]).mid(Before[I].size()), Sent[I], Patience);
            QVERIFY(Sims[I]->WaitForLog("tx S[5.1;M2;L21;B19200;P2;N8;S1;T500;G0]"));
        }
        QCOMPARE(BlockOf(Run.Out, Sims[0]->DevicePath),
                 (QByteArrayList{"Mode 1 -> 2", "LineA 0 -> 2", "Baud 9600 -> 19200",
                                 "Parity 0 -> 2", "TimeDelay 1000 -> 500"}));
        QCOMPARE(BlockOf(Run.Out, Sims[1]->DevicePath),
                 (QByteArrayList{"LineA 0 -> 2", "Parity 0 -> 2", "TimeDelay 1000 -> 500"}));
        QVERIFY(BlockOf(Run.Out, Sims[2]->DevicePath).isEmpty());
        // A port already matching the profile says so on stderr and leaves its stdout block empty.
        QVERIFY2(Run.Err.contains(Sims[2]->DevicePath.toLocal8Bit() + ": already as in"), Run.Err);
        // In order: each block whole before the next.
        QVERIFY(Run.Out.indexOf(Sims[0]->DevicePath.toLocal8Bit()) <
                Run.Out.indexOf(Sims[1]->DevicePath.toLocal8Bit()));
        // The last line of sim 0 comes before the first line of sim 1, so the two blocks are not
        // interleaved.
        QVERIFY(Run.Out.lastIndexOf(Sims[0]->DevicePath.toLocal8Bit()) <
                Run.Out.indexOf(Sims[1]->DevicePath.toLocal8Bit()));
    }

    // A silent repeater costs its own time only, and its port alone fails.
    void aSilentRepeaterFailsAloneAndDelaysNoOne() {
        // Only the middle simulator is silent. The first run of it alone gives the time its window
        // costs, to compare the three-port run against.
        QVERIFY(StartSims({{}, {"--silent"}, {}}));
        const QString Site = Write("site.json", Profile);
        // Status 3 is what a port with no answer to the poll gives.
        const TRun Alone = RunCli({"--port", Sims[1]->DevicePath, "apply", Site});
        QCOMPARE(Alone.Status, 3);

        // With --json each port gives one line, in the order the ports were given. The failing
        // port still gets its line.
        const TRun Run = RunCli(PortArguments() << "--json" << "apply" << Site);
        QCOMPARE(Run.Status, 3);
        const QByteArrayList Lines = Run.Out.trimmed().split('\n');
        QCOMPARE(Lines.size(), 3);
        for (int I = 0; I < 3; ++I) {
            const QJsonObject Port = QJsonDocument::fromJson(Lines[I]).object();
            QCOMPARE(Port["port"].toString(), Sims[I]->DevicePath);
            QCOMPARE(Port["exit"].toInt(), I == 1 ? 3 : 0);
            QCOMPARE(Port["ok"].toBool(), I != 1);
            // The ports around the silent one still reach the profile's settings.
            if (I != 1)
                QVERIFY(Sims[I]->WaitForLog("tx S[5.1;M2;L21;B19200;P2;N8;S1;T500;G0]"));
        }
        // Its window is the whole of its cost: the run takes about as long as it alone.
        QVERIFY2(Run.Ms < Alone.Ms + 3000, qPrintable(QString("%1 ms against %2 ms alone")
                                                          .arg(Run.Ms)
                                                          .arg(Alone.Ms)));
    }

    // check polls and compares; nothing else reaches the repeaters.
    void checkSendsOnlyPolls() {
        // Sim 1 is set to equal the profile, so only sim 0 should differ when check runs.
        QVERIFY(StartSims({{}, {}}));
        QCOMPARE(RunCli({"--port", Sims[1]->DevicePath, "set", "Mode=2", "LineA=2", "Baud=19200",
                         "Parity=2", "TimeDelay=500"})
                     .Status,
                 0);
        const QByteArray Before = Settled(*Sims[1], 2);
        const QString Site = Write("site.json", Profile);

        const TRun Run = RunCli(PortArguments() << "check" << Site);
        // Status 1 here comes from sim 0 differing from the profile, not from a fault.
        QCOMPARE(Run.Status, 1);
        // check sends each port a single poll and nothing else, whether or not it differs.
        QTRY_COMPARE_WITH_TIMEOUT(Settled(*Sims[0]), Poll, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(Settled(*Sims[1]).mid(Before.size()), Poll, Patience);
        QCOMPARE(BlockOf(Run.Out, Sims[0]->DevicePath).size(), 5);
        // A differing field is shown as the current value, two spaces, then the profile's path and
        // its value in parentheses.
        QVERIFY(BlockOf(Run.Out, Sims[0]->DevicePath).contains("Baud 9600  (" + Site.toLocal8Bit() +
                                                              ": 19200)"));
        QVERIFY(BlockOf(Run.Out, Sims[1]->DevicePath).isEmpty());

        // Sim 1 on its own matches the profile, which gives status 0 and nothing on stdout.
        const TRun Same = RunCli({"--port", Sims[1]->DevicePath, "check", Site});
        QCOMPARE(Same.Status, 0);
        QCOMPARE(Same.Out, QByteArray());

        const TRun Json = RunCli(PortArguments() << "--json" << "check" << Site);
        const QJsonObject First = QJsonDocument::fromJson(Json.Out.split('\n')[0]).object();
        // "differs" maps each field to [current, profile]; here Baud is [9600, 19200].
        QCOMPARE(First["differs"].toObject()["Baud"].toArray(), (QJsonArray{9600, 19200}));
        QCOMPARE(First["settings"].toObject()["Baud"].toInt(), 9600);
        QVERIFY(First["error"].isString());
        // All seven keys are present in the JSON object of a port that differs.
        for (const char* Key : {"port", "ok", "exit", "changed", "differs", "settings", "error"})
            QVERIFY2(First.contains(Key), Key);
    }

    // Ports from a file and the command line, each named once however it is written.
    void portsFromAFileEachOnce() {
        QVERIFY(StartSims({{}, {}}));
        // The list has a comment line, a blank line, and a path with spaces on both sides. Sim 0
        // is also named on the command line below.
        const QString List = Write("site.txt", "# the cabinet\n\n" +
                                                   Sims[0]->DevicePath.toLocal8Bit() + "\n  " +
                                                   Sims[1]->DevicePath.toLocal8Bit() + "  \n");
        const TRun Run =
            RunCli({"--ports", List, "--port", Sims[0]->DevicePath, "--json", "show"});
        QCOMPARE(Run.Status, 0);
        const QByteArrayList Lines = Run.Out.trimmed().split('\n');
        // Two lines, not three: sim 0, named twice, is run once.
        QCOMPARE(Lines.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(Lines[1]).object()["port"].toString(),
                 Sims[1]->DevicePath);
        // A single poll confirms that sim 0 was polled once and not twice.
        QTRY_COMPARE_WITH_TIMEOUT(Settled(*Sims[0]), Poll, Patience);
    }

    // Ctrl+C, a kill, a hang-up: no new command goes out, what runs ends, and each port says
    // what it got.
    void aStopSignalEndsTheRunWithAnAccount_data() {
        // The expected exit code is 128 plus the signal's number, the usual shell convention for a
        // process ended by a signal.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void aStopSignalEndsTheRunWithAnAccount() {
        QFETCH(int, signal);
        QVERIFY(StartSims({{"--late", "150"}, {"--late", "150"}}));
        QProcess Cli;
        // Started through QProcess instead of RunCli so that the process id is known while the run
        // is still going and can be signalled.
        Cli.start(QStringLiteral(KV720_CLI_PATH),
                  PortArguments() << "--wait" << "400" << "apply" << Write("site.json", Profile));
        // The signal is sent only once sim 0 has received the first change, so at least one change
        // has gone out when the stop comes.
        QVERIFY(Sims[0]->WaitForLog("rx M2\\r", Patience));
        ::kill(static_cast<pid_t>(Cli.processId()), signal);
        QVERIFY(Cli.waitForFinished(Patience));
        QCOMPARE(Cli.exitCode(), 128 + signal);
        const QByteArray Err = Cli.readAllStandardError();
        for (const auto& Sim : Sims) {
            const QByteArray Port = Sim->DevicePath.toLocal8Bit();
            // Each port reports the stop, then either what it did not send or that it sent
            // nothing.
            QVERIFY2(Err.contains(Port + ": stopped by"), Err);
            QVERIFY2(Err.contains(Port + ": not sent: ") || Err.contains(Port + ": nothing sent"),
                     Err);
        }
        QVERIFY2(Err.contains("sent and answered: Mode=2 (M2)"), Err);
        // The last change of the profile was never reached.
        QTest::qWait(300);
        // The 300 ms wait gives a command that might still go out time to arrive before checking
        // that T500, the profile's last change, reached neither simulator.
        for (const auto& Sim : Sims)
            QVERIFY(!Sim->Received().contains("T500"));
    }

    // /dev/zero never ends, so the profile's size limit is reached. "twice" and "cases" are file
    // names that the test swaps for paths in Folder. /dev/full makes every write to stdout fail.
    void profileAndOutputFaults_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdoutFile");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("a profile without end") << QStringList{"apply", "/dev/zero"} << QString()
                                               << 2 << QByteArray("larger than 1 MiB");
        QTest::newRow("a key twice") << QStringList{"apply", "twice"} << QString() << 2
                                     << QByteArray("Baud is given twice");
        QTest::newRow("a key twice, another case")
            << QStringList{"check", "cases"} << QString() << 2 << QByteArray("given twice");
        QTest::newRow("save over a device") << QStringList{"save", "/dev/null"} << QString() << 2
                                            << QByteArray("not a regular file");
        QTest::newRow("save over a folder") << QStringList{"save", "."} << QString() << 2
                                            << QByteArray("not a regular file");
        QTest::newRow("output that cannot be written")
            << QStringList{"show"} << "/dev/full" << 3 << QByteArray("cannot write the output");
    }

    // Both key files are written in every row; only the rows that name them use them.
    void profileAndOutputFaults() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdoutFile);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QVERIFY(StartSims({{}}));
        Write("twice", R"({"Baud": 9600, "Baud": 19200})");
        Write("cases", R"({"Baud": 9600, "baud": 9600})");
        // Bare names are swapped for paths inside Folder. Other arguments such as "/dev/zero" or
        // "." stay as given.
        for (QString& Argument : arguments)
            if (Argument == "twice" || Argument == "cases")
                Argument = Folder.filePath(Argument);
        const TRun Run = RunCli(PortArguments() + arguments, {}, stdoutFile);
        QCOMPARE(Run.Status, status);
        QVERIFY2(Run.Err.contains(message), Run.Err);
        // Profile and path faults (status 2) are found before anything goes to the repeater, so
        // the simulator received no bytes.
        if (status == 2)
            QCOMPARE(Sims[0]->Received(), QByteArray());
    }

    // Each port's settings go to a file named after the device's base name plus ".json". Its
    // "Version" is the firmware the simulator was started with: 5.1 by default, 3.0 for the
    // second.
    void saveWritesAFileAPort() {
        QVERIFY(StartSims({{}, {"--firmware", "3.0"}}));
        QTemporaryDir Out;
        const TRun Run = RunCli(PortArguments() << "save" << Out.path());
        QCOMPARE(Run.Status, 0);
        for (const auto& Sim : Sims) {
            QFile File(Out.filePath(QFileInfo(Sim->DevicePath).fileName() + ".json"));
            QVERIFY2(File.open(QIODevice::ReadOnly), qPrintable(File.fileName()));
            const QJsonObject Saved = QJsonDocument::fromJson(File.readAll()).object();
            QCOMPARE(Saved["Version"].toString(), Sim == Sims[0] ? "5.1" : "3.0");
        }
    }
};

QTEST_GUILESS_MAIN(TestSite)
#include "tst_site.moc"
