// TSer2Net, the real ser2net in front of kv720-sim: raw and with RFC 2217, stopped and back on
// its port. No code of the tool takes part.
#include "tests/support/Ser2Net.h"
#include "tests/support/SimProcess.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

namespace {

const QByteArray Settings = "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>";

QByteArray Bytes(std::initializer_list<unsigned char> List) {
    QByteArray Out;
    for (const unsigned char Byte : List)
        Out += char(Byte);
    return Out;
}

// Telnet with the COM port option (RFC 2217): IAC WILL COM-PORT-OPTION, IAC SB COM-PORT-OPTION
// SET-BAUDRATE 9600 IAC SE; and the server's word that it is set.
const QByteArray SetSpeed9600 = Bytes({255, 251, 44, 255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240});
const QByteArray SpeedSet9600 = Bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240});

// What came until Want did, or until the bound passed or the connection ended.
QByteArray ReadUntil(QTcpSocket& Socket, const QByteArray& Want, int TimeoutMs = 10000) {
    QByteArray Got;
    QElapsedTimer Clock;
    Clock.start();
    while (!Got.contains(Want) && Clock.elapsed() < TimeoutMs) {
        if (Socket.bytesAvailable() == 0 && !Socket.waitForReadyRead(100) &&
            Socket.state() != QAbstractSocket::ConnectedState)
            break;
        Got += Socket.readAll();
    }
    return Got;
}

bool Connect(QTcpSocket& Socket, quint16 Port) {
    Socket.connectToHost(QHostAddress::LocalHost, Port);
    return Socket.waitForConnected(10000);
}

} // namespace

class TestSer2Net : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!TSer2Net::Installed())
            QSKIP(qPrintable(TSer2Net::Program() +
                             " is not installed; run ./test.sh, which installs ser2net"));
    }

    // Answers through the raw server; gone while stopped; back on the same port.
    void rawStopRestart() {
        TSimProcess Sim;
        QVERIFY(Sim.Start());
        TSer2Net Server;
        QVERIFY2(Server.Start(Sim.DevicePath, false), Server.Log().constData());
        QCOMPARE(Server.Url(), QStringLiteral("tcp://127.0.0.1:%1").arg(Server.Port()));

        QTcpSocket Socket;
        QVERIFY(Connect(Socket, Server.Port()));
        Socket.write("\rC\r");
        QVERIFY2(ReadUntil(Socket, Settings).contains(Settings), Sim.Log().constData());

        const quint16 Port = Server.Port();
        Server.Stop();
        QVERIFY(Socket.state() == QAbstractSocket::UnconnectedState ||
                Socket.waitForDisconnected(10000));
        QTcpSocket Refused;
        QVERIFY(!Connect(Refused, Port));
        QCOMPARE(Refused.error(), QAbstractSocket::ConnectionRefusedError);

        QVERIFY2(Server.Restart(), Server.Log().constData());
        QCOMPARE(Server.Port(), Port);
        QTcpSocket Again;
        QVERIFY(Connect(Again, Port));
        Again.write("C\r");
        QVERIFY2(ReadUntil(Again, Settings).contains(Settings), Sim.Log().constData());
    }

    // ser2net sets the device to its configured line when a client connects: the simulator,
    // which answers 9600n81 only, hears only the first of these.
    void configuredLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("answered");
        QTest::newRow("9600n81") << "9600n81" << true;
        QTest::newRow("19200n81") << "19200n81" << false;
        QTest::newRow("9600n82") << "9600n82" << false;
    }

    void configuredLine() {
        QFETCH(QString, line);
        QFETCH(bool, answered);
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--line", "9600n81"}));
        TSer2Net Server;
        QVERIFY2(Server.Start(Sim.DevicePath, false, line), Server.Log().constData());
        QTcpSocket Socket;
        QVERIFY(Connect(Socket, Server.Port()));
        Socket.write("C\r");
        if (answered) {
            QVERIFY2(ReadUntil(Socket, Settings).contains(Settings), Sim.Log().constData());
        } else {
            QVERIFY(Sim.WaitForLog("line " + line.toLatin1() + " is not 9600n81: not answered"));
            QVERIFY(!ReadUntil(Socket, "S[", 200).contains("S["));
        }
    }

    // The RFC 2217 client sets the speed; what it asks for holds from its next line on.
    void rfc2217SetsTheSpeed() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--line", "9600n81"}));
        TSer2Net Server;
        QVERIFY2(Server.Start(Sim.DevicePath, true, "19200n81"), Server.Log().constData());
        QCOMPARE(Server.Url(), QStringLiteral("rfc2217://127.0.0.1:%1").arg(Server.Port()));

        QTcpSocket Socket;
        QVERIFY(Connect(Socket, Server.Port()));
        Socket.write("C\r");
        QVERIFY(Sim.WaitForLog("line 19200n81 is not 9600n81: not answered"));

        Socket.write(SetSpeed9600);
        QVERIFY(ReadUntil(Socket, SpeedSet9600).contains(SpeedSet9600));
        Socket.write("C\r");
        QVERIFY2(ReadUntil(Socket, Settings).contains(Settings), Sim.Log().constData());
    }
};

QTEST_GUILESS_MAIN(TestSer2Net)
#include "tst_ser2net.moc"
