/*
 * Tells a network port's name from a local one by its scheme separator.
 */
#include "link/uLine.h"

bool IsNetworkName(const QString& Name) {
    return Name.contains(QLatin1String("://"));
}
