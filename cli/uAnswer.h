// What the repeater said, read line by line: its settings, its error reports, its notice that
// the Config switch is Off, and whether the text stops in the middle of one of them.
#pragma once

#include "protocol/uKV720Core.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct TReading {
    // As the repeater wrote it ("5.1").
    QString Version;
    TDeviceSettings Settings{};
    // Bit i: field i of Fields() was in the line.
    quint32 Present = 0;

    bool Has(int Field) const { return (Present >> Field) & 1u; }
};

// A settings line, "S[" up to its first "]"; nothing when it does not read.
std::optional<TReading> ReadSettingsLine(const QByteArray& Line);

struct TAnswerView {
    // The last settings line that reads.
    std::optional<TReading> Settings;
    // Error reports, each "E[5] Bad value" (a report's lines joined by blanks).
    QList<QByteArray> Reports;
    bool ConfigOff = false;
    // The text ends inside a settings line or an error report: more is on its way.
    bool Incomplete = false;
    // The last report is one of those cut short.
    bool ReportOpen = false;

    // Something besides prompts and line ends.
    bool HasContent = false;
    // A prompt follows that something: the repeater has said its piece.
    bool Prompted = false;

    // Nothing to go by yet, and the text stops in the middle.
    bool NeedsMore() const {
        return Incomplete && !Settings && Reports.size() == (ReportOpen ? 1 : 0);
    }
};

TAnswerView ReadAnswer(const QByteArray& Text);

// Lines end at CR, LF or CR LF.
QList<QByteArray> SplitLines(const QByteArray& Text);

// Bytes for a person: printable ASCII as it is, the rest as "{0Dh}".
QString Printable(const QByteArray& Bytes);

// "show": one field a line, its value and a few words.
QString ShowText(const TReading& Reading);
// "show --json" and profiles: one object, Version a string and the rest numbers.
QString JsonText(const TReading& Reading);
