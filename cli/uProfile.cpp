/*
 * Turns the values a user asks for into TChange lists, from FIELD=VALUE words or from a JSON
 * profile, checking names, repeats, whole numbers and ranges. Both parsers clear Changes first and
 * stop at the first fault, leaving its reason in Error. ParseProfile scans the raw JSON text with
 * TopLevelKeys, which decodes each name through Unquoted, because the parsed object hides a
 * repeated name. Field lookup, names and ranges come from uFields.
 */
#include "cli/uProfile.h"

#include "cli/uFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

QString UnknownField(const QString& Name) {
    return QStringLiteral("unknown field \"%1\" (the fields are %2)")
        .arg(Name, FieldNames().join(QStringLiteral(", ")));
}

QString OutOfRange(const TField& Field, const QString& Value) {
    return QStringLiteral("%1 %2 is out of range (%3)")
        .arg(QLatin1String(Field.Name), Value, RangeText(Field));
}

// A JSON string's text, Quoted running from its opening quote to its closing one; the document
// has parsed already, so every escape in it is well formed.
QString Unquoted(QByteArrayView Quoted) {
    // The two quote bytes are dropped; with no backslash, the bytes between them are taken as
    // UTF-8 just as they stand.
    const QByteArrayView Inner = Quoted.sliced(1, Quoted.size() - 2);
    if (!Inner.contains('\\'))
        return QString::fromUtf8(Inner);
    QString Text;
    qsizetype From = 0;
    for (qsizetype At = Inner.indexOf('\\'); At >= 0; At = Inner.indexOf('\\', From)) {
        Text += QString::fromUtf8(Inner.sliced(From, At - From));
        const char C = Inner[At + 1];
        From = At + 2;
        if (C == 'u') {
            // A surrogate pair comes as two of these, a half each.
            Text += QChar(Inner.sliced(From, 4).toByteArray().toUShort(nullptr, 16));
            From += 4;
        } else {
            const qsizetype Named = QByteArrayView("bfnrt").indexOf(C);
            // "bfnrt" and the control characters line up by position: 'n' is at 2, which picks
            // '\n'.
            Text += QLatin1Char(Named < 0 ? C : "\b\f\n\r\t"[Named]); // or " \\ /
        }
    }
    return Text + QString::fromUtf8(Inner.sliced(From));
}

// The member names of the top-level object, as written: QJsonObject keeps only the last of a
// name given twice.
QStringList TopLevelKeys(const QByteArray& Json) {
    QStringList Keys;
    int Depth = 0;
    // Depth counts braces and brackets outside strings only, because each string is skipped whole
    // before its bytes are looked at.
    for (qsizetype At = 0; At < Json.size(); ++At) {
        const char C = Json[At];
        if (C == '{' || C == '[') {
            ++Depth;
        } else if (C == '}' || C == ']') {
            --Depth;
        } else if (C == '"') {
            const qsizetype Start = At;
            // A backslash skips the byte after it, so an escaped quote does not end the string.
            for (++At; At < Json.size() && Json[At] != '"'; ++At)
                if (Json[At] == '\\')
                    ++At;
            qsizetype Next = At + 1;
            while (Next < Json.size() && QChar::isSpace(uchar(Json[Next])))
                ++Next;
            // A string is a member name only at depth 1 and when a colon follows it after any
            // whitespace: in {"a": {"b": 1}}, "b" is at depth 2 and is left out.
            if (Depth == 1 && Next < Json.size() && Json[Next] == ':')
                Keys << Unquoted(QByteArrayView(Json).sliced(Start, At - Start + 1));
        }
    }
    return Keys;
}

} // namespace

bool ParseAssignments(const QStringList& Words, QList<TChange>& Changes, QString& Error) {
    // Nine significant digits at most: more is out of every range, and stays clear of overflow.
    static const QRegularExpression Number(QStringLiteral("^[+-]?0*([0-9]{1,9})$"));
    Changes.clear();
    for (const QString& Word : Words) {
        const qsizetype Equals = Word.indexOf(QLatin1Char('='));
        if (Equals < 0) {
            Error = QStringLiteral("\"%1\": expected FIELD=VALUE").arg(Word);
            return false;
        }
        // Only the first '=' splits the word, and both sides are trimmed, so "Baud = 19200" passes
        // as one word.
        const QString Name = Word.left(Equals).trimmed();
        const QString Text = Word.mid(Equals + 1).trimmed();
        // Version is refused before the lookup, whatever value it is given.
        if (Name.compare(QLatin1String("Version"), Qt::CaseInsensitive) == 0) {
            Error = QStringLiteral("Version is read-only");
            return false;
        }
        const int Index = FindField(Name);
        if (Index < 0) {
            Error = UnknownField(Name);
            return false;
        }
        const TField& Field = FieldAt(Index);
        // Repeats are found by field index, so two names that FindField maps to one field count as
        // the same field given twice.
        if (std::any_of(Changes.begin(), Changes.end(),
                        [&](const TChange& C) { return C.Field == Index; })) {
            Error = QStringLiteral("%1 is given twice").arg(QLatin1String(Field.Name));
            return false;
        }
        // Leading zeros fall outside the captured digits, so "+000000000012" still matches and
        // captures "12".
        const auto Match = Number.match(Text);
        if (!Match.hasMatch()) {
            static const QRegularExpression Long(QStringLiteral("^[+-]?[0-9]+$"));
            // A run of digits too long to match is called out of range, not "not a whole number".
            Error = Long.match(Text).hasMatch() ? OutOfRange(Field, Text)
                                                : QStringLiteral("%1: \"%2\" is not a whole number")
                                                      .arg(QLatin1String(Field.Name), Text);
            return false;
        }
        // The captured digits carry no sign; "-0042" captures "42", and the sign is put back
        // after, giving -42.
        qint64 Value = Match.captured(1).toLongLong();
        if (Text.startsWith(QLatin1Char('-')))
            Value = -Value;
        if (!InRange(Field, Value)) {
            Error = OutOfRange(Field, Text);
            return false;
        }
        Changes << TChange{Index, Value};
    }
    // An empty word list passes the loop, so it is refused here.
    if (Changes.isEmpty()) {
        Error = QStringLiteral("set needs at least one FIELD=VALUE");
        return false;
    }
    return true;
}

bool ParseProfile(const QByteArray& Json, QList<TChange>& Changes, QString& Error) {
    Changes.clear();
    QJsonParseError Parse;
    const QJsonDocument Document = QJsonDocument::fromJson(Json, &Parse);
    if (Parse.error != QJsonParseError::NoError) {
        Error =
            QStringLiteral("not JSON: %1 at byte %2").arg(Parse.errorString()).arg(Parse.offset);
        return false;
    }
    if (!Document.isObject()) {
        Error = QStringLiteral("a profile is one JSON object, {\"Baud\": 9600, ...}");
        return false;
    }
    QSet<QString> Given;
    // Names are compared case-folded on the raw text, so {"Baud": 1, "baud": 2} is refused
    // although QJsonObject would keep both; a repeated Version is refused here too, although its
    // values are skipped below.
    for (const QString& Key : TopLevelKeys(Json)) {
        const QString Folded = Key.toCaseFolded();
        if (Given.contains(Folded)) {
            Error = QStringLiteral("%1 is given twice").arg(Key);
            return false;
        }
        Given.insert(Folded);
    }
    const QJsonObject Object = Document.object();
    // Values go in by field index, so Changes comes out in the order of Fields(), not the order of
    // the file.
    QList<bool> Seen(static_cast<qsizetype>(Fields().size()), false);
    QList<qint64> Values(Seen.size(), 0);
    for (auto It = Object.begin(); It != Object.end(); ++It) {
        const QString Name = It.key();
        if (Name.compare(QLatin1String("Version"), Qt::CaseInsensitive) == 0)
            continue;
        const int Index = FindField(Name);
        if (Index < 0) {
            Error = UnknownField(Name);
            return false;
        }
        const TField& Field = FieldAt(Index);
        if (Seen[Index]) {
            Error = QStringLiteral("%1 is given twice").arg(QLatin1String(Field.Name));
            return false;
        }
        const QJsonValue Value = It.value();
        const double Number = Value.toDouble();
        if (!Value.isDouble() || std::trunc(Number) != Number) {
            // The faulty member is shown again as compact JSON, so {"Baud": "9600"} appears as
            // {"Baud":"9600"}.
            const QByteArray Shown =
                QJsonDocument(QJsonObject{{Name, Value}}).toJson(QJsonDocument::Compact);
            Error = QStringLiteral("%1 must be a whole number: %2")
                        .arg(QLatin1String(Field.Name), QString::fromUtf8(Shown));
            return false;
        }
        // The range is tested on the double before the cast, so a value such as 1e20 is refused
        // and never converted to qint64.
        if (Number < Field.Range.Min || Number > Field.Range.Max) {
            Error = OutOfRange(Field, QString::number(Number, 'g', 17));
            return false;
        }
        Seen[Index] = true;
        Values[Index] = static_cast<qint64>(Number);
    }
    for (qsizetype I = 0; I < Seen.size(); ++I)
        if (Seen[I])
            Changes << TChange{static_cast<int>(I), Values[I]};
    return true;
}
