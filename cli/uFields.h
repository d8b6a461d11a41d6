// The repeater's settings as the command line names them: the protocol's table of settings
// (Version aside, which is read-only), and a few words for people.
#pragma once

#include "protocol/uKV720Core.h"

#include <QString>
#include <QStringList>

#include <span>

using TField = TSettingField;

// In the record's order, which is also the order in which changes go out.
std::span<const TField> Fields();
const TField& FieldAt(int Index);
int FieldIndex(const TField& Field);
// Case-insensitive; -1 when no field has that name.
int FindField(const QString& Name);
QStringList FieldNames();

// What a value of the field means: "passive", "9 600 Bd", "8 data bits".
QString Describe(const TField& Field, qint64 Value);

// A value the repeater can hold: a whole number in the field's range.
bool InRange(const TField& Field, qint64 Value);
QString RangeText(const TField& Field);
// "1 to 9".
QString RangeText(const TValueRange& Range);
