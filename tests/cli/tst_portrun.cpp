// kv720-cli's part for one port, in-process on a fake line with a driven clock: the same table
// of answers to a change that the window is held to, told as kv720-cli tells it.
#include "cli/uFields.h"
#include "cli/uPortRun.h"
#include "tests/support/ChangeAnswers.h"
#include "tests/support/FakeLine.h"

#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestPortRun)
#include "tst_portrun.moc"
