// What the operating system can tell about serial devices, kept apart so that the rest of
// the link stays portable.
#pragma once

#include <QSet>
#include <QString>

namespace SerialDevice {

// The device file of a port: a bare name ("ttyUSB0") lives in /dev, a path is used as given.
QString Location(const QString& PortName);

bool Exists(const QString& PortName);

// True when the current user may read and write the device.
bool Accessible(const QString& PortName);

// The group that owns the device file (empty where the platform has none).
QString OwnerGroup(const QString& PortName);

// Canonical device paths that another process holds open or locked, as far as can be seen.
QSet<QString> HeldByOthers();

// Canonical form used to compare a port with HeldByOthers().
QString Canonical(const QString& PortName);

// True when the device behind an open handle is gone (hung up, unplugged), rather than a read
// or write that merely found nothing to do.
bool Gone(qintptr Handle);

} // namespace SerialDevice
