// The error report without widgets: what RunGuarded catches reaches the installed reporter,
// and the standard error when there is none. Linked against kv720_link alone, on purpose.
#include "link/uError.h"

#include <QTest>

#include <stdexcept>

class TestError : public QObject {
    Q_OBJECT

private slots:
    void withoutReporterTheMessageGoesToTheStandardError_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("the program's error") << 0 << QStringLiteral("Port zavřen (/dev/ttyS0)");
        QTest::newRow("any other") << 1 << QStringLiteral("bad thing");
        QTest::newRow("not an exception class") << 2 << QStringLiteral("Unknown error");
    }

    void withoutReporterTheMessageGoesToTheStandardError() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QTest::ignoreMessage(QtWarningMsg, message.toUtf8().constData());
        RunGuarded([&] {
            if (kind == 0)
                throw EKV720Error(message);
            if (kind == 1)
                throw std::runtime_error(message.toStdString());
            throw 42;
        });
    }

    void aReporterTakesEveryReportUntilReplaced() {
        QStringList Told;
        const TErrorReporter Collect = [&](const QString& Message) {
            Told << Message;
        };
        QVERIFY(!SetErrorReporter(Collect));
        RunGuarded([] { throw EKV720Error(QStringLiteral("first")); });
        ReportError(QStringLiteral("second"));
        QCOMPARE(Told, (QStringList{"first", "second"}));

        // One that fails in turn lets nothing out of RunGuarded.
        QVERIFY(SetErrorReporter([](const QString&) { throw std::runtime_error("again"); }));
        RunGuarded([] { throw EKV720Error(QStringLiteral("third")); });

        SetErrorReporter({});
        QTest::ignoreMessage(QtWarningMsg, "fourth");
        ReportError(QStringLiteral("fourth"));
        QCOMPARE(Told.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestError)
#include "tst_error.moc"
