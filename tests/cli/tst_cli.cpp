// kv720-cli run as a user runs it, against the simulated repeater on a pseudo-terminal: what it
// prints, the bytes it sends, and how it ends on each fault of the line.
#include "tests/support/CliProcess.h"
#include "tests/support/Ser2Net.h"
#include "tests/support/SimProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

// Generous bounds: the machine may be loaded. A run that works takes well under a second.
constexpr int Patience = 10000;

// "B19200\r" as the simulator logs what it received.
QByteArray Escaped(QByteArray Commands) {
    // The parameter is a copy, so replace changes only the copy. For example, "P1\rT500\r" becomes
    // the text P1\rT500\r as the simulator's Received shows it.
    return Commands.replace("\r", "\\r");
}

// One poll as it appears in Received, in the escaped form: a CR, "C", then a CR. A run that works
// sends it before anything else, and again after commands to check them.
const QByteArray Poll = "\\rC\\r";

// The fields of the simulator's own latest settings line ("tx S[5.1;M1;L01;...]"), named as
// the tool names them; once every poll it logged has its answer logged too.
QJsonObject SimSettings(TSimProcess& Sim) {
    // Waits until at least one settings answer is logged and the number of logged settings answers
    // equals the number of logged polls. A poll whose answer is still pending would otherwise let
    // an older settings line be read.
    const bool Settled = QTest::qWaitFor(
        [&] {
            const QByteArray Log = Sim.Log();
            return Log.count("tx S[") > 0 && Log.count("tx S[") == Log.count("rx C\\r");
        },
        Patience);
    if (!Settled)
        return {};
    QByteArray Line;
    for (const QByteArray& Logged : Sim.Log().split('\n'))
        if (Logged.startsWith("tx S["))
            Line = Logged;
    QJsonObject Settings;
    const qsizetype Close = Line.indexOf(']');
    if (Close < 0)
        return Settings;
    // mid(5, ...) skips the five characters of "tx S[" and stops before the ']'. For example,
    // "5.1;M1;L01;B9600;..." splits into "5.1", "M1", "L01" and so on.
    const QList<QByteArray> Elements = Line.mid(5, Close - 5).split(';');
    // The version stays a string, as in the tool's JSON, while every other field is an integer.
    Settings["Version"] = QString::fromLatin1(Elements.front());
    for (const QByteArray& E : Elements.mid(1)) {
        // The first character is the field letter, and the rest is its number.
        const QByteArray Value = E.mid(1);
        switch (E.front()) {
        case 'M':
            Settings["Mode"] = Value.toInt();
            break;
        case 'L':
            // The L element carries both lines, one digit each: "L01" gives LineA 0 and LineB 1.
            Settings["LineA"] = Value.left(1).toInt();
            Settings["LineB"] = Value.mid(1).toInt();
            break;
        case 'B':
            Settings["Baud"] = Value.toInt();
            break;
        case 'P':
            Settings["Parity"] = Value.toInt();
            break;
        case 'N':
            Settings["DataBits"] = Value.toInt();
            break;
        case 'S':
            Settings["StopBits"] = Value.toInt();
            break;
        case 'T':
            Settings["TimeDelay"] = Value.toInt();
            break;
        case 'G':
            Settings["Language"] = Value.toInt();
            break;
        }
    }
    return Settings;
}

QJsonObject JsonOf(const QByteArray& Text) {
    // Text that is not a JSON object, including invalid JSON, yields an empty object.
    return QJsonDocument::fromJson(Text).object();
}

QByteArray FactoryShow(const char* Version, bool TimeDelay) {
    // This is the show text for factory settings, one field a line, with two spaces before the
    // words in parentheses. The TimeDelay line is there only for firmware that has the field.
    QByteArray Text =
        QByteArray("Version ") + Version +
        (TimeDelay ? "  (firmware, with time delay)\n" : "  (firmware, no time delay)\n");
    Text += "Mode 1  (active)\n"
            "LineA 0  (RS485)\n"
            "LineB 1  (RS422)\n"
            "Baud 9600  (9 600 Bd)\n"
            "Parity 0  (none)\n"
            "DataBits 8  (8 data bits)\n"
            "StopBits 1  (1 stop bit)\n";
    if (TimeDelay)
        Text += "TimeDelay 1000  (1 000 microseconds)\n";
    return Text + "Language 0  (English)\n";
}

QStringList Words(const char* Text) {
    // Empty words are dropped, so "" gives no arguments at all and "--firmware 3.0" gives two.
    return QString::fromLatin1(Text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

    std::unique_ptr<TSimProcess> Sim;
    // One folder serves every test function of this object, so a file written by one test can
    // still be there in a later one.
    QTemporaryDir Folder;

    // A simulator of its own for the test, e.g. StartSim("--firmware 3.0 --late 300").
    void StartSim(const char* Options = "") {
        // The new simulator is made before the old one, if any, is destroyed by the assignment.
        Sim = std::make_unique<TSimProcess>();
        // A failing QVERIFY returns from StartSim only: the test is marked failed, but the calling
        // test function goes on.
        QVERIFY(Sim->Start(Words(Options)));
    }

    TRun Cli(const QStringList& Arguments, TSimProcess* On = nullptr,
             const QByteArray& Input = {}) {
        // Every run is aimed at the test's own simulator unless On names another one. Input is fed
        // to the tool's standard input.
        return RunCli(QStringList{"--port", (On ? On : Sim.get())->DevicePath} + Arguments, Input,
                      {}, Patience);
    }

    QString File(const char* Name) const { return Folder.filePath(QString::fromLatin1(Name)); }

private slots:
    // Runs before each test function, so a test never starts with an unusable folder.
    void init() { QVERIFY(Folder.isValid()); }
    // Dropping the simulator after each test function means each test starts its own with the
    // options it needs.
    void cleanup() { Sim.reset(); }

    // show prints the simulator's settings, one field a line or as one JSON object.
    void show_data() {
        QTest::addColumn<QByteArray>("simOptions");
        // The set run must exit 0 before show is checked.
        QTest::addColumn<QStringList>("before"); // a set that comes first
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("1.0") << QByteArray("--firmware 1.0") << QStringList()
                             << FactoryShow("1.0", false);
        QTest::newRow("3.0") << QByteArray("--firmware 3.0") << QStringList()
                             << FactoryShow("3.0", false);
        // 4.2 is the last firmware shown without a TimeDelay line, and 4.3 is the first one shown
        // with it.
        QTest::newRow("4.2: no time delay yet")
            << QByteArray("--firmware 4.2") << QStringList() << FactoryShow("4.2", false);
        QTest::newRow("4.3: the time delay comes")
            << QByteArray("--firmware 4.3") << QStringList() << FactoryShow("4.3", true);
        QTest::newRow("5.1") << QByteArray("--firmware 5.1") << QStringList()
                             << FactoryShow("5.1", true);
        // Every field is changed at once, mostly to its upper bound: Baud 921600 and TimeDelay
        // 400000 are the tops, as the usage and profile rows refusing 921601 and 400001 show.
        QTest::newRow("5.1, every field changed, the limits")
            << QByteArray("--firmware 5.1")
            << QStringList{"Mode=2",      "LineA=2",          "LineB=0",
                           "Baud=921600", "Parity=2",         "DataBits=9",
                           "StopBits=2",  "TimeDelay=400000", "Language=1"}
            << QByteArray("Version 5.1  (firmware, with time delay)\n"
                          "Mode 2  (passive with timing)\n"
                          "LineA 2  (RS422 Multimaster)\n"
                          "LineB 0  (RS485)\n"
                          "Baud 921600  (921 600 Bd)\n"
                          "Parity 2  (even)\n"
                          "DataBits 9  (9 data bits)\n"
                          "StopBits 2  (2 stop bits)\n"
                          "TimeDelay 400000  (400 000 microseconds)\n"
                          "Language 1  (Czech)\n");
        // Firmware 3.0 lacks TimeDelay, so its text has eight fields after Version, set here to
        // their lower bounds where that applies.
        QTest::newRow("3.0, the lower limits")
            << QByteArray("--firmware 3.0")
            << QStringList{"Mode=0", "LineB=2", "Baud=30", "Parity=1", "DataBits=1"}
            << QByteArray("Version 3.0  (firmware, no time delay)\n"
                          "Mode 0  (passive)\n"
                          "LineA 0  (RS485)\n"
                          "LineB 2  (RS422 Multimaster)\n"
                          "Baud 30  (30 Bd)\n"
                          "Parity 1  (odd)\n"
                          "DataBits 1  (1 data bit)\n"
                          "StopBits 1  (1 stop bit)\n"
                          "Language 0  (English)\n");
    }

    void show() {
        QFETCH(QByteArray, simOptions);
        QFETCH(QStringList, before);
        QFETCH(QByteArray, expected);
        StartSim(simOptions);
        if (!before.isEmpty())
            QCOMPARE(Cli(QStringList{"set"} + before).Status, 0);

        const TRun Text = Cli({"show"});
        QVERIFY(Text.Finished);
        QCOMPARE(Text.Status, 0);
        // The text must match exactly, and standard error must stay empty on success.
        QCOMPARE(Text.Out, expected);
        QCOMPARE(Text.Err, QByteArray());

        const TRun Json = Cli({"show", "--json"});
        QCOMPARE(Json.Status, 0);
        QJsonParseError Error;
        const QJsonDocument Document = QJsonDocument::fromJson(Json.Out, &Error);
        QCOMPARE(Error.error, QJsonParseError::NoError);
        QVERIFY(Document.isObject());
        const QJsonObject Object = Document.object();
        // The simulator's own last word on its settings, field by field.
        QCOMPARE(Object, SimSettings(*Sim));
        QVERIFY(Object["Version"].isString());
        // The text says the same: name, value, then words.
        QJsonObject FromText;
        // Each text line reads "Name Value  (words)", so splitting on single spaces gives the name
        // and value first. Version keeps its string value and the rest become integers, so
        // FromText has to equal the JSON object key for key.
        for (const QByteArray& Line : Text.Out.trimmed().split('\n')) {
            const QList<QByteArray> Parts = Line.split(' ');
            QVERIFY2(Parts.size() >= 3 && Line.contains("  ("), Line);
            FromText[QString::fromLatin1(Parts[0])] =
                Parts[0] == "Version" ? QJsonValue(QString::fromLatin1(Parts[1]))
                                      : QJsonValue(Parts[1].toInt());
        }
        QCOMPARE(FromText, Object);
        // Every field other than Version must be a JSON number, not a string of digits.
        for (auto It = Object.begin(); It != Object.end(); ++It)
            if (It.key() != "Version")
                QVERIFY2(It.value().isDouble(), qPrintable(It.key()));
    }

    // set sends the commands and nothing else between a poll before and the check after.
    void set_data() {
        QTest::addColumn<QStringList>("arguments");
        // The commands are written as the tool sends them, each ended by a CR, and Escaped turns
        // them into the log's form.
        QTest::addColumn<QByteArray>("commands");
        QTest::addColumn<QByteArray>("changes");

        QTest::newRow("Mode 2 is passive with timing")
            << QStringList{"Mode=2"} << QByteArray("M2\r") << QByteArray("Mode 1 -> 2\n");
        // Field names are matched without regard to case ("mode", "LINEB", "baud"), and the
        // printed change uses the canonical name.
        QTest::newRow("Mode 0, the name in any case")
            << QStringList{"mode=0"} << QByteArray("M0\r") << QByteArray("Mode 1 -> 0\n");
        QTest::newRow("line A") << QStringList{"LineA=2"} << QByteArray("LA2\r")
                                << QByteArray("LineA 0 -> 2\n");
        QTest::newRow("line B") << QStringList{"LINEB=0"} << QByteArray("LB0\r")
                                << QByteArray("LineB 1 -> 0\n");
        QTest::newRow("speed") << QStringList{"Baud=19200"} << QByteArray("B19200\r")
                               << QByteArray("Baud 9600 -> 19200\n");
        // The value is sent as a plain number, so "000030" goes out as "B30".
        QTest::newRow("speed, leading zeros")
            << QStringList{"Baud=000030"} << QByteArray("B30\r") << QByteArray("Baud 9600 -> 30\n");
        QTest::newRow("speed, the top") << QStringList{"baud=921600"} << QByteArray("B921600\r")
                                        << QByteArray("Baud 9600 -> 921600\n");
        QTest::newRow("parity") << QStringList{"Parity=2"} << QByteArray("P2\r")
                                << QByteArray("Parity 0 -> 2\n");
        QTest::newRow("data bits")
            << QStringList{"DataBits=7"} << QByteArray("N7\r") << QByteArray("DataBits 8 -> 7\n");
        QTest::newRow("stop bits")
            << QStringList{"StopBits=2"} << QByteArray("S2\r") << QByteArray("StopBits 1 -> 2\n");
        QTest::newRow("time delay, the bottom")
            << QStringList{"TimeDelay=10"} << QByteArray("T10\r")
            << QByteArray("TimeDelay 1000 -> 10\n");
        QTest::newRow("language") << QStringList{"Language=1"} << QByteArray("G1\r")
                                  << QByteArray("Language 0 -> 1\n");
        QTest::newRow("several, in the order given")
            << QStringList{"Baud=38400", "Parity=1", "Mode=0"} << QByteArray("B38400\rP1\rM0\r")
            << QByteArray("Baud 9600 -> 38400\nParity 0 -> 1\nMode 1 -> 0\n");
        // A value equal to the current one is still sent, and the output reports it as unchanged
        // rather than as a change.
        QTest::newRow("a value it has already is sent all the same")
            << QStringList{"Baud=9600"} << QByteArray("B9600\r")
            << QByteArray("Baud 9600  (unchanged)\n");
    }

    void set() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, commands);
        QFETCH(QByteArray, changes);
        StartSim();
        const TRun Run = Cli(QStringList{"set"} + arguments);
        QVERIFY(Run.Finished);
        QCOMPARE(Run.Status, 0);
        QCOMPARE(Run.Out, changes);
        QCOMPARE(Run.Err, QByteArray());
        // Received must be exactly one poll, the commands and one checking poll. QTRY gives the
        // simulator's log time to catch up after the tool has exited.
        QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), Poll + Escaped(commands) + Poll, Patience);
    }

    // A change the firmware cannot take (no time delay before 4.3): exit 1 after the first
    // poll, nothing sent, also not the changes around it. The simulator refuses nothing
    // that passes the tool's own range checks, so this is the only refusal left to see.
    void refused_data() {
        QTest::addColumn<QByteArray>("simOptions");
        QTest::addColumn<QStringList>("arguments");

        // Firmware that reports no time delay makes the tool refuse TimeDelay once the first
        // poll's answer has shown the version.
        for (const char* Firmware : {"1.0", "3.0", "4.2"})
            QTest::newRow(Firmware)
                << QByteArray("--firmware ") + Firmware << QStringList{"TimeDelay=500"};
        // The refusal covers the whole run: neither Baud before TimeDelay nor Parity after it may
        // go out.
        QTest::newRow("the second of three")
            << QByteArray("--firmware 3.0")
            << QStringList{"Baud=19200", "TimeDelay=500", "Parity=1"};
    }

    void refused() {
        QFETCH(QByteArray, simOptions);
        QFETCH(QStringList, arguments);
        StartSim(simOptions);
        const TRun Run = Cli(QStringList{"set"} + arguments);
        QVERIFY(Run.Finished);
        QCOMPARE(Run.Status, 1);
        // The version is whatever follows the first space of the options: "--firmware 3.0" gives
        // "3.0".
        const QByteArray Firmware = simOptions.mid(simOptions.indexOf(' ') + 1);
        QVERIFY2(Run.Err.contains("firmware " + Firmware +
                                  " has no time delay: TimeDelay=500 (T500) not sent"),
                 Run.Err);
        QCOMPARE(Run.Out, QByteArray());
        // Only the first poll, which told the tool the firmware, reached the simulator.
        QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), Poll, Patience);
    }

    // Each answer must be over before the next command goes, or a late piece would be taken
    // for the answer to the command after it.
    void answersInPiecesAreWaitedFor() {
        // The simulator is started with --split 80, so each answer comes in pieces. The tool must
        // wait for the last piece before sending the next command.
        StartSim("--split 80");
        const TRun Run = Cli({"set", "Parity=1", "TimeDelay=500", "Language=1"});
        QVERIFY(Run.Finished);
        QCOMPARE(Run.Status, 0);
        QCOMPARE(Run.Out, QByteArray("Parity 0 -> 1\nTimeDelay 1000 -> 500\nLanguage 0 -> 1\n"));
        // If a piece had been mistaken for the next answer, the commands or their printed changes
        // would differ from these.
        QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), Poll + Escaped("P1\rT500\rG1\r") + Poll,
                                  Patience);
    }

    // Usage errors end with 2 before the port is touched.
    void usage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");

        // A set with no FIELD=VALUE at all is a usage error.
        QTest::newRow("no value") << QStringList{"set"} << QByteArray("FIELD=VALUE");
        QTest::newRow("no equals sign") << QStringList{"set", "Baud"} << QByteArray("FIELD=VALUE");
        QTest::newRow("not a number")
            << QStringList{"set", "Baud=fast"} << QByteArray("\"fast\" is not a whole number");
        QTest::newRow("a fraction")
            << QStringList{"set", "Baud=9600.5"} << QByteArray("not a whole number");
        QTest::newRow("speed below") << QStringList{"set", "Baud=29"}
                                     << QByteArray("Baud 29 is out of range (30 to 921600)");
        QTest::newRow("speed above")
            << QStringList{"set", "Baud=921601"} << QByteArray("Baud 921601 is out of range");
        // A number too large for any integer type must still be reported as out of range.
        QTest::newRow("very long")
            << QStringList{"set", "Baud=99999999999999999999"} << QByteArray("is out of range");
        QTest::newRow("mode 3") << QStringList{"set", "Mode=3"} << QByteArray("Mode 3 is out");
        QTest::newRow("negative") << QStringList{"set", "StopBits=-1"}
                                  << QByteArray("StopBits -1 is out");
        QTest::newRow("time delay 9")
            << QStringList{"set", "TimeDelay=9"} << QByteArray("TimeDelay 9 is out");
        QTest::newRow("unknown field")
            << QStringList{"set", "Speed=9600"} << QByteArray("unknown field \"Speed\"");
        QTest::newRow("the version is read-only")
            << QStringList{"set", "Version=5.1"} << QByteArray("Version is read-only");
        // The same field in two different cases counts as given twice.
        QTest::newRow("twice") << QStringList{"set", "Baud=9600", "baud=19200"}
                               << QByteArray("Baud is given twice");
        // "Parity2" lacks the '=', and the message quotes it even though the argument before it is
        // valid.
        QTest::newRow("a good one and a bad one")
            << QStringList{"set", "Parity=1", "Parity2"} << QByteArray("\"Parity2\"");
        QTest::newRow("unknown command")
            << QStringList{"configure"} << QByteArray("unknown command \"configure\"");
        QTest::newRow("unknown option")
            << QStringList{"--fast", "show"} << QByteArray("unknown option \"--fast\"");
        QTest::newRow("show takes nothing more")
            << QStringList{"show", "Baud"} << QByteArray("show takes no arguments");
        QTest::newRow("--json with monitor")
            << QStringList{"--json", "monitor"} << QByteArray("--json does not go with monitor");
        QTest::newRow("save without a file") << QStringList{"save"} << QByteArray("one FILE");
        QTest::newRow("apply two files")
            << QStringList{"apply", "a.json", "b.json"} << QByteArray("one FILE");
        // A zero wait is refused as a usage error.
        QTest::newRow("wait 0") << QStringList{"--wait", "0", "show"} << QByteArray("--wait");
        QTest::newRow("wait in words")
            << QStringList{"--wait=long", "show"} << QByteArray("--wait needs milliseconds");
        // Missing or unwritable profile paths are reported with the path first, as usage errors
        // with exit 2.
        QTest::newRow("the profile is missing") << QStringList{"apply", "/nonexistent/site.json"}
                                                << QByteArray("/nonexistent/site.json: ");
        QTest::newRow("the profile cannot be written")
            << QStringList{"save", "/nonexistent/site.json"}
            << QByteArray("/nonexistent/site.json: ");
    }

    void usage() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        StartSim();
        const TRun Run = Cli(arguments);
        QVERIFY(Run.Finished);
        // Usage errors exit with 2 and print nothing on standard output.
        QCOMPARE(Run.Status, 2);
        QVERIFY2(Run.Err.contains(message), Run.Err);
        QCOMPARE(Run.Out, QByteArray());
        // Whatever was sent would show before the poll of a run that works.
        QCOMPARE(Cli({"show"}).Status, 0);
        // Received holds only the show's own poll, so the refused run wrote nothing at all to the
        // port.
        QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), Poll, Patience);
    }

    // Whatever this machine has: a path, a TAB and a description a line.
    void ports() {
        // No simulator is needed here, and an empty list passes. Each line that is present needs
        // an absolute path, a TAB and a non-empty description.
        const TRun Run = RunCli({"ports"});
        QCOMPARE(Run.Status, 0);
        for (const QByteArray& Line : Run.Out.split('\n')) {
            if (Line.isEmpty())
                continue;
            const QList<QByteArray> Columns = Line.split('\t');
            QCOMPARE(Columns.size(), 2);
            QVERIFY2(Columns[0].startsWith('/') && !Columns[1].isEmpty(), Line);
        }
        // Non-empty output must end with a newline, as every line does.
        QVERIFY(Run.Out.isEmpty() || Run.Out.endsWith('\n'));
    }

    void withoutAPort() {
        const TRun Run = RunCli({"show"});
        // A command that needs a port but gets none is a usage error with exit 2.
        QCOMPARE(Run.Status, 2);
        QVERIFY2(Run.Err.contains("needs --port PATH"), Run.Err);
    }

    // A profile with anything wrong in it: exit 2 and nothing sent, not even a poll.
    void badProfile_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("not JSON") << QByteArray("{\"Baud\": 9600") << QByteArray("not JSON");
        // An empty file counts as invalid JSON.
        QTest::newRow("empty") << QByteArray("") << QByteArray("not JSON");
        // A profile must be one JSON object, so an array holding one is refused.
        QTest::newRow("an array") << QByteArray("[{\"Baud\": 9600}]")
                                  << QByteArray("a profile is one JSON object");
        QTest::newRow("unknown key") << QByteArray("{\"Baud\": 9600, \"Speed\": 9600}")
                                     << QByteArray("unknown field \"Speed\"");
        QTest::newRow("speed out of range")
            << QByteArray("{\"Baud\": 29}") << QByteArray("Baud 29 is out of range");
        QTest::newRow("time delay out of range") << QByteArray("{\"TimeDelay\": 400001}")
                                                 << QByteArray("TimeDelay 400001 is out of range");
        QTest::newRow("negative mode")
            << QByteArray("{\"Mode\": -1}") << QByteArray("Mode -1 is out of range");
        QTest::newRow("a fraction")
            << QByteArray("{\"Baud\": 9600.5}") << QByteArray("Baud must be a whole number");
        QTest::newRow("a string") << QByteArray("{\"Baud\": \"9600\"}")
                                  << QByteArray("Baud must be a whole number");
        // A null value is refused like a string or a fraction: only whole numbers are accepted.
        QTest::newRow("null") << QByteArray("{\"Parity\": null}")
                              << QByteArray("Parity must be a whole number");
        QTest::newRow("one field twice")
            << QByteArray("{\"baud\": 9600, \"Baud\": 19200}") << QByteArray("Baud is given twice");
        // Keys are compared after their JSON escapes are resolved and without regard to case. The
        // message then names the second key in its resolved form, "BauD" in this row.
        QTest::newRow("one field twice, once in escapes")
            << QByteArray("{\"Baud\": 9600, \"B\\u0061u\\u0044\": 19200}")
            << QByteArray("BauD is given twice");
        // Unknown keys are checked for duplicates too, after the escaped slash and quote are
        // resolved. The message names the second key.
        QTest::newRow("an unknown key twice, escaped")
            << QByteArray("{\"a\\/b\\\"\": 1, \"A/B\\\"\": 2}")
            << QByteArray("A/B\" is given twice");
        // One bad value refuses the whole profile, even with valid fields before it, and the
        // message gives the allowed range.
        QTest::newRow("one bad value among good ones")
            << QByteArray("{\"Mode\": 2, \"Baud\": 19200, \"Parity\": 3}")
            << QByteArray("Parity 3 is out of range (0 to 2)");
    }

    void badProfile() {
        QFETCH(QByteArray, profile);
        QFETCH(QByteArray, message);
        StartSim();
        QFile Profile(File("site.json"));
        // Opening WriteOnly truncates, so a site.json left over from an earlier test in the shared
        // folder is replaced.
        QVERIFY(Profile.open(QIODevice::WriteOnly));
        Profile.write(profile);
        Profile.close();

        const TRun Run = Cli({"apply", Profile.fileName()});
        QVERIFY(Run.Finished);
        QCOMPARE(Run.Status, 2);
        QVERIFY2(Run.Err.contains(message), Run.Err);
        // The message starts with the tool's name and the profile path, which ties the error to
        // the file.
        QVERIFY2(Run.Err.startsWith("kv720-cli: " + Profile.fileName().toLocal8Bit() + ": "),
                 Run.Err);
        QCOMPARE(Cli({"show"}).Status, 0);
        // Only the show's poll arrived, so the refused apply sent nothing, not even its first
        // poll.
        QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), Poll, Patience);
    }

    // Inputs out of all proportion, and a port under two names: each run ends within a loose
    // bound, refused before anything is sent or with the one port opened once. "{sim}", "{link}"
    // (to it), "{file}" and "{server}" (a port number) stand for the test's own.
    void hostileInputs_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("reported"); // the ports of the JSON lines, in order
        // Use -1 in this column when the row's run never reaches the server.
        QTest::addColumn<int>("connections");      // that the test's server saw; -1: unused

        QByteArray Keys = "{";
        // Builds {"0":0,"1":0,...,"99999":0}, and chop(1) drops the last comma.
        for (int I = 0; I < 100000; ++I)
            Keys += '"' + QByteArray::number(I) + "\":0,";
        Keys.chop(1);
        // apply must stop at the first key, "0", as unknown, with exit 2, without taking long over
        // the rest.
        QTest::newRow("a profile of 100 000 distinct keys")
            << Keys + "}" << QStringList{"--port", "{sim}", "apply", "{file}"} << 2
            << "{file}: unknown field \"0\"" << QStringList() << -1;
        // Repeating "0" after 99 999 other keys means every key must be kept to notice the
        // duplicate at the very end.
        QTest::newRow("a profile of 100 000 keys, the first again at the end")
            << Keys + ",\"0\":1}" << QStringList{"--port", "{sim}", "check", "{file}"} << 2
            << "{file}: 0 is given twice" << QStringList() << -1;

        QByteArray Missing; // "nx7": /dev/nx7, under 1 MiB in all
        // Names nx1 to nx99999, each on its own line, so with the {sim} line first the file has
        // 100 000 lines.
        for (int I = 1; I < 100000; ++I)
            Missing += "nx" + QByteArray::number(I) + '\n';
        // More ports than the limit of 10000 are refused as a usage error before any port is
        // opened.
        QTest::newRow("a ports file of 100 000 lines")
            << "{sim}\n" + Missing << QStringList{"--ports", "{file}", "--json", "show"} << 2
            << "more than 10000 ports; a run takes at most 10000" << QStringList() << -1;

        // The device and a symbolic link to it are the same port. It is opened once, reported once
        // under its first name, and the run succeeds.
        QTest::newRow("one device named twice, once through a link")
            << QByteArray()
            << QStringList{"--port", "{sim}", "--port", "{link}", "--json", "set", "Baud=9600"} << 0
            << "{link}: the same port as {sim}, counted once" << QStringList{"{sim}"} << -1;
        // Three spellings of the test's own local server: by IP, by host name and as RFC 2217 in
        // upper case. Each is recognised as one endpoint.
        const QString Ip = "tcp://127.0.0.1:{server}", Name = "tcp://localhost:{server}",
                      Rfc = "rfc2217://LOCALHOST:{server}";
        // The server accepts but never answers, so the run ends with 3. Only one connection must
        // arrive.
        QTest::newRow("one server named twice")
            << QByteArray()
            << QStringList{"--port", Ip, "--port", Name, "--json", "set", "Baud=9600"} << 3
            << Name + ": the same port as " + Ip + ", counted once" << QStringList{Ip} << 1;
        QTest::newRow("one server, raw and as RFC 2217")
            << QByteArray()
            << QStringList{"--port", Ip, "--port", Rfc, "--json", "set", "Baud=9600"} << 3
            << Rfc + ": the same port as " + Ip + ", counted once" << QStringList{Ip} << 1;
    }

    void hostileInputs() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QFETCH(QStringList, reported);
        StartSim();
        QTcpServer Server;
        QVERIFY(Server.listen(QHostAddress::LocalHost));
        // Replaces the placeholders in row data with this test's real paths and the server's port.
        const auto Fill = [&](QString Text) {
            return Text.replace("{sim}", Sim->DevicePath)
                .replace("{link}", File("link"))
                .replace("{file}", File("input"))
                .replace("{server}", QString::number(Server.serverPort()));
        };
        // The folder is shared across rows, and QFile::link does not replace an existing file, so
        // the old link goes first.
        QFile::remove(File("link"));
        QVERIFY(QFile::link(Sim->DevicePath, File("link")));
        QFile Input(File("input"));
        QVERIFY(Input.open(QIODevice::WriteOnly));
        // The file content is filled too, so the ports file starts with the real simulator device.
        Input.write(Fill(QString::fromLatin1(file)).toLatin1());
        Input.close();
        for (QString& Argument : arguments)
            Argument = Fill(Argument);

        // Tens of seconds: far more than any of these takes done right, far less than done badly.
        const TRun Run = RunCli(arguments, {}, {}, 30000);
        // On timeout the message gives how long the run took.
        QVERIFY2(Run.Finished, qPrintable(QString("%1 ms").arg(Run.Ms)));
        QTEST(Run.Status, "status");
        // Only the first 2000 bytes of standard error are printed on failure, since some rows
        // produce huge inputs.
        QVERIFY2(Run.Err.contains(Fill(message).toLocal8Bit()), Run.Err.left(2000));
        QStringList Ports;
        for (const QByteArray& Line : Run.Out.split('\n'))
            if (!Line.isEmpty())
                Ports << JsonOf(Line)["port"].toString();
        for (QString& Port : reported)
            Port = Fill(Port);
        QCOMPARE(Ports, reported);

        int Connections = 0;
        // The run has finished, so waitForNewConnection(0) only takes what already arrived. Each
        // accepted socket is counted and deleted.
        while (Server.waitForNewConnection(0))
            while (Server.hasPendingConnections()) {
                delete Server.nextPendingConnection();
                ++Connections;
            }
        QFETCH(int, connections);
        if (connections >= 0)
            QCOMPARE(Connections, connections);
        // Nothing reached the repeater before the refusal; a show afterwards does.
        if (Run.Status == 2) {
            QCOMPARE(Cli({"show"}).Status, 0);
            QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), Poll, Patience);
        }
    }

    // save on one repeater, apply on another: only the fields that differ go out, and the two
    // end up alike.
    void saveThenApply_data() {
        QTest::addColumn<QByteArray>("sourceOptions");
        QTest::addColumn<QStringList>("sourceSet");
        QTest::addColumn<QByteArray>("targetOptions");
        QTest::addColumn<QStringList>("targetSet");
        QTest::addColumn<QByteArray>("commands");
        QTest::addColumn<QByteArray>("changes");

        // Only the four differing fields go out, in the order of the settings line (M, B, T, G),
        // and each is printed as a change.
        QTest::newRow("four fields differ")
            << QByteArray() << QStringList{"Mode=2", "Baud=115200", "TimeDelay=250", "Language=1"}
            << QByteArray() << QStringList() << QByteArray("M2\rB115200\rT250\rG1\r")
            << QByteArray("Mode 1 -> 2\nBaud 9600 -> 115200\nTimeDelay 1000 -> 250\n"
                          "Language 0 -> 1\n");
        // The fields go out in the order of the settings line, not the order in which the target
        // was set: LineA, then Parity, then StopBits.
        QTest::newRow("the target was changed")
            << QByteArray() << QStringList() << QByteArray()
            << QStringList{"Parity=2", "StopBits=2", "LineA=1"} << QByteArray("LA0\rP0\rS1\r")
            << QByteArray("LineA 1 -> 0\nParity 2 -> 0\nStopBits 2 -> 1\n");
        // Both sides already have DataBits 7, so apply sends its first poll only and adds no
        // checking poll.
        QTest::newRow("alike already: a poll and nothing else")
            << QByteArray() << QStringList{"DataBits=7"} << QByteArray()
            << QStringList{"DataBits=7"} << QByteArray() << QByteArray();
        // The target, on 3.0, lacks TimeDelay, so the profile's TimeDelay is left out quietly and
        // only Mode goes, with exit 0.
        QTest::newRow("to a firmware without the time delay")
            << QByteArray() << QStringList{"TimeDelay=250", "Mode=2"}
            << QByteArray("--firmware 3.0") << QStringList() << QByteArray("M2\r")
            << QByteArray("Mode 1 -> 2\n");
        // A profile saved from 3.0 has no TimeDelay, so the target's own value of 20 is left
        // alone.
        QTest::newRow("from a firmware without the time delay")
            << QByteArray("--firmware 3.0") << QStringList{"Baud=19200"}
            << QByteArray("--firmware 4.3") << QStringList{"TimeDelay=20"} << QByteArray("B19200\r")
            << QByteArray("Baud 9600 -> 19200\n");
    }

    void saveThenApply() {
        QFETCH(QByteArray, sourceOptions);
        QFETCH(QStringList, sourceSet);
        QFETCH(QByteArray, targetOptions);
        QFETCH(QStringList, targetSet);
        QFETCH(QByteArray, commands);
        QFETCH(QByteArray, changes);

        // The source is separate from the test's Sim and lives only until this function returns.
        TSimProcess Source;
        QVERIFY(Source.Start(Words(sourceOptions)));
        if (!sourceSet.isEmpty())
            QCOMPARE(Cli(QStringList{"set"} + sourceSet, &Source).Status, 0);
        const QString Profile = File("site.json");
        const TRun Save = Cli({"save", Profile}, &Source);
        QCOMPARE(Save.Status, 0);
        QCOMPARE(Save.Out, QByteArray());
        QFile Saved(Profile);
        QVERIFY(Saved.open(QIODevice::ReadOnly));
        const QJsonObject Wanted = JsonOf(Saved.readAll());
        // The saved profile must equal the source's own last settings line.
        QCOMPARE(Wanted, SimSettings(Source));

        StartSim(targetOptions);
        if (!targetSet.isEmpty()) {
            QCOMPARE(Cli(QStringList{"set"} + targetSet).Status, 0);
            // Waiting until every poll of the set run has its logged answer keeps the set run's
            // bytes out of the apply's share of Received.
            QVERIFY(!SimSettings(*Sim).isEmpty()); // all of it logged
        }
        // Only what arrives after this point is compared, via mid.
        const QByteArray Before = Sim->Received();
        const TRun Apply = Cli({"apply", Profile});
        QVERIFY(Apply.Finished);
        QCOMPARE(Apply.Status, 0);
        QCOMPARE(Apply.Out, changes);
        // A checking poll follows only when commands were sent.
        const QByteArray Check = commands.isEmpty() ? QByteArray() : Poll;
        QTRY_COMPARE_WITH_TIMEOUT(Sim->Received().mid(Before.size()),
                                  Poll + Escaped(commands) + Check, Patience);
        if (commands.isEmpty())
            QVERIFY2(Apply.Err.contains("already as in"), Apply.Err);

        // Every field both have is alike now, the version aside.
        const QJsonObject Got = SimSettings(*Sim);
        int Compared = 0;
        for (auto It = Wanted.begin(); It != Wanted.end(); ++It) {
            // Version differs on purpose between firmwares, and fields one side lacks are skipped.
            if (It.key() == "Version" || !Got.contains(It.key()))
                continue;
            QCOMPARE(Got[It.key()], It.value());
            ++Compared;
        }
        // Firmware 3.0 still has eight fields besides Version (Mode, LineA, LineB, Baud, Parity,
        // DataBits, StopBits, Language), so at least eight comparisons are made in every row.
        QVERIFY(Compared >= 8);
    }

    void profileThroughPipes() {
        StartSim();
        QCOMPARE(Cli({"set", "Parity=1", "Language=1"}).Status, 0);
        // "-" sends the profile to standard output, which must then equal show --json byte for
        // byte.
        const TRun Save = Cli({"save", "-"});
        QCOMPARE(Save.Status, 0);
        QCOMPARE(Save.Out, Cli({"show", "--json"}).Out);

        TSimProcess Target;
        QVERIFY(Target.Start());
        // "-" reads the profile from standard input. The target starts at factory settings, so
        // exactly the two fields set above change.
        const TRun Apply = Cli({"apply", "-"}, &Target, Save.Out);
        QCOMPARE(Apply.Status, 0);
        QCOMPARE(Apply.Out, QByteArray("Parity 0 -> 1\nLanguage 0 -> 1\n"));
    }

    // Nobody answers: exit 3 soon, and nothing sent but the first poll.
    void silentLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("show") << QStringList{"show"};
        QTest::newRow("show --json") << QStringList{"show", "--json"};
        QTest::newRow("set") << QStringList{"set", "Baud=19200"};
        // The file column is replaced below by a real path in the test folder.
        QTest::newRow("save") << QStringList{"save", "site.json"};
        QTest::newRow("apply") << QStringList{"apply", "site.json"};
    }

    void silentLine() {
        QFETCH(QStringList, arguments);
        StartSim("--silent");
        QFile Profile(File("site.json"));
        QVERIFY(Profile.open(QIODevice::WriteOnly));
        Profile.write("{\"Baud\": 19200}");
        Profile.close();
        // For save the file is removed first, so the run can be seen not to create it.
        if (arguments.front() == "save")
            QVERIFY(Profile.remove());
        for (QString& Word : arguments)
            if (Word == "site.json")
                Word = Profile.fileName();

        QProcess Process;
        // The tool is started directly rather than through Cli, so this test bounds the run with
        // its own timeout below.
        Process.start(QStringLiteral(KV720_CLI_PATH),
                      QStringList{"--port", Sim->DevicePath} + arguments);
        // A few polls' worth of time would do; this bound holds on a loaded machine.
        QVERIFY(Process.waitForFinished(5000));
        QCOMPARE(Process.exitCode(), 3);
        const QByteArray Err = Process.readAllStandardError();
        // The message names the default answer window of 100 ms.
        QVERIFY2(Err.contains("no answer to the poll within 100 ms"), Err);
        QCOMPARE(Process.readAllStandardOutput(), QByteArray());
        // The tool gave up after the first poll and sent nothing else.
        QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), Poll, Patience);
        if (arguments.front() == "save")
            QVERIFY(!QFile::exists(Profile.fileName()));
    }

    // Each fault the simulator can play ends the run as it should.
    void faults_data() {
        QTest::addColumn<QByteArray>("simOptions");
        // A command typed into the simulator's own input, such as "config-off" or "garbage".
        QTest::addColumn<QByteArray>("simCommand"); // typed into the simulator first
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("output");

        const QStringList Set{"set", "Parity=2"};
        const QByteArray SetDone("Parity 0 -> 2\n");
        // An answer 300 ms late misses the 100 ms window, and the message advises a longer --wait.
        QTest::newRow("late: no answer in the window")
            << QByteArray("--late 300") << QByteArray() << QStringList{"show"} << 3
            << QByteArray("came later than 100 ms; give the line more time with --wait 600")
            << QByteArray();
        // With --wait 1000 the late answer is taken and set succeeds.
        QTest::newRow("late: a wider window")
            << QByteArray("--late 300") << QByteArray() << QStringList{"--wait", "1000"} + Set << 0
            << QByteArray() << SetDone;
        // Pieces 80 ms apart stay inside the 100 ms window.
        QTest::newRow("answers in pieces within the window")
            << QByteArray("--split 80") << QByteArray() << Set << 0 << QByteArray() << SetDone;
        // Pieces 300 ms apart exceed the window, so show reports an answer that was still
        // arriving.
        QTest::newRow("pieces too far apart")
            << QByteArray("--split 300") << QByteArray() << QStringList{"show"} << 3
            << QByteArray("was still arriving after") << QByteArray();
        QTest::newRow("pieces with a wider window")
            << QByteArray("--split 300") << QByteArray() << QStringList{"--wait", "1000"} + Set << 0
            << QByteArray() << SetDone;
        // The simulator is started with --errors, so every poll is answered with "E[7] x" and the
        // run ends with 3 before anything is set.
        QTest::newRow("every poll answered with an error")
            << QByteArray("--errors") << QByteArray() << Set << 3
            << QByteArray("answers the poll with an error report: \"E[7] x\"") << QByteArray();
        // Unasked error reports are warned about on standard error while show still prints the
        // settings and exits 0.
        QTest::newRow("error reports unasked: show works")
            << QByteArray("--error-flood") << QByteArray() << QStringList{"show"} << 0
            << QByteArray("also sent an error report: \"E[7] x\"") << QByteArray("Version 5.1");
        // The report may have been about anything: the poll after it finds the field as sent.
        QTest::newRow("error reports unasked: a change is checked, not blamed")
            << QByteArray("--error-flood") << QByteArray() << Set << 0
            << QByteArray("but the repeater reads Parity 2 as sent") << SetDone;
        QTest::newRow("a flood of junk lines")
            << QByteArray("--flood") << QByteArray() << Set << 0 << QByteArray() << SetDone;
        // The simulator stops answering once its Config switch is Off, so show ends with 3 for
        // lack of an answer.
        QTest::newRow("the Config switch Off")
            << QByteArray() << QByteArray("config-off") << QStringList{"show"} << 3
            << QByteArray("no answer to the poll") << QByteArray();
        // Garbage sent before the run does not keep set from working.
        QTest::newRow("after garbage")
            << QByteArray() << QByteArray("garbage") << Set << 0 << QByteArray() << SetDone;
    }

    void faults() {
        QFETCH(QByteArray, simOptions);
        QFETCH(QByteArray, simCommand);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, output);
        StartSim(simOptions);
        if (!simCommand.isEmpty()) {
            // The tool starts only once the simulator has logged "ok" for the command, so the
            // fault is already in place.
            Sim->Command(simCommand);
            QVERIFY(Sim->WaitForLog("ok " + simCommand));
        }
        const TRun Run = Cli(arguments);
        QVERIFY(Run.Finished);
        // Standard error is printed on failure, since it explains the exit status.
        QVERIFY2(Run.Status == status, Run.Err);
        QVERIFY2(Run.Err.contains(message), Run.Err);
        // An empty output column checks nothing of standard output, since every text starts with
        // the empty text.
        QVERIFY2(Run.Out.startsWith(output), Run.Out);
        // A row that expects no message needs standard error to be entirely empty.
        if (message.isEmpty())
            QCOMPARE(Run.Err, QByteArray());
    }

    void theConfigSwitchGoesOffDuringARun() {
        // The "Ok" to P1 comes 300 ms late, inside the 1000 ms wait. That leaves room to turn the
        // switch off while the answer is pending.
        StartSim("--late 300");
        QProcess Process;
        Process.start(QStringLiteral(KV720_CLI_PATH),
                      {"--port", Sim->DevicePath, "--wait", "1000", "set", "Parity=1"});
        // Waits until the simulator has received the command, so the switch goes off in the middle
        // of the run.
        QVERIFY(Sim->WaitForLog("rx P1\\r"));
        Sim->Command("config-off"); // the notice follows the late "Ok"; nothing after it
        QVERIFY(Process.waitForFinished(Patience));
        QCOMPARE(Process.exitCode(), 3);
        const QByteArray Err = Process.readAllStandardError();
        // The tool names the notice and the remedy, and then advises checking the settings with
        // show, since a command may already have been taken.
        QVERIFY2(Err.contains("the repeater reported its Config switch Off (M[99]); set it to On"),
                 Err);
        QVERIFY2(Err.contains("check them with show"), Err);
    }

    void aPortThatCannotBeOpened_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("message");
        // In the window's words.
        QTest::newRow("no such device")
            << "/nonexistent/ttyUSB9"
            << QByteArray("Can't open device /nonexistent/ttyUSB9: no such device.");
        // /dev/null opens but is not a terminal, so it is reported as not a serial device.
        QTest::newRow("no terminal")
            << "/dev/null" << QByteArray("Can't open device /dev/null: not a serial device.");
        // A folder gets the same message as /dev/null.
        QTest::newRow("a folder") << QDir::tempPath()
                                  << (QStringLiteral("Can't open device %1: not a serial device.")
                                          .arg(QDir::tempPath())
                                          .toLocal8Bit());
    }

    void aPortThatCannotBeOpened() {
        QFETCH(QString, port);
        QFETCH(QByteArray, message);
        const TRun Run = RunCli({"--port", port, "show"});
        // A port that cannot be opened ends the run with exit 3, not with a usage error.
        QCOMPARE(Run.Status, 3);
        QVERIFY2(Run.Err.contains(message), Run.Err);
    }

    // monitor prints what comes, sends nothing, and ends cleanly on Ctrl+C; a second run on the
    // same port is told that it is in use.
    void monitor() {
        StartSim();
        QProcess Monitor;
        Monitor.start(QStringLiteral(KV720_CLI_PATH), {"--port", Sim->DevicePath, "monitor"});
        // "Ctrl+C" on standard error is the sign that monitor is running and holds the port.
        QVERIFY(QTest::qWaitFor([&] { return Monitor.readAllStandardError().contains("Ctrl+C"); },
                                Patience));

        const TRun Busy = Cli({"show"});
        // A second run on the same port must be refused while monitor holds it.
        QCOMPARE(Busy.Status, 3);
        QVERIFY2(Busy.Err.contains("in use by another program"), Busy.Err);

        Sim->Command("lines 3");
        // Three lines and then the Config-off notice reach monitor, which prints them one to a
        // line.
        Sim->Command("config-off");
        QByteArray Out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                Out += Monitor.readAllStandardOutput();
                return Out.contains("M[99]");
            },
            Patience));
        ::kill(static_cast<pid_t>(Monitor.processId()), SIGINT);
        QVERIFY(Monitor.waitForFinished(Patience));
        QCOMPARE(Monitor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Monitor.exitCode(), 0);
        Out += Monitor.readAllStandardOutput();
        QCOMPARE(Out, QByteArray("line 1\nline 2\nline 3\nM[99]\n"));
        // Nothing at all reached the simulator: monitor sent nothing, and the refused show did not
        // get through.
        QCOMPARE(Sim->Received(), QByteArray());
    }

    void monitorTimestampsEachLine() {
        StartSim();
        QProcess Monitor;
        Monitor.start(QStringLiteral(KV720_CLI_PATH),
                      {"--port", Sim->DevicePath, "monitor", "--timestamps"});
        QVERIFY(QTest::qWaitFor([&] { return Monitor.readAllStandardError().contains("Ctrl+C"); },
                                Patience));
        Sim->Command("lines 2");
        QByteArray Out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                Out += Monitor.readAllStandardOutput();
                return Out.count('\n') >= 2;
            },
            Patience));
        ::kill(static_cast<pid_t>(Monitor.processId()), SIGINT);
        QVERIFY(Monitor.waitForFinished(Patience));
        static const QRegularExpression Stamped(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  line [12]$)");
        for (const QByteArray& Line : Out.trimmed().split('\n'))
            QVERIFY2(Stamped.match(QString::fromLatin1(Line)).hasMatch(), Line);
    }

    void monitorShowsWhatIsNotText() {
        StartSim("--error-flood");
        QProcess Monitor;
        Monitor.start(QStringLiteral(KV720_CLI_PATH), {"--port", Sim->DevicePath, "monitor"});
        QByteArray Out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                Out += Monitor.readAllStandardOutput();
                // Each report is printed with its "\r\n>" shown as one line end and the prompt on
                // a line of its own. Three reports prove the flood is being printed.
                return Out.count("E[7] x\n>\n") >= 3;
            },
            Patience));
        Sim->Command("error-flood off");
        // The flood is stopped, and its acknowledgement in the log confirmed, before garbage is
        // sent.
        QVERIFY(Sim->WaitForLog("ok error-flood off"));
        Sim->Command("garbage");
        QVERIFY(QTest::qWaitFor(
            [&] {
                Out += Monitor.readAllStandardOutput();
                return Out.contains("h}");
            },
            Patience));
        ::kill(static_cast<pid_t>(Monitor.processId()), SIGINT);
        QVERIFY(Monitor.waitForFinished(Patience));
        QCOMPARE(Monitor.exitCode(), 0);
        Out += Monitor.readAllStandardOutput();
        // Only printable ASCII and line ends reach the terminal.
        for (const char C : Out)
            QVERIFY2(C == '\n' || (C >= 0x20 && C < 0x7F), Out);
        // No empty lines: a CR LF pair must not become two line ends.
        QVERIFY(!Out.contains("\n\n"));
    }

    void aHangUpEndsTheRun_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("waitFor"); // in the simulator's log
        QTest::newRow("monitor") << QStringList{"monitor"} << QByteArray();
        // --wait 5000 keeps the tool waiting for the poll's answer, which the simulator delays by
        // 3000 ms.
        QTest::newRow("set, waiting for the answer")
            << QStringList{"--wait", "5000", "set", "Parity=1"} << QByteArray("rx C\\r");
    }

    void aHangUpEndsTheRun() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, waitFor);
        StartSim("--late 3000");
        QProcess Process;
        Process.start(QStringLiteral(KV720_CLI_PATH),
                      QStringList{"--port", Sim->DevicePath} + arguments);
        QVERIFY(Process.waitForStarted(Patience));
        // monitor is ready once it prints its Ctrl+C hint, and set is ready once the simulator has
        // received its poll.
        if (waitFor.isEmpty())
            QVERIFY(QTest::qWaitFor(
                [&] { return Process.readAllStandardError().contains("Ctrl+C"); }, Patience));
        else
            QVERIFY(Sim->WaitForLog(waitFor));
        Sim->Command("hangup");
        QVERIFY(Process.waitForFinished(Patience));
        QCOMPARE(Process.exitCode(), 3);
        const QByteArray Err = Process.readAllStandardError();
        // Losing the line ends the run with exit 3 and names the cause.
        QVERIFY2(Err.contains("the connection was lost"), Err);
    }

    // What the tool finds around it: a disk that takes nothing, standard files closed, a low
    // limit on open files, a save target that leads nowhere. The old file stays, nothing is left
    // half written, and nothing goes to a repeater when the run can be seen to fail before.
    void hostileEnvironment_data() {
        QTest::addColumn<QByteArray>("shell"); // run before the tool, in sh
        QTest::addColumn<QByteArray>("redirects");
        QTest::addColumn<QStringList>("sims"); // each on its pty, or behind ser2net ("tcp")
        QTest::addColumn<int>("deadPorts");    // network ports after the simulators, refused
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("before"); // "F": an old file, "D/": a folder, "L>T": a link
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");  // in standard error
        QTest::addColumn<QByteArray>("received"); // by each simulator
        QTest::addColumn<QStringList>("after");   // "F=old", "F=profile", "D/", "L@"

        // A serial port's lock file would not be written either: those simulators are behind
        // ser2net.
        const QByteArray DiskFull = "ulimit -f 0; trap '' XFSZ;";
        const QStringList Pty{"pty"}, Tcp{"tcp"};
        const QByteArray Closed = "standard output is closed";
        // The failed write leaves the old site.json unchanged, and no temporary file is left
        // beside it.
        QTest::newRow("disk full: save FILE keeps the old one")
            << DiskFull << QByteArray() << Tcp << 0 << QStringList{"save", "site.json"}
            << QStringList{"site.json"} << 3
            << QByteArray("kv720-cli: site.json: cannot write: File too large\n") << Poll
            << QStringList{"site.json=old"};
        // Two ports in --json mode write one file each into the folder. The folder stays empty
        // after the failed writes.
        QTest::newRow("disk full: --json save DIR, one file a port")
            << DiskFull << QByteArray() << Tcp + Tcp << 0
            << QStringList{"--json", "save", "profiles"} << QStringList{"profiles/"} << 3
            << QByteArray("cannot write: File too large\n") << Poll << QStringList{"profiles/"};
        // With all three standard files closed, the run still polls and ends with 3, and prints
        // nowhere.
        QTest::newRow("no standard files at all")
            << QByteArray() << QByteArray("<&- >&- 2>&-") << Pty + Pty << 0 << QStringList{"show"}
            << QStringList() << 3 << QByteArray() << Poll << QStringList();
        QTest::newRow("no standard input and output")
            << QByteArray() << QByteArray("<&- >&-") << Pty + Pty << 0 << QStringList{"show"}
            << QStringList() << 3 << "kv720-cli: cannot write the output: " + Closed + "\n"
            << Poll << QStringList();
        // set still sends P2 and checks it with a poll, then reports the closed output with exit
        // 3.
        QTest::newRow("no standard output: set is made all the same")
            << QByteArray() << QByteArray(">&-") << Pty << 0 << QStringList{"set", "Parity=2"}
            << QStringList() << 3 << Closed + "; the commands were sent all the same\n"
            << Poll + "P2\\r" + Poll << QStringList();
        // save to a file prints nothing on success, so a closed standard output does not matter
        // and the profile replaces the old file.
        QTest::newRow("no standard output: save FILE prints nothing")
            << QByteArray() << QByteArray(">&-") << Pty << 0 << QStringList{"save", "site.json"}
            << QStringList{"site.json"} << 0 << QByteArray() << Poll
            << QStringList{"site.json=profile"};
        // Without -S or -H, ulimit sets both the hard and the soft limit. So 100 ports (one
        // simulator and 99 dead ones) cannot fit in 64 files, and the run is refused with 2 before
        // any poll.
        QTest::newRow("open-file limit below the ports")
            << QByteArray("ulimit -n 64;") << QByteArray() << Pty << 99 << QStringList{"show"}
            << QStringList() << 2
            << QByteArray("kv720-cli: too many ports for this process's open-file limit (64)")
            << QByteArray() << QStringList();
        QTest::newRow("a low soft open-file limit is raised")
            << QByteArray("ulimit -S -n 64;") << QByteArray() << Pty << 99 << QStringList{"show"}
            << QStringList() << 3 << QByteArray("tcp://127.0.0.100:1: ") << Poll << QStringList();
        // The link points into a folder that does not exist. save refuses with 2, and the link
        // stays a link with nothing created behind it.
        QTest::newRow("save to a link into a missing folder")
            << QByteArray() << QByteArray() << Pty << 0 << QStringList{"save", "link.json"}
            << QStringList{"link.json>missing/site.json"} << 2
            << QByteArray("link.json (a link to ") << QByteArray() << QStringList{"link.json@"};
    }

    void hostileEnvironment() {
        QFETCH(QByteArray, shell);
        QFETCH(QByteArray, redirects);
        QFETCH(QStringList, sims);
        QFETCH(int, deadPorts);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, before);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, received);
        QFETCH(QStringList, after);
        if (shell.contains("-S -n")) {
            rlimit Files{};
            QVERIFY(getrlimit(RLIMIT_NOFILE, &Files) == 0);
            // The soft limit cannot be raised above the hard one, so the row cannot be tested
            // here.
            if (Files.rlim_max < 1024)
                QSKIP("the hard limit on open files is too low to raise the soft one");
        }

        QTemporaryDir Here;
        QVERIFY(Here.isValid());
        const QByteArray Old = "an older profile, kept\n";
        for (const QString& Entry : std::as_const(before)) {
            if (Entry.endsWith('/')) {
                QVERIFY(QDir(Here.path()).mkdir(Entry));
            } else if (const qsizetype To = Entry.indexOf('>'); To > 0) {
                QVERIFY(
                    QFile::link(Here.filePath(Entry.mid(To + 1)), Here.filePath(Entry.left(To))));
            } else {
                QFile File(Here.filePath(Entry));
                QVERIFY(File.open(QIODevice::WriteOnly));
                File.write(Old);
            }
        }
        // The tcp rows need ser2net, so they are skipped when it is not installed.
        if (sims.contains("tcp") && !TSer2Net::Installed())
            QSKIP(qPrintable(TSer2Net::Program() + " is not installed"));
        std::vector<std::unique_ptr<TSimProcess>> Sims;
        std::vector<std::unique_ptr<TSer2Net>> Servers;
        QStringList Ports;
        for (const QString& Kind : std::as_const(sims)) {
            Sims.push_back(std::make_unique<TSimProcess>());
            QVERIFY(Sims.back()->Start());
            if (Kind == "tcp") {
                Servers.push_back(std::make_unique<TSer2Net>());
                QVERIFY2(Servers.back()->Start(Sims.back()->DevicePath, false),
                         Servers.back()->Log().constData());
            }
            // tcp simulators are reached through ser2net's URL, and the others through their
            // pseudo-terminal.
            Ports << "--port" << (Kind == "tcp" ? Servers.back()->Url() : Sims.back()->DevicePath);
        }
        // Loopback addresses where nothing listens on port 1.
        for (int I = 0; I < deadPorts; ++I)
            Ports << "--port" << QStringLiteral("tcp://127.0.0.%1:1").arg(I + 2);

        QProcess Process;
        Process.setWorkingDirectory(Here.path());
        QElapsedTimer Clock;
        Clock.start();
        // The script applies the limits, then execs the tool with the redirects. The tool replaces
        // the shell, so it inherits the limits and closed descriptors, and its exit code becomes
        // the process's. $0 is the tool path, and the ports and arguments follow.
        Process.start("/bin/sh", QStringList{"-c", shell + " exec \"$0\" \"$@\" " + redirects,
                                             KV720_CLI_PATH} +
                                     Ports + arguments);
        QVERIFY(Process.waitForFinished(2 * Patience));
        // The run must end within the bound even with 99 dead ports.
        QVERIFY(Clock.elapsed() < 2 * Patience);
        const QByteArray Err = Process.readAllStandardError();
        QCOMPARE(Process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(Process.exitCode() == status, Err);
        QVERIFY2(Err.contains(message), Err);
        if (redirects.contains("2>&-"))
            QCOMPARE(Err, QByteArray());
        if (arguments.contains("--json"))
            for (const QByteArray& Line : Process.readAllStandardOutput().split('\n'))
                if (!Line.isEmpty())
                    QCOMPARE(JsonOf(Line)["exit"].toInt(-1), status);
        for (const auto& Sim : Sims) {
            if (received.isEmpty())
                QTest::qWait(300); // anything sent would have been read by now
            QTRY_COMPARE_WITH_TIMEOUT(Sim->Received(), received, Patience);
        }

        // Links as links; no temporary file beside the target.
        QStringList Left;
        // Everything left in the folder, including hidden files and the contents of subfolders.
        // Links are marked with '@' and folders with '/'.
        QDirIterator It(Here.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (It.hasNext()) {
            const QFileInfo Info(It.next());
            const QString Name = QDir(Here.path()).relativeFilePath(Info.filePath());
            Left << (Info.isSymLink() ? Name + "@" : Info.isDir() ? Name + "/" : Name);
        }
        QStringList Wanted;
        for (const QString& Entry : std::as_const(after))
            Wanted << Entry.section('=', 0, 0);
        Left.sort();
        Wanted.sort();
        QCOMPARE(Left, Wanted);
        for (const QString& Entry : std::as_const(after)) {
            if (!Entry.contains('='))
                continue;
            QFile File(Here.filePath(Entry.section('=', 0, 0)));
            QVERIFY(File.open(QIODevice::ReadOnly));
            const QByteArray Bytes = File.readAll();
            // "=old" must still hold the old text byte for byte. "=profile" must be a new profile
            // from the firmware 5.1 simulator.
            if (Entry.endsWith("=old"))
                QCOMPARE(Bytes, Old);
            else
                QCOMPARE(JsonOf(Bytes)["Version"].toString(), QStringLiteral("5.1"));
        }
    }
};

// Builds main() to run every private slot of TestCli without a GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
