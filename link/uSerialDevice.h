// What the operating system can tell about serial devices, kept apart so that the rest of
// the link stays portable.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace SerialDevice {

// The device file of a port: a bare name ("ttyUSB0") lives in /dev, a path is used as given.
QString Location(const QString& PortName);

// True when the device file is there (whatever it is; a symlink counts when its target is).
bool Exists(const QString& PortName);

// True when the device file is a character device, as every serial port is (false for a
// regular file or a folder). Where the platform cannot tell, true.
bool IsCharacterDevice(const QString& PortName);

// The stable name of the device behind a kernel name such as "ttyUSB0": its
// /dev/serial/by-id/ link, which names the adapter (maker, model, serial number) whatever
// number it gets. Empty when there is none, or when PortName is a link already.
QString StableName(const QString& PortName);

// The /dev/serial/by-id/ links by the canonical device path they point to.
QHash<QString, QString> StableNames();
// Tests put links of their own in place of /dev/serial/by-id.
void SetStableNameFolder(const QString& Folder);

// True for devices whose name is handed out afresh to whichever program asks next, such as
// pseudo-terminals: a device of that name coming back is not the one that went.
bool NamedAfresh(const QString& PortName);

// True for a path inside the /dev/serial/by-id/ folder (or the tests' stand-in): a name that
// belongs to one adapter.
bool IsStableName(const QString& PortName);

// For a port named through a symbolic link that leads to a pseudo-terminal: what tells this
// link apart from one made anew in its place (its target, its inode and its change time).
// Empty for any other port. The number behind an old link may belong to another program now.
QString PtyLinkMark(const QString& PortName);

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
