// kv720-cli's part for one port, in-process on a fake line with a driven clock: the same table
// of answers to a change that the window is held to, told as kv720-cli tells it.
#include "cli/uFields.h"
#include "cli/uPortRun.h"
#include "tests/support/ChangeAnswers.h"
#include "tests/support/FakeLine.h"

#include <QTest>

namespace {

// show on a fake line, with what it tells the user.
struct TShow {
    explicit TShow(int Wait)
        : Owned(std::make_unique<TFakeNamedLine>()), Line(*Owned),
          Run(Options(Wait), std::move(Owned), Line, {}) {
        Run.OnNote = [this](const QString& Message) {
            Notes << Message;
        };
    }
    static TCliOptions Options(int Wait) {
        TCliOptions Result;
        Result.Command = TCliOptions::Show;
        Result.Wait = Wait;
        return Result;
    }
    std::unique_ptr<TFakeNamedLine> Owned;
    TFakeNamedLine& Line;
    TPortRun Run;
    QStringList Notes;
};

} // namespace

class TestPortRun : public QObject {
    Q_OBJECT

private slots:
    void changeAnswers_data() { AddChangeAnswerRows(); }

    void changeAnswers() {
        QFETCH(int, row);
        const TChangeAnswer Case = ChangeAnswers()[row];
        TCliOptions Options;
        Options.Command = TCliOptions::Set;
        auto Owned = std::make_unique<TFakeNamedLine>();
        TFakeNamedLine& Line = *Owned;
        PlayRepeater(Line, Case, [&Line] { Line.Lose(QStringLiteral("gone")); });
        TPortRun Run(Options, std::move(Owned), Line, {TChange{FindField("Parity"), 1}});
        QStringList Said;
        Run.OnOut = [&Said](const QString& Text) {
            Said << Text.trimmed();
        };
        Run.OnNote = [&Said](const QString& Message) {
            Said << Message;
        };
        Run.Start();
        Line.Settle();

        QVERIFY(Run.IsDone());
        QCOMPARE(Run.Outcome().Status, Case.Exit);
        for (const QString& Expected : Case.Cli)
            QVERIFY2(Said.contains(Expected), qPrintable(Said.join('\n')));
        // The change went out once, and the verdict needed a poll only after a report.
        QCOMPARE(Line.Written.count("P1\r"), 1);
        QCOMPARE(Line.Written.startsWith("\rC\rP1\r" + QByteArray(Case.RedLines ? "\rC\r" : "")),
                 true);
        QCOMPARE(Run.Outcome().Answered.size(), Case.Exit == 3 ? 0 : 1);
    }

    // --wait bounds the wait: a silent port is given up the window and half a second after
    // the poll, and the message gives both.
    void aSilentPortCostsTheWindowAndHalfASecond() {
        TShow Show(10000);
        Show.Run.Start();
        Show.Line.Settle(60000);
        QVERIFY(Show.Run.IsDone());
        QCOMPARE(Show.Line.Clock, qint64(10000 + 500));
        QCOMPARE(Show.Notes.size(), 1);
        QVERIFY2(
            Show.Notes[0].contains("no answer to the poll within 10000 ms, nor in 500 ms more"),
            qPrintable(Show.Notes[0]));
    }

    // A server that passes one byte a second: the answer is arriving, not wrong, and asking
    // again would only start another.
    void aSlowAnswerIsToldAsStillArriving() {
        TShow Show(100);
        Show.Line.OnWrite = [&Line = Show.Line](const QByteArray&) {
            const QByteArray Answer = "5.1;M1;B9600";
            for (int I = 0; I < Answer.size(); ++I)
                Line.Arrive(Line.Clock + 5 + 1000 * I, Answer.mid(I, 1));
        };
        Show.Run.Start();
        Show.Line.Settle(3000);
        QVERIFY(Show.Run.IsDone());
        QCOMPARE(Show.Run.Outcome().Status, 3);
        QCOMPARE(Show.Line.Written, QByteArray("\rC\r"));
        QCOMPARE(Show.Notes.size(), 1);
        QVERIFY2(Show.Notes[0].startsWith("fake: the answer to the poll was still arriving after "),
                 qPrintable(Show.Notes[0]));
    }

    // A run that ends between its changes reports what the repeater holds as far as it knows:
    // a change answered "Ok" is changed, one without a usable answer unknown, never unchanged;
    // the settings read before it are marked stale. After a stop, nothing more is written.
    void aRunEndingBetweenChanges_data() {
        QTest::addColumn<QString>("ending");  // what ends it
        QTest::addColumn<QString>("changed"); // "Field before->after", ...
        QTest::addColumn<QString>("unknown"); // "Field before->sent", ...
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QByteArray>("written");
        const QByteArray Both = "\rC\rP1\rS2\r";
        QTest::newRow("the line lost before the second answer") << "lost"
                                                                << "Parity 0->1"
                                                                << "StopBits 1->2" << true << Both;
        QTest::newRow("the second change unanswered") << "silent"
                                                      << "Parity 0->1"
                                                      << "StopBits 1->2" << true << Both;
        QTest::newRow("a report to the second, and its check unanswered")
            << "report"
            << "Parity 0->1"
            << "StopBits 1->2" << true << Both + "\rC\r";
        QTest::newRow("a stop while the second change waits") << "stop"
                                                              << "Parity 0->1"
                                                              << "StopBits 1->2" << true << Both;
        QTest::newRow("a stop while the read-back runs: no more tries")
            << "stop at read-back"
            << "Parity 0->1, StopBits 1->2"
            << "" << true << Both + "\rC\r";
        QTest::newRow("read back") << ""
                                   << "Parity 0->1, StopBits 1->2"
                                   << "" << false << Both + "\rC\r";
    }

    void aRunEndingBetweenChanges() {
        QFETCH(QString, ending);
        TCliOptions Options;
        Options.Command = TCliOptions::Set;
        auto Owned = std::make_unique<TFakeNamedLine>();
        TFakeNamedLine& Line = *Owned;
        TPortRun Run(Options, std::move(Owned), Line,
                     {TChange{FindField("Parity"), 1}, TChange{FindField("StopBits"), 2}});
        Run.OnOut = [](const QString&) {
        };
        Run.OnNote = [](const QString&) {
        };
        int Polls = 0;
        Line.OnWrite = [&](const QByteArray& Text) {
            if (Text == "\rC\r") {
                ++Polls;
                if (Polls > 1 && ending == "report")
                    return;
                // The read-back answers in noise: a reading that would be tried again.
                if (Polls > 1 && ending == "stop at read-back") {
                    Line.Arrive(Line.Clock + 2, "noise\r\n>");
                    Line.Happen(Line.Clock + 1, [&Run] { Run.Stop("stopped by SIGTERM"); });
                    return;
                }
                Line.Arrive(Line.Clock + 2, Polls > 1 ? "S[5.1;M1;L01;B9600;P1;N8;S2;T1000;G0]\r\n>"
                                                      : SettingsWithParity(0));
            } else if (Text == "P1\r") {
                Line.Arrive(Line.Clock + 2, "Ok\r\n>");
            } else if (Text == "S2\r") {
                if (ending == "lost")
                    Line.Happen(Line.Clock + 20, [&Line] { Line.Lose("gone"); });
                else if (ending == "stop")
                    Line.Happen(Line.Clock + 20, [&Run] { Run.Stop("stopped by SIGTERM"); });
                else if (ending == "report")
                    Line.Arrive(Line.Clock + 2, "E[5] Bad value\r\n>");
                else if (ending.isEmpty() || ending == "stop at read-back")
                    Line.Arrive(Line.Clock + 2, "Ok\r\n>");
            }
        };
        Run.Start();
        Line.Settle();

        QVERIFY(Run.IsDone());
        const auto Told = [](const QList<TFieldPair>& Pairs) {
            QStringList Words;
            for (const TFieldPair& Pair : Pairs)
                Words << QStringLiteral("%1 %2->%3")
                             .arg(QLatin1String(FieldAt(Pair.Field).Name))
                             .arg(Pair.First ? QString::number(*Pair.First) : "?")
                             .arg(Pair.Second);
            return Words.join(", ");
        };
        QTEST(Told(Run.Outcome().Changed), "changed");
        QTEST(Told(Run.Outcome().Unknown), "unknown");
        QTEST(Run.Outcome().SettingsStale, "stale");
        QTEST(Line.Written, "written");
        QCOMPARE(Run.Outcome().Status, ending.isEmpty() ? 0 : 3);
    }
};

QTEST_GUILESS_MAIN(TestPortRun)
#include "tst_portrun.moc"
