#include "SimProcess.h"
#include "TestHelpers.h"
#include "uAfComPort.h"
#include "uAfPortComboBox.h"
#include "uErrorReport.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

QString ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EAfComPortError& Error) {
        return Error.Message();
    }
    return QStringLiteral("<no error>");
}

// Reads through the port's own waits until Text has arrived (or a generous bound passes).
QByteArray ReadUntil(TAfComPort& Port, const QByteArray& Text, int TimeoutMs = 5000) {
    QByteArray Got;
    QElapsedTimer Clock;
    Clock.start();
    while (!Got.contains(Text) && Clock.elapsed() < TimeoutMs) {
        Port.WaitForData(10);
        Got += Port.ReadString();
    }
    return Got;
}

} // namespace

class TestAfComPort : public QObject {
    Q_OBJECT

private slots:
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

        Port.WriteString("\rC\r");
        QByteArray Answer = ReadUntil(Port, ">");
        QVERIFY2(Answer.contains("S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]"), Answer);

        Port.WriteString("P2\r");
        QVERIFY(ReadUntil(Port, "Ok").contains("Ok"));
        QVERIFY(Sim.WaitForLog("rx P2\\r"));

        Port.WriteString("\rC\r");
        Answer = ReadUntil(Port, "]");
        QVERIFY2(Answer.contains(";P2;"), Answer);
        // The simulator's log is written apart from its answers: give it a moment.
        QVERIFY(QTest::qWaitFor(
            [&] {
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
        QVERIFY(QTest::qWaitFor(
            [&] {
                Port.WaitForData(10);
                return Port.InCount() >= 10;
            },
            5000));
        const qint64 Waiting = Port.InCount();
        QByteArray Text = Port.ReadString();
        QVERIFY(Text.size() >= Waiting);
        QCOMPARE(Port.InCount() <= Waiting, true);
        if (!Text.endsWith('>'))
            Text += ReadUntil(Port, ">");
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
        QVERIFY(Sim.WaitForLog("tx S["));
        QTest::qWait(200);
        QVERIFY(Port.InCount() > 0);

        int Calls = 0;
        QByteArray Read;
        Port.SetOnDataRecived([&](QObject* Sender, qint64 Count) {
            QCOMPARE(Sender, &Port);
            QVERIFY(Count > 0);
            ++Calls;
            Read += Port.ReadString();
        });
        Port.WriteString("G1\r");
        QVERIFY(QTest::qWaitFor([&] { return Read.contains("Ok"); }, 5000));
        QVERIFY(Calls >= 1);
        QVERIFY2(Read.startsWith("S["), Read); // what waited comes first
    }

    void waitsThatSawBytesLeaveOneNotification() {
        // On a line that never falls quiet every wait sees bytes; a notification queued for
        // each would pile up faster than they are handled.
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--flood"}));
        TAfComPort Port;
        int Calls = 0;
        Port.SetOnDataRecived([&](QObject*, qint64) { ++Calls; });
        Port.SetPortName(Sim.DevicePath);
        Port.Open();
        for (int Wait = 0; Wait < 100; ++Wait) {
            Port.ReadString();
            Port.WaitForData(50);
        }
        QVERIFY(Port.InCount() > 0);
        QCoreApplication::sendPostedEvents(&Port, QEvent::MetaCall);
        QCOMPARE(Calls, 1);
    }

    void aWakeUpWithNothingLeftToReadIsNoLoss() {
        // The event loop may find the line readable and, before it tells the port, run a wait
        // of ours that takes the bytes; the port then reads nothing, which Qt reports as a
        // resource error. The line is still there.
        TBoxRecorder Catcher;
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        int Closed = 0;
        Port.SetOnPortClose([&](QObject*) { ++Closed; });
        Port.SetPortName(Sim.DevicePath);
        Port.Open();
        Port.WriteString("\rC\r");
        QThread::msleep(300); // the answer waits in the driver
        QMetaObject::invokeMethod(
            &Port,
            [&] {
                Port.WaitForData(10);
                Port.ReadString();
            },
            Qt::QueuedConnection);
        QCoreApplication::processEvents();
        QTest::qWait(300);
        QVERIFY(Port.IsOpen());
        QCOMPARE(Closed, 0);
        QVERIFY(Catcher.Reports().isEmpty());
        // It still tells of the bytes that come.
        QByteArray Read;
        Port.SetOnDataRecived([&](QObject*, qint64) { Read += Port.ReadString(); });
        Port.WriteString("\rC\r");
        QVERIFY(QTest::qWaitFor([&] { return Read.contains(">"); }, 5000));
        QVERIFY(Read.contains("S[5.1;"));
    }

    void openFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing path") << "/dev/kv720-no-such-port"
                                      << "Invalid port number (/dev/kv720-no-such-port)";
        QTest::newRow("missing name") << "ttyKV720none"
                                      << "Invalid port number (ttyKV720none)";
        QTest::newRow("none chosen") << ""
                                     << "No serial port chosen: pick one from the list or type "
                                        "the path of a device.";
    }

    void openFailures() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        TAfComPort Port;
        int Notifications = 0;
        Port.SetOnPortOpen([&](QObject*) { ++Notifications; });
        Port.SetPortName(name);
        QCOMPARE(ErrorOf([&] { Port.Open(); }), message);
        QVERIFY(!Port.IsOpen());
        QCOMPARE(Notifications, 0);
    }

    void aPortHeldByAnotherUserIsInUse() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort First, Second;
        First.SetPortName(Sim.DevicePath);
        Second.SetPortName(Sim.DevicePath);
        First.Open();
        QCOMPARE(ErrorOf([&] { Second.Open(); }),
                 QStringLiteral("Can't open device %1: it is in use by another program.")
                     .arg(Sim.DevicePath));
        QVERIFY(!Second.IsOpen());
    }

    void writeOnAClosedPortIsAnError() {
        TAfComPort Port;
        QCOMPARE(ErrorOf([&] { Port.WriteString("\rC\r"); }),
                 QStringLiteral("Write data error [requested: 3, free: 0] - AfComPort "));
    }

    void writeBeyondTheSendBufferIsAnError() {
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        Port.SetPortName(Sim.DevicePath);
        Port.Open();
        const QByteArray Huge(TAfComPort::SendBufferSize + 1, 'x');
        QVERIFY(ErrorOf([&] {
                    Port.WriteString(Huge);
                }).startsWith(QStringLiteral("Write data error [requested: 2049, free: ")));
        Port.WriteString(QByteArray()); // nothing to write is no error
    }

    void hangUpClosesThePortAndReportsOnce_data() {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("idle in the event loop") << false;
        QTest::newRow("inside a blocking wait") << true;
    }

    void hangUpClosesThePortAndReportsOnce() {
        QFETCH(bool, waiting);
        TBoxRecorder Catcher;
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfComPort Port;
        int Closed = 0;
        Port.SetOnPortClose([&](QObject*) { ++Closed; });
        Port.SetOnDataRecived([&](QObject*, qint64) { Port.ReadString(); });
        Port.SetPortName(Sim.DevicePath);
        Port.Open();

        Sim.Command("hangup");
        if (waiting) {
            QElapsedTimer Clock;
            Clock.start();
            while (Clock.elapsed() < 500)
                Port.WaitForData(5);
            QVERIFY(Port.IsOpen()); // closed outside the wait, by the event loop
            QCOMPARE(Port.InCount(), 0);
            Port.WriteString("\rC\r"); // no second report for a write in between
        }
        QVERIFY(QTest::qWaitFor([&] { return !Port.IsOpen(); }, 5000));
        QTest::qWait(300);
        QCOMPARE(Closed, 1);
        QCOMPARE(Catcher.Reports().size(), 1);
        QVERIFY2(Catcher.Reports().first().contains(Sim.DevicePath),
                 qPrintable(Catcher.Reports().first()));

        // The simulator serves a new line; the port opens on it again.
        const QByteArray Line = Sim.NextOutputLine();
        QVERIFY2(Line.startsWith("pty /"), Line);
        Port.SetPortName(QString::fromLocal8Bit(Line.mid(4)));
        Port.Open();
        QVERIFY(Port.IsOpen());
    }
};

class TestAfPortComboBox : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { TAfPortComboBox::SetPortLister({}); }

    void listsPortsAndBindsTheShownOne() {
        TAfPortComboBox::SetPortLister([] {
            return QList<TPortEntry>{{"ttyS0", "ttyS0", "16550A", false},
                                     {"ttyUSB0", "ttyUSB0", "USB serial", true},
                                     {"ttyUSB1", "ttyUSB1", "", false}};
        });
        TAfPortComboBox Picker;
        QCOMPARE(Picker.count(), 3);
        QCOMPARE(Picker.itemText(1), QStringLiteral("ttyUSB0"));
        QVERIFY(Picker.itemData(1, Qt::ForegroundRole).isValid());
        QVERIFY(!Picker.itemData(0, Qt::ForegroundRole).isValid());
        QVERIFY(Picker.itemData(1, Qt::ToolTipRole).toString().contains("In use"));

        TAfComPort Unnamed;
        Picker.SetComPort(&Unnamed);
        QCOMPARE(Picker.currentIndex(), 0);
        QCOMPARE(Unnamed.PortName(), QStringLiteral("ttyS0"));

        TAfComPort Named;
        Named.SetPortName("ttyUSB1");
        Picker.SetComPort(&Named);
        QCOMPARE(Picker.currentText(), QStringLiteral("ttyUSB1"));
        QCOMPARE(Named.PortName(), QStringLiteral("ttyUSB1"));
    }

    void noPortsLeavesThePickerEmpty() {
        TAfPortComboBox::SetPortLister([] { return QList<TPortEntry>{}; });
        TAfPortComboBox Picker;
        TAfComPort Port;
        Picker.SetComPort(&Port);
        QCOMPARE(Picker.count(), 0);
        QCOMPARE(Port.PortName(), QString());
    }

    void pickingOpensAndReopens() {
        TSimProcess First, Second;
        QVERIFY(First.Start({"--fast"}));
        QVERIFY(Second.Start({"--fast"}));
        int Lists = 0;
        TAfPortComboBox::SetPortLister([&] {
            ++Lists;
            return QList<TPortEntry>{{First.DevicePath, "first", "", false},
                                     {Second.DevicePath, "second", "", false}};
        });
        TAfPortComboBox Picker;
        TAfComPort Port;
        QStringList Events;
        Port.SetOnPortOpen([&](QObject*) { Events << "open " + Port.PortName(); });
        Port.SetOnPortClose([&](QObject*) { Events << "close " + Port.PortName(); });
        Picker.SetComPort(&Port);
        const int ListsBefore = Lists;

        emit Picker.activated(1);
        QVERIFY(Port.IsOpen());
        QCOMPARE(Port.PortName(), Second.DevicePath);
        emit Picker.activated(0);
        QCOMPARE(Events, (QStringList{"open " + Second.DevicePath, "close " + Second.DevicePath,
                                      "open " + First.DevicePath}));
        QCOMPARE(Picker.currentText(), QStringLiteral("first"));
        QCOMPARE(Lists, ListsBefore + 2); // rebuilt after each pick
    }

    void aTypedPathIsUsedLikeAPickedEntry() {
#ifdef Q_OS_WIN
        QSKIP("ports are picked from the list on Windows");
#endif
        TBoxRecorder Catcher;
        TSimProcess Sim;
        QVERIFY(Sim.Start({"--fast"}));
        TAfPortComboBox::SetPortLister([] { return QList<TPortEntry>{}; });
        TAfPortComboBox Picker;
        TAfComPort Port;
        Picker.SetComPort(&Port);
        Picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Picker));

        Picker.lineEdit()->setText(Sim.DevicePath);
        QTest::keyClick(Picker.lineEdit(), Qt::Key_Return);
        QVERIFY(Port.IsOpen());
        QCOMPARE(Port.PortName(), Sim.DevicePath);
        QCOMPARE(Picker.currentText(), Sim.DevicePath);

        Picker.lineEdit()->setText("/dev/kv720-no-such-port");
        QTest::keyClick(Picker.lineEdit(), Qt::Key_Enter);
        QVERIFY(!Port.IsOpen());
        QCOMPARE(Catcher.Reports(), QStringList{"Invalid port number (/dev/kv720-no-such-port)"});
    }
};

int main(int argc, char* argv[]) {
    QApplication App(argc, argv);
    int Status = 0;
    {
        TestAfComPort Test;
        Status |= QTest::qExec(&Test, argc, argv);
    }
    {
        TestAfPortComboBox Test;
        Status |= QTest::qExec(&Test, argc, argv);
    }
    return Status;
}

#include "tst_afcomport.moc"
