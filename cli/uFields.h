// The repeater's settings as the command line names them: one entry per field of
// TDeviceSettings (Version aside, which is read-only), with its range, its command and a few
// words for people.
#pragma once

#include "uKV720Core.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <string>

struct TField {
    const char* Name;
    // The letter of the field in the settings line ("L" carries both lines).
    char Letter;
    qint64 Min;
    qint64 Max;
    qint64 (*Get)(const TDeviceSettings& Settings);
    void (*Set)(TDeviceSettings& Settings, qint64 Value);
    // The command's text, without its carriage return.
    std::string (*Command)(qint64 Value);
    QString (*Describe)(qint64 Value);
};

// In the record's order, which is also the order in which changes go out.
std::span<const TField> Fields();
const TField& FieldAt(int Index);
int FieldIndex(const TField& Field);
// Case-insensitive; -1 when no field has that name.
int FindField(const QString& Name);
QStringList FieldNames();

// "19 200": blanks between groups of three digits, as the window's lists write speeds.
QString GroupThousands(qint64 Value);

// A value the repeater can hold: a whole number in the field's range.
bool InRange(const TField& Field, qint64 Value);
QString RangeText(const TField& Field);
