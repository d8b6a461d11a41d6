/*
 * Looks up the repeater's settings fields in the protocol's table by position, by name or by
 * address, and turns a field's raw value into words for people. Every lookup goes through
 * Fields(), so an index that FindField or FieldIndex returns is a position in that one table, and
 * FieldAt turns it back into the field.
 */
#include "cli/uFields.h"

namespace {

// Maps a value to the word at that position. A value below zero or past the last word gives "?",
// so 3 in a three-word list reads "?" and never runs off the end.
QString Pick(qint64 Value, std::initializer_list<const char*> Words) {
    if (Value < 0 || Value >= static_cast<qint64>(Words.size()))
        return QStringLiteral("?");
    return QString::fromLatin1(Words.begin()[Value]);
}

QString Count(qint64 Value, const char* One, const char* Many) {
    return QStringLiteral("%1 %2").arg(Value).arg(QLatin1String(Value == 1 ? One : Many));
}

} // namespace

std::span<const TField> Fields() {
    return SettingFields();
}

const TField& FieldAt(int Index) {
    // Index must be a position in Fields(), as FindField gives for a known name; -1 is not one.
    return Fields()[static_cast<std::size_t>(Index)];
}

int FieldIndex(const TField& Field) {
    // A pointer difference from the table's start, so Field must be an element of Fields() itself,
    // not a copy of one.
    return static_cast<int>(&Field - Fields().data());
}

// Compares the whole name ignoring case, so "baud" and "BAUD" both find the same field.
int FindField(const QString& Name) {
    for (const TField& Field : Fields())
        if (Name.compare(QLatin1String(Field.Name), Qt::CaseInsensitive) == 0)
            return FieldIndex(Field);
    return -1;
}

QStringList FieldNames() {
    QStringList Names;
    for (const TField& Field : Fields())
        Names << QLatin1String(Field.Name);
    return Names;
}

QString Describe(const TField& Field, qint64 Value) {
    // The settings line's letter; L stands for both lines.
    switch (Field.Code.front()) {
    case 'M':
        return Pick(Value, {"passive", "active", "passive with timing"});
    case 'L':
        return Pick(Value, {"RS485", "RS422", "RS422 Multimaster"});
    case 'B':
        return QString::fromStdString(SpeedText(Value));
    case 'P':
        return Pick(Value, {"none", "odd", "even"});
    case 'N':
        return Count(Value, "data bit", "data bits");
    case 'S':
        return Count(Value, "stop bit", "stop bits");
    case 'T':
        return QString::fromStdString(GroupThousands(Value)) + QStringLiteral(" microseconds");
    case 'G':
        return Pick(Value, {"English", "Czech"});
    default:
        return QStringLiteral("?");
    }
}

bool InRange(const TField& Field, qint64 Value) {
    return Field.Range.Holds(Value);
}

QString RangeText(const TField& Field) {
    return RangeText(Field.Range);
}

// Min and Max are printed as plain numbers, with no grouping of thousands.
QString RangeText(const TValueRange& Range) {
    return QStringLiteral("%1 to %2").arg(Range.Min).arg(Range.Max);
}
