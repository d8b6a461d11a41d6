/*
 * Runs data-driven QTest checks of the protocol layer: the settings-reply parser, the version
 * check for the time delay, SplitFirst, the command builders, speed-text reading, whole-reply
 * reading, and the texts built for display. Each *_data slot fills a table of named rows, and its
 * twin slot fetches one row at a time with QFETCH and compares. The helpers in the anonymous
 * namespace turn each result into a plain string or string list, so a failing QCOMPARE prints the
 * difference as readable text. Parses start from the Untouched record, so a single compare shows
 * both which fields a parse wrote and that a failed parse wrote none.
 */
#include "protocol/uKV720Core.h"
#include "protocol/uReply.h"

#include <QTest>

#include <sstream>

namespace {

// A record whose every field differs from anything a reply can carry, so the test sees
// exactly which fields a parse wrote.
constexpr TDeviceSettings Untouched{-1.0, 77, 77, 77, -1, 77, -1, -1, -1, 77};

// The fields that differ from Untouched, e.g. "Version=5.1 Mode=1".
QString Written(const TDeviceSettings& S) {
    // Collects "Name=Value" pairs. The stream position tells whether a pair is already there, so
    // only pairs after the first get a leading blank.
    std::ostringstream Out;
    // Generic so one lambda covers double, integer and any character-typed fields. The unary +
    // promotes a character-typed value so it prints as a number, not as a character.
    auto Field = [&](const char* Name, auto Value, auto Was) {
        // A field still equal to its sentinel counts as unwritten. A parse that wrote the sentinel
        // value itself would therefore be invisible here.
        if (Value != Was)
            Out << (Out.tellp() > 0 ? " " : "") << Name << '=' << +Value;
    };
    // The order of these calls fixes the order of the names in every expected string in
    // parse_data.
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

// Turns a version text into the double the parser makes of it, so hasTimeDelay sees the same value
// a real reply would give.
double VersionOf(const char* Text) {
    TDeviceSettings S = Untouched;
    // qFatal ends the whole test process rather than failing one row, so a malformed version in
    // the table cannot pass silently.
    if (!ParseSettingsReply(Text, S))
        qFatal("version %s does not parse", Text);
    return S.Version;
}

// Builds the string from a pointer and a size, so embedded zero bytes survive. Latin-1 maps each
// byte, 0x80 to 0xFF included, to exactly one character.
QString Latin1(std::string_view Text) {
    return QString::fromLatin1(Text.data(), qsizetype(Text.size()));
}

// Each line as "kinds:text": kinds are red (in a report), settings, off (M[99]), or green for
// none of them; "^N" when the line ends report N.
QStringList LinesOf(const TReply& Reply) {
    QStringList Lines;
    for (const TReplyLine& Line : Reply.Lines) {
        QStringList Kinds;
        if (Line.InReport)
            Kinds << QStringLiteral("red");
        if (Line.Settings)
            Kinds << QStringLiteral("settings");
        if (Line.ConfigOff)
            Kinds << QStringLiteral("off");
        // Kinds combine with '+', e.g. "red+settings" for a settings line inside an error report.
        // "green" is used only when no flag is set.
        QString Kind = Kinds.isEmpty() ? QStringLiteral("green") : Kinds.join(QLatin1Char('+'));
        // A negative Ends means the line closes no report. "green^0" is a line that closes report
        // 0 without being part of it.
        if (Line.Ends >= 0)
            Kind += QLatin1Char('^') + QString::number(Line.Ends);
        Lines << Kind + QLatin1Char(':') + Latin1(Line.Text);
    }
    return Lines;
}

// Each report as "closed:first line|next line" or "open:...".
QStringList ReportsOf(const TReply& Reply) {
    QStringList Reports;
    // Closed separates finished reports from one still open at the end of the text. Joined('|')
    // puts a bar between the report's lines.
    for (const TReplyReport& Report : Reply.Reports)
        Reports << (Report.Closed ? QStringLiteral("closed:") : QStringLiteral("open:")) +
                       Latin1(Report.Joined('|'));
    return Reports;
}

// Each report's message. The rows show it is the text after "E[N]" with the report's lines joined
// by CR, e.g. " first\rsecond", and empty for a bare "E[5]".
QStringList MessagesOf(const TReply& Reply) {
    QStringList Messages;
    for (const TReplyReport& Report : Reply.Reports)
        Messages << Latin1(Report.Message());
    return Messages;
}

// "body -> version fields...", empty when no settings line reads.
QString Described(const TSettingsLine* Line) {
    // A null pointer means no settings line parsed. The empty string is what the rows use for that
    // case.
    if (!Line)
        return {};
    // Version is printed as written, not as a double, so "5.10" stays "5.10".
    QString Text = Latin1(Line->Body) + QStringLiteral(" -> ") + Latin1(Line->Version);
    // Has(I) is indexed like SettingFields(), so present fields are named in that table's order.
    for (std::size_t I = 0; I < SettingFields().size(); ++I)
        if (Line->Has(I))
            Text += QLatin1Char(' ') + QLatin1String(SettingFields()[I].Name);
    return Text;
}

QString FlagsOf(const TReply& Reply) {
    QStringList Flags;
    const auto Flag = [&Flags](bool On, const char* Name) {
        if (On)
            Flags << QLatin1String(Name);
    };
    // The fixed order off, incomplete, needsMore, content, prompted is the order every expected
    // flags string uses.
    Flag(Reply.ConfigOff, "off");
    Flag(Reply.Incomplete, "incomplete");
    // NeedsMore is computed separately from Incomplete. The rows show an incomplete reply that
    // already has a prompt without needsMore, e.g. "second report open".
    Flag(Reply.NeedsMore(), "needsMore");
    Flag(Reply.HasContent, "content");
    Flag(Reply.Prompted, "prompted");
    return Flags.join(QLatin1Char(' '));
}

} // namespace

// QTest runs each private slot as a test function. A slot named X_data supplies the rows for slot
// X.
class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("written");

        // Name identifies the row in failure output. Fields is the expected Written() string,
        // empty for every row expected to fail.
        auto Row = [](const char* Name, QByteArray Text, bool Ok, const char* Fields) {
            QTest::newRow(Name) << Text << Ok << QString::fromLatin1(Fields);
        };
        // "L01" carries two one-digit line modes, so it splits into LineA=0 and LineB=1.
        Row("complete", "5.1;M1;L01;B9600;P0;N8;S1;T1000;G1", true,
            "Version=5.1 Mode=1 LineA=0 LineB=1 Baud=9600 Parity=0 DataBits=8 StopBits=1 "
            "TimeDelay=1000 Language=1");
        // The "S[" and "]" frame is removed before the fields are read.
        Row("framed", "S[5.1;M1]", true, "Version=5.1 Mode=1");
        Row("version alone", "5.1", true, "Version=5.1");
        Row("whole version", "3", true, "Version=3");
        Row("trailing separator", "5.1;", true, "Version=5.1");

        Row("empty", "", false, "");
        Row("empty frame", "S[]", false, "");
        // Without the closing bracket the frame is not removed, and "S[5.1" is not a version.
        Row("unterminated frame is no version", "S[5.1;M1", false, "");
        Row("empty version", ";M1", false, "");
        // The version must be plain digits with at most one dot. Commas, signs and exponents are
        // refused, whatever a locale or strtod would accept.
        Row("two dots", "1.2.3", false, "");
        Row("decimal comma", "5,1;M1", false, "");
        Row("bare dot", ".", false, "");
        Row("signed version", "-5.1", false, "");
        Row("exponent", "5e1", false, "");
        // An empty element between separators fails the parse. A single trailing separator does
        // not, per the "trailing separator" row.
        Row("empty element", "5.1;;M1", false, "");
        Row("letter without value", "5.1;B", false, "");

        // The ranges the rows pin down: mode 0 to 2, each line digit 0 to 2, baud 30 to 921600,
        // parity up to 2, N8 and N9 accepted but N0 refused, S2 accepted but S3 refused, delay 10
        // to 400000, language G1 accepted but G2 refused.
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

        // Unknown letters, lower case included, are skipped without failing. Known letters are
        // case-sensitive.
        Row("unknown letter skipped", "5.1;X7;M1", true, "Version=5.1 Mode=1");
        Row("lower case is unknown", "5.1;m1", true, "Version=5.1");
        // A repeated field is simply written again, so the later value stays.
        Row("last occurrence wins", "5.1;M1;M0", true, "Version=5.1 Mode=0");
        // One bad field fails the whole parse, and the record keeps none of the fields read before
        // it.
        Row("stops at first failure", "5.1;M9;B9600", false, "");
        Row("earlier fields not kept on failure", "5.1;B9600;M9", false, "");

        // Values take decimal digits only: leading zeros are allowed, but signs, blanks and "0x"
        // are not.
        Row("leading zeros", "5.1;B09600", true, "Version=5.1 Baud=9600");
        Row("plus sign", "5.1;B+9600", false, "");
        Row("minus sign", "5.1;M-0", false, "");
        Row("leading blank", "5.1;B 9600", false, "");
        Row("trailing blank", "5.1;B9600 ", false, "");
        // 4294977896 is 2^32 + 10600. Wrapped to 32 bits it would be 10600, a valid baud, so
        // overflow must be caught rather than wrapped.
        Row("32-bit overflow", "5.1;B4294977896", false, "");
        // 4294967297 is 2^32 + 1, which would wrap to mode 1 and pass the range check.
        Row("overflow into range", "5.1;M4294967297", false, "");
        Row("hexadecimal", "5.1;B0x2580", false, "");
    }

    void parse() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QString, written);

        // Starting from Untouched lets the next compare see exactly which fields the parse wrote.
        TDeviceSettings Settings = Untouched;
        QCOMPARE(ParseSettingsReply(text.toStdString(), Settings), ok);
        QCOMPARE(Written(Settings), written);
    }

    void parserIgnoresLocale() {
        // A decimal comma locale must not change how "5.1" is read.
        const char* Previous = std::setlocale(LC_ALL, nullptr);
        // setlocale with nullptr returns a string that the next setlocale call may overwrite, so
        // it is copied before the locale is changed.
        const std::string Saved = Previous ? Previous : "C";
        // Tries two locales whose decimal separator is a comma. The test skips if neither is
        // installed.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "cs_CZ.UTF-8"))
            QSKIP("no locale with a decimal comma installed");
        TDeviceSettings Settings = Untouched;
        const bool Ok = ParseSettingsReply("5.1;M1", Settings);
        // The locale is restored before any check. A failing QVERIFY returns from the slot and
        // would otherwise leave the comma locale in force for later tests.
        std::setlocale(LC_ALL, Saved.c_str());
        QVERIFY(Ok);
        // QCOMPARE on doubles is fuzzy, so the parsed 5.1 matches the literal.
        QCOMPARE(Settings.Version, 5.1);
    }

    void hasTimeDelay_data() {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("has");
        QTest::newRow("3.0") << QByteArray("3.0") << false;
        // The threshold is 4.3, compared as numbers: "4.29" is below it although 29 > 3 as digits,
        // and "4.30" equals it.
        QTest::newRow("4.29") << QByteArray("4.29") << false;
        QTest::newRow("4.3") << QByteArray("4.3") << true;
        QTest::newRow("4.30") << QByteArray("4.30") << true;
        QTest::newRow("4.31") << QByteArray("4.31") << true;
        QTest::newRow("5.1") << QByteArray("5.1") << true;
    }

    void hasTimeDelay() {
        QFETCH(QByteArray, version);
        QFETCH(bool, has);
        // The version goes through the real parser first, so these rows also cover how versions
        // become doubles.
        QCOMPARE(HasTimeDelay(VersionOf(version.constData())), has);
    }

    void splitFirst_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<bool>("result");
        // Head is the text before the first separator and Rest the text after it. With no
        // separator, Head is the whole text, Rest is empty, and the result is still true. Only
        // empty input gives false.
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

        // Starting both outputs at "stale" shows they are overwritten in every case, even when the
        // result is false.
        std::string Head = "stale", Rest = "stale";
        QCOMPARE(SplitFirst(text.toStdString(), ";", Head, Rest), result);
        QCOMPARE(QByteArray::fromStdString(Head), head);
        QCOMPARE(QByteArray::fromStdString(Rest), rest);

        // The parser consumes its input by passing the same string as Text and Rest.
        std::string Consumed = text.toStdString();
        QCOMPARE(SplitFirst(Consumed, ";", Head, Consumed), result);
        QCOMPARE(QByteArray::fromStdString(Head), head);
        QCOMPARE(QByteArray::fromStdString(Consumed), rest);

        // The reverse alias: Text is also Head, so Head must not be written before Rest is taken
        // from Text.
        Consumed = text.toStdString();
        QCOMPARE(SplitFirst(Consumed, ";", Consumed, Rest), result);
        QCOMPARE(QByteArray::fromStdString(Consumed), head);
        QCOMPARE(QByteArray::fromStdString(Rest), rest);
    }

    void splitFirstMultiByteAndEmptySeparator() {
        std::string Head, Rest;
        // A multi-byte separator is matched whole and removed whole from the rest.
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
        // The builders are a letter followed by the decimal number, with no range check, as
        // "M255", "T-5" and the INT32_MIN rows show.
        Row("mode 0", MakeModeCommand(0), "M0");
        Row("mode 1", MakeModeCommand(1), "M1");
        Row("mode 2", MakeModeCommand(2), "M2");
        Row("mode 255 unchecked", MakeModeCommand(255), "M255");
        Row("line A 2", MakeLineCommand('A', 2), "LA2");
        Row("line B 0", MakeLineCommand('B', 0), "LB0");
        // MakeBaudCommand keeps only ASCII digits from the list text. With none left, the command
        // is a bare "B".
        Row("baud list entry", MakeBaudCommand("19 200 Bd"), "B19200");
        Row("baud typed", MakeBaudCommand("38400"), "B38400");
        Row("baud with junk", MakeBaudCommand("921 600 Bd*"), "B921600");
        Row("baud 75", MakeBaudCommand("75 Bd"), "B75");
        Row("baud without digits", MakeBaudCommand("Bd"), "B");
        Row("baud empty", MakeBaudCommand(""), "B");
        // Bytes above 0x7F are dropped like any other non-digit.
        Row("baud 8-bit bytes", MakeBaudCommand("9\xA0" "600\xB2"), "B9600");
        Row("parity 2", MakeParityCommand(2), "P2");
        Row("data bits 8", MakeDataBitsCommand(8), "N8");
        Row("stop bits 2", MakeStopBitsCommand(2), "S2");
        Row("delay 1000", MakeTimeDelayCommand(1000), "T1000");
        Row("delay 0", MakeTimeDelayCommand(0), "T0");
        Row("delay negative", MakeTimeDelayCommand(-5), "T-5");
        Row("delay lowest", MakeTimeDelayCommand(INT32_MIN), "T-2147483648");
        Row("language 1", MakeLanguageCommand(1), "G1");
        // DigitsOnly drops everything but ASCII digits, so no digits gives an empty string.
        Row("digits mixed", DigitsOnly("a1b2 3"), "123");
        Row("digits none", DigitsOnly("abc"), "");
    }

    void commands() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        QCOMPARE(built, expected);
    }

    // What the speed box takes for a speed, and the digits it sends; "-" is no speed.
    void speedDigits_data() {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QByteArray>("digits");
        auto Row = [](const char* Name, const char* Typed, const char* Digits) {
            QTest::newRow(Name) << QByteArray(Typed) << QByteArray(Digits);
        };
        Row("plain", "9600", "9600");
        // Accepted: digits grouped by blanks or the UTF-8 no-break spaces in these rows, then an
        // optional "*" and an optional unit "Bd" in any case, each at most once and in that order.
        // Leading zeros are kept and no range is checked.
        Row("list entry", "115 200 Bd", "115200");
        Row("unlisted mark", "921 600 Bd*", "921600");
        Row("mark without the unit", "19200*", "19200");
        Row("unit glued, any case", "9600bD", "9600");
        Row("blanks around", "  38400 BD  ", "38400");
        Row("no-break space", "9\302\240600\302\240Bd", "9600");
        Row("narrow no-break space", "1\342\200\257200", "1200");
        Row("odd grouping", "96 00", "9600");
        Row("leading zeros kept", "0075", "0075");
        Row("zero", "0", "0");
        Row("beyond 32 bits", "99999999999", "99999999999");
        Row("empty", "", "-");
        Row("blanks only", "  ", "-");
        Row("unit only", "Bd", "-");
        Row("mark only", "*", "-");
        Row("letters", "abc", "-");
        Row("letters after digits", "12abc", "-");
        Row("letters before digits", "x9600", "-");
        Row("sign", "-5", "-");
        Row("plus", "+9600", "-");
        Row("decimal point", "9.6", "-");
        Row("unit twice", "9600 Bd Bd", "-");
        Row("unit before", "Bd 9600", "-");
        Row("mark before the unit", "9600* Bd", "-");
        Row("mark twice", "9600**", "-");
        Row("half a unit", "9600 B", "-");
        // A lone byte 0xA0, tabs, signs, dots, and letters other than the unit make the text no
        // speed.
        Row("Latin-1 no-break space", "9\240600", "-");
        Row("tab", "9\t600", "-");
    }

    void speedDigits() {
        QFETCH(QByteArray, typed);
        QFETCH(QByteArray, digits);
        // SpeedDigits returns an optional. "-" stands in for an empty optional so that a row can
        // expect no speed.
        const auto Read = SpeedDigits(typed.toStdString());
        QCOMPARE(Read ? QByteArray::fromStdString(*Read) : QByteArray("-"), digits);
    }

    // What the repeater says, line by line: kinds of lines, reports, the settings that read
    // and what the reader makes of the whole.
    void reply_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("readable");
        QTest::addColumn<QString>("flags");

        // The template lambda takes the literal by array reference, so N counts every byte
        // including embedded zeros. N - 1 drops only the terminator, which QByteArray(const char*)
        // alone would cut at the first zero.
        const auto Row = []<std::size_t N>(const char* Name, const char(&Text)[N],
                                           QStringList Lines, QStringList Reports,
                                           QStringList Messages, const char* Readable,
                                           const char* Flags) {
            QTest::newRow(Name) << QByteArray(Text, N - 1) << Lines << Reports << Messages
                                << QString::fromLatin1(Readable) << QString::fromLatin1(Flags);
        };
        const QStringList None;

        // Line breaks.
        Row("empty", "", None, None, None, "", "");
        // One break gives one empty line. A break at the very end adds no further empty line, as
        // the "CR LF, break at the end" row shows.
        Row("break alone", "\r\n", {"green:"}, None, None, "", "");
        Row("CR", "Ok\r>", {"green:Ok", "green:>"}, None, None, "", "content prompted");
        Row("LF", "Ok\n>", {"green:Ok", "green:>"}, None, None, "", "content prompted");
        Row("CR LF, break at the end", "Ok\r\n>\r\n", {"green:Ok", "green:>"}, None, None, "",
            "content prompted");
        // CR LF is one break. Any other pair, LF CR or CR CR included, is two breaks with an empty
        // line between.
        Row("CR LF LF", "Ok\r\n\n>", {"green:Ok", "green:", "green:>"}, None, None, "",
            "content prompted");
        Row("LF CR", "Ok\n\r>", {"green:Ok", "green:", "green:>"}, None, None, "",
            "content prompted");
        Row("CR CR", "a\r\rb", {"green:a", "green:", "green:b"}, None, None, "", "content");

        // A zero byte ends the reply.
        Row("zero byte after a line", "S[5.1;M1]\r\0E[5] Bad value\r", {"settings:S[5.1;M1]"}, None,
            None, "5.1;M1 -> 5.1 Mode", "content");
        Row("zero byte inside a line", "Ok\0\r>", {"green:Ok"}, None, None, "", "content");
        // Cut by a zero byte, the unfinished settings line is not flagged incomplete, since
        // nothing more can follow.
        Row("zero byte cuts settings short: nothing more to wait for", "S[5.1;M1\0]\r",
            {"settings:S[5.1;M1"}, None, None, "", "content");

        // The prompt, and what follows it on the same line.
        Row("prompt then settings", ">S[5.1;M1]", {"settings:>S[5.1;M1]"}, None, None,
            "5.1;M1 -> 5.1 Mode", "content");
        Row("prompt, blank, settings", "> S[5.1;M1]\r", {"settings:> S[5.1;M1]"}, None, None,
            "5.1;M1 -> 5.1 Mode", "content");
        Row("prompt ends a report, settings follow", "E[1] a\r>S[5.1;M1]",
            {"red:E[1] a", "settings^0:>S[5.1;M1]"}, {"closed:E[1] a"}, {" a"},
            "5.1;M1 -> 5.1 Mode", "content prompted");
        // Blanks without a prompt keep "E[" from starting the line, so no report opens.
        Row("blanks alone are no prompt", "  E[1] a\r", {"green:  E[1] a"}, None, None, "",
            "content");

        // Error reports.
        Row("report over several lines", "E[1] first\rsecond\r>",
            {"red:E[1] first", "red:second", "green^0:>"}, {"closed:E[1] first|second"},
            {" first\rsecond"}, "", "content prompted");
        // A prompt anywhere in a line, here at its end, closes the open report.
        Row("report ended inside a line", "E[5] Bad value\r\ntry again>\r\n",
            {"red:E[5] Bad value", "green^0:try again>"}, {"closed:E[5] Bad value"}, {" Bad value"},
            "", "content prompted");
        // A prompt on the "E[" line itself means no report is opened.
        Row("prompt on the E line: no report", "E[2] x>", {"green:E[2] x>"}, None, None, "",
            "content prompted");
        Row("report after a prompt run", "> > E[3] x\r>", {"red:> > E[3] x", "green^0:>"},
            {"closed:E[3] x"}, {" x"}, "", "content prompted");
        // A report still open at the end makes the reply incomplete and in need of more text.
        Row("report open at the end", "E[5] Bad value\r", {"red:E[5] Bad value"},
            {"open:E[5] Bad value"}, {" Bad value"}, "", "incomplete needsMore content");
        Row("two reports", "E[1] a\r>E[2] b\r>", {"red:E[1] a", "red^0:>E[2] b", "green^1:>"},
            {"closed:E[1] a", "closed:E[2] b"}, {" a", " b"}, "", "content prompted");
        Row("second report open", "E[1] a\r>E[2] b", {"red:E[1] a", "red^0:>E[2] b"},
            {"closed:E[1] a", "open:E[2] b"}, {" a", " b"}, "", "incomplete content prompted");
        // With nothing after "E[5]", the report's message is empty.
        Row("report without a blank", "E[5]\r>", {"red:E[5]", "green^0:>"}, {"closed:E[5]"}, {""},
            "", "content prompted");
        Row("settings inside a report", "E[1] a\rS[5.1;M1]\r>",
            {"red:E[1] a", "red+settings:S[5.1;M1]", "green^0:>"}, {"closed:E[1] a|S[5.1;M1]"},
            {" a\rS[5.1;M1]"}, "5.1;M1 -> 5.1 Mode", "content prompted");
        Row("open report beside settings", "S[5.1;M1]\rE[1] a",
            {"settings:S[5.1;M1]", "red:E[1] a"}, {"open:E[1] a"}, {" a"}, "5.1;M1 -> 5.1 Mode",
            "incomplete content");

        // "M[99]" marks its line and the whole reply as configuration off.
        Row("config off", "M[99]\r>", {"off:M[99]", "green:>"}, None, None, "",
            "off content prompted");

        // Settings lines.
        Row("settings cut short", "S[5.1;M1", {"settings:S[5.1;M1"}, None, None, "",
            "incomplete needsMore content");
        Row("settings cut short, line ended", "S[5.1;M1\r", {"settings:S[5.1;M1"}, None, None, "",
            "content");
        Row("settings that do not read", "S[5.1;M9]", {"settings:S[5.1;M9]"}, None, None, "",
            "content");
        Row("cut short after a readable one", "S[5.1;M1]\rS[5.2;M",
            {"settings:S[5.1;M1]", "settings:S[5.2;M"}, None, None, "5.1;M1 -> 5.1 Mode",
            "incomplete content");
        // Readable is the last settings line that parses. "S[5.3;M9]" fails, so the "5.2" line
        // counts.
        Row("the last that reads counts", "S[5.1;M1]\rS[5.2;M0]\rS[5.3;M9]\r",
            {"settings:S[5.1;M1]", "settings:S[5.2;M0]", "settings:S[5.3;M9]"}, None, None,
            "5.2;M0 -> 5.2 Mode", "content");
        Row("present fields", "S[5.1;M1;L01;B9600]", {"settings:S[5.1;M1;L01;B9600]"}, None, None,
            "5.1;M1;L01;B9600 -> 5.1 Mode LineA LineB Baud", "content");
        // Text after "]" stays on the line but not in the body. A trailing ";" stays in the body.
        Row("version as written, unknown skipped", "S[5.10;X7;G0;]tail",
            {"settings:S[5.10;X7;G0;]tail"}, None, None, "5.10;X7;G0; -> 5.10 Language", "content");

        // Has the repeater said anything, and then prompted?
        Row("prompt alone", "\r\n>", {"green:", "green:>"}, None, None, "", "");
        Row("prompt before content", ">Ok", {"green:>Ok"}, None, None, "", "content");
    }

    void reply() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, reports);
        QFETCH(QStringList, messages);
        QFETCH(QString, readable);
        QFETCH(QString, flags);

        // The view carries the size, so embedded zero bytes reach ReadReply.
        const TReply Reply = ReadReply(std::string_view(text.constData(), text.size()));
        QCOMPARE(LinesOf(Reply), lines);
        QCOMPARE(ReportsOf(Reply), reports);
        QCOMPARE(MessagesOf(Reply), messages);
        QCOMPARE(Described(Reply.Readable()), readable);
        QCOMPARE(FlagsOf(Reply), flags);
    }

    // Bytes for showing keep their zero bytes; only replies end at one.
    void splitLinesKeepsZeroBytes() {
        // The length 6 is given explicitly, so the zero byte stays inside the view.
        const std::vector<std::string> Lines = SplitLines(std::string_view("a\0b\r\nc", 6));
        QCOMPARE(Lines.size(), std::size_t(2));
        QCOMPARE(Lines[0], std::string("a\0b", 3));
        QCOMPARE(Lines[1], std::string("c"));
    }

    void pollCommand() {
        // The size is checked on its own so that any bytes beyond the three compared would also
        // fail.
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
        // Digits are grouped by threes from the right with a blank. The sign stays outside the
        // grouping.
        Row("zero", GroupThousands(0), "0");
        Row("three digits", GroupThousands(999), "999");
        Row("four digits", GroupThousands(1000), "1 000");
        Row("negative", GroupThousands(-1200), "-1 200");
        Row("negative three digits", GroupThousands(-999), "-999");
        // INT64_MIN has no positive counterpart in int64, yet it prints in full.
        Row("lowest", GroupThousands(INT64_MIN), "-9 223 372 036 854 775 808");
        Row("speed", SpeedText(115200), "115 200 Bd");
        // Each byte is shown as two upper-case hex digits with an "h" suffix, in braces.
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

// Needs no QApplication. The moc include is required because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
