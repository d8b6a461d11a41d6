// Arbitrary text read as the integer edit reads what the user typed. The first byte picks how
// the rest becomes text: Latin-1, or UTF-16 in either byte order.
#include "fuzz/uFuzzCheck.h"
#include "controls/uIntEdit.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

QString TextOf(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return QString();
    const int Mode = Data[0] % 3;
    ++Data;
    --Size;
    if (Mode == 0)
        return QString::fromLatin1(reinterpret_cast<const char*>(Data), qsizetype(Size));
    QString Text(qsizetype(Size / 2), Qt::Uninitialized);
    for (std::size_t At = 0; At < Size / 2; ++At) {
        const char16_t Low = Data[2 * At + (Mode == 1 ? 0 : 1)];
        const char16_t High = Data[2 * At + (Mode == 1 ? 1 : 0)];
        Text[qsizetype(At)] = QChar(char16_t(Low | High << 8));
    }
    return Text;
}

bool SameReading(const TIntReading& A, const TIntReading& B) {
    return A.IsNumber == B.IsNumber && A.Number == B.Number && A.Partial == B.Partial;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QString Text = TextOf(Data, Size);
    const TIntReading Reading = ReadInteger(Text);

    Require(Reading.Partial >= 0, "a partial reading is negative");
    if (Reading.IsNumber) {
        const TIntReading Back = ReadInteger(QString::number(Reading.Number));
        Require(Back.IsNumber && Back.Number == Reading.Number,
                "a number written in decimal reads back differently");
    }
    // Leading blanks are skipped, whatever follows.
    Require(SameReading(ReadInteger(QLatin1Char(' ') + Text), Reading), "a leading blank counts");
    return 0;
}
