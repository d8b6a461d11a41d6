// The serial ports of the system, for "kv720-cli ports".
#pragma once

#include <QString>

// One port a line: its path (the stable /dev/serial/by-id name when there is one), a TAB, and
// what is known of it.
QString PortList();
