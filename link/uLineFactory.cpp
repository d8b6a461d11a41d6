/*
 * Picks the line by the port name: a name that IsNetworkName accepts opens a network line, and any
 * other name opens a serial line.
 */
#include "link/uLineFactory.h"

#include "link/uNetLine.h"
#include "link/uSerialLine.h"

QString CheckPortName(const QString& Name) {
    if (!IsNetworkName(Name))
        return {};
    QString Error;
    return ParseNetworkName(Name, Error) ? QString() : Error;
}

std::unique_ptr<TLine> MakeLine(const QString& Name, QObject* Parent) {
    if (IsNetworkName(Name))
        return std::make_unique<TNetLine>(Name, Parent);
    return std::make_unique<TSerialLine>(Name, Parent);
}
