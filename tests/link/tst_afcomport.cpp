/*
 * Tests the serial-port layer against a simulated device. It covers TAfComPort, the port the
 * window uses with its open, close and data callbacks; TSerialLine, the line the command-line tool
 * uses; the watch that reopens a lost port when its device returns; and TAfPortComboBox, which
 * lists ports and binds one to a TAfComPort. Most tests start a TSimProcess, open its DevicePath
 * and drive it with text commands; after "hangup", they read a "pty /" line naming a new device.
 * TBoxRecorder or a message-box hook collects error reports. Port listing is replaced through
 * SetPortLister and stable names are redirected through SetStableNameFolder, and both are restored
 * afterwards.
 */
#include "controls/uErrorReport.h"
#include "link/uAfComPort.h"
#include "link/uAfPortComboBox.h"
#include "link/uPortList.h"
#include "link/uSerialDevice.h"
#include "link/uSerialLine.h"
#include "tests/support/Pty.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Returns the message of an EAfComPortError thrown by Action; other exceptions pass through. The
// fixed text for no error makes a QCOMPARE against an expected message fail with a readable value.
QString ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EAfComPortError& Error) {
        return Error.Message();
    }
    return QStringLiteral("<no error>");
}

// Lets the event loop take bytes in until Text has arrived (or a generous bound passes).
QByteArray ReadUntil(TLinkPort& Port, const QByteArray& Text, int TimeoutMs = 5000) {
    QByteArray Got;
    // The caller looks at what came.
    [[maybe_unused]] const bool Arrived = QTest::qWaitFor(
        [&] {
            // Each poll's bytes are added to Got, so a reply split across several reads is still
            // found.
            Got += Port.ReadString();
            return Got.contains(Text);
        },
        TimeoutMs);
    // On timeout the partial text is returned, and the caller's own check shows what did come.
    return Got;
}

} // namespace

// Scratch holds a regular file and a dangling link, used as port names that must fail to open.
class TestAfComPort : public QObject {
    Q_OBJECT

    QTemporaryDir Scratch;

private slots:
    void initTestCase() {
        QVERIFY(Scratch.isValid());
        // An empty regular file for the "not a serial device" row; opening it for writing creates
        // it, and it is closed when File goes out of scope.
        QFile File(Scratch.filePath("file"));
        QVERIFY(File.open(QIODevice::WriteOnly));
        // A link to a path that never exists, which the open must treat as no such device.
        QVERIFY(QFile::link(Scratch.filePath("nowhere"), Scratch.filePath("dangling")));
    }

    // The notifications are checked straight after each call, with no event loop turned, so they
    // must run inside Open and Close; each handler also checks that IsOpen already matches.
    void openAndCloseRaiseTheirNotificationsBeforeReturning() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        QStringList Events;
        Port.SetOnPortOpen([&](QObject* Sender) {
            QCOMPARE(Sender, &Port);
            Events << (Port.IsOpen() ? "opened" : "opened but closed");
        });
        Port.SetOnPortClose(
            [&](QObject*) { Events << (Port.IsOpen() ? "closed but open" : "closed"); });
        Port.SetPortName(Sim.DevicePath);

        Port.Open();
        QCOMPARE(Events, QStringList{"opened"});
        Port.Open(); // already open: nothing more
        Port.Close();
        QCOMPARE(Events, (QStringList{"opened", "closed"}));
        Port.Close(); // already closed: nothing more
        QCOMPARE(Events, (QStringList{"opened", "closed"}));
        // A closed port reports nothing queued and reads empty.
        QVERIFY(!Port.IsOpen());
        QCOMPARE(Port.InCount(), 0);
        QCOMPARE(Port.ReadString(), QByteArray());
    }

    void pollChangeAndReadBack() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        Port.SetPortName(Sim.DevicePath);
        Port.Open();

        // This command brings back the simulator's settings line; ReadUntil waits for the '>' that
        // ends it.
        Port.WriteString("\rC\r");
        QByteArray Answer = ReadUntil(Port, ">");
        // The ";P0;" field here is what the later P2 command changes.
        QVERIFY2(Answer.contains("S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]"), Answer);

        // P2 is answered with Ok; the simulator's log writes the raw command with the carriage
        // return spelled out as backslash-r.
        Port.WriteString("P2\r");
        QVERIFY(ReadUntil(Port, "Ok").contains("Ok"));
        QVERIFY(Sim.WaitForLog("rx P2\\r"));

        Port.WriteString("\rC\r");
        Answer = ReadUntil(Port, "]");
        // The settings line now carries P2, so the command took effect.
        QVERIFY2(Answer.contains(";P2;"), Answer);
        // The simulator's log is written apart from its answers: give it a moment.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Adjacent literals join into one string: the three commands, in order, as the log
                // writes them.
                return Sim.Received().endsWith("\\rC\\r"
                                               "P2\\r"
                                               "\\rC\\r");
            },
            5000));
    }

    void bytesWaitingAreCountedAndReadInOrder() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        Port.SetPortName(Sim.DevicePath);
        Port.Open();
        Port.WriteString("\rC\r");
        // Waits until at least 10 bytes are queued before counting.
        QVERIFY(QTest::qWaitFor([&] { return Port.InCount() >= 10; }, 5000));
        // Bytes may go on arriving after InCount, so ReadString returns at least this many and the
        // count afterwards is no larger.
        const qint64 Waiting = Port.InCount();
        QByteArray Text = Port.ReadString();
        QVERIFY(Text.size() >= Waiting);
        QCOMPARE(Port.InCount() <= Waiting, true);
        // The reply may not be complete at the first read, so the rest is waited for.
        if (!Text.endsWith('>'))
            Text += ReadUntil(Port, ">");
        // The whole reply, with CR LF and the '>' prompt.
        QCOMPARE(Text, QByteArray("S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>"));
    }

    void dataNotificationOnlyWhileAHandlerIsSet() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        Port.SetPortName(Sim.DevicePath);
        Port.Open();

        // Unset: the notification is dropped and the bytes stay queued.
        Port.WriteString("\rC\r");
        // WaitForLog confirms the reply has left the simulator; the 200 ms wait lets it reach the
        // port's queue.
        QVERIFY(Sim.WaitForLog("tx S["));
        QTest::qWait(200);
        QVERIFY(Port.InCount() > 0);

        int Calls = 0;
        QByteArray Read;
        // The handler gets the port as Sender and a positive count, and reads whatever is waiting.
        Port.SetOnDataRecived([&](QObject* Sender, qint64 Count) {
            QCOMPARE(Sender, &Port);
            QVERIFY(Count > 0);
            ++Calls;
            Read += Port.ReadString();
        });
        Port.WriteString("G1\r");
        QVERIFY(QTest::qWaitFor([&] { return Read.contains("Ok"); }, 5000));
        QVERIFY(Calls >= 1);
        // Bytes queued while no handler was set come before the G1 reply.
        QVERIFY2(Read.startsWith("S["), Read); // what waited comes first
    }

    void openFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("none chosen") << ""
                                     << "No serial port chosen: pick one from the list or type "
                                        "the path of a device.";
#ifndef Q_OS_WIN
        // In the words of the system the user is on, with the device file named in full.
        QTest::newRow("missing path") << "/dev/kv720-no-such-port"
                                      << "Can't open device /dev/kv720-no-such-port: no such "
                                         "device.";
        // A bare name is looked for under /dev, and the message shows the full path.
        QTest::newRow("missing name") << "ttyKV720none"
                                      << "Can't open device /dev/ttyKV720none: no such device.";
        QTest::newRow("dangling link") << Scratch.filePath("dangling")
                                       << QStringLiteral("Can't open device %1: no such device.")
                                              .arg(Scratch.filePath("dangling"));
        // The path exists but is not a terminal; the folder and /dev/null rows below share this
        // message.
        QTest::newRow("regular file") << Scratch.filePath("file")
                                      << QStringLiteral("Can't open device %1: not a serial "
                                                        "device.")
                                             .arg(Scratch.filePath("file"));
        QTest::newRow("folder")
            << Scratch.path()
            << QStringLiteral("Can't open device %1: not a serial device.").arg(Scratch.path());
        QTest::newRow("no terminal") << "/dev/null"
                                     << "Can't open device /dev/null: not a serial device.";
#endif
    }

    void openFailures() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        TAfComPort Port;
        int Notifications = 0;
        Port.SetOnPortOpen([&](QObject*) { ++Notifications; });
        Port.SetPortName(name);
        // Open reports failure by throwing; ErrorOf turns the throw into its message.
        QCOMPARE(ErrorOf([&] { Port.Open(); }), message);
        QVERIFY(!Port.IsOpen());
        // A failed open raises no open notification.
        QCOMPARE(Notifications, 0);

        // kv720-cli's line says the same.
        TSerialLine Line;
        QString Error;
        // TSerialLine reports through its out-parameter instead of throwing, with the same text.
        QVERIFY(!Line.Open(name, Error));
        QCOMPARE(Error, message);
        QVERIFY(!Line.IsOpen());
    }

    void aPortHeldByAnotherUserIsInUse() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort First, Second;
        First.SetPortName(Sim.DevicePath);
        Second.SetPortName(Sim.DevicePath);
        First.Open();
        // The first port holds the device, so a second open of the same path is refused as in use.
        QCOMPARE(ErrorOf([&] { Second.Open(); }),
                 QStringLiteral("Can't open device %1: it is in use by another program.")
                     .arg(Sim.DevicePath));
        QVERIFY(!Second.IsOpen());
    }

    void writeOnAClosedPortIsAnError() {
        TAfComPort Port;
        // A closed port has no free send space: 3 bytes requested, 0 free.
        QCOMPARE(ErrorOf([&] { Port.WriteString("\rC\r"); }),
                 QStringLiteral("Write data error [requested: 3, free: 0] - AfComPort "));
    }

    void writeBeyondTheSendBufferIsAnError() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        Port.SetPortName(Sim.DevicePath);
        Port.Open();
        // SendBufferSize + 1 bytes; the expected "requested: 2049" means SendBufferSize is 2048.
        const QByteArray Huge(TAfComPort::SendBufferSize + 1, 'x');
        QVERIFY(ErrorOf([&] {
                    Port.WriteString(Huge);
                }).startsWith(QStringLiteral("Write data error [requested: 2049, free: ")));
        Port.WriteString(QByteArray()); // nothing to write is no error
    }

    void hangUpClosesThePortAndReportsOnce() {
        // Created first, so it is destroyed last and collects every report the port raises.
        TBoxRecorder Catcher;
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        int Closed = 0;
        Port.SetOnPortClose([&](QObject*) { ++Closed; });
        // A data handler keeps the queue drained while the hang-up arrives.
        Port.SetOnDataRecived([&](QObject*, qint64) { Port.ReadString(); });
        Port.SetPortName(Sim.DevicePath);
        Port.Open();

        // The simulator drops the line; the port must notice this without any call from the test.
        Sim.Command("hangup");
        QVERIFY(QTest::qWaitFor([&] { return !Port.IsOpen(); }, 5000));
        // The extra 300 ms lets a second close notification or report show up if one would follow.
        QTest::qWait(300);
        QCOMPARE(Closed, 1);
        QCOMPARE(Catcher.Reports().size(), 1);
        QVERIFY2(Catcher.Reports().first().contains(Sim.DevicePath),
                 qPrintable(Catcher.Reports().first()));
        // A pseudo-terminal's name goes to whoever asks next: not watched, and not promised.
        QVERIFY(!Port.IsWatching());
        QVERIFY2(Catcher.Reports().first().endsWith("The port has been closed."),
                 qPrintable(Catcher.Reports().first()));

        // The simulator serves a new line; the port opens on it again.
        const QByteArray Line = Sim.NextOutputLine();
        QVERIFY2(Line.startsWith("pty /"), Line);
        // mid(4) cuts the "pty " prefix, so "pty /dev/pts/7" gives "/dev/pts/7".
        Port.SetPortName(QString::fromLocal8Bit(Line.mid(4)));
        Port.Open();
        QVERIFY(Port.IsOpen());
    }
};

// The line itself, as kv720-cli uses it.
class TestSerialLine : public QObject {
    Q_OBJECT

private slots:
    void aHangUpIsToldOnceWithThePortClosed() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TSerialLine Line;
        QStringList Events;
        QByteArray Read;
        // Each signal is logged together with the line's state at that moment. Lost must come with
        // the line already closed and marked lost, and no data may arrive after it.
        connect(&Line, &TSerialLine::DataArrived, this, [&] {
            Events << (Line.IsLost() ? "data while lost" : "data");
            Read += Line.ReadString();
        });
        connect(&Line, &TSerialLine::Lost, this,
                [&] { Events << (Line.IsOpen() || !Line.IsLost() ? "lost, still open" : "lost"); });
        QString Error;
        QVERIFY2(Line.Open(Sim.DevicePath, Error), qPrintable(Error));
        QCOMPARE(Line.Name(), Sim.DevicePath);
        Line.WriteString("\rC\r");
        QVERIFY(QTest::qWaitFor([&] { return Read.contains(">"); }, 5000));

        Sim.Command("hangup");
        QVERIFY(QTest::qWaitFor([&] { return !Events.filter("lost").isEmpty(); }, 5000));
        // After the loss is seen, a further wait lets a repeated Lost or late data show up.
        QTest::qWait(300);
        QCOMPARE(Events.filter("lost"), QStringList{"lost"});
        QVERIFY(!Events.contains("data while lost"));
        // After the loss nothing is queued, and writing throws ELineError.
        QCOMPARE(Line.InCount(), 0);
        QVERIFY_THROWS_EXCEPTION(ELineError, Line.WriteString("\rC\r"));

        // Opened on the simulator's new line, it is no longer lost; a close tells no one.
        const QByteArray Next = Sim.NextOutputLine();
        QVERIFY2(Next.startsWith("pty /"), Next);
        // mid(4) removes the "pty " prefix, leaving the new device path.
        QVERIFY2(Line.Open(QString::fromLocal8Bit(Next.mid(4)), Error), qPrintable(Error));
        QVERIFY(Line.IsOpen() && !Line.IsLost());
        Read.clear();
        Line.WriteString("\rC\r");
        QVERIFY(QTest::qWaitFor([&] { return Read.contains(">"); }, 5000));
        QVERIFY2(Read.contains("S[5.1;"), Read);
        // A deliberate Close leaves the line neither open nor lost and emits no second Lost.
        Line.Close();
        QTest::qWait(100);
        QVERIFY(!Line.IsOpen() && !Line.IsLost());
        QCOMPARE(Events.filter("lost").size(), 1);
    }
};

// A port lost and watched for: what it told and when.
struct TWatchedPort {
    TAfComPort Port;
    QStringList Events;
    TBoxRecorder Catcher;

    // Events records the open callback with the port's name, the close callback with whether a
    // watch was already under way, and the Reopened signal; tests compare the whole list.
    TWatchedPort() {
        Port.SetOnPortOpen([this](QObject*) { Events << "open " + Port.PortName(); });
        Port.SetOnPortClose(
            [this](QObject*) { Events << (Port.IsWatching() ? "closed, watching" : "closed"); });
        // Reopened follows the open callback, so a reopen appears as "open <name>" and then
        // "reopened".
        QObject::connect(&Port, &TAfComPort::Reopened, [this] { Events << "reopened"; });
    }
};

// ById stands in for the stable-name folder for the whole class.
class TestPortWatch : public QObject {
    Q_OBJECT

    QTemporaryDir ById;

    // Where udev would keep its /dev/serial/by-id links.
    QString StableLink() const { return ById.filePath("usb-KV720_Test_Adapter_0042-if00-port0"); }
    // Replaces the stable link. An empty Device only removes it, as when the adapter is pulled,
    // and then returns true.
    bool PointStableLink(const QString& Device) {
        QFile::remove(StableLink());
        return Device.isEmpty() || QFile::link(Device, StableLink());
    }

private slots:
    void initTestCase() {
        QVERIFY(ById.isValid());
        // From here on SerialDevice looks for stable names in ById; cleanupTestCase restores the
        // system folder.
        SerialDevice::SetStableNameFolder(ById.path());
    }
    void cleanupTestCase() { SerialDevice::SetStableNameFolder("/dev/serial/by-id"); }

    void aLinkTheUserTypedIsReopenedWhenItPointsToADeviceAgain() {
        // A name the user chose for the device (here the simulator's link, as a udev rule
        // gives one) is the device, whichever pseudo-terminal it leads to.
        const QString Link = ById.filePath("kv720");
        TSimProcess Sim;
        // With --link, the test expects the simulator to keep Link pointing at its current
        // pseudo-terminal, including after a hang-up.
        QVERIFY(Sim.Start({"--fast", "--link", Link}));
        TWatchedPort Watched;
        Watched.Port.SetPortName(Link);
        Watched.Port.Open();

        Sim.Command("hangup");
        QVERIFY(QTest::qWaitFor([&] { return Watched.Events.contains("reopened"); }, 20000));
        // The whole episode: opened, closed while a watch is under way, opened under the same
        // name, then Reopened.
        QCOMPARE(Watched.Events,
                 (QStringList{"open " + Link, "closed, watching", "open " + Link, "reopened"}));
        QVERIFY(Watched.Port.IsOpen() && !Watched.Port.IsWatching());
        // Exactly one report for the loss and reopen together, and it says the port was opened
        // again.
        QCOMPARE(Watched.Catcher.Reports().size(), 1);
        QVERIFY2(Watched.Catcher.Reports().first().contains("opened again"),
                 qPrintable(Watched.Catcher.Reports().first()));

        // It talks to the new line.
        Watched.Port.WriteString("\rC\r");
        QVERIFY(ReadUntil(Watched.Port, ">").contains("S[5.1;"));
    }

    void anAdapterComesBackUnderItsStableNameWithAnotherNumber() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        // The stable link points at the simulator's device, while the port itself is opened by its
        // device path.
        QVERIFY(PointStableLink(Sim.DevicePath));
        TWatchedPort Watched;
        Watched.Port.SetPortName(Sim.DevicePath);
        Watched.Port.Open();

        // Pulled: udev takes the link away with the device.
        QVERIFY(PointStableLink({}));
        Sim.Command("hangup");
        const QByteArray Line = Sim.NextOutputLine();
        QVERIFY2(Line.startsWith("pty /"), Line);
        QVERIFY(QTest::qWaitFor([&] { return Watched.Port.IsWatching(); }, 10000));
        // Two watch intervals with the device gone must not open anything.
        QTest::qWait(2 * TAfComPort::WatchIntervalMs);
        QVERIFY(!Watched.Port.IsOpen());

        // Plugged in again, under a new number.
        const QString Device = QString::fromLocal8Bit(Line.mid(4));
        QVERIFY(PointStableLink(Device));
        QVERIFY(QTest::qWaitFor([&] { return Watched.Events.contains("reopened"); }, 20000));
        // The port follows the stable name to the new device and takes that device's path as its
        // name.
        QCOMPARE(Watched.Port.PortName(), Device);
        QCOMPARE(Watched.Events, (QStringList{"open " + Sim.DevicePath, "closed, watching",
                                              "open " + Device, "reopened"}));
    }

    void aDeviceComingAndGoingUnderItsOpenReportAddsNoSecond() {
        const QString Link = ById.filePath("kv720-flaky");
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast", "--link", Link}));
        TWatchedPort Watched;
        QStringList Reports;
        // The hook stands in for the message box. Inside the first report it turns the loop until
        // the first reopen, hangs up again and waits for the second loss, so both happen while
        // that report is still open.
        const TMessageBoxHook Previous = SetMessageBoxHook([&](const TMessage& Message,
                                                               std::function<void()>) {
            Reports << Message.Text;
            // Later reports are only counted.
            if (Reports.size() > 1)
                return;
            // The loop turns while the report is open, as it does under a modal box.
            QVERIFY(QTest::qWaitFor([&] { return Watched.Events.count("reopened") == 1; }, 20000));
            Sim.Command("hangup");
            QVERIFY(QTest::qWaitFor([&] { return Watched.Events.count("closed, watching") == 2; },
                                    20000));
        });
        Watched.Port.SetPortName(Link);
        Watched.Port.Open();

        Sim.Command("hangup");
        // Two reopens, yet a single report: a loss while a report is open adds no second report.
        QVERIFY(QTest::qWaitFor([&] { return Watched.Events.count("reopened") == 2; }, 40000));
        QCOMPARE(Reports.size(), 1);
        // Once the report is closed, the next loss has one of its own.
        Sim.Command("hangup");
        QVERIFY(QTest::qWaitFor([&] { return Watched.Events.count("reopened") == 3; }, 20000));
        QCOMPARE(Reports.size(), 2);
        // Restores the hook that was set before this test.
        SetMessageBoxHook(Previous);
    }

    void anOldLinkIsNotFollowedOntoAnotherProgramsPty() {
        // The port is a link (not a by-id name) to a pseudo-terminal that goes away; its number
        // is handed to another program while the link stays as it was.
        QTemporaryDir Scratch;
        const QString Link = Scratch.filePath("kv720");
        // A pseudo-terminal made by the test itself; its name is the device file the link points
        // to.
        auto First = std::make_unique<TPty>();
        const QString Number = First->Name;
        QVERIFY(QFile::link(Number, Link));
        TWatchedPort Watched;
        Watched.Port.SetPortName(Link);
        Watched.Port.Open();
        QVERIFY(Watched.Port.IsOpen());
        // Freeing it closes the device under the open port, which starts the watch.
        First.reset();
        QVERIFY(QTest::qWaitFor([&] { return Watched.Port.IsWatching(); }, 10000));

        // Numbers go lowest first: ours comes round unless another test holds it meanwhile.
        std::vector<std::unique_ptr<TPty>> Others;
        // Creates up to 64 pseudo-terminals, stopping as soon as one gets the freed name.
        while (Others.size() < 64 && (Others.empty() || Others.back()->Name != Number))
            Others.push_back(std::make_unique<TPty>());
        if (Others.back()->Name != Number)
            QSKIP("the pseudo-terminal's number went elsewhere");
        // Another owner now holds the device file that the link still points to.
        TPty& Stranger = *Others.back();
        // Over three intervals the watch must neither open the stranger's device nor write to it.
        QTest::qWait(3 * TAfComPort::WatchIntervalMs);
        QVERIFY(!Watched.Port.IsOpen());
        QVERIFY(Watched.Port.IsWatching());
        QCOMPARE(Stranger.Written(), QByteArray());

        // The link made anew, as the simulator does: that is the device back.
        TPty Back;
        // The new link is made beside Link and renamed over it, so Link is replaced in one step.
        const QString Aside = Scratch.filePath("kv720.new");
        QVERIFY(QFile::link(Back.Name, Aside));
        QVERIFY(::rename(QFile::encodeName(Aside).constData(),
                         QFile::encodeName(Link).constData()) == 0);
        QVERIFY(QTest::qWaitFor([&] { return Watched.Events.contains("reopened"); }, 10000));
        Watched.Port.WriteString("\rC\r");
        QByteArray Seen;
        // Written output is gathered into Seen, because the condition is tried again until the
        // command shows up.
        QTRY_VERIFY((Seen += Back.Written()).contains("\rC\r"));
        QCOMPARE(Stranger.Written(), QByteArray());
    }

    void whatEndsTheWatch_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("closing") << "close";
        QTest::newRow("opening") << "open";
        QTest::newRow("another port") << "rename";
    }

    void whatEndsTheWatch() {
        // Ended, the watch never opens the device that comes back: the user did not ask.
        QFETCH(QString, action);
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        QVERIFY(PointStableLink(Sim.DevicePath));
        TWatchedPort Watched;
        Watched.Port.SetPortName(Sim.DevicePath);
        Watched.Port.Open();
        QVERIFY(PointStableLink({}));
        Sim.Command("hangup");
        const QByteArray Line = Sim.NextOutputLine();
        QVERIFY(QTest::qWaitFor([&] { return Watched.Port.IsWatching(); }, 10000));

        // Only what the ending action causes is compared.
        Watched.Events.clear();
        if (action == "close") {
            Watched.Port.Close();
        } else if (action == "open") {
            // Tried at once, as asked; the pseudo-terminal's number may well be taken again.
            RunGuarded([&] { Watched.Port.Open(); });
            Watched.Port.Close();
            // The open may succeed or fail; after the Close, only the first event is kept, the one
            // that ended the watch.
            Watched.Events = Watched.Events.mid(0, 1);
        } else {
            // Naming another port also ends the watch.
            Watched.Port.SetPortName("/dev/kv720-another-port");
        }
        QVERIFY(!Watched.Port.IsWatching());
        QCOMPARE(Watched.Events, QStringList{"closed"}); // the window is told

        // The device comes back under its stable name; three intervals later nothing may have
        // opened it.
        QVERIFY(PointStableLink(QString::fromLocal8Bit(Line.mid(4))));
        QTest::qWait(3 * TAfComPort::WatchIntervalMs);
        QVERIFY(!Watched.Port.IsOpen());
        QCOMPARE(Watched.Events, QStringList{"closed"});
    }

    void aDeviceBackButNotReadyIsTriedAgain() {
        // Back, but held by another program for a moment (as a modem manager probes a new
        // adapter): the watch goes on quietly and opens it once it is free.
        const QString Link = ById.filePath("kv720-busy");
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast", "--link", Link}));
        TWatchedPort Watched;
        Watched.Port.SetPortName(Link);
        Watched.Port.Open();
        // A second port that takes the device while the watch is under way.
        TAfComPort Other;
        Sim.Command("hangup");
        QVERIFY(Sim.NextOutputLine().startsWith("pty /"));
        // By the same name, so that the lock file stops the watch even where the device's own
        // exclusive mode does not (for root).
        Other.SetPortName(Link);
        QVERIFY(QTest::qWaitFor([&] { return Watched.Port.IsWatching(); }, 10000));
        RunGuarded([&] { Other.Open(); });
        // If Other did not get the device, the watch took it first and the test is skipped.
        if (!Other.IsOpen())
            QSKIP("the watch was quicker than the other program");
        QTest::qWait(3 * TAfComPort::WatchIntervalMs);
        // The watch keeps running, quietly, for as long as Other holds the device.
        QVERIFY(Watched.Port.IsWatching() && !Watched.Port.IsOpen());
        QCOMPARE(Watched.Catcher.Reports().size(), 1); // the loss only

        // Once freed, the device must be opened by the watch within the bound.
        Other.Close();
        QVERIFY(QTest::qWaitFor([&] { return Watched.Port.IsOpen(); }, 20000));
        QVERIFY(!Watched.Port.IsWatching());
    }
};

class TestAfPortComboBox : public QObject {
    Q_OBJECT

    // Two adapters of one kind, told apart by their serial numbers; one held by another
    // program (seen only when asked for).
    static QList<TPortEntry> Adapters(bool LookForHeld) {
        // ttyUSB0 is busy only when held ports are asked for; ttyUSB1's adapter text already names
        // its maker.
        return {{.Name = "ttyS0", .Caption = "ttyS0", .Device = "/dev/ttyS0", .Adapter = "16550A"},
                {.Name = "ttyUSB0",
                 .Caption = "ttyUSB0",
                 .Device = "/dev/ttyUSB0",
                 .Adapter = "FT232R USB UART",
                 .Manufacturer = "FTDI",
                 .SerialNumber = "A10K2",
                 .StableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2-if00-port0",
                 .Busy = LookForHeld},
                {.Name = "ttyUSB1",
                 .Caption = "ttyUSB1",
                 .Device = "/dev/ttyUSB1",
                 .Adapter = "FTDI FT232R USB UART",
                 .Manufacturer = "FTDI",
                 .SerialNumber = "B77X1",
                 .StableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B77X1-if00-port0"}};
    }

private slots:
    // Clears the lister a test set, so it does not carry over into the next test.
    void cleanup() { SetPortLister({}); }

    void listsPortsAndBindsTheShownOne() {
        SetPortLister(Adapters);
        TAfPortComboBox Picker;
        // This call asks for held ports, as the foreground role on ttyUSB0 shows.
        Picker.UpdatePortList();
        QCOMPARE(Picker.count(), 3);
        QCOMPARE(Picker.itemText(1), QStringLiteral("ttyUSB0"));
        QVERIFY(Picker.itemData(1, Qt::ForegroundRole).isValid());
        QVERIFY(!Picker.itemData(0, Qt::ForegroundRole).isValid());
        // Tooltip lines, in order: the held note, the adapter with its maker after a dash, the
        // serial number, the device path and the stable name.
        QCOMPARE(Picker.itemData(1, Qt::ToolTipRole).toString(),
                 QStringLiteral("In use by another program\nFT232R USB UART — FTDI\nSerial number "
                                "A10K2\n/dev/ttyUSB0\n"
                                "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2-if00-port0"));
        QCOMPARE(Picker.itemData(0, Qt::ToolTipRole).toString(),
                 QStringLiteral("16550A\n/dev/ttyS0"));
        // An adapter that names its maker already is not followed by it again.
        QCOMPARE(Picker.itemData(2, Qt::ToolTipRole).toString(),
                 QStringLiteral("FTDI FT232R USB UART\nSerial number B77X1\n/dev/ttyUSB1\n"
                                "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B77X1-if00-port0"));

        TAfComPort Unnamed;
        // An unnamed port is given the first listed name, and that entry is selected.
        Picker.SetComPort(&Unnamed);
        QCOMPARE(Picker.currentIndex(), 0);
        QCOMPARE(Unnamed.PortName(), QStringLiteral("ttyS0"));
        QCOMPARE(Picker.toolTip(), QStringLiteral("16550A\n/dev/ttyS0"));

        TAfComPort Named;
        Named.SetPortName("ttyUSB2"); // not (yet) there: shown as it is
        Picker.SetComPort(&Named);
        QCOMPARE(Picker.currentText(), QStringLiteral("ttyUSB2"));
        QCOMPARE(Named.PortName(), QStringLiteral("ttyUSB2"));
    }

    void theFirstListWaitsForTheFirstFrame() {
        // The walk through the devices must not hold the window back; the scan for ports of
        // other programs is left to the drop-down.
        QList<bool> Lists;
        SetPortLister([&](bool LookForHeld) {
            Lists << LookForHeld;
            return Adapters(LookForHeld);
        });
        TAfPortComboBox Picker;
        TAfComPort Port;
        Picker.SetComPort(&Port);
        // Binding alone lists nothing until the picker is shown.
        QVERIFY(Lists.isEmpty() && !Picker.IsFilled());
        Picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Picker));
        QVERIFY(QTest::qWaitFor([&] { return Picker.IsFilled(); }, 5000));
        // Exactly one listing, made without the scan for held ports.
        QCOMPARE(Lists, QList<bool>{false});
        QCOMPARE(Picker.count(), 3);
        QVERIFY(!Picker.itemData(1, Qt::ForegroundRole).isValid());
        QCOMPARE(Port.PortName(), QStringLiteral("ttyS0"));
    }

    void droppingDownLooksAgain() {
        // An adapter plugged in after the start shows up; the one in use is marked.
        QList<TPortEntry> Present = Adapters(false).mid(0, 1);
        int Lists = 0;
        SetPortLister([&](bool LookForHeld) {
            ++Lists;
            QList<TPortEntry> Ports = Present;
            for (TPortEntry& Entry : Ports)
                Entry.Busy = Entry.Busy && LookForHeld;
            return Ports;
        });
        TAfPortComboBox Picker;
        TAfComPort Port;
        Picker.SetComPort(&Port);
        // A listing without the held-port scan, as at start.
        Picker.UpdatePortList(false);
        QCOMPARE(Picker.count(), 1);

        Present = Adapters(true);
        Picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Picker));
        const int Before = Lists;
        // Opening the drop-down lists again with held ports, adding the new adapters and marking
        // ttyUSB0.
        Picker.showPopup();
        QCOMPARE(Lists, Before + 1);
        QCOMPARE(Picker.count(), 3);
        QVERIFY(Picker.itemData(1, Qt::ForegroundRole).isValid());
        QCOMPARE(Picker.currentText(), QStringLiteral("ttyS0")); // the bound port stays shown
        Picker.hidePopup();
    }

    void whatIsBeingTypedSurvivesALookForPorts() {
#ifdef Q_OS_WIN
        QSKIP("ports are picked from the list on Windows");
#endif
        SetPortLister(Adapters);
        TAfPortComboBox Picker;
        TAfComPort Port;
        Picker.SetComPort(&Port);
        Picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Picker));
        // Text typed into the edit must not be replaced when the list is refreshed.
        Picker.lineEdit()->setFocus();
        QTest::keyClicks(Picker.lineEdit(), "/tmp/kv");
        Picker.UpdatePortList();
        QCOMPARE(Picker.lineEdit()->text(), QStringLiteral("/tmp/kv"));
    }

    void noPortsLeavesThePickerEmpty() {
        SetPortLister([](bool) { return QList<TPortEntry>{}; });
        TAfPortComboBox Picker;
        TAfComPort Port;
        Picker.SetComPort(&Port);
        Picker.UpdatePortList();
        QCOMPARE(Picker.count(), 0);
        // With nothing listed, the port keeps an empty name.
        QCOMPARE(Port.PortName(), QString());
    }

    void pickingOpensAndReopens() {
        TSimProcess First, Second;
        QVERIFY(First.Start({"--fast"}));
        QVERIFY(Second.Start({"--fast"}));
        // Two simulators, listed by their device paths and shown as "first" and "second".
        SetPortLister([&](bool) {
            return QList<TPortEntry>{{.Name = First.DevicePath, .Caption = "first"},
                                     {.Name = Second.DevicePath, .Caption = "second"}};
        });
        TAfPortComboBox Picker;
        TAfComPort Port;
        QStringList Events;
        Port.SetOnPortOpen([&](QObject*) { Events << "open " + Port.PortName(); });
        Port.SetOnPortClose([&](QObject*) { Events << "close " + Port.PortName(); });
        Picker.SetComPort(&Port);
        Picker.UpdatePortList();

        // Emitting activated stands in for a user's pick; row 1 opens Second.
        emit Picker.activated(1);
        QVERIFY(Port.IsOpen());
        QCOMPARE(Port.PortName(), Second.DevicePath);
        // Picking another row closes the open port before opening the new one, each with its own
        // notification.
        emit Picker.activated(0);
        QCOMPARE(Events, (QStringList{"open " + Second.DevicePath, "close " + Second.DevicePath,
                                      "open " + First.DevicePath}));
        QCOMPARE(Picker.currentText(), QStringLiteral("first"));
    }

    void aTypedPathIsUsedLikeAPickedEntry() {
#ifdef Q_OS_WIN
        QSKIP("ports are picked from the list on Windows");
#endif
        TBoxRecorder Catcher;
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        SetPortLister([](bool) { return QList<TPortEntry>{}; });
        TAfPortComboBox Picker;
        TAfComPort Port;
        Picker.SetComPort(&Port);
        Picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Picker));

        Picker.lineEdit()->setText(Sim.DevicePath);
        // Return here and Enter below both use the typed path like a picked entry.
        QTest::keyClick(Picker.lineEdit(), Qt::Key_Return);
        QVERIFY(Port.IsOpen());
        QCOMPARE(Port.PortName(), Sim.DevicePath);
        QCOMPARE(Picker.currentText(), Sim.DevicePath);

        Picker.lineEdit()->setText("/dev/kv720-no-such-port");
        QTest::keyClick(Picker.lineEdit(), Qt::Key_Enter);
        QVERIFY(!Port.IsOpen());
        // The failed open is reported once, through the recorder.
        QCOMPARE(Catcher.Reports(),
                 QStringList{"Can't open device /dev/kv720-no-such-port: no such device."});
    }

    // Digit runs compare by value, so 2 comes before 10 and so does 02. Where the text before the
    // digits differs, that text decides, so ttyS10 comes before ttyUSB0. A prefix comes first, and
    // a digit comes before a letter.
    void naturalOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("by number") << "ttyS2"
                                   << "ttyS10" << true;
        QTest::newRow("not the other way") << "ttyS10"
                                           << "ttyS2" << false;
        QTest::newRow("kinds first") << "ttyS10"
                                     << "ttyUSB0" << true;
        QTest::newRow("the same") << "ttyUSB1"
                                  << "ttyUSB1" << false;
        QTest::newRow("leading zeros") << "ttyS02"
                                       << "ttyS10" << true;
        QTest::newRow("longer runs") << "COM9"
                                     << "COM100" << true;
        QTest::newRow("a prefix") << "tty"
                                  << "ttyS0" << true;
        QTest::newRow("digits against letters") << "tty0"
                                                << "ttyA" << true;
    }

    void naturalOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(NaturalLess(a, b), less);
    }

    void theSystemsPortsAreListedByTheirDevices() {
        // Whatever this machine has: every entry a device file, in their natural order.
        const QList<TPortEntry> Ports = SystemPorts();
        for (qsizetype Row = 0; Row < Ports.size(); ++Row) {
            const TPortEntry& Entry = Ports[Row];
            QVERIFY2(SerialDevice::Exists(Entry.Name), qPrintable(Entry.Name));
#ifndef Q_OS_WIN
            QCOMPARE(Entry.Device, SerialDevice::Location(Entry.Name));
#endif
            if (Row > 0)
                QVERIFY2(!NaturalLess(Entry.Name, Ports[Row - 1].Name), qPrintable(Entry.Name));
        }
    }

    void theCliListsWhatThePickerLists() {
        // One lister for both: the same ports in the same order, under the same stable names.
        QTemporaryDir ById;
        QVERIFY(ById.isValid());
        // The picker and the tool are pointed at one temporary stable-name folder; the scope guard
        // restores the system folder on every exit, skips included.
        SerialDevice::SetStableNameFolder(ById.path());
        const auto Restore =
            qScopeGuard([] { SerialDevice::SetStableNameFolder("/dev/serial/by-id"); });
        if (SystemPorts(false).isEmpty())
            QSKIP("this machine has no serial port to list");
        const QString Stable = ById.filePath("usb-KV720_Test_Adapter_0042-if00-port0");
        // Links the first port's device into the folder, giving that port a stable name.
        QVERIFY(QFile::link(SystemPorts(false).front().Device, Stable));
        const QList<TPortEntry> Ports = SystemPorts(false);
        QCOMPARE(Ports.front().StableName, Stable);

        TAfPortComboBox Picker;
        Picker.UpdatePortList(false);
        QProcess Cli;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        // This variable points the tool at the same temporary folder.
        Environment.insert("KV720_SERIAL_BY_ID", ById.path());
        Cli.setProcessEnvironment(Environment);
        // Lists the ports through the command-line tool, one line per port.
        Cli.start(QStringLiteral(KV720_CLI_PATH), {"ports"});
        QVERIFY(Cli.waitForFinished(10000));
        QCOMPARE(Cli.exitCode(), 0);
        const QStringList Lines =
            QString::fromLocal8Bit(Cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

        QCOMPARE(Picker.count(), Ports.size());
        QCOMPARE(Lines.size(), Ports.size());
        for (qsizetype Row = 0; Row < Ports.size(); ++Row) {
            const TPortEntry& Entry = Ports[Row];
            // A port is shown by its stable name when it has one, and otherwise by its device
            // path.
            const QString Shown = Entry.StableName.isEmpty() ? Entry.Device : Entry.StableName;
            // The item data is the port's Name, and the tooltip's last line is the shown name.
            QCOMPARE(Picker.itemData(int(Row)).toString(), Entry.Name);
            QCOMPARE(Picker.itemData(int(Row), Qt::ToolTipRole).toString().split('\n').last(),
                     Shown);
            QVERIFY2(Lines[Row].startsWith(Shown + '\t'), qPrintable(Lines[Row]));
        }
        // After the tab, the first line lists device paths separated by ", ", including the first
        // port's device.
        QVERIFY2(Lines.front().section('\t', 1).split(", ").contains(Ports.front().Device),
                 qPrintable(Lines.front()));
    }
};

// Four test classes share one application; each runs in its own scope and is destroyed before the
// next, and any nonzero result makes the status nonzero.
int main(int argc, char* argv[]) {
    // The picker tests create widgets, which need a QApplication.
    QApplication App(argc, argv);
    int Status = 0;
    {
        TestAfComPort Test;
        Status |= QTest::qExec(&Test, argc, argv);
    }
    {
        TestSerialLine Test;
        Status |= QTest::qExec(&Test, argc, argv);
    }
    {
        TestPortWatch Test;
        Status |= QTest::qExec(&Test, argc, argv);
    }
    {
        TestAfPortComboBox Test;
        Status |= QTest::qExec(&Test, argc, argv);
    }
    return Status;
}

#include "tst_afcomport.moc"
