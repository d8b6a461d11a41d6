#include "cli/uPorts.h"

#include "link/uSerialDevice.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

namespace {

// Device path -> its name under /dev/serial/by-id, which survives re-plugging.
QHash<QString, QString> StableNames() {
    QHash<QString, QString> Names;
    const QDir ById(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& Link : ById.entryInfoList(QDir::Files | QDir::System, QDir::Name)) {
        const QString Target = Link.canonicalFilePath();
        if (!Target.isEmpty() && !Names.contains(Target))
            Names.insert(Target, Link.absoluteFilePath());
    }
    return Names;
}

} // namespace

QString PortList() {
    struct TRow {
        QString Path;
        QString Description;
    };
    QList<TRow> Rows;
    const QHash<QString, QString> Stable = StableNames();
    const QSet<QString> Held = SerialDevice::HeldByOthers();
    for (const QSerialPortInfo& Info : QSerialPortInfo::availablePorts()) {
        const QString Device = Info.systemLocation();
        const QString Canonical = SerialDevice::Canonical(Device);
        QStringList Words;
        if (!Info.description().isEmpty())
            Words << Info.description();
        if (!Info.manufacturer().isEmpty() &&
            !Info.description().contains(Info.manufacturer(), Qt::CaseInsensitive))
            Words << Info.manufacturer();
        if (!Info.serialNumber().isEmpty())
            Words << QStringLiteral("serial number %1").arg(Info.serialNumber());
        QString Path = Device;
        if (const auto It = Stable.find(Canonical); It != Stable.end()) {
            Path = *It;
            Words << Device;
        }
        if (Held.contains(Canonical))
            Words << QStringLiteral("in use by another program");
        if (Words.isEmpty())
            Words << QStringLiteral("serial port");
        Rows << TRow{Path, Words.join(QStringLiteral(", "))};
    }
    QCollator Natural;
    Natural.setNumericMode(true);
    std::sort(Rows.begin(), Rows.end(),
              [&](const TRow& A, const TRow& B) { return Natural.compare(A.Path, B.Path) < 0; });
    QString Text;
    for (const TRow& Row : Rows)
        Text += Row.Path + QLatin1Char('\t') + Row.Description + QLatin1Char('\n');
    return Text;
}
