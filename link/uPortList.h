// The serial ports of this computer, as the port picker and "kv720-cli ports" list them: the
// facts the system gives about each, each caller wording them its own way.
#pragma once

#include <QList>
#include <QString>

#include <functional>

struct TPortEntry {
    QString Name{};         // what TAfComPort::SetPortName takes: "COM3", "ttyUSB0"
    QString Caption{};      // what the picker shows: "COM 3", "ttyUSB0"
    QString Device{};       // the device file: "/dev/ttyUSB0"
    QString Adapter{};      // the adapter's description: "FT232R USB UART"
    QString Manufacturer{}; // "FTDI"
    QString SerialNumber{}; // the adapter's, "A10K2"
    QString StableName{};   // /dev/serial/by-id/… where the system has one
    bool Busy = false;      // another program holds it open
};

// "ttyS2" before "ttyS10": runs of digits compare by their value. (QCollator does the same,
// but wakes up ICU's collation for a handful of device names.)
bool NaturalLess(const QString& A, const QString& B);

// The ports in the order they are listed, by their names. LookForHeld: also find out which
// ports other programs hold (slower). Pseudo-terminals are not among them.
QList<TPortEntry> SystemPorts(bool LookForHeld = true);

// What tells the device behind PortName from another one given its name later: the
// /dev/serial/by-id/ name (itself, when PortName is one), or else its adapter's serial number.
// Empty for a device that cannot be told apart: a pseudo-terminal, a port without either, a
// network port.
QString DeviceIdentity(const QString& PortName);

using TPortLister = std::function<QList<TPortEntry>(bool LookForHeld)>;
// Tests list ports of their own; an empty lister restores the system's.
void SetPortLister(TPortLister Lister);
