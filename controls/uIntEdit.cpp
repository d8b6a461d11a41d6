/*
 * Reads integers from text and implements the signed 32-bit range edit. ReadInteger gives either a
 * number or the digits read before a failure. The edit keeps FValue, always clamped into
 * MinValue..MaxValue and shown by ShowValue, while Value, StepValue and CheckValue re-read the
 * text first. CheckValue accepts the text, corrects it, or refuses it with a box.
 */
#include "controls/uIntEdit.h"

#include "controls/uMessageBox.h"

#include <algorithm>
#include <limits>

namespace {
// Returns the value of a hexadecimal digit in either case, or -1. The caller rejects values of 10
// and above in base 10.
int DigitOf(QChar Char) {
    const char16_t Code = Char.unicode();
    if (Code >= '0' && Code <= '9')
        return Code - '0';
    if (Code >= 'a' && Code <= 'f')
        return Code - 'a' + 10;
    if (Code >= 'A' && Code <= 'F')
        return Code - 'A' + 10;
    return -1;
}
} // namespace

TIntReading ReadInteger(const QString& Text) {
    TIntReading Reading;
    qsizetype At = 0;
    const qsizetype End = Text.size();
    while (At < End && Text[At] == QLatin1Char(' '))
        ++At;
    bool Negative = false;
    if (At < End && (Text[At] == QLatin1Char('+') || Text[At] == QLatin1Char('-')))
        Negative = Text[At++] == QLatin1Char('-');

    int Base = 10;
    // "$", "x" and "X" are tested before "0x", so "x1F" and "0x1F" both read as 31.
    if (At < End && (Text[At] == QLatin1Char('$') || Text[At] == QLatin1Char('x') ||
                     Text[At] == QLatin1Char('X'))) {
        Base = 16;
        At += 1;
    } else if (At + 1 < End && Text[At] == QLatin1Char('0') &&
               (Text[At + 1] == QLatin1Char('x') || Text[At + 1] == QLatin1Char('X'))) {
        Base = 16;
        At += 2;
    }

    std::uint64_t Magnitude = 0;
    bool Overflow = false;
    int Digits = 0;
    for (; At < End; ++At) {
        const int Digit = DigitOf(Text[At]);
        if (Digit < 0 || Digit >= Base)
            break;
        ++Digits;
        Magnitude = Magnitude * static_cast<unsigned>(Base) + static_cast<unsigned>(Digit);
        // Pinning the magnitude at 2^32 keeps the next multiplication far from wrapping 64 bits:
        // 2^32 * 16 + 15 still fits.
        if (Magnitude > 0xFFFFFFFFull) {
            Overflow = true;
            Magnitude = 0xFFFFFFFFull + 1; // stays above every limit below
        }
    }

    constexpr std::uint64_t Max = std::numeric_limits<std::int32_t>::max();
    // A negative decimal may reach 2147483648, which becomes INT32_MIN below. Hexadecimal may use
    // all 32 bits.
    const bool Fits = Base == 16 ? !Overflow : Magnitude <= Max + (Negative ? 1 : 0);
    Reading.IsNumber = Digits > 0 && At == End && Fits;
    if (Reading.IsNumber) {
        // Hexadecimal is a 32-bit pattern: eight F are -1.
        const auto Pattern = static_cast<std::uint32_t>(Magnitude);
        // For example, "FFFFFFFF" gives -1, and "-2147483648" gives 0u - 0x80000000, which is
        // INT32_MIN.
        Reading.Number = static_cast<std::int32_t>(Negative ? 0u - Pattern : Pattern);
    } else {
        // For example, "12a" in base 10 stops at "a": the result is no number, and Partial is 12.
        Reading.Partial = static_cast<std::int32_t>(std::min<std::uint64_t>(Magnitude, Max));
    }
    return Reading;
}

TIntEdit::TIntEdit(QWidget* Parent) : TMyCustomNumEdit(Parent) {
    ShowValue();
}

void TIntEdit::SetMinValue(std::int32_t Min) {
    // Clamping to the other bound keeps Min no greater than Max. SetValue then pulls the stored
    // value into the new range.
    FMinValue = std::min(Min, FMaxValue);
    SetValue(FValue);
}

void TIntEdit::SetMaxValue(std::int32_t Max) {
    FMaxValue = std::max(Max, FMinValue);
    SetValue(FValue);
}

std::int32_t TIntEdit::Value() const {
    const TIntReading Reading = ReadInteger(text());
    return Reading.IsNumber ? Reading.Number : 0;
}

void TIntEdit::SetValue(std::int32_t NewValue) {
    FValue = std::clamp(NewValue, FMinValue, FMaxValue);
    ShowValue();
}

void TIntEdit::SetIncrement(std::int32_t Step) {
    if (Step > 0)
        FIncrement = Step;
}

void TIntEdit::ShowValue() {
    if (Colored())
        SetTextColour(FValue < 0    ? QColor(0x80, 0, 0)
                      : FValue == 0 ? QColor(Qt::black)
                                    : QColor(0, 0, 0x80));
    setText(QString::number(FValue));
}

void TIntEdit::StepValue(TUpDownDirection Direction, bool Page) {
    const TIntReading Reading = ReadInteger(text());
    // Typed text is taken over first, so the step starts from what the user sees, or from FValue
    // when the text is no number.
    SetValue(Reading.IsNumber ? Reading.Number : FValue);

    // With an increment of 1 and a PageMult of 10, Ctrl+PageUp steps by 100. The 64-bit sum cannot
    // overflow before it is clamped to 32 bits and then to the range.
    std::int64_t Factor = CtrlHeld() ? 10 : 1;
    if (Page)
        Factor *= FPageMult;
    const std::int64_t Step = static_cast<std::int64_t>(FIncrement) * Factor;
    const std::int64_t Next = Value() + (Direction == TUpDownDirection::Up ? Step : -Step);
    SetValue(static_cast<std::int32_t>(std::clamp<std::int64_t>(
        Next, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
}

bool TIntEdit::CheckValue() {
    const TIntReading Reading = ReadInteger(text());
    const bool InRange =
        FMinValue == FMaxValue || (Reading.Number >= FMinValue && Reading.Number <= FMaxValue);
    if (Reading.IsNumber && InRange) {
        SetValue(Reading.Number);
        return true;
    }
    if (FailureBeep())
        Beep();
    if (AutoCorrect()) {
        const QString Typed = text();
        // For example, "250" in 0..100 is shown as 100. Corrected carries the text as it was
        // typed.
        SetValue(Reading.IsNumber ? Reading.Number : Reading.Partial);
        emit Corrected(Typed);
        return true;
    }
    ShowMessageBox({this, QMessageBox::Question, QStringLiteral("Confirm"),
                    QStringLiteral("%1 musí být v rozmezí od %2 do %3!")
                        .arg(ShowName())
                        .arg(FMinValue)
                        .arg(FMaxValue)});
    // The focus is pulled back and the text selected, so the user can retype at once.
    setFocus(Qt::OtherFocusReason);
    selectAll();
    return false;
}
