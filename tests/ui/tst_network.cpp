// A repeater behind the real ser2net on loopback, raw and with RFC 2217: kv720-cli and the
// window work as on the local pseudo-terminal, and every fault of the server ends in one message.
#include "link/uAfComPort.h"
#include "link/uAfPortComboBox.h"
#include "tests/support/CliProcess.h"
#include "tests/support/Ser2Net.h"
#include "tests/support/SimProcess.h"
#include "tests/support/WindowFixture.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Generous bounds: the machine may be loaded.
constexpr int Patience = 15000;

// A repeater that understands only 9600 8N1, as a real one at another speed would.
const QStringList StrictSim{"--line", "9600n81"};

const char* const Profile = R"({"Mode": 2, "LineA": 2, "LineB": 0, "Baud": 19200, "Parity": 2,
    "DataBits": 7, "StopBits": 2, "TimeDelay": 500, "Language": 1})";

} // namespace

class TestNetwork : public QObject {
    Q_OBJECT

    QTemporaryDir Folder;

    QString ProfileFile() {
        const QString Path = Folder.filePath("site.json");
        QFile File(Path);
        if (File.open(QIODevice::WriteOnly))
            File.write(Profile);
        return Path;
    }

private slots:
    void initTestCase() {
        if (!QFile::exists(QStringLiteral(KV720_SER2NET_PATH)))
            QSKIP("ser2net is not installed; ./test.sh installs it");
        QVERIFY(Folder.isValid());
    }

    // The same commands give the same output, status and bytes at the repeater over either
    // kind of server as on the local pseudo-terminal. The RFC 2217 server's line starts at
    // 19200 Bd: the repeater answers only once the tool has set it to 9600 8N1.
    void theCliWorksAsOnALocalPort_data() {
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QStringList>("command");
        const QStringList Apply{"apply", ProfileFile()};
        for (const bool Rfc2217 : {false, true}) {
            const QByteArray Kind = Rfc2217 ? "rfc2217: " : "tcp: ";
            QTest::newRow(Kind + "show") << Rfc2217 << QStringList{"show"};
            QTest::newRow(Kind + "show --json") << Rfc2217 << QStringList{"show", "--json"};
            QTest::newRow(Kind + "set") << Rfc2217 << QStringList{"set", "Baud=38400", "LineB=2"};
            QTest::newRow(Kind + "apply") << Rfc2217 << Apply;
        }
    }

    void theCliWorksAsOnALocalPort() {
        QFETCH(bool, rfc2217);
        QFETCH(QStringList, command);
        TSimProcess Local, Served;
        QVERIFY(Local.Start());
        QVERIFY(Served.Start(StrictSim));
        TSer2Net Server;
        QVERIFY(Server.Start(Served.DevicePath, rfc2217, rfc2217 ? "19200n81" : "9600n81"));

        const TRun Here = RunCli(QStringList{"--port", Local.DevicePath} + command);
        const TRun There = RunCli(QStringList{"--port", Server.Url()} + command);
        QCOMPARE(Here.Status, 0);
        QVERIFY2(There.Status == Here.Status, There.Err);
        QCOMPARE(There.Out, Here.Out);
        QCOMPARE(QString(There.Err).replace(Server.Url(), "PORT"),
                 QString(Here.Err).replace(Local.DevicePath, "PORT"));
        QCOMPARE(Served.Received(), Local.Received());
        QVERIFY(!Served.Log().contains("not answered"));
    }

    void aServerThatDoesNotSetTheLineLeavesTheRepeaterDeaf() {
        // The same strict repeater behind a raw server at 19200 Bd: nobody sets the line.
        TSimProcess Served;
        QVERIFY(Served.Start(StrictSim));
        TSer2Net Server;
        QVERIFY(Server.Start(Served.DevicePath, false, "19200n81"));
        const TRun Run = RunCli({"--port", Server.Url(), "show"});
        QCOMPARE(Run.Status, 3);
        QVERIFY2(Run.Err.contains("no answer"), Run.Err);
    }

    // rfc2217:// to a raw server: the tool waits for Telnet that never comes and puts no byte
    // on the repeater's line, neither while waiting nor when it gives up.
    void rfc2217ToARawServerPutsNothingOnTheLine() {
        TSimProcess Served;
        QVERIFY(Served.Start());
        TSer2Net Server;
        QVERIFY(Server.Start(Served.DevicePath, false));
        const QString Shown = QStringLiteral("127.0.0.1:%1").arg(Server.Port());
        const TRun Run = RunCli({"--port", "rfc2217://" + Shown, "show"});
        QCOMPARE(Run.Status, 3);
        QCOMPARE(Run.Out, QByteArray());
        QCOMPARE(Run.Err.count('\n'), 1);
        QVERIFY2(Run.Err.contains(QString(Shown + " does not speak Telnet").toUtf8()) &&
                     Run.Err.contains(QString("use tcp://" + Shown).toUtf8()),
                 Run.Err);
        // Junk without a line end waits in the repeater's buffer; the next command brings it
        // out. The same server as tcp:// then carries exactly what a local port does.
        QCOMPARE(RunCli({"--port", "tcp://" + Shown, "show"}).Status, 0);
        TSimProcess Local;
        QVERIFY(Local.Start());
        QCOMPARE(RunCli({"--port", Local.DevicePath, "show"}).Status, 0);
        // The simulator's log comes in batches.
        QTRY_VERIFY_WITH_TIMEOUT(Local.Received().contains('C'), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(Served.Received(), Local.Received(), 5000);
    }

    void malformedNamesAreUsageErrors_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no port") << "tcp://host";
        QTest::newRow("port 0") << "tcp://h:0";
        QTest::newRow("port too high") << "tcp://h:70000";
        QTest::newRow("unbalanced brackets") << "rfc2217://[::1";
        QTest::newRow("unknown kind") << "ftp://h:21";
    }

    void malformedNamesAreUsageErrors() {
        QFETCH(QString, name);
        const TRun Run = RunCli({"--port", name, "show"});
        QCOMPARE(Run.Status, 2);
        QCOMPARE(Run.Out, QByteArray());
        QCOMPARE(Run.Err.count('\n'), 1);
    }

    void serverFaultsGiveOneMessage_data() {
        QTest::addColumn<QString>("port"); // a free port, or a name that is not known
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("connection refused") << QString() << QByteArray("connection refused");
        QTest::newRow("name not found") << "no-such-host.invalid" << QByteArray("not known");
    }

    void serverFaultsGiveOneMessage() {
        QFETCH(QString, port);
        QFETCH(QByteArray, says);
        QString Name = port.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(TSer2Net::FreePort())
                                      : port + ":2217";
        const TRun Run = RunCli({"--port", "rfc2217://" + Name, "show"});
        QCOMPARE(Run.Status, 3);
        QCOMPARE(Run.Err.count('\n'), 1);
        QVERIFY2(Run.Err.contains(Name.toLatin1()) && Run.Err.contains(says), Run.Err);
    }

    void theServerStoppedMidApplyGivesExit3() {
        TSimProcess Served;
        QVERIFY(Served.Start());
        TSer2Net Server;
        QVERIFY(Server.Start(Served.DevicePath, true));
        QProcess Cli;
        Cli.start(QStringLiteral(KV720_CLI_PATH), {"--port", Server.Url(), "apply", ProfileFile()});
        QVERIFY(Served.WaitForLog("rx M2\\r", Patience));
        Server.Stop();
        QVERIFY(Cli.waitForFinished(Patience));
        QCOMPARE(Cli.exitCode(), 3);
        const QByteArray Err = Cli.readAllStandardError();
        QVERIFY2(Err.contains("the connection was lost") && Err.contains(Server.Url().toLatin1()),
                 Err);
        QCOMPARE(Err.count("the connection was lost"), 1);
    }

    // The server goes mid-apply: the JSON says what the repeater holds as far as the tool knows
    // it, checked against the simulator read on its own pseudo-terminal afterwards.
    void theJsonOfAnApplyCutShortMatchesTheRepeater() {
        TSimProcess Served;
        QVERIFY(Served.Start());
        TSer2Net Server;
        QVERIFY(Server.Start(Served.DevicePath, false));
        QProcess Cli;
        Cli.start(QStringLiteral(KV720_CLI_PATH),
                  {"--port", Server.Url(), "--json", "apply", ProfileFile()});
        QVERIFY(Served.WaitForLog("rx B19200\\r", Patience));
        Server.Stop();
        QVERIFY(Cli.waitForFinished(Patience));
        QCOMPARE(Cli.exitCode(), 3);
        const QJsonObject Report = QJsonDocument::fromJson(Cli.readAllStandardOutput()).object();
        const TRun Now = RunCli({"--port", Served.DevicePath, "--json", "show"});
        QCOMPARE(Now.Status, 0);
        const QJsonObject Held = QJsonDocument::fromJson(Now.Out).object();
        QVERIFY2(!Report.isEmpty() && !Held.isEmpty(), Now.Err);

        const QJsonObject Changed = Report["changed"].toObject();
        const QJsonObject Unknown = Report["unknown"].toObject();
        QVERIFY2(!Changed.isEmpty(), qPrintable(QJsonDocument(Report).toJson()));
        for (auto Field = Changed.begin(); Field != Changed.end(); ++Field)
            QCOMPARE(Held[Field.key()], Field.value().toArray().at(1));
        for (auto Field = Unknown.begin(); Field != Unknown.end(); ++Field) {
            QVERIFY(!Changed.contains(Field.key()));
            const QJsonArray Pair = Field.value().toArray();
            QVERIFY(Held[Field.key()] == Pair.at(0) || Held[Field.key()] == Pair.at(1));
        }
        // What it read came before the changes, and says so.
        QCOMPARE(Report["settingsStale"].toBool(), true);
    }

    // The window: a typed name connects, a restarted server is found again.
    void theWindowConnectsThroughATypedNameAndReconnects() {
        TSimProcess Served;
        QVERIFY(Served.Start(StrictSim));
        TSer2Net Server;
        QVERIFY(Server.Start(Served.DevicePath, true, "19200n81"));
        TWindowFixture F(TWindowFixture::RealLine);
        F.Main->show();
        QVERIFY(QTest::qWaitForWindowActive(F.Main));

        QLineEdit* Typed = F.Main->AfPortComboBox1->lineEdit();
        Typed->setFocus();
        Typed->selectAll();
        QTest::keyClicks(Typed, Server.Url());
        QTest::keyClick(Typed, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return F.Main->cbRezim->currentIndex() >= 0; }, Patience));
        QCOMPARE(F.Main->cbKomunikacniRychlost->currentText(), QStringLiteral("9 600 Bd"));
        QCOMPARE(F.Main->AfComPort->PortName(), Server.Url());

        Server.Stop();
        QVERIFY(QTest::qWaitFor([&] { return F.Main->AfComPort->IsWatching(); }, Patience));
        QVERIFY(QTest::qWaitFor([&] { return !F.Boxes.Reports().isEmpty(); }, Patience));
        QVERIFY(Server.Restart());
        QVERIFY(QTest::qWaitFor([&] { return F.Main->AfComPort->IsOpen(); }, Patience));
        QVERIFY(QTest::qWaitFor([&] { return !F.Main->Repeater().NoReply(); }, Patience));
        QCOMPARE(F.Boxes.Reports().size(), 1);
        QVERIFY2(F.Boxes.Reports()[0].contains(Server.Url()), qPrintable(F.Boxes.Reports()[0]));
        QCOMPARE(F.Boxes.LinkBoxes().size(), 0);
    }
};

QTEST_MAIN(TestNetwork)
#include "tst_network.moc"
