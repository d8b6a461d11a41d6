// The network line: its names, the Telnet codec of RFC 2217 alone, and a real TNetLine against
// small servers of the test's own on the loopback (the line itself never listens); last, one
// session through Debian's ser2net in front of the simulator, when both are there.
#include "link/uLine.h"
#include "link/uLineFactory.h"
#include "link/uNetLine.h"
#include "link/uSerialLine.h"
#include "link/uTelnet.h"

#ifdef KV720_SIM_PATH
#include "tests/support/SimProcess.h"
#endif

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <memory>

namespace {

using TState = TTelnet::TState;

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int NOP = 241, GA = 249;

// Generous, for a loaded machine: only a bound on things that must come.
constexpr int Patience = 20000;

// Turns each int into one byte by truncating it to char, so Telnet codes from 0 to 255 and plain
// characters can be mixed in one list; for example, {IAC, SB, 44} becomes the three bytes FF FA
// 2C.
QByteArray Bytes(std::initializer_list<int> List) {
    QByteArray Result;
    for (const int B : List)
        Result += char(B);
    return Result;
}

// A three-byte Telnet negotiation: IAC, then the verb, then the option; Cmd(WILL, 44) offers
// option 44, which is the RFC 2217 COM port option.
QByteArray Cmd(int Verb, int Option) {
    return Bytes({IAC, Verb, Option});
}

// A subnegotiation as it goes on the wire: Payload already IAC-doubled.
QByteArray Sub(int Option, const QByteArray& Payload) {
    // Nothing is escaped here: a caller whose payload holds 0xFF must already have doubled it, as
    // the rows with IAC, IAC pairs do.
    return Bytes({IAC, SB, Option}) + Payload + Bytes({IAC, SE});
}

QByteArray ComAnswer(int Code, std::initializer_list<int> Value) {
    // A server answer in the COM port option: the answer code, then the value bytes. RFC 2217
    // servers answer with the client's code plus 100, so 101 answers the speed command (code 1)
    // and 105 answers the flow control command (code 5). The value is not escaped, so a 0xFF in it
    // must be passed as IAC, IAC.
    return Sub(44, Bytes({Code}) + Bytes(Value));
}

QByteArray Times(int N, const QByteArray& Piece) {
    // Puts N copies of Piece back to back; the repeats and floods are built with it, e.g. Times(3,
    // Cmd(WILL, 3)) is nine bytes.
    return Piece.repeated(N);
}

// What a fresh TTelnet has ready before anything is fed (telnetOpening checks this): WILL for the
// COM port option, then WILL and DO for binary transmission, option 0.
const QByteArray ClientOpening = Cmd(WILL, 44) + Cmd(WILL, 0) + Cmd(DO, 0);
// As measured against ser2net 4.3 right after the connection.
const QByteArray Ser2netOpening = Cmd(WILL, 3) + Cmd(DO, 3) + Cmd(WILL, 1) + Cmd(DONT, 1) +
                                  Cmd(DO, 0) + Cmd(WILL, 0) + Cmd(DO, 44);
// The codec's replies to Ser2netOpening, traced from that opening. WILL 3 gets DO 3, and DO 3 gets
// WILL 3. WILL 1 (echo) gets DONT 1. The DONT 1, DO 0 and WILL 0 there need no reply, since they
// answer or match what the client already stands by. DO 44 is answered with ComCommands instead.
const QByteArray Ser2netReplies = Cmd(DO, 3) + Cmd(WILL, 3) + Cmd(DONT, 1);
// 9600 Bd, 8 data bits, no parity, 1 stop bit, no flow control.
const QByteArray ComCommands = Sub(44, Bytes({1, 0, 0, 0x25, 0x80})) + Sub(44, Bytes({2, 8})) +
                               Sub(44, Bytes({3, 1})) + Sub(44, Bytes({4, 1})) +
                               Sub(44, Bytes({5, 1}));
// A modem state notification (107) comes first and counts for nothing. Then one answer for each of
// the five settings, echoing the requested values: 101 with four speed bytes, 0x00002580 being
// 9600, then 102 through 105. The line is Agreed only once all five have matched.
const QByteArray Ser2netAnswers = ComAnswer(107, {0}) + ComAnswer(101, {0, 0, 0x25, 0x80}) +
                                  ComAnswer(102, {8}) + ComAnswer(103, {1}) + ComAnswer(104, {1}) +
                                  ComAnswer(105, {1});

// The bytes 0 to 255 in order, 256 in all. Only the last is 0xFF, so encoding them adds exactly
// one byte.
QByteArray AllBytes() {
    QByteArray All;
    for (int B = 0; B < 256; ++B)
        All += char(B);
    return All;
}

// All that one run of the codec produces. The defaulted == lets telnet() check a split or
// byte-by-byte run against the whole run field by field.
struct TRun {
    QByteArray Data;
    QByteArray Output;
    TState State = TState::Negotiating;
    QString Error;
    // The sum of DataBeforeAgreement() read after each piece, so it counts the data bytes that
    // came before agreement, whichever way the input was cut.
    qsizetype Stale = 0;

    bool operator==(const TRun&) const = default;
};

// Each call uses a fresh codec and first takes its opening, so Output holds only replies to what
// was fed. Data and replies are added piece by piece, and State and Error are read once at the
// end.
TRun Run(const QList<QByteArray>& Pieces) {
    TTelnet Telnet;
    Telnet.TakeOutput();
    TRun Result;
    for (const QByteArray& Piece : Pieces) {
        Result.Data += Telnet.Feed(Piece);
        Result.Stale += Telnet.DataBeforeAgreement();
        Result.Output += Telnet.TakeOutput();
    }
    Result.State = Telnet.State();
    Result.Error = Telnet.Error();
    return Result;
}

// A server on 127.0.0.1 that takes one connection at a time and does what the test says.
class TServer : public QObject {
public:
    // Port 0 lets the system choose a free port; Listening records whether that worked, and tests
    // verify it before use. Each new connection replaces Peer and clears Received, so Received
    // only ever holds what the latest connection sent, and Connections counts every accepted one.
    TServer() {
        Listening = Server.listen(QHostAddress::LocalHost, 0);
        connect(&Server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection in one signal; if several arrive together, the last
            // becomes Peer.
            while (QTcpSocket* Next = Server.nextPendingConnection()) {
                Peer = Next;
                Received.clear();
                ++Connections;
                connect(Next, &QTcpSocket::readyRead, this, [this, Next] {
                    // Bytes from a connection that is no longer Peer are left unread, so they
                    // cannot mix into Received.
                    if (Next != Peer)
                        return;
                    Received += Next->readAll();
                    // The hook runs after the bytes are appended, so it can look for a sequence
                    // that arrived split over several reads.
                    if (OnData)
                        OnData();
                });
                // Runs once the readyRead handler is in place, so anything the peer sends in reply
                // to OnConnect is recorded.
                if (OnConnect)
                    OnConnect();
            }
        });
    }

    QString Name(const QString& Scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(Scheme).arg(Server.serverPort());
    }
    // How the line's messages name the server, without a scheme; openFails puts it in place of %1.
    QString Shown() const { return QStringLiteral("127.0.0.1:%1").arg(Server.serverPort()); }
    // Writes to the current peer only; earlier connections get nothing.
    void Send(const QByteArray& Bytes) { Peer->write(Bytes); }

    // Talks like ser2net: its opening, bytes that waited on its line, and once the five
    // settings are in, its answers.
    void Agree(const QByteArray& Answers = Ser2netAnswers) {
        // Besides the opening, the bytes "stale" go out before any agreement, and the line must
        // not pass them on: rfc2217BothWays expects only the data sent after the answers.
        OnConnect = [this] {
            Send(Ser2netOpening + "stale");
        };
        OnData = [this, Answers] {
            // The set-control command with value 1 is the last of the five settings, so the
            // answers go out once all five are in. Answered keeps it to one reply; lost() clears
            // it before connecting again.
            if (!Answered && Received.contains(Sub(44, Bytes({5, 1})))) {
                Answered = true;
                Send(Answers);
            }
        };
    }

    QTcpServer Server;
    bool Listening = false;
    // A guarded pointer that turns null if the socket object is deleted; rfc2217LateTelnet polls
    // it to learn that a connection came in.
    QPointer<QTcpSocket> Peer;
    QByteArray Received;
    int Connections = 0;
    bool Answered = false;
    // Optional hooks; an empty one is skipped. Tests either set them directly or through Agree.
    std::function<void()> OnConnect;
    std::function<void()> OnData;
};

// What a line tells; Read: whether arrivals are taken as they come.
class TWatch : public QObject {
public:
    // Turns each signal of the line into a string, in the order they came, so a test compares the
    // whole history in one check.
    explicit TWatch(TLine& Line) {
        connect(&Line, &TLine::Opened, this, [this] { Events << QStringLiteral("opened"); });
        connect(&Line, &TLine::OpenFailed, this,
                [this](const QString& Message) { Events << QStringLiteral("failed: ") + Message; });
        connect(&Line, &TLine::Lost, this,
                [this](const QString& Reason) { Events << QStringLiteral("lost: ") + Reason; });
        connect(&Line, &TLine::DataArrived, this, [this, &Line] {
            // Samples InCount at each arrival before anything is read, so this holds the most
            // bytes that ever waited; lost() and boundedWhenNotRead check it against MaxWaiting.
            MostWaiting = qMax(MostWaiting, Line.InCount());
            // With Read false, arrivals stay in the line, which lets a test watch the line hold at
            // its bound.
            if (Read)
                Data += Line.ReadString();
        });
    }

    QStringList Events;
    QByteArray Data;
    qint64 MostWaiting = 0;
    bool Read = true;
};

// How the server in openFails misbehaves; it goes through the data table as an int.
enum TBehaviour {
    Silent,
    DataFirst,
    SilentAfterTelnet,
    RefuseComPort,
    OtherSpeed,
    OtherParity, // the third setting refused, the others agreed
    EndlessSubnegotiation,
    NegotiationFlood,
    CloseAtOnce,
    NobodyListens,
    BadName,
    UnknownHost,
};

} // namespace

// Name parsing and the Telnet codec are checked on data tables. The real line is checked against
// TServer on the loopback and, last, against ser2net in front of the simulator.
class TestNetLine : public QObject {
    Q_OBJECT

private slots:
    // An empty error marks a valid name, and only then are kind, host, port and shown compared.
    void parse_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");

        // The kinds go in as ints because the column is int; parse() casts Kind back the same way.
        const int Raw = TNetworkName::Raw, Rfc = TNetworkName::Rfc2217;
        QTest::newRow("IPv4") << "tcp://127.0.0.1:4001" << Raw << "127.0.0.1" << 4001
                              << "127.0.0.1:4001"
                              << "";
        QTest::newRow("a name") << "rfc2217://localhost:2217" << Rfc << "localhost" << 2217
                                << "localhost:2217"
                                << "";
        // The brackets go from the host but come back in the shown form, so an IPv6 address and
        // its port stay apart.
        QTest::newRow("IPv6 in brackets, scheme in capitals")
            << "RFC2217://[::1]:7000" << Rfc << "::1" << 7000 << "[::1]:7000"
            << "";
        QTest::newRow("port 1 and a dotted name")
            << "Tcp://cabinet-3.site_a.example:1" << Raw << "cabinet-3.site_a.example" << 1
            << "cabinet-3.site_a.example:1"
            << "";
        // Spaces around the name are trimmed before parsing, and the scheme matches in any case.
        QTest::newRow("port 65535, spaces around")
            << "  tcp://h:65535 " << Raw << "h" << 65535 << "h:65535"
            << "";
        // Up to five digits may carry leading zeros, and the shown form drops them: "00080" gives
        // port 80. The six-digit "000001" below is refused even though its value is 1.
        QTest::newRow("five digits, leading zeros") << "tcp://h:00080" << Raw << "h" << 80 << "h:80"
                                                    << "";
        // The longest a name may be: 253 characters, parts of 63 (one more for a final dot).
        const QString Label(63, u'a'),
            Longest = QStringList{Label, Label, Label, Label.left(61)}.join(u'.');
        // Three parts of 63 and one of 61, joined by three dots: 3 × 63 + 61 + 3 = 253 characters,
        // the limit.
        QTest::newRow("the longest host name")
            << "tcp://" + Longest + ":1" << Raw << Longest << 1 << Longest + ":1"
            << "";
        // The final dot is not counted against the 253, and it is kept in the host and in the
        // shown form.
        QTest::newRow("the longest host name, a final dot")
            << "tcp://" + Longest + ".:1" << Raw << Longest + "." << 1 << Longest + ".:1"
            << "";

        // A bad row fills the other columns with zeros and blanks; parse() returns before it reads
        // them.
        const auto Bad = [](const char* Row, const QString& Name, const QString& Error) {
            QTest::newRow(Row) << Name << 0 << "" << 0 << "" << Error;
        };
        Bad("no port", "tcp://host", "tcp://host: no port given (tcp://HOST:PORT)");
        Bad("empty port",
            "rfc2217://host:", "rfc2217://host:: no port given (rfc2217://HOST:PORT)");
        Bad("port 0", "tcp://h:0", "tcp://h:0: port 0 out of range 1 to 65535");
        Bad("port 70000", "tcp://h:70000", "tcp://h:70000: port 70000 out of range 1 to 65535");
        // A port far past any integer type still gets the range message, with its digits repeated
        // as given.
        Bad("port past any integer", "tcp://h:123456789012345678901",
            "tcp://h:123456789012345678901: port 123456789012345678901 out of range 1 to 65535");
        Bad("six digits, leading zeros", "tcp://h:000001",
            "tcp://h:000001: port 000001 out of range 1 to 65535");
        // 5000 zeros and a 1: refused by the digit count, with the whole text in the message.
        Bad("thousands of zeros", "tcp://h:" + QString(5000, u'0') + "1",
            "tcp://h:" + QString(5000, u'0') + "1: port " + QString(5000, u'0') +
                "1 out of range 1 to 65535");
        Bad("port not a number", "tcp://h:5x", "tcp://h:5x: port 5x is not a number");
        Bad("negative port", "tcp://h:-1", "tcp://h:-1: port -1 is not a number");
        Bad("a path after the port", "tcp://h:5/", "tcp://h:5/: port 5/ is not a number");
        Bad("no host", "tcp://:5", "tcp://:5: no host given (tcp://HOST:PORT)");
        Bad("nothing after the scheme", "tcp://", "tcp://: no host given (tcp://HOST:PORT)");
        Bad("open bracket", "rfc2217://[::1", "rfc2217://[::1: unbalanced brackets");
        Bad("close bracket only", "rfc2217://::1]:5", "rfc2217://::1]:5: unbalanced brackets");
        Bad("two brackets", "tcp://[[::1]]:5", "tcp://[[::1]]:5: unbalanced brackets");
        Bad("IPv6 without brackets", "tcp://::1:5",
            "tcp://::1:5: an IPv6 address goes in brackets (tcp://[ADDRESS]:PORT)");
        Bad("IPv6 without a port", "tcp://[::1]", "tcp://[::1]: no port given (tcp://HOST:PORT)");
        Bad("no colon after the brackets", "tcp://[::1]5",
            "tcp://[::1]5: a port expected after the address (tcp://HOST:PORT)");
        Bad("brackets around no IPv6", "tcp://[host]:5",
            "tcp://[host]:5: [host] is not an IPv6 address");
        Bad("empty brackets", "tcp://[]:5", "tcp://[]:5: no host given (tcp://HOST:PORT)");
        Bad("a user in front", "tcp://me@h:5", "tcp://me@h:5: me@h is not a host name");
        // Longest with one more letter, so 254 characters.
        Bad("a host name of 254 characters", "tcp://" + Longest + "a:5",
            "tcp://" + Longest + "a:5: a host name is at most 253 characters");
        Bad("a host name of 5000 characters", "tcp://" + QString(5000, u'h') + ":5",
            "tcp://" + QString(5000, u'h') + ":5: a host name is at most 253 characters");
        // A first part of 64 letters; the whole name stays under 253.
        Bad("a part of 64 characters", "tcp://" + Label + "a.example:5",
            "tcp://" + Label + "a.example:5: a part of a host name is at most 63 characters");
        Bad("unknown scheme", "ftp://x:1",
            "ftp://x:1: unknown kind of port (tcp:// or rfc2217://)");
        Bad("misspelt scheme", "rfc2271://x:1",
            "rfc2271://x:1: unknown kind of port (tcp:// or rfc2217://)");
        Bad("no scheme", "://x:1", "://x:1: unknown kind of port (tcp:// or rfc2217://)");
    }

    // ParseNetworkName and CheckPortName must give the same message. IsNetworkName holds for every
    // row, because each row has "://", even "://x:1". A value comes back exactly when the error is
    // empty.
    void parse() {
        QFETCH(QString, name);
        QFETCH(QString, error);

        QString Error;
        const auto Parsed = ParseNetworkName(name, Error);
        QCOMPARE(Error, error);
        QCOMPARE(CheckPortName(name), error);
        QVERIFY(IsNetworkName(name));
        QCOMPARE(Parsed.has_value(), error.isEmpty());
        if (!Parsed)
            return;
        QTEST(int(Parsed->Kind), "kind");
        QTEST(Parsed->Host, "host");
        QTEST(int(Parsed->Port), "port");
        QTEST(Parsed->Shown(), "shown");
    }

    // Local names are the serial line's to judge; any "scheme://" is a network name.
    void localNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("network");

        QTest::newRow("device path") << "/dev/ttyUSB0" << false;
        QTest::newRow("bare device") << "ttyS0" << false;
        QTest::newRow("empty") << "" << false;
        // "tcp:/" lacks the second slash, so this is not a network name and goes to the serial
        // line.
        QTest::newRow("one slash short") << "tcp:/h:1" << false;
        QTest::newRow("network") << "rfc2217://h:1" << true;
    }

    // Local names raise no error here, since the serial line judges them. MakeLine keeps the name
    // as given and builds a TNetLine only for a network name.
    void localNames() {
        QFETCH(QString, name);
        QFETCH(bool, network);

        QCOMPARE(IsNetworkName(name), network);
        QCOMPARE(CheckPortName(name), QString());
        const auto Line = MakeLine(name);
        QCOMPARE(Line->Name(), name);
        QCOMPARE(qobject_cast<TNetLine*>(Line.get()) != nullptr, network);
        QCOMPARE(qobject_cast<TSerialLine*>(Line.get()) != nullptr, !network);
    }

    // The opening is handed out once; a second TakeOutput is empty, and the codec stays
    // Negotiating until it hears the server.
    void telnetOpening() {
        TTelnet Telnet;
        QCOMPARE(Telnet.TakeOutput(), ClientOpening);
        QCOMPARE(Telnet.TakeOutput(), QByteArray());
        QCOMPARE(Telnet.State(), TState::Negotiating);
    }

    // Only 0xFF is doubled: the 256 bytes encode to the first 255, then FF FF. Feeding the encoded
    // bytes back gives the original 256 bytes, with no agreement needed.
    void telnetEncode() {
        const QByteArray All = AllBytes();
        const QByteArray Encoded = TTelnet::Encode(All);
        QCOMPARE(Encoded, All.left(255) + "\xFF\xFF");
        QCOMPARE(TTelnet::Encode("\xFF\xFF"
                                 "a"),
                 QByteArray("\xFF\xFF\xFF\xFF"
                            "a"));
        QCOMPARE(TTelnet::Encode({}), QByteArray());
        TTelnet Telnet;
        QCOMPARE(Telnet.Feed(Encoded), All);
    }

    // Each input fed whole, then split in two at every byte, then a byte at a time: the same
    // data, replies, state and stale bytes every way.
    void telnet_data() {
        // Data is what Feed returns, before and after agreement alike; stale counts the part of it
        // that came before agreement.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("stale");

        const int Negotiating = int(TState::Negotiating), Agreed = int(TState::Agreed);
        const int Refused = int(TState::Refused), Broken = int(TState::Broken);
        const QString SubLimit = QStringLiteral("a Telnet subnegotiation longer than 64 bytes");
        const QString Flood = QStringLiteral("a flood of Telnet negotiation");

        // No Telnet in it, so all 9 bytes are data, and all are stale.
        QTest::newRow("data as it is") << QByteArray("S[5.1]\r\n>") << QByteArray("S[5.1]\r\n>")
                                       << QByteArray() << Negotiating << "" << 9;
        // Six bytes in: a, two IAC IAC pairs, b. Four data bytes out: a, FF, FF, b, and all 4 are
        // stale.
        QTest::newRow("IAC IAC is one 0xFF") << Bytes({'a', IAC, IAC, IAC, IAC, 'b'})
                                             << QByteArray("a\xFF\xFF"
                                                           "b")
                                             << QByteArray() << Negotiating << "" << 4;
        // The replies to the opening come first, then the five settings, sent once the server says
        // DO 44; no answers have come yet, so it stays Negotiating.
        QTest::newRow("ser2net's opening: answered once, then the settings")
            << Ser2netOpening << QByteArray() << Ser2netReplies + ComCommands << Negotiating << ""
            << 0;
        // "old" comes before the last answer and counts as 3 stale bytes. "new" comes after
        // agreement and is not stale, yet both reach Data.
        QTest::newRow("ser2net agrees; what came before is stale")
            << Ser2netOpening + "old" + Ser2netAnswers + "new" << QByteArray("oldnew")
            << Ser2netReplies + ComCommands << Agreed << "" << 3;
        // Answers 106 and 107 are notifications and count for nothing. "x" comes before the speed
        // answer, so 1 byte is stale; "y" comes after.
        QTest::newRow("agreement in any order, notifications let be")
            << Cmd(DO, 44) + ComAnswer(105, {1}) + ComAnswer(104, {1}) + ComAnswer(106, {0}) +
                   ComAnswer(103, {1}) + ComAnswer(102, {8}) + "x" +
                   ComAnswer(101, {0, 0, 0x25, 0x80}) + "y"
            << QByteArray("xy") << ComCommands << Agreed << "" << 1;
        // Every command is taken out of the data, the stray IAC SE included; only DO 1 needs a
        // reply. The six letters are all stale.
        QTest::newRow("negotiation never reaches the data")
            << "a" + Cmd(DO, 1) + "b" + Sub(24, Bytes({1, 'x', IAC, IAC, 'y'})) + "c" +
                   Bytes({IAC, NOP}) + "d" + Bytes({IAC, GA}) + "e" + Bytes({IAC, SE}) + "f"
            << QByteArray("abcdef") << Cmd(WONT, 1) << Negotiating << "" << 6;
        // A command inside a subnegotiation ends it. The command is still acted on (WONT 1), and
        // the unfinished subnegotiation's "x" is dropped.
        QTest::newRow("a subnegotiation cut short by a command")
            << Bytes({IAC, SB, 24, 'x', IAC, DO, 1}) + "y" << QByteArray("y") << Cmd(WONT, 1)
            << Negotiating << "" << 1;
        // Every DO for an option other than 0 and 3 gets WONT, and every WILL other than 0 and 3
        // gets DONT, the server's WILL 44 included.
        QTest::newRow("every other option refused")
            << Cmd(DO, 1) + Cmd(DO, 24) + Cmd(WILL, 1) + Cmd(WILL, 24) + Cmd(WILL, 44) + Cmd(DO, 5)
            << QByteArray()
            << Cmd(WONT, 1) + Cmd(WONT, 24) + Cmd(DONT, 1) + Cmd(DONT, 24) + Cmd(DONT, 44) +
                   Cmd(WONT, 5)
            << Negotiating << "" << 0;
        // A request that is already granted is answered once: repeated DO 44 sends the settings
        // once, and DO 0 and WILL 0 match the opening, so they need no reply at all.
        QTest::newRow("granted requests repeated: no second answer")
            << Times(3, Cmd(WILL, 3)) + Times(3, Cmd(DO, 3)) + Times(2, Cmd(DO, 44)) +
                   Times(2, Cmd(DO, 0)) + Times(2, Cmd(WILL, 0))
            << QByteArray() << Cmd(DO, 3) + Cmd(WILL, 3) + ComCommands << Negotiating << "" << 0;
        // Each change of state is answered once; a repeated WONT or DONT for an option already off
        // changes nothing.
        QTest::newRow("switched off: answered once")
            << Cmd(WILL, 3) + Cmd(WONT, 3) + Cmd(WONT, 3) + Cmd(DO, 3) + Cmd(DONT, 3) + Cmd(DONT, 3)
            << QByteArray() << Cmd(DO, 3) + Cmd(DONT, 3) + Cmd(WILL, 3) + Cmd(WONT, 3)
            << Negotiating << "" << 0;
        // Answers that come before DO 44, so before the settings went out, do not count; the state
        // stays Negotiating.
        QTest::newRow("answers before the settings went out count for nothing")
            << Ser2netAnswers + Cmd(DO, 44) << QByteArray() << ComCommands << Negotiating << ""
            << 0;
        // DONT 44 means the COM port option is refused. The line is Refused, and "b" after the
        // refusal is not passed on.
        QTest::newRow("no COM port option")
            << "a" + Cmd(DONT, 44) + "b" << QByteArray("a") << QByteArray() << Refused
            << "it does not offer the COM port option" << 1;
        // The four speed bytes are big-endian; 0x00004B00 is the 19200 named in the message.
        QTest::newRow("another speed")
            << Cmd(DO, 44) + ComAnswer(101, {0, 0, 0x4B, 0}) << QByteArray() << ComCommands
            << Refused << "it set the speed to 19200 Bd instead of 9600 Bd" << 0;
        // After undoubling, the value is 00 00 FF FF, which is 65535.
        QTest::newRow("a speed with 0xFF in it, doubled")
            << Cmd(DO, 44) + ComAnswer(101, {0, 0, IAC, IAC, IAC, IAC}) << QByteArray()
            << ComCommands << Refused << "it set the speed to 65535 Bd instead of 9600 Bd" << 0;
        QTest::newRow("7 data bits")
            << Cmd(DO, 44) + ComAnswer(102, {7}) << QByteArray() << ComCommands << Refused
            << "it set the data bits to 7 instead of 8" << 0;
        QTest::newRow("even parity")
            << Cmd(DO, 44) + ComAnswer(103, {3}) << QByteArray() << ComCommands << Refused
            << "it set the parity to even instead of none" << 0;
        QTest::newRow("1.5 stop bits")
            << Cmd(DO, 44) + ComAnswer(104, {3}) << QByteArray() << ComCommands << Refused
            << "it set the stop bits to 1.5 instead of 1" << 0;
        QTest::newRow("hardware flow control")
            << Cmd(DO, 44) + ComAnswer(105, {3}) << QByteArray() << ComCommands << Refused
            << "it set the flow control to hardware instead of none" << 0;
        // A speed answer must hold four value bytes; two are malformed.
        QTest::newRow("a speed in two bytes")
            << Cmd(DO, 44) + ComAnswer(101, {0x25, 0x80}) << QByteArray() << ComCommands << Refused
            << "it gave a malformed answer for the speed" << 0;
        // The option byte plus 63 bytes make 64, which is still allowed, and the "d" after it is 1
        // stale byte.
        QTest::newRow("a subnegotiation of 64 bytes")
            << Sub(24, QByteArray(63, 'x')) + "d" << QByteArray("d") << QByteArray() << Negotiating
            << "" << 1;
        // The option byte plus 64 bytes make 65, which breaks the codec. The "c" before it was
        // already delivered; the "d" after it is not.
        QTest::newRow("a subnegotiation of 65 bytes")
            << "c" + Sub(24, QByteArray(64, 'x')) + "d" << QByteArray("c") << QByteArray() << Broken
            << SubLimit << 1;
        // The break comes once the limit passes, without waiting for an end that never comes.
        QTest::newRow("an endless subnegotiation")
            << Bytes({IAC, SB, 44}) + QByteArray(900, 'x') << QByteArray() << QByteArray() << Broken
            << SubLimit << 0;
        // 128 + 127 commands and one subnegotiation make 256, the most allowed. The repeats are
        // answered once each.
        QTest::newRow("256 negotiation commands")
            << Times(128, Cmd(DO, 3)) + Times(127, Cmd(WILL, 3)) + Sub(24, "x") << QByteArray()
            << Cmd(WILL, 3) + Cmd(DO, 3) << Negotiating << "" << 0;
        // The 257th command is the flood; the "x" after it is never delivered.
        QTest::newRow("257 are a flood")
            << Times(257, Cmd(DO, 3)) + "x" << QByteArray() << Cmd(WILL, 3) << Broken << Flood << 0;
        // A refusal is sent again each time it is asked for, up to 256 replies; then the codec is
        // Broken, which keeps the output at 256 × 3 bytes.
        QTest::newRow("a refusal asked for again and again: a bounded flood")
            << Times(300, Cmd(DO, 1)) << QByteArray() << Times(256, Cmd(WONT, 1)) << Broken << Flood
            << 0;
        // Once the line is Agreed, COM port notifications do not count toward the flood bound, so
        // 300 of them leave the "q" after them delivered.
        QTest::newRow("COM port notifications after the agreement are no flood")
            << Cmd(DO, 44) + Ser2netAnswers + Times(300, ComAnswer(107, {0x30})) + "q"
            << QByteArray("q") << ComCommands << Agreed << "" << 0;
    }

    // The whole input is checked against the table. Then a run for every split point, and a run
    // fed one byte at a time, must equal it exactly.
    void telnet() {
        QFETCH(QByteArray, input);

        const TRun Whole = Run({input});
        QTEST(Whole.Data, "data");
        QTEST(Whole.Output, "output");
        QTEST(int(Whole.State), "state");
        QTEST(Whole.Error, "error");
        QTEST(int(Whole.Stale), "stale");

        // The cuts fall inside commands and subnegotiations too, so every partial sequence must
        // carry over between Feed calls.
        for (qsizetype At = 1; At < input.size(); ++At)
            QVERIFY2(Run({input.left(At), input.mid(At)}) == Whole,
                     qPrintable(QStringLiteral("split at %1").arg(At)));
        QList<QByteArray> Single;
        for (const char C : input)
            Single << QByteArray(1, C);
        QVERIFY(Run(Single) == Whole);
    }

    void rawBothWays_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("an address") << "127.0.0.1";
        QTest::newRow("a name, looked up") << "localhost";
    }

    // Open only starts the connection: right after it the line is opening and not yet open, and
    // Opened comes later from the event loop.
    void rawBothWays() {
        QFETCH(QString, host);
        TServer Server;
        QVERIFY(Server.Listening);
        // For the second row, the address in the name is replaced by "localhost", so the line must
        // look the name up.
        TNetLine Line(Server.Name("tcp").replace("127.0.0.1", host));
        TWatch Watch(Line);

        Line.Open();
        QVERIFY(Line.IsOpening());
        QVERIFY(!Line.IsOpen());
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events, QStringList{"opened"}, Patience);
        QVERIFY(!Line.IsOpening());
        QVERIFY(Line.IsOpen());

        // No Telnet on a raw line: 0xFF is a byte like any other.
        const QByteArray All = AllBytes();
        Line.WriteString(All);
        QTRY_COMPARE_WITH_TIMEOUT(Server.Received, All, Patience);
        Server.Send(All);
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Data, All, Patience);
    }

    // A lookup still running when its line goes, or opens again, is dropped unheard.
    void goneWhileLookingUp() {
        // Twenty lines are destroyed while their lookups run, and then one line opens twice. Only
        // one "opened" may come, and the server may see only one connection.
        TServer Server;
        QVERIFY(Server.Listening);
        const QString Name = Server.Name("tcp").replace("127.0.0.1", "localhost");
        for (int Round = 0; Round < 20; ++Round) {
            auto Gone = std::make_unique<TNetLine>(Name);
            Gone->Open();
            Gone.reset();
        }
        TNetLine Line(Name);
        TWatch Watch(Line);
        Line.Open();
        // The second Open takes the place of the first's lookup.
        Line.Open();
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events, QStringList{"opened"}, Patience);
        // Only the last open's connection got through to the end.
        QTest::qWait(200);
        QCOMPARE(Watch.Events, QStringList{"opened"});
        QTRY_COMPARE_WITH_TIMEOUT(Server.Connections, 1, Patience);
    }

    // All five answers at once, the last setting's first: the line opens as with any order.
    void rfc2217AnswersInReverse() {
        // The answers come in reverse order, with data right behind them in the same write.
        TServer Server;
        Server.Agree(ComAnswer(105, {1}) + ComAnswer(104, {1}) + ComAnswer(103, {1}) +
                     ComAnswer(102, {8}) + ComAnswer(101, {0, 0, 0x25, 0x80}) + "data");
        TNetLine Line(Server.Name("rfc2217"));
        TWatch Watch(Line);
        Line.Open();
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Data, QByteArray("data"), Patience);
        QCOMPARE(Watch.Events, QStringList{"opened"});
        // The five settings went out together, before any answer came.
        QCOMPARE(Server.Received, ClientOpening + Ser2netReplies + ComCommands);
    }

    void rfc2217BothWays() {
        TServer Server;
        // Stale bytes before and with the answers; data right behind them in the same write.
        Server.Agree("late" + Ser2netAnswers + "first");
        TNetLine Line(Server.Name("rfc2217"));
        TWatch Watch(Line);

        Line.Open();
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Data, QByteArray("first"), Patience);
        QCOMPARE(Watch.Events, QStringList{"opened"});
        QVERIFY(Line.IsOpen());
        QCOMPARE(Server.Received, ClientOpening + Ser2netReplies + ComCommands);

        Server.Received.clear();
        Watch.Data.clear();
        // 0xFF is doubled on the way out and nothing else changes, so the server sees C, CR, FF,
        // FF, a.
        Line.WriteString("C\r\xFF"
                         "a");
        QTRY_COMPARE_WITH_TIMEOUT(Server.Received,
                                  QByteArray("C\r\xFF\xFF"
                                             "a"),
                                  Patience);
        // On the way in, FF FF becomes one 0xFF, and the NOP and the modem notification are
        // removed, leaving "S[", 0xFF, "]".
        Server.Send("S[\xFF\xFF" + Bytes({IAC, NOP}) + ComAnswer(107, {0x30}) + "]");
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Data, QByteArray("S[\xFF]"), Patience);
        QCOMPARE(Watch.Events, QStringList{"opened"});
    }

    // %1 in a message stands for the server as shown; rows without %1 are used as they are.
    void openFails_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("message"); // %1: the server as shown

        const QString NoTelnet = QStringLiteral(
            "%1 does not speak Telnet (nothing within 1 s) — for a raw TCP port use tcp://%1.");
        QTest::newRow("silent: a raw server with a quiet line")
            << "rfc2217" << int(Silent) << NoTelnet;
        QTest::newRow("data first: a raw server passing its line on")
            << "rfc2217" << int(DataFirst) << NoTelnet;
        QTest::newRow("never agrees")
            << "rfc2217" << int(SilentAfterTelnet)
            << "%1 does not agree to set its serial line to 9600 8N1 (RFC 2217) within 2 s.";
        QTest::newRow("no COM port option")
            << "rfc2217" << int(RefuseComPort)
            << "%1 refused to set its serial line to 9600 8N1 (RFC 2217): it does not offer the "
               "COM port option.";
        QTest::newRow("another speed")
            << "rfc2217" << int(OtherSpeed)
            << "%1 refused to set its serial line to 9600 8N1 (RFC 2217): it set the speed to "
               "19200 Bd instead of 9600 Bd.";
        QTest::newRow("the third setting refused")
            << "rfc2217" << int(OtherParity)
            << "%1 refused to set its serial line to 9600 8N1 (RFC 2217): it set the parity to "
               "even instead of none.";
        QTest::newRow("endless subnegotiation")
            << "rfc2217" << int(EndlessSubnegotiation)
            << "Can't connect to %1: a Telnet subnegotiation longer than 64 bytes.";
        QTest::newRow("negotiation flood") << "rfc2217" << int(NegotiationFlood)
                                           << "Can't connect to %1: a flood of Telnet negotiation.";
        QTest::newRow("closed before agreeing")
            << "rfc2217" << int(CloseAtOnce)
            << "Can't connect to %1: the server closed the connection.";
        QTest::newRow("connection refused")
            << "tcp" << int(NobodyListens) << "Can't connect to %1: connection refused.";
        QTest::newRow("connection refused, RFC 2217")
            << "rfc2217" << int(NobodyListens) << "Can't connect to %1: connection refused.";
        // Names under ".invalid" are reserved and never resolve, so the lookup must fail.
        QTest::newRow("unknown host")
            << "tcp" << int(UnknownHost)
            << "Can't connect to kv720-nowhere.invalid:4001: the name kv720-nowhere.invalid is "
               "not known.";
        // Refused by the name check alone, before any connection is tried.
        QTest::newRow("malformed name")
            << "tcp" << int(BadName) << "tcp://h:0: port 0 out of range 1 to 65535";
    }

    // The hooks capture the local Server by reference, which is fine because it outlives the line
    // and every wait in this function.
    void openFails() {
        QFETCH(QString, scheme);
        QFETCH(int, behaviour);
        QFETCH(QString, message);

        TServer Server;
        QString Name = Server.Name(scheme);
        const QString Shown = Server.Shown();
        switch (behaviour) {
        case DataFirst:
            Server.OnConnect = [&] {
                Server.Send("noise 12\r\n" + Cmd(WILL, 3));
            };
            break;
        case SilentAfterTelnet:
            Server.OnConnect = [&] {
                Server.Send(Cmd(WILL, 3));
            };
            break;
        case RefuseComPort:
            Server.OnConnect = [&] {
                Server.Send(Cmd(WILL, 3) + Cmd(DONT, 44));
            };
            break;
        case OtherSpeed:
            Server.Agree(ComAnswer(101, {0, 0, 0x4B, 0}));
            break;
        case OtherParity:
            Server.Agree(ComAnswer(101, {0, 0, 0x25, 0x80}) + ComAnswer(102, {8}) +
                         ComAnswer(103, {3}) + ComAnswer(104, {1}) + ComAnswer(105, {1}));
            break;
        case EndlessSubnegotiation:
            Server.OnConnect = [&] {
                // A subnegotiation of the COM port option that goes on for 100000 bytes and never
                // ends.
                Server.Send(Bytes({IAC, SB, 44, 1}) + QByteArray(100000, 7));
            };
            break;
        case NegotiationFlood:
            Server.OnConnect = [&] {
                // 100000 requests to echo; the line must fail at the flood bound instead of
                // answering them all.
                Server.Send(Times(100000, Cmd(WILL, 1)));
            };
            break;
        case CloseAtOnce:
            Server.OnConnect = [&] {
                // The server drops the connection as soon as it has accepted it.
                Server.Peer->disconnectFromHost();
            };
            break;
        case NobodyListens:
            // With the listener closed, the port in Name has no one behind it, so the connection
            // is refused.
            Server.Server.close();
            break;
        case UnknownHost:
            Name = QStringLiteral("tcp://kv720-nowhere.invalid:4001");
            break;
        case BadName:
            Name = QStringLiteral("tcp://h:0");
            break;
        default:
            break;
        }
        TNetLine Line(Name);
        TWatch Watch(Line);

        Line.Open();
        // Shown goes into the message only where it has a %1.
        const QStringList Expected{
            QStringLiteral("failed: ") +
            (message.contains(QLatin1String("%1")) ? message.arg(Shown) : message)};
        // A malformed name fails inside Open, so the failure is already recorded.
        if (behaviour == BadName) {
            // Nothing to wait for: told before Open returns, as a local port does.
            QCOMPARE(Watch.Events, Expected);
        } else {
            QVERIFY(Line.IsOpening());
            // Waits through the line's own connect timeout, plus room for a loaded machine.
            QTRY_VERIFY_WITH_TIMEOUT(!Watch.Events.isEmpty(),
                                     TNetLine::ConnectTimeoutMs + Patience);
            QCOMPARE(Watch.Events, Expected);
        }
        // After any failure the line is back at rest: not opening, not open, not lost, with
        // nothing waiting.
        QVERIFY(!Line.IsOpening());
        QVERIFY(!Line.IsOpen());
        QVERIFY(!Line.IsLost());
        QCOMPARE(Line.InCount(), qint64(0));
        // If a connection got through, the line must have closed it on its side.
        if (Server.Peer)
            QTRY_COMPARE_WITH_TIMEOUT(Server.Peer->state(), QAbstractSocket::UnconnectedState,
                                      Patience);
        // A short wait to catch a second, late signal, such as a timer that should have been
        // stopped.
        QTest::qWait(50);
        QCOMPARE(Watch.Events, Expected);
        // A server that has not spoken Telnet got not one byte: on a raw server our
        // negotiation would reach the repeater's line.
        if (behaviour == Silent || behaviour == DataFirst)
            QCOMPARE(Server.Received, QByteArray());
    }

    // A server that speaks Telnet late, within its time: nothing before it spoke, then the
    // usual opening.
    void rfc2217LateTelnet() {
        // The server waits half the Telnet timeout before it speaks. A quarter of the way in, the
        // line must still have sent nothing, because it waits for the server to speak Telnet
        // first.
        TServer Server;
        Server.Agree();
        // Keeps the opening that Agree set up, so the delayed call still sends it.
        const auto Opening = Server.OnConnect;
        Server.OnConnect = [&Server, Opening] {
            QTimer::singleShot(TNetLine::TelnetTimeoutMs / 2, &Server, Opening);
        };
        TNetLine Line(Server.Name("rfc2217"));
        TWatch Watch(Line);
        Line.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!Server.Peer.isNull(), Patience);
        QTest::qWait(TNetLine::TelnetTimeoutMs / 4);
        QCOMPARE(Server.Received, QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events, QStringList{"opened"}, Patience);
        QVERIFY(Server.Received.startsWith(ClientOpening));
    }

    // Each row first opens the line and then sends this. An empty row means the server closes
    // instead.
    void lost_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("sent"); // after the opening; empty: the server closes
        QTest::addColumn<QString>("reason");

        const QString Closed = QStringLiteral("the server closed the connection");
        const QString TooMuch =
            QStringLiteral("the server sends more than a 9600 Bd line can carry");
        // 4 << 20 is 4 MiB.
        const QByteArray Megabytes(4 << 20, 'x');
        QTest::newRow("raw, closed") << "tcp" << QByteArray() << Closed;
        QTest::newRow("RFC 2217, closed") << "rfc2217" << QByteArray() << Closed;
        QTest::newRow("raw, megabytes") << "tcp" << Megabytes << TooMuch;
        // 4 MiB of 0xFF decodes to 2 MiB of data, which is still past the rate bound.
        QTest::newRow("RFC 2217, megabytes of 0xFF")
            << "rfc2217" << QByteArray(4 << 20, char(0xFF)) << TooMuch;
        QTest::newRow("RFC 2217, negotiation flood")
            << "rfc2217" << Times(1000, Cmd(DO, 1)) << "a flood of Telnet negotiation";
        QTest::newRow("RFC 2217, endless subnegotiation")
            << "rfc2217" << Bytes({IAC, SB, 44, 107}) + QByteArray(1000, 1)
            << "a Telnet subnegotiation longer than 64 bytes";
        // Doubled 0xFF, slow enough for the rate bound: still cut off at the length bound.
        QTest::newRow("RFC 2217, endless subnegotiation of 0xFF")
            << "rfc2217" << Bytes({IAC, SB, 44, 107}) + Times(200, Bytes({IAC, IAC}))
            << "a Telnet subnegotiation longer than 64 bytes";
    }

    // Told once, from the loop, closed by then; memory stays bounded on the way; a new Open
    // starts afresh.
    void lost() {
        // Lost comes as the second event, with the reason for the row. The line ends closed, with
        // nothing waiting, and a later Open connects anew.
        QFETCH(QString, scheme);
        QFETCH(QByteArray, sent);
        QFETCH(QString, reason);

        TServer Server;
        if (scheme == QLatin1String("rfc2217"))
            Server.Agree();
        TNetLine Line(Server.Name(scheme));
        TWatch Watch(Line);
        Line.Open();
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events, QStringList{"opened"}, Patience);

        if (sent.isEmpty())
            Server.Peer->disconnectFromHost();
        else
            Server.Send(sent);
        // The second event must be the loss; the waits after it check that no third event follows.
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events.size(), 2, Patience);
        QCOMPARE(Watch.Events.last(), QStringLiteral("lost: ") + reason);
        QVERIFY(Watch.MostWaiting <= TNetLine::MaxWaiting);
        QVERIFY(Line.IsLost());
        QVERIFY(!Line.IsOpen());
        QCOMPARE(Line.InCount(), qint64(0));
        // A lost line refuses writes with ELineError, naming the line and saying the port is not
        // open.
        try {
            Line.WriteString("C\r");
            QFAIL("a lost line took a write");
        } catch (const ELineError& Error) {
            QCOMPARE(QString::fromUtf8(Error.what()),
                     Server.Name(scheme) + QStringLiteral(": the port is not open"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(Server.Peer->state(), QAbstractSocket::UnconnectedState,
                                  Patience);
        QTest::qWait(50);
        QCOMPARE(Watch.Events.size(), 2);

        // Close clears the lost state. Answered is reset so the server answers again on the new
        // connection, which makes Connections 2.
        Line.Close();
        QVERIFY(!Line.IsLost());
        Server.Answered = false;
        Watch.Events.clear();
        Line.Open();
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events, QStringList{"opened"}, Patience);
        QCOMPARE(Server.Connections, 2);
    }

    // A reader that does not keep up holds the line at its bound; once it reads, the rest comes
    // faster than any serial line and ends it.
    void boundedWhenNotRead() {
        // The reader does not read, so the line stops at MaxWaiting and does not end while it
        // waits. Once one read empties it, the rest of the 1 MiB comes in faster than a 9600 Bd
        // line could carry, and the line is lost.
        TServer Server;
        TNetLine Line(Server.Name("tcp"));
        TWatch Watch(Line);
        Watch.Read = false;
        Line.Open();
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events, QStringList{"opened"}, Patience);

        Server.Send(QByteArray(1 << 20, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(Line.InCount(), TNetLine::MaxWaiting, Patience);
        QTest::qWait(200);
        QCOMPARE(Line.InCount(), TNetLine::MaxWaiting);
        QCOMPARE(Watch.Events, QStringList{"opened"});

        Watch.Read = true;
        // One ReadString takes everything that waited.
        QCOMPARE(Line.ReadString().size(), TNetLine::MaxWaiting);
        QTRY_COMPARE_WITH_TIMEOUT(Watch.Events.size(), 2, Patience);
        QCOMPARE(Watch.Events.last(),
                 QStringLiteral("lost: the server sends more than a 9600 Bd line can carry"));
        QVERIFY(Watch.MostWaiting <= TNetLine::MaxWaiting);
    }

    // Close ends an opening, its clocks included, and tells no one.
    void closeStopsOpening() {
        // The server sends its opening but never answers the settings, so each Open would wait for
        // agreement until its timer ran out.
        TServer Server;
        Server.OnConnect = [&Server] {
            Server.Send(Ser2netOpening);
        };
        TNetLine Line(Server.Name("rfc2217"));
        TWatch Watch(Line);

        Line.Open();
        // Closed before the lookup or connection could finish.
        Line.Close();
        QVERIFY(!Line.IsOpening());
        Line.Open();
        QTRY_VERIFY_WITH_TIMEOUT(!Server.Peer.isNull(), Patience);
        QTRY_VERIFY_WITH_TIMEOUT(Server.Received.startsWith(ClientOpening), Patience);
        Line.Close();
        QVERIFY(!Line.IsOpening());
        QTRY_COMPARE_WITH_TIMEOUT(Server.Peer->state(), QAbstractSocket::UnconnectedState,
                                  Patience);
        // Waits past the agreement timeout; no failure may come, which shows that Close stopped
        // the timer.
        QTest::qWait(TNetLine::AgreeTimeoutMs + 300);
        QCOMPARE(Watch.Events, QStringList());
    }

    // The real thing: ser2net in front of the simulator's pseudo-terminal, its line set up at
    // 19200 so that only our settings make it 9600.
    void ser2net() {
#ifndef KV720_SIM_PATH
        QSKIP("no simulator in this build");
#else
        // ser2net is looked for only in these two directories.
        const QString Ser2net = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (Ser2net.isEmpty())
            QSKIP("ser2net is not installed");
        TSimProcess Sim;
        QVERIFY(Sim.Start({QStringLiteral("--fast")}));

        // A listener takes a free port and frees it when it goes out of scope, so that ser2net can
        // listen on it.
        quint16 Port = 0;
        {
            QTcpServer Probe;
            QVERIFY(Probe.listen(QHostAddress::LocalHost, 0));
            Port = Probe.serverPort();
        }
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        QFile Config(Dir.filePath(QStringLiteral("ser2net.yaml")));
        QVERIFY(Config.open(QIODevice::WriteOnly));
        // ser2net accepts RFC 2217 on the chosen loopback port and drives the simulator's device
        // at 19200, so only the line's own settings can bring it to 9600.
        Config.write(QStringLiteral("connection: &kv720\n"
                                    "    accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                    "    connector: serialdev,%2,19200n81,local\n")
                         .arg(Port)
                         .arg(Sim.DevicePath)
                         .toUtf8());
        Config.close();

        QProcess Server;
        Server.start(Ser2net, {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"),
                               Config.fileName()});
        QVERIFY(Server.waitForStarted(10000));
        // On every way out of the test, ser2net is stopped, and killed if it will not end, after
        // its error output is printed when the test failed.
        const auto Stop = qScopeGuard([&Server] {
            if (QTest::currentTestFailed())
                qWarning("ser2net: %s", Server.readAllStandardError().constData());
            Server.terminate();
            if (!Server.waitForFinished(3000))
                Server.kill();
            Server.waitForFinished(3000);
        });

        TNetLine Line(QStringLiteral("rfc2217://127.0.0.1:%1").arg(Port));
        TWatch Watch(Line);
        // ser2net takes a moment to listen.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // ser2net may not be listening yet. Whenever the last open has ended and ser2net
                // still runs, the events are cleared and the line opens again, until "opened" is
                // the only event.
                if (Watch.Events == QStringList{"opened"})
                    return true;
                if (!Line.IsOpening() && Server.state() == QProcess::Running) {
                    Watch.Events.clear();
                    Line.Open();
                }
                return false;
            },
            Patience));

        // The simulator answers the C poll with a reply that starts "S[", and its log shows the C
        // it got.
        Line.WriteString("C\r");
        QTRY_VERIFY_WITH_TIMEOUT(Watch.Data.contains("S["), Patience);
        QVERIFY(Sim.WaitForLog("rx C"));
        QCOMPARE(Watch.Events, QStringList{"opened"});
#endif
    }
};

// The test needs no widgets; QCoreApplication's event loop drives the sockets and timers.
QTEST_GUILESS_MAIN(TestNetLine)
#include "tst_netline.moc"
