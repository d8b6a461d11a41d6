#include "uFields.h"

#include <array>

namespace {

QString Pick(qint64 Value, std::initializer_list<const char*> Words) {
    if (Value < 0 || Value >= static_cast<qint64>(Words.size()))
        return QStringLiteral("?");
    return QString::fromLatin1(Words.begin()[Value]);
}

QString Count(qint64 Value, const char* One, const char* Many) {
    return QStringLiteral("%1 %2").arg(Value).arg(QLatin1String(Value == 1 ? One : Many));
}

template <typename T> T Narrow(qint64 Value) {
    return static_cast<T>(Value);
}

const std::array<TField, 9> Table{{
    {"Mode", 'M', 0, 2, [](const TDeviceSettings& S) -> qint64 { return S.Mode; },
     [](TDeviceSettings& S, qint64 V) { S.Mode = Narrow<std::uint8_t>(V); },
     [](qint64 V) { return MakeModeCommand(Narrow<std::uint8_t>(V)); },
     [](qint64 V) {
         return Pick(V, {"passive", "active", "passive with timing"});
     }},
    {"LineA", 'L', 0, 2, [](const TDeviceSettings& S) -> qint64 { return S.LineA; },
     [](TDeviceSettings& S, qint64 V) { S.LineA = Narrow<std::uint8_t>(V); },
     [](qint64 V) { return MakeLineCommand('A', Narrow<std::uint8_t>(V)); },
     [](qint64 V) {
         return Pick(V, {"RS485", "RS422", "RS422 Multimaster"});
     }},
    {"LineB", 'L', 0, 2, [](const TDeviceSettings& S) -> qint64 { return S.LineB; },
     [](TDeviceSettings& S, qint64 V) { S.LineB = Narrow<std::uint8_t>(V); },
     [](qint64 V) { return MakeLineCommand('B', Narrow<std::uint8_t>(V)); },
     [](qint64 V) {
         return Pick(V, {"RS485", "RS422", "RS422 Multimaster"});
     }},
    {"Baud", 'B', 30, 921600, [](const TDeviceSettings& S) -> qint64 { return S.Baud; },
     [](TDeviceSettings& S, qint64 V) { S.Baud = Narrow<std::int32_t>(V); },
     [](qint64 V) { return MakeBaudCommand(std::to_string(V)); },
     [](qint64 V) {
         return GroupThousands(V) + QStringLiteral(" Bd");
     }},
    {"Parity", 'P', 0, 2, [](const TDeviceSettings& S) -> qint64 { return S.Parity; },
     [](TDeviceSettings& S, qint64 V) { S.Parity = Narrow<std::uint8_t>(V); },
     [](qint64 V) { return MakeParityCommand(Narrow<std::uint8_t>(V)); },
     [](qint64 V) {
         return Pick(V, {"none", "odd", "even"});
     }},
    {"DataBits", 'N', 1, 9, [](const TDeviceSettings& S) -> qint64 { return S.DataBits; },
     [](TDeviceSettings& S, qint64 V) { S.DataBits = Narrow<std::int32_t>(V); },
     [](qint64 V) { return MakeDataBitsCommand(Narrow<std::int32_t>(V)); },
     [](qint64 V) {
         return Count(V, "data bit", "data bits");
     }},
    {"StopBits", 'S', 1, 2, [](const TDeviceSettings& S) -> qint64 { return S.StopBits; },
     [](TDeviceSettings& S, qint64 V) { S.StopBits = Narrow<std::int32_t>(V); },
     [](qint64 V) { return MakeStopBitsCommand(Narrow<std::int32_t>(V)); },
     [](qint64 V) {
         return Count(V, "stop bit", "stop bits");
     }},
    {"TimeDelay", 'T', 10, 400000, [](const TDeviceSettings& S) -> qint64 { return S.TimeDelay; },
     [](TDeviceSettings& S, qint64 V) { S.TimeDelay = Narrow<std::int32_t>(V); },
     [](qint64 V) { return MakeTimeDelayCommand(Narrow<std::int32_t>(V)); },
     [](qint64 V) {
         return GroupThousands(V) + QStringLiteral(" microseconds");
     }},
    {"Language", 'G', 0, 1, [](const TDeviceSettings& S) -> qint64 { return S.Language; },
     [](TDeviceSettings& S, qint64 V) { S.Language = Narrow<std::uint8_t>(V); },
     [](qint64 V) { return MakeLanguageCommand(Narrow<std::uint8_t>(V)); },
     [](qint64 V) {
         return Pick(V, {"English", "Czech"});
     }},
}};

} // namespace

std::span<const TField> Fields() {
    return Table;
}

const TField& FieldAt(int Index) {
    return Table.at(static_cast<std::size_t>(Index));
}

int FieldIndex(const TField& Field) {
    return static_cast<int>(&Field - Table.data());
}

int FindField(const QString& Name) {
    for (std::size_t I = 0; I < Table.size(); ++I)
        if (Name.compare(QLatin1String(Table[I].Name), Qt::CaseInsensitive) == 0)
            return static_cast<int>(I);
    return -1;
}

QStringList FieldNames() {
    QStringList Names;
    for (const TField& Field : Table)
        Names << QLatin1String(Field.Name);
    return Names;
}

QString GroupThousands(qint64 Value) {
    QString Digits = QString::number(Value < 0 ? -Value : Value);
    for (qsizetype At = Digits.size() - 3; At > 0; At -= 3)
        Digits.insert(At, QLatin1Char(' '));
    return Value < 0 ? QLatin1Char('-') + Digits : Digits;
}

bool InRange(const TField& Field, qint64 Value) {
    return Value >= Field.Min && Value <= Field.Max;
}

QString RangeText(const TField& Field) {
    return QStringLiteral("%1 to %2").arg(Field.Min).arg(Field.Max);
}
