// The flag images of the program's own resources, named "FLAG_" + code ("FLAG_CZ").
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

// The codes there are images for, upper case and in order ("UK" is the United Kingdom).
const QStringList& FlagCodes();

// The image of Code (a to z taken as upper case); a null pixmap when there is none.
QPixmap LoadFlag(const QString& Code);
