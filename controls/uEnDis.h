// Switches a group of controls on or off together, e.g. everything that needs an open port.
#pragma once

#include <QList>

class QObject;

// Children (when Recursive) are set before their container. An object without an enabled
// state is passed over, and a failure on one object does not stop the others.
void EnableControls(const QList<QObject*>& Controls, bool Enable, bool Recursive);
