// What the repeater said, shown to people and scripts. The reading itself is protocol/uReply.
#pragma once

#include "protocol/uReply.h"

#include <QByteArray>
#include <QString>

// Bytes for a person: printable ASCII as it is, the rest as "{0Dh}".
QString Printable(const QByteArray& Bytes);

// The version as the repeater wrote it ("5.1").
QString ShownVersion(const TSettingsLine& Reading);

// "show": one field a line, its value and a few words. Reading is one that reads.
QString ShowText(const TSettingsLine& Reading);
// "show --json" and profiles: one object, Version a string and the rest numbers.
QString JsonText(const TSettingsLine& Reading);
