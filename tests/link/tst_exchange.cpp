// The exchange core on a fake line with a driven clock: the windows of each kind of exchange,
// the queue, and bytes that nobody asked for.
#include "link/uExchangeCore.h"
#include "tests/support/FakeLine.h"

#include <QTest>

namespace {

using TArrivals = QList<QPair<int, QByteArray>>;

// Bundles a fake line, the core under test and the records the core's callbacks leave; the same
// fake line is given as both constructor arguments, so everything the core writes and reads goes
// through it.
struct TCoreRig {
    TFakeLine Port;
    TExchangeCore Core{Port, Port};
    QList<QByteArray> Unasked;
    QList<qint64> UnaskedAt;
    QStringList Errors;

    TCoreRig() {
        // Bytes the fake line delivers reach the core only through this hook; without it nothing
        // would ever be collected.
        Port.OnData = [this] {
            Core.DataArrived();
        };
        // Each unasked batch is stored with the fake clock's time at hand-over, so tests can check
        // when the line counted as quiet.
        Core.OnUnasked = [this](const QByteArray& Text) {
            Unasked << Text;
            UnaskedAt << Port.Clock;
        };
        Core.OnError = [this](const QString& Message) {
            Errors << Message;
        };
        Port.Open();
    }
};

// At stays -1 and Done false until the answer callback runs; a test that finds Done false knows
// the exchange never completed.
struct TResult {
    bool Done = false;
    QByteArray Answer;
    qint64 At = -1;
};

// The callback holds Result and Port by reference, so both must outlive the exchange; it stamps
// the answer with the fake clock at the moment it is handed back.
TExchangeCore::TAnswer Into(TResult& Result, TFakeLine& Port) {
    return [&Result, &Port](const QByteArray& Answer) {
        Result = TResult{true, Answer, Port.Clock};
    };
}

} // namespace

// QFETCH of the arrivals column needs TArrivals registered as a metatype.
Q_DECLARE_METATYPE(TArrivals)

class TestExchange : public QObject {
    Q_OBJECT

private slots:
    // When an exchange ends and what it takes with it, for bytes arriving At ms after the
    // command was written.
    void windows_data() {
        QTest::addColumn<bool>("poll");
        QTest::addColumn<TArrivals>("arrivals");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("endsAt");

        // Worked ends in the rows below: a poll answer at 2 ends at 2 + 50 + 10 = 62; one at 45
        // would reach 105 but stops at the 100 ms window; one at 60 ends at 60 + 50 = 110. A
        // change answer at 2 ends at 52, before the piece at 62.
        const QByteArray S = "S[5.1]\r\n>";
        QTest::newRow("poll, silent: the answer window")
            << true << TArrivals{} << QByteArray() << 100;
        QTest::newRow("poll, prompt answer: 50 ms quiet and 10 more")
            << true << TArrivals{{2, S}} << S << 62;
        QTest::newRow("poll, the tail ends with the answer window")
            << true << TArrivals{{45, S}} << S << 100;
        QTest::newRow("poll, answer late in the window: no tail past it")
            << true << TArrivals{{60, S}} << S << 110;
        QTest::newRow("poll, pieces 40 ms apart are one answer")
            << true << TArrivals{{2, "S[5.1"}, {42, "]\r\n>"}} << S << 100;
        QTest::newRow("poll, a piece in the tail extends it")
            << true << TArrivals{{2, "S[5.1"}, {55, "]\r\n>"}} << S << 105;
        QTest::newRow("poll, 101 ms: too late")
            << true << TArrivals{{101, S}} << QByteArray() << 100;
        QTest::newRow("change, silent: the answer window")
            << false << TArrivals{} << QByteArray() << 100;
        QTest::newRow("change, answer: 50 ms of quiet, no tail")
            << false << TArrivals{{2, "Ok\r\n>"}} << QByteArray("Ok\r\n>") << 52;
        QTest::newRow("change, answer at the edge of the window")
            << false << TArrivals{{100, "Ok"}} << QByteArray("Ok") << 150;
        QTest::newRow("change, pieces 60 ms apart: the first only")
            << false << TArrivals{{2, "Ok"}, {62, "\r\n>"}} << QByteArray("Ok") << 52;
    }

    void windows() {
        QFETCH(bool, poll);
        QFETCH(TArrivals, arrivals);
        QFETCH(QByteArray, answer);
        QFETCH(int, endsAt);
        TCoreRig Line;
        // The clock starts at 1000 and arrivals are scheduled at absolute times, so the expected
        // offsets are measured from when the command is written.
        Line.Port.Clock = 1000;
        for (const auto& [At, Bytes] : arrivals)
            Line.Port.Arrive(1000 + At, Bytes);
        TResult Result;
        // Exchange only writes and queues, so the answer must still be missing here and appear
        // only once the fake clock runs.
        Line.Core.Exchange("C\r", poll ? PollTiming : ChangeTiming, Into(Result, Line.Port));
        QVERIFY(!Result.Done); // nothing waits: the caller goes on at once
        QCOMPARE(Line.Port.Written, QByteArray("C\r"));
        Line.Port.Settle();
        QVERIFY(Result.Done);
        QCOMPARE(Result.Answer, answer);
        QCOMPARE(Result.At - 1000, qint64(endsAt));
        QVERIFY(!Line.Core.Busy());
    }

    void aLineThatNeverFallsQuietEndsTheExchangeAtTheCap_data() {
        QTest::addColumn<bool>("poll");
        QTest::addColumn<int>("endsAt");
        QTest::newRow("poll: from its start") << true << 500;
        QTest::newRow("change: from the first byte") << false << 10 + 500;
    }

    void aLineThatNeverFallsQuietEndsTheExchangeAtTheCap() {
        QFETCH(bool, poll);
        QFETCH(int, endsAt);
        TCoreRig Line;
        // Noise every 20 ms never leaves the 50 ms of quiet that would end an exchange, so only
        // the 500 ms cap can end it.
        for (int At = 10; At < 3000; At += 20)
            Line.Port.Arrive(At, "noise\r\n");
        TResult Result;
        Line.Core.Exchange("C\r", poll ? PollTiming : ChangeTiming, Into(Result, Line.Port));
        Line.Port.Advance(1000);
        QVERIFY(Result.Done);
        QCOMPARE(Result.At, qint64(endsAt));
        // The rest goes out half a second at a time, as unasked bytes.
        Line.Port.Settle();
        QVERIFY(Line.Unasked.size() >= 4);
        // The last batch is left out because the final noise stops short of a full cap, so its gap
        // may be shorter; every earlier gap may exceed 500 by at most one 20 ms arrival step.
        for (qsizetype I = 1; I < Line.UnaskedAt.size() - 1; ++I)
            QVERIFY(Line.UnaskedAt[I] - Line.UnaskedAt[I - 1] <= 500 + 20);
    }

    // A line faster than 9600 Bd (a pseudo-terminal, a broken device): an answer and each
    // batch of unasked bytes end at a bounded size, not only at the time cap.
    void aFloodIsTakenInBoundedPieces() {
        TCoreRig Line;
        const QByteArray Chunk(1000, 'x');
        // 1000-byte chunks every 2 ms from 10 to 398 give 195 chunks, far faster than the serial
        // rate the timings assume.
        for (int At = 10; At < 400; At += 2)
            Line.Port.Arrive(At, Chunk);
        TResult Result;
        Line.Core.Exchange("C\r", ChangeTiming, Into(Result, Line.Port));
        Line.Port.Settle();
        QVERIFY(Result.Done);
        // A piece stops at the first arrival that takes it to MaxCollected, so it can overshoot by
        // less than one chunk.
        QVERIFY(Result.Answer.size() >= MaxCollected);
        QVERIFY(Result.Answer.size() < MaxCollected + Chunk.size());
        QVERIFY(Result.At < 10 + 500);
        qsizetype All = Result.Answer.size();
        for (const QByteArray& Batch : std::as_const(Line.Unasked)) {
            QVERIFY(Batch.size() < MaxCollected + Chunk.size());
            All += Batch.size();
        }
        // The answer plus every unasked batch must add up to all 195 000 bytes sent.
        QCOMPARE(All, Chunk.size() * 195); // nothing lost on the way
    }

    void oneExchangeAtATimeInOrder() {
        TCoreRig Line;
        Line.Port.AnswerEachLine(5, "Ok\r\n>");
        QList<QByteArray> Done;
        const auto Record = [&](QByteArray Name) {
            return [&Done, Name](const QByteArray&) {
                Done << Name;
            };
        };
        // The last argument marks this exchange as a poll that is refused while another poll is
        // running or waiting, which is why the second poll returns false.
        QVERIFY(Line.Core.Exchange("\rC\r", PollTiming, Record("poll"), {}, true));
        // A change made while the poll runs waits for it; another poll is dropped.
        QVERIFY(Line.Core.Exchange("P1\r", ChangeTiming, Record("P1")));
        QVERIFY(!Line.Core.Exchange("\rC\r", PollTiming, Record("poll 2"), {}, true));
        QVERIFY(Line.Core.Exchange("N8\r", ChangeTiming, Record("N8")));
        // Plain Send bytes are queued behind the waiting exchanges rather than written at once.
        Line.Core.Send("typed\r");
        QCOMPARE(Line.Port.Written, QByteArray("\rC\r"));
        // At 20 ms the poll's window is still open, so nothing queued behind it has been written
        // yet.
        Line.Port.Advance(20);
        QCOMPARE(Line.Port.Written, QByteArray("\rC\r")); // still the poll's
        Line.Port.Settle();
        QCOMPARE(Line.Port.Written, QByteArray("\rC\rP1\rN8\rtyped\r"));
        QCOMPARE(Done, (QList<QByteArray>{"poll", "P1", "N8"}));
        QVERIFY(!Line.Core.Busy());
    }

    void commandsAreLoggedAsTheyGoOut() {
        TCoreRig Line;
        QList<QByteArray> Events;
        Line.Port.OnWrite = [&](const QByteArray& Text) {
            Events << "write " + Text;
        };
        // The fourth argument of the second exchange runs when its turn comes, after the poll has
        // finished and just before its command is written.
        Line.Core.Exchange("\rC\r", PollTiming, [&](const QByteArray&) { Events << "poll done"; });
        Line.Core.Exchange(
            "P1\r", ChangeTiming, [&](const QByteArray&) { Events << "P1 done"; },
            [&] { Events << "log P1"; });
        Line.Port.Settle();
        QCOMPARE(Events, (QList<QByteArray>{"write \rC\r", "poll done", "log P1", "write P1\r",
                                            "P1 done"}));
    }

    void bytesOutsideAnExchangeComeOnceTheLineIsQuiet() {
        TCoreRig Line;
        // Two pieces 30 ms apart are joined; the batch goes out 50 ms after the last one, at 90.
        Line.Port.Arrive(10, "M[99]");
        Line.Port.Arrive(40, "\r\n");
        Line.Port.Settle();
        QCOMPARE(Line.Unasked, QList<QByteArray>{"M[99]\r\n"});
        QCOMPARE(Line.UnaskedAt, QList<qint64>{40 + 50});
    }

    void aLateAnswerIsNotTheNextExchangesAnswer() {
        // The previous poll got nothing in time; its answer is still coming in when the next
        // exchange starts: it is handed over as unasked, not taken as this answer.
        TCoreRig Line;
        TResult First, Second;
        // The poll's 100 ms window passes in silence, so it ends with an empty answer before the
        // bytes at 130 arrive.
        Line.Core.Exchange("\rC\r", PollTiming, Into(First, Line.Port));
        Line.Port.Arrive(130, "S[5.1]");
        Line.Port.Advance(140);
        QVERIFY(First.Done && First.Answer.isEmpty());
        Line.Core.Exchange("\rC\r", PollTiming, Into(Second, Line.Port));
        // Starting the next exchange flushes the bytes already waiting as unasked at once, before
        // the clock advances.
        QCOMPARE(Line.Unasked, QList<QByteArray>{"S[5.1]"});
        Line.Port.Settle();
        QVERIFY(Second.Done && Second.Answer.isEmpty());
    }

    void closingDropsWhatRunsAndWaits() {
        TCoreRig Line;
        TResult Poll, Change;
        Line.Core.Exchange("\rC\r", PollTiming, Into(Poll, Line.Port));
        Line.Core.Exchange("P1\r", ChangeTiming, Into(Change, Line.Port));
        Line.Port.Arrive(5, "S[");
        Line.Port.Advance(10);
        // The port is closed and the core reset while the poll is still collecting and the change
        // still waits.
        Line.Port.Close();
        Line.Core.Reset();
        Line.Port.Settle();
        QVERIFY(!Poll.Done && !Change.Done);
        QCOMPARE(Line.Port.Written, QByteArray("\rC\r"));
        QVERIFY(!Line.Core.Busy());
        // Reset must also leave no wake-up pending on the fake line, or a later Settle could still
        // run an old exchange.
        QVERIFY(!Line.Port.WakePending());
    }

    void aFailedWriteIsReportedAndTheNextExchangeGoesOn() {
        TCoreRig Line;
        int Writes = 0;
        Line.Port.OnWrite = [&](const QByteArray&) {
            // Only the first write fails, so the poll is lost and reported through OnError with
            // the exception's message, while the queued change is written and answered.
            if (++Writes == 1)
                throw std::runtime_error("Write data error [requested: 3, free: 0]");
        };
        TResult Poll, Change;
        Line.Core.Exchange("\rC\r", PollTiming, Into(Poll, Line.Port));
        Line.Core.Exchange("P1\r", ChangeTiming, Into(Change, Line.Port));
        Line.Port.Settle();
        QCOMPARE(Line.Errors, QStringList{"Write data error [requested: 3, free: 0]"});
        QVERIFY(!Poll.Done);
        QVERIFY(Change.Done);
    }

    void aCallbackMayQueueTheNextExchange() {
        TCoreRig Line;
        Line.Port.AnswerEachLine(5, "Ok");
        QList<QByteArray> Done;
        Line.Core.Exchange("A\r", ChangeTiming, [&](const QByteArray&) {
            Done << "A";
            // An exchange queued from inside a callback joins the end of the queue, so C goes
            // after B, which was queued earlier.
            Line.Core.Exchange("C\r", ChangeTiming, [&](const QByteArray&) { Done << "C"; });
        });
        Line.Core.Exchange("B\r", ChangeTiming, [&](const QByteArray&) { Done << "B"; });
        Line.Port.Settle();
        QCOMPARE(Done, (QList<QByteArray>{"A", "B", "C"}));
        QCOMPARE(Line.Port.Written, QByteArray("A\rB\rC\r"));
    }
};

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
