#include "protocol/uKV720Core.h"

#include <QTest>

#include <sstream>

namespace {

// A record whose every field differs from anything a reply can carry, so the test sees
// exactly which fields a parse wrote.
constexpr TDeviceSettings Untouched{-1.0, 77, 77, 77, -1, 77, -1, -1, -1, 77};

// The fields that differ from Untouched, e.g. "Version=5.1 Mode=1".
QString Written(const TDeviceSettings& S) {
    std::ostringstream Out;
    auto Field = [&](const char* Name, auto Value, auto Was) {
        if (Value != Was)
            Out << (Out.tellp() > 0 ? " " : "") << Name << '=' << +Value;
    };
    Field("Version", S.Version, Untouched.Version);
    Field("Mode", S.Mode, Untouched.Mode);
    Field("LineA", S.LineA, Untouched.LineA);
    Field("LineB", S.LineB, Untouched.LineB);
    Field("Baud", S.Baud, Untouched.Baud);
    Field("Parity", S.Parity, Untouched.Parity);
    Field("DataBits", S.DataBits, Untouched.DataBits);
    Field("StopBits", S.StopBits, Untouched.StopBits);
    Field("TimeDelay", S.TimeDelay, Untouched.TimeDelay);
    Field("Language", S.Language, Untouched.Language);
    return QString::fromStdString(Out.str());
}

double VersionOf(const char* Text) {
    TDeviceSettings S = Untouched;
    if (!ParseSettingsReply(Text, S))
        qFatal("version %s does not parse", Text);
    return S.Version;
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("written");

        auto Row = [](const char* Name, QByteArray Text, bool Ok, const char* Fields) {
            QTest::newRow(Name) << Text << Ok << QString::fromLatin1(Fields);
        };
        Row("complete", "5.1;M1;L01;B9600;P0;N8;S1;T1000;G1", true,
            "Version=5.1 Mode=1 LineA=0 LineB=1 Baud=9600 Parity=0 DataBits=8 StopBits=1 "
            "TimeDelay=1000 Language=1");
        Row("framed", "S[5.1;M1]", true, "Version=5.1 Mode=1");
        Row("version alone", "5.1", true, "Version=5.1");
        Row("whole version", "3", true, "Version=3");
        Row("trailing separator", "5.1;", true, "Version=5.1");

        Row("empty", "", false, "");
        Row("empty frame", "S[]", false, "");
        Row("unterminated frame is no version", "S[5.1;M1", false, "");
        Row("empty version", ";M1", false, "");
        Row("two dots", "1.2.3", false, "");
        Row("decimal comma", "5,1;M1", false, "");
        Row("bare dot", ".", false, "");
        Row("signed version", "-5.1", false, "");
        Row("exponent", "5e1", false, "");
        Row("empty element", "5.1;;M1", false, "");
        Row("letter without value", "5.1;B", false, "");

        Row("mode 2", "5.1;M2", true, "Version=5.1 Mode=2");
        Row("mode 3", "5.1;M3", false, "");
        Row("lines 21", "5.1;L21", true, "Version=5.1 LineA=2 LineB=1");
        Row("lines one digit", "5.1;L2", false, "");
        Row("lines three digits", "5.1;L012", false, "");
        Row("line mode 3", "5.1;L31", false, "");
        Row("baud 29", "5.1;B29", false, "");
        Row("baud 30", "5.1;B30", true, "Version=5.1 Baud=30");
        Row("baud 921600", "5.1;B921600", true, "Version=5.1 Baud=921600");
        Row("baud 921601", "5.1;B921601", false, "");
        Row("parity 2", "5.1;P2", true, "Version=5.1 Parity=2");
        Row("parity 3", "5.1;P3", false, "");
        Row("data bits 0", "5.1;N0", false, "");
        Row("data bits 9", "5.1;N9", true, "Version=5.1 DataBits=9");
        Row("stop bits 3", "5.1;S3", false, "");
        Row("stop bits 2", "5.1;S2", true, "Version=5.1 StopBits=2");
        Row("delay 9", "5.1;T9", false, "");
        Row("delay 10", "5.1;T10", true, "Version=5.1 TimeDelay=10");
        Row("delay 400000", "5.1;T400000", true, "Version=5.1 TimeDelay=400000");
        Row("delay 400001", "5.1;T400001", false, "");
        Row("language 1", "5.1;G1", true, "Version=5.1 Language=1");
        Row("language 2", "5.1;G2", false, "");

        Row("unknown letter skipped", "5.1;X7;M1", true, "Version=5.1 Mode=1");
        Row("lower case is unknown", "5.1;m1", true, "Version=5.1");
        Row("last occurrence wins", "5.1;M1;M0", true, "Version=5.1 Mode=0");
        Row("stops at first failure", "5.1;M9;B9600", false, "");
        Row("earlier fields not kept on failure", "5.1;B9600;M9", false, "");

        Row("leading zeros", "5.1;B09600", true, "Version=5.1 Baud=9600");
        Row("plus sign", "5.1;B+9600", false, "");
        Row("minus sign", "5.1;M-0", false, "");
        Row("leading blank", "5.1;B 9600", false, "");
        Row("trailing blank", "5.1;B9600 ", false, "");
        Row("32-bit overflow", "5.1;B4294977896", false, "");
        Row("overflow into range", "5.1;M4294967297", false, "");
        Row("hexadecimal", "5.1;B0x2580", false, "");
    }

    void parse() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QString, written);

        TDeviceSettings Settings = Untouched;
        QCOMPARE(ParseSettingsReply(text.toStdString(), Settings), ok);
        QCOMPARE(Written(Settings), written);
    }

    void parserIgnoresLocale() {
        // A decimal comma locale must not change how "5.1" is read.
        const char* Previous = std::setlocale(LC_ALL, nullptr);
        const std::string Saved = Previous ? Previous : "C";
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "cs_CZ.UTF-8"))
            QSKIP("no locale with a decimal comma installed");
        TDeviceSettings Settings = Untouched;
        const bool Ok = ParseSettingsReply("5.1;M1", Settings);
        std::setlocale(LC_ALL, Saved.c_str());
        QVERIFY(Ok);
        QCOMPARE(Settings.Version, 5.1);
    }

    void hasTimeDelay_data() {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("has");
        QTest::newRow("3.0") << QByteArray("3.0") << false;
        QTest::newRow("4.29") << QByteArray("4.29") << false;
        QTest::newRow("4.3") << QByteArray("4.3") << true;
        QTest::newRow("4.30") << QByteArray("4.30") << true;
        QTest::newRow("4.31") << QByteArray("4.31") << true;
        QTest::newRow("5.1") << QByteArray("5.1") << true;
    }

    void hasTimeDelay() {
        QFETCH(QByteArray, version);
        QFETCH(bool, has);
        QCOMPARE(HasTimeDelay(VersionOf(version.constData())), has);
    }

    void splitFirst_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<bool>("result");
        QTest::newRow("two separators") << QByteArray("a;b;c") << QByteArray("a")
                                        << QByteArray("b;c") << true;
        QTest::newRow("no separator") << QByteArray("abc") << QByteArray("abc") << QByteArray()
                                      << true;
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << false;
        QTest::newRow("separator alone") << QByteArray(";") << QByteArray() << QByteArray()
                                         << true;
        QTest::newRow("leading separator") << QByteArray(";x") << QByteArray() << QByteArray("x")
                                           << true;
    }

    void splitFirst() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, rest);
        QFETCH(bool, result);

        std::string Head = "stale", Rest = "stale";
        QCOMPARE(SplitFirst(text.toStdString(), ";", Head, Rest), result);
        QCOMPARE(QByteArray::fromStdString(Head), head);
        QCOMPARE(QByteArray::fromStdString(Rest), rest);

        // The parser consumes its input by passing the same string as Text and Rest.
        std::string Consumed = text.toStdString();
        QCOMPARE(SplitFirst(Consumed, ";", Head, Consumed), result);
        QCOMPARE(QByteArray::fromStdString(Head), head);
        QCOMPARE(QByteArray::fromStdString(Consumed), rest);

        Consumed = text.toStdString();
        QCOMPARE(SplitFirst(Consumed, ";", Consumed, Rest), result);
        QCOMPARE(QByteArray::fromStdString(Consumed), head);
        QCOMPARE(QByteArray::fromStdString(Rest), rest);
    }

    void splitFirstMultiByteAndEmptySeparator() {
        std::string Head, Rest;
        QVERIFY(SplitFirst("a<>b<>c", "<>", Head, Rest));
        QCOMPARE(Head, std::string("a"));
        QCOMPARE(Rest, std::string("b<>c"));
        // An empty separator never matches, so a caller looping on Rest always ends.
        QVERIFY(SplitFirst("abc", "", Head, Rest));
        QCOMPARE(Head, std::string("abc"));
        QCOMPARE(Rest, std::string());
    }

    void commands_data() {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");
        auto Row = [](const char* Name, const std::string& Built, const char* Expected) {
            QTest::newRow(Name) << QByteArray::fromStdString(Built) << QByteArray(Expected);
        };
        Row("mode 0", MakeModeCommand(0), "M0");
        Row("mode 1", MakeModeCommand(1), "M1");
        Row("mode 2", MakeModeCommand(2), "M2");
        Row("mode 255 unchecked", MakeModeCommand(255), "M255");
        Row("line A 2", MakeLineCommand('A', 2), "LA2");
        Row("line B 0", MakeLineCommand('B', 0), "LB0");
        Row("baud list entry", MakeBaudCommand("19 200 Bd"), "B19200");
        Row("baud typed", MakeBaudCommand("38400"), "B38400");
        Row("baud with junk", MakeBaudCommand("921 600 Bd*"), "B921600");
        Row("baud 75", MakeBaudCommand("75 Bd"), "B75");
        Row("baud without digits", MakeBaudCommand("Bd"), "B");
        Row("baud empty", MakeBaudCommand(""), "B");
        Row("baud 8-bit bytes", MakeBaudCommand("9\xA0" "600\xB2"), "B9600");
        Row("parity 2", MakeParityCommand(2), "P2");
        Row("data bits 8", MakeDataBitsCommand(8), "N8");
        Row("stop bits 2", MakeStopBitsCommand(2), "S2");
        Row("delay 1000", MakeTimeDelayCommand(1000), "T1000");
        Row("delay 0", MakeTimeDelayCommand(0), "T0");
        Row("delay negative", MakeTimeDelayCommand(-5), "T-5");
        Row("delay lowest", MakeTimeDelayCommand(INT32_MIN), "T-2147483648");
        Row("language 1", MakeLanguageCommand(1), "G1");
        Row("digits mixed", DigitsOnly("a1b2 3"), "123");
        Row("digits none", DigitsOnly("abc"), "");
    }

    void commands() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built, expected);
    }

    void pollCommand() {
        QCOMPARE(PollCommand.size(), std::size_t(3));
        QCOMPARE(QByteArray(PollCommand.data(), 3), QByteArray("\rC\r"));
    }

    // Texts for people: speeds and delays grouped by thousands, bytes that do not print.
    void shownTexts_data() {
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("expected");
        auto Row = [](const char* Name, const std::string& Shown, const char* Expected) {
            QTest::newRow(Name) << QByteArray::fromStdString(Shown) << QByteArray(Expected);
        };
        Row("zero", GroupThousands(0), "0");
        Row("three digits", GroupThousands(999), "999");
        Row("four digits", GroupThousands(1000), "1 000");
        Row("negative", GroupThousands(-1200), "-1 200");
        Row("negative three digits", GroupThousands(-999), "-999");
        Row("lowest", GroupThousands(INT64_MIN), "-9 223 372 036 854 775 808");
        Row("speed", SpeedText(115200), "115 200 Bd");
        Row("CR", ByteInBraces(0x0D), "{0Dh}");
        Row("zero byte", ByteInBraces(0x00), "{00h}");
        Row("DEL", ByteInBraces(0x7F), "{7Fh}");
        Row("8-bit", ByteInBraces(0xFF), "{FFh}");
    }

    void shownTexts() {
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, expected);
        QCOMPARE(shown, expected);
    }
};

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
