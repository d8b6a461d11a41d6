// A numeric edit for a signed 32-bit whole number within an inclusive range.
#pragma once

#include "controls/uCustomNumEdit.h"

#include <cstdint>

// How a text reads as a whole number: leading blanks, one sign, then decimal digits or
// hexadecimal ones after "$", "x", "X", "0x" or "0X", and nothing after the digits.
struct TIntReading {
    bool IsNumber = false;
    std::int32_t Number = 0; // valid when IsNumber
    // For a text that is no number: the digits read before the first that did not fit,
    // without the sign (0 when none; the largest 32-bit number when they overflow).
    std::int32_t Partial = 0;
};

TIntReading ReadInteger(const QString& Text);

class TIntEdit : public TMyCustomNumEdit {
    Q_OBJECT
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Value READ Value WRITE SetValue)
    Q_PROPERTY(int Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(quint16 PageMult READ PageMult WRITE SetPageMult)

public:
    explicit TIntEdit(QWidget* Parent = nullptr);

    std::int32_t MinValue() const { return FMinValue; }
    void SetMinValue(std::int32_t Min);
    std::int32_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(std::int32_t Max);
    // The number the text shows now (0 when it shows none), not the stored value.
    std::int32_t Value() const;
    void SetValue(std::int32_t NewValue);
    std::int32_t Increment() const { return FIncrement; }
    void SetIncrement(std::int32_t Step);
    quint16 PageMult() const { return FPageMult; }
    void SetPageMult(quint16 Factor) { FPageMult = Factor; }

    void StepValue(TUpDownDirection Direction, bool Page) override;
    void ShowValue() override;
    bool CheckValue() override;

private:
    std::int32_t FValue = 0;
    std::int32_t FMinValue = 0;
    std::int32_t FMaxValue = 100;
    std::int32_t FIncrement = 1;
    quint16 FPageMult = 10;
};
