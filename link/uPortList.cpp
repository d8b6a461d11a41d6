/*
 * Lists this computer's serial ports from QSerialPortInfo and adds what SerialDevice knows about
 * each: its stable name and whether another program holds it. It then sorts them with NaturalLess.
 * A lister installed through SetPortLister replaces this whole lookup. DeviceIdentity searches
 * that list to find what tells the device behind a port name apart from another.
 */
#include "link/uPortList.h"

#include "link/uLine.h"
#include "link/uSerialDevice.h"

#include <QHash>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>

namespace {

// A function-local static, built on first use; it stays empty until SetPortLister sets one, and an
// empty one sends SystemPorts to the system.
TPortLister& Lister() {
    static TPortLister Instance;
    return Instance;
}

} // namespace

bool NaturalLess(const QString& A, const QString& B) {
    qsizetype I = 0, J = 0;
    while (I < A.size() && J < B.size()) {
        if (A[I].isDigit() && B[J].isDigit()) {
            const qsizetype StartA = I, StartB = J;
            while (I < A.size() && A[I].isDigit())
                ++I;
            while (J < B.size() && B[J].isDigit())
                ++J;
            // Leading zeros aside, the longer run of digits is the larger number.
            QStringView NumberA = QStringView(A).mid(StartA, I - StartA);
            QStringView NumberB = QStringView(B).mid(StartB, J - StartB);
            // Leading zeros go but one digit stays, so "000" compares as "0". For "ttyS007"
            // against "ttyS10", "7" is shorter than "10", so the result is true.
            while (NumberA.size() > 1 && NumberA.front() == QLatin1Char('0'))
                NumberA = NumberA.mid(1);
            while (NumberB.size() > 1 && NumberB.front() == QLatin1Char('0'))
                NumberB = NumberB.mid(1);
            if (NumberA.size() != NumberB.size())
                return NumberA.size() < NumberB.size();
            if (const int Order = NumberA.compare(NumberB); Order != 0)
                return Order < 0;
            continue;
        }
        // Compares UTF-16 code units, so case counts: 'B' sorts before 'a'.
        if (A[I] != B[J])
            return A[I] < B[J];
        ++I;
        ++J;
    }
    // One string has ended: the one with less left is smaller. "a01" and "a1" leave nothing each,
    // so neither is less.
    return A.size() - I < B.size() - J;
}

QList<TPortEntry> SystemPorts(bool LookForHeld) {
    if (Lister())
        return Lister()(LookForHeld);

    QList<TPortEntry> Ports;
    // The holder lookup is skipped when not asked for; an empty set leaves every Busy false.
    const QSet<QString> Held = LookForHeld ? SerialDevice::HeldByOthers() : QSet<QString>();
    const QHash<QString, QString> StableNames = SerialDevice::StableNames();
    for (const QSerialPortInfo& Info : QSerialPortInfo::availablePorts()) {
        TPortEntry Entry;
        Entry.Name = Info.portName();
        Entry.Caption = Info.portName();
#ifdef Q_OS_WIN
        static const QRegularExpression ComName(QStringLiteral("^COM(\\d+)$"),
                                                QRegularExpression::CaseInsensitiveOption);
        const auto Match = ComName.match(Entry.Name);
        const int Number = Match.hasMatch() ? Match.captured(1).toInt() : 0;
        // Only COM1 to COM100 are listed; a name that does not match gives 0 and is skipped.
        if (Number < 1 || Number > 100)
            continue;
        Entry.Caption = QStringLiteral("COM %1").arg(Number);
#endif
        Entry.Device = Info.systemLocation();
        Entry.Adapter = Info.description();
        Entry.Manufacturer = Info.manufacturer();
        Entry.SerialNumber = Info.serialNumber();
        // Held and StableNames are keyed by the canonical name, so the lookups use it too.
        const QString Canonical = SerialDevice::Canonical(Entry.Name);
        Entry.StableName = StableNames.value(Canonical);
        Entry.Busy = Held.contains(Canonical);
        Ports << Entry;
    }
    std::sort(Ports.begin(), Ports.end(),
              [](const TPortEntry& A, const TPortEntry& B) { return NaturalLess(A.Name, B.Name); });
    return Ports;
}

void SetPortLister(TPortLister NewLister) {
    Lister() = std::move(NewLister);
}

QString DeviceIdentity(const QString& PortName) {
    if (PortName.isEmpty() || IsNetworkName(PortName))
        return {};
    if (SerialDevice::IsStableName(PortName))
        return SerialDevice::Exists(PortName) ? SerialDevice::Location(PortName) : QString();
    const QString Device = SerialDevice::Canonical(PortName);
    if (SerialDevice::NamedAfresh(Device))
        return {};
    // The first entry matching by name or by canonical device decides, even when it yields
    // nothing.
    for (const TPortEntry& Entry : SystemPorts(false)) {
        if (Entry.Name != PortName && SerialDevice::Canonical(Entry.Device) != Device)
            continue;
        if (!Entry.StableName.isEmpty())
            return Entry.StableName;
        if (!Entry.SerialNumber.isEmpty())
            return QStringLiteral("serial number ") + Entry.SerialNumber;
        return {};
    }
    return {};
}
