// The values a user asks for: FIELD=VALUE words on the command line, or a profile (the JSON
// object that "save" writes). Both are checked completely before anything is sent.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TChange {
    int Field; // index into Fields()
    qint64 Value;
};

// "Baud=19200 parity=2": in the order given; false with the reason in Error.
bool ParseAssignments(const QStringList& Words, QList<TChange>& Changes, QString& Error);

// In the record's order; "Version" is skipped whatever it holds.
bool ParseProfile(const QByteArray& Json, QList<TChange>& Changes, QString& Error);
