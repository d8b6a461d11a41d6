/*
 * Builds the text of "kv720-cli ports": one line for each port SystemPorts(true) returns, with the
 * path first, then a TAB and a comma-separated description.
 */
#include "cli/uPorts.h"

#include "link/uPortList.h"

#include <QStringList>

QString PortList() {
    QString Text;
    for (const TPortEntry& Entry : SystemPorts(true)) {
        QStringList Words;
        if (!Entry.Adapter.isEmpty())
            Words << Entry.Adapter;
        // The manufacturer is left out where the adapter's name already contains it, ignoring
        // case, so it is not said twice.
        if (!Entry.Manufacturer.isEmpty() &&
            !Entry.Adapter.contains(Entry.Manufacturer, Qt::CaseInsensitive))
            Words << Entry.Manufacturer;
        if (!Entry.SerialNumber.isEmpty())
            Words << QStringLiteral("serial number %1").arg(Entry.SerialNumber);
        // With a stable name, the line leads with it and the device path moves into the
        // description.
        QString Path = Entry.Device;
        if (!Entry.StableName.isEmpty()) {
            Path = Entry.StableName;
            Words << Entry.Device;
        }
        if (Entry.Busy)
            Words << QStringLiteral("in use by another program");
        if (Words.isEmpty())
            Words << QStringLiteral("serial port");
        Text += Path + QLatin1Char('\t') + Words.join(QStringLiteral(", ")) + QLatin1Char('\n');
    }
    return Text;
}
