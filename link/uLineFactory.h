// What a port name opens: the one place that knows every kind of line, so that the lines
// themselves need not know one another.
#pragma once

#include "link/uLine.h"

#include <QObject>
#include <QString>

#include <memory>

// Empty when Name can be opened as it stands; otherwise what is wrong with it (a usage error:
// nothing is sent anywhere).
QString CheckPortName(const QString& Name);
// The line for Name: a network line for a network name, a serial line otherwise.
std::unique_ptr<TLine> MakeLine(const QString& Name, QObject* Parent = nullptr);
