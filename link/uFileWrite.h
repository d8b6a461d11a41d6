// Files written whole or not at all: the profiles kv720-cli saves, the terminal's log.
#pragma once

#include <QByteArray>
#include <QString>

// Writes Text (lines ended by \n) to Path through a temporary file beside it: every byte
// written and checked, synced to the disk, then renamed over Path. On a failure returns false
// with the system's Reason ("No space left on device"); Path is then as it was, and no
// temporary file is left.
bool WriteWholeFile(const QString& Path, QByteArray Text, QString& Reason);
