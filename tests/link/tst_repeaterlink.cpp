// The repeater link alone, on a fake line with a driven clock: the verdicts on a change, which
// report is news, presence, and what the user's action does to an answer on its way.
#include "link/uRepeaterLink.h"
#include "tests/support/ChangeAnswers.h"
#include "tests/support/FakeLine.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QByteArray Settings = SettingsWithParity(0);

// The link on a fake line, with everything it tells written down.
struct TRig {
    TFakeLine Line;
    TRepeaterLink Link{Line, Line};
    QList<TChangeResult> Verdicts;
    QStringList Reports; // "text" or "typed:text"
    QStringList Log;     // "kind:line"
    QList<qint64> Times; // of the logged lines, on the wire's clock
    QStringList Shown;   // settings bodies
    int Lost = 0;

    TRig() {
        Line.OnData = [this] {
            Link.DataArrived();
        };
        QObject::connect(&Link, &TRepeaterLink::ChangeDone,
                         [this](const TChangeResult& Result) { Verdicts << Result; });
        QObject::connect(
            &Link, &TRepeaterLink::ReportArrived, [this](const TReplyReport& Report, bool Typed) {
                Reports << (Typed ? "typed:" : "") + QString::fromStdString(Report.Message());
            });
        QObject::connect(&Link, &TRepeaterLink::Traffic,
                         [this](const QByteArray& Text, TTraffic Kind, qint64 At) {
                             Log << QString(Kind == TTraffic::Sent     ? "sent:"
                                            : Kind == TTraffic::Report ? "red:"
                                                                       : "green:") +
                                        QString::fromLatin1(Text);
                             Times << At;
                         });
        QObject::connect(&Link, &TRepeaterLink::SettingsRead, [this](const TSettingsLine& Reading) {
            Shown << QString::fromStdString(Reading.Body);
        });
        QObject::connect(&Link, &TRepeaterLink::RepeaterLost, [this] { ++Lost; });
        Line.Open();
        Link.PortOpened();
    }
    // Two answered polls: the repeater known to answer, its settings shown.
    void Connect() {
        Line.AnswerEachLine(2, Settings);
        Poll();
        Poll();
        Log.clear();
        Times.clear();
        Shown.clear();
        Line.Written.clear();
    }
    void Poll() {
        Link.Poll();
        Line.Settle();
    }
};

} // namespace

class TestRepeaterLink : public QObject {
    Q_OBJECT

private slots:
    void changeAnswers_data() { AddChangeAnswerRows(); }

    // What becomes of a change for each kind of answer; none of its reports is news.
    void changeAnswers() {
        QFETCH(int, row);
        const TChangeAnswer Case = ChangeAnswers()[row];
        TRig Rig;
        Rig.Connect();
        PlayRepeater(Rig.Line, Case, [&Rig] {
            Rig.Line.Close();
            Rig.Link.PortClosed();
        });
        Rig.Link.UserActed();
        Rig.Link.Change("P1", "Parity = odd");
        Rig.Line.Settle();

        if (Case.Verdict < 0) {
            QVERIFY(Rig.Verdicts.isEmpty()); // the loss is the port's to tell
            QVERIFY(!Rig.Link.Busy());
            return;
        }
        QCOMPARE(Rig.Verdicts.size(), 1);
        const TChangeResult& Result = Rig.Verdicts[0];
        QCOMPARE(int(Result.Verdict), Case.Verdict);
        QCOMPARE(Result.Text, QStringLiteral("Parity = odd"));
        QCOMPARE(Rig.Log.first(), QStringLiteral("sent:P1\r"));
        QCOMPARE(Rig.Log.filter("red:").size(), Case.RedLines);
        // A report in the answer means a poll before the verdict, and none otherwise.
        QCOMPARE(Rig.Line.Written, Case.RedLines ? QByteArray("P1\r\rC\r") : QByteArray("P1\r"));
        QCOMPARE(Result.Check.has_value(), Case.RedLines > 0);
        QVERIFY(Rig.Reports.isEmpty());
        QCOMPARE(Rig.Link.NoReply(), Case.Pieces.isEmpty());

        // The line goes on babbling the same report: still no news, only the log.
        if (Case.RedLines) {
            Rig.Line.Arrive(Rig.Line.Clock + 5, Case.Pieces[0].second);
            Rig.Poll();
            QVERIFY(Rig.Reports.isEmpty());
        }
    }

    // Lines that come in pieces around a poll's start (a babbling line, a flood): each logged
    // once, whole, in order, at the time its first byte was read; the poll's own answer still
    // reads and never joins someone else's line.
    void linesInPiecesAroundAPoll_data() {
        QTest::addColumn<int>("scene");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QList<qint64>>("times"); // after the start
        QTest::addColumn<int>("shown");
        QTest::newRow("the rest comes with the poll's answer")
            << 0 << QStringList{"green:noise 1", "green:noise 2", "green:noise 3"}
            << QList<qint64>{1, 1, 400} << 1;
        QTest::newRow("the rest comes in reads of its own during the poll")
            << 1 << QStringList{"green:noise 1", "green:noise 2"} << QList<qint64>{1, 12} << 1;
        QTest::newRow("the poll's answer starts afresh: the piece stands alone")
            << 2 << QStringList{"green:noi"} << QList<qint64>{1} << 1;
        QTest::newRow("a silent poll ends the line")
            << 3 << QStringList{"green:abc"} << QList<qint64>{1} << 0;
    }

    void linesInPiecesAroundAPoll() {
        QFETCH(int, scene);
        TRig Rig;
        Rig.Connect();
        const qint64 T0 = Rig.Line.Clock;
        auto& Line = Rig.Line;
        Line.OnWrite = nullptr;
        // The poll goes out while the unasked bytes are still being collected.
        Line.Happen(T0 + 20, [&Rig] { Rig.Link.Poll(); });
        switch (scene) {
        case 0:
            Line.Arrive(T0 + 1, "noise 1\r\nnoi");
            Line.Arrive(T0 + 30, "se 2\r\n" + Settings);
            Line.Arrive(T0 + 400, "noise 3\r\n");
            break;
        case 1:
            Line.Arrive(T0 + 1, "noise 1\r");
            Line.Arrive(T0 + 12, "\nnoi");
            Line.Arrive(T0 + 22, "se");
            Line.Arrive(T0 + 25, " 2\r\n" + Settings);
            break;
        case 2:
            Line.Arrive(T0 + 1, "noi");
            Line.Arrive(T0 + 30, Settings);
            break;
        case 3:
            Line.Arrive(T0 + 1, "abc");
            break;
        }
        Line.Settle();
        QTEST(Rig.Log, "log");
        QFETCH(QList<qint64>, times);
        for (qint64& At : times)
            At += T0;
        QCOMPARE(Rig.Times, times);
        QTEST(int(Rig.Shown.size()), "shown");
    }

    // A report is news once; the same again only until the user changes something or the port
    // opens again; after a typed line it is said to answer that line.
    void reportsAreNewsOnce() {
        TRig Rig;
        Rig.Connect();
        const auto Send = [&Rig](const QByteArray& Text) {
            Rig.Line.Arrive(Rig.Line.Clock + 1, Text);
            Rig.Line.Settle();
        };
        Send("E[7] x\r\n>");
        Send("E[7] x\r\n>");
        Send("E[8] y\r\n>");
        QCOMPARE(Rig.Reports, (QStringList{" x", " y"}));
        QCOMPARE(Rig.Log.count("red:E[7] x"), 2);
        Rig.Poll(); // normal answers in between make nothing new
        Send("E[7] x\r\n>");
        QCOMPARE(Rig.Reports.size(), 2);

        Rig.Line.AnswerEachLine(2, "Ok\r\n>");
        Rig.Link.Change("P1", "p");
        Rig.Line.Settle();
        Send("E[7] x\r\n>");
        QCOMPARE(Rig.Reports.size(), 3);

        Rig.Link.PortOpened();
        Rig.Link.SendLine("X\r");
        Rig.Line.OnWrite = nullptr;
        Send("E[7] x\r\n>");
        QCOMPARE(Rig.Reports.last(), QStringLiteral("typed: x"));
    }

    void presence_data() {
        QTest::addColumn<QByteArray>("before"); // what the repeater said last
        QTest::addColumn<bool>("portLost");
        QTest::addColumn<int>("warnings");
        QTest::newRow("falls silent") << QByteArray() << false << 1;
        QTest::newRow("announced its switch Off") << QByteArray("M[99]\r\n>") << false << 0;
        QTest::newRow("the port itself lost") << QByteArray() << true << 0;
    }

    void presence() {
        QFETCH(QByteArray, before);
        QFETCH(bool, portLost);
        QFETCH(int, warnings);
        TRig Rig;
        Rig.Connect();
        if (!before.isEmpty()) {
            Rig.Line.Arrive(Rig.Line.Clock + 1, before);
            Rig.Line.Settle();
        }
        Rig.Line.OnWrite = nullptr;
        Rig.Line.Lost = portLost;
        Rig.Poll();
        Rig.Poll(); // and stays silent
        QCOMPARE(Rig.Lost, warnings);
        QVERIFY(Rig.Link.NoReply());
        QVERIFY(!Rig.Link.ConfigOffSeen()); // forgotten once the repeater fell silent
    }

    // A poll's answer shows the settings only when the user did nothing since it went out.
    void theUsersActionWinsOverAnAnswerOnItsWay() {
        TRig Rig;
        Rig.Connect();
        Rig.Link.Poll();
        Rig.Line.Advance(1);
        Rig.Link.UserActed();
        Rig.Line.Settle();
        QVERIFY(Rig.Shown.isEmpty());
        Rig.Poll();
        QCOMPARE(Rig.Shown.size(), 1);
        Rig.Link.SetEditing(true);
        Rig.Poll();
        QCOMPARE(Rig.Line.Written, QByteArray("\rC\r\rC\r")); // none while the user types
    }

    // An answer that stops inside its settings line is followed, not cut in two.
    void aCutAnswerIsFollowed() {
        TRig Rig;
        Rig.Link.SetReadAttempts(3);
        Rig.Line.OnWrite = [&Rig](const QByteArray&) {
            Rig.Line.Arrive(Rig.Line.Clock + 2, "S[5.1;M1;L01;B96");
            Rig.Line.Arrive(Rig.Line.Clock + 90, "00;P1;N8;S1;T1000;G0]\r\n>");
        };
        std::optional<TReading> Got;
        Rig.Link.Read([&Got](const TReading& Reading) { Got = Reading; });
        Rig.Line.Settle();
        QVERIFY(Got && Got->Readable());
        QCOMPARE(Got->Settings->Settings->Parity, 1);
        QCOMPARE(Rig.Line.Written, QByteArray("\rC\r"));
    }
};

QTEST_GUILESS_MAIN(TestRepeaterLink)
#include "tst_repeaterlink.moc"
