/*
 * Opens a serial port at the fixed 9600 Bd, 8 data bits, no parity and one stop bit, and passes
 * the port's events on through the OnData and OnLost callbacks. Open checks the name, opens the
 * device and turns a failure into a message for the user; reading and writing act only while the
 * port is open and not lost. Errors from QSerialPort are checked against the device itself: a real
 * loss sets FLost at once, which hides further data and makes IsOpen false, while the closing
 * waits for a queued HandleLoss that calls OnLost.
 */
#include "link/uSerialLinkPort.h"

#include "link/uSerialDevice.h"

TSerialLinkPort::TSerialLinkPort(QObject* Parent) : QObject(Parent) {
    FPort.setBaudRate(9600);
    FPort.setDataBits(QSerialPort::Data8);
    FPort.setParity(QSerialPort::NoParity);
    FPort.setStopBits(QSerialPort::OneStop);
    FPort.setFlowControl(QSerialPort::NoFlowControl);
    connect(&FPort, &QSerialPort::readyRead, this, [this] {
        // Data after a loss, or while no callback is set, is not announced.
        if (OnData && !FLost)
            OnData();
    });
    connect(&FPort, &QSerialPort::errorOccurred, this, &TSerialLinkPort::ErrorOccurred);
}

TSerialLinkPort::~TSerialLinkPort() {
    FPort.close();
}

bool TSerialLinkPort::Open(const QString& Name, QString& Error) {
    // Closing first also clears FLost, so a port lost before can be opened again.
    Close();
    FName = Name.trimmed();
    if (FName.isEmpty()) {
        Error = tr("no serial port given");
        return false;
    }
    if (!SerialDevice::Exists(FName)) {
        Error = tr("%1: no such device").arg(FName);
        return false;
    }
    FPort.setPortName(SerialDevice::Location(FName));
    if (!FPort.open(QIODevice::ReadWrite)) {
        const auto Code = FPort.error();
        const QString Reason = FPort.errorString();
        FPort.clearError();
        // Qt gives PermissionError both for a lock held by another program and for missing rights;
        // access() tells them apart, and the group hint is left out for root.
        if (Code == QSerialPort::PermissionError) {
            if (SerialDevice::Accessible(FName)) {
                Error = tr("%1: in use by another program").arg(FName);
            } else {
                const QString Group = SerialDevice::OwnerGroup(FName);
                Error = Group.isEmpty() || Group == QLatin1String("root")
                            ? tr("%1: permission denied").arg(FName)
                            : tr("%1: permission denied; the device belongs to the group \"%2\" "
                                 "(sudo usermod -aG %2 $USER, then log in again)")
                                  .arg(FName, Group);
            }
        } else {
            Error = tr("%1: cannot open: %2").arg(FName, Reason);
        }
        return false;
    }
    // Devices without modem lines (pseudo-terminals) refuse these; that is no failure.
    FPort.setDataTerminalReady(true);
    FPort.setRequestToSend(true);
    FPort.clearError();
    // Bytes that waited in the driver from before must not pose as an answer.
    FPort.clear();
    FLost = false;
    return true;
}

void TSerialLinkPort::Close() {
    FPort.close();
    FLost = false;
}

bool TSerialLinkPort::IsOpen() const {
    return FPort.isOpen() && !FLost;
}

qint64 TSerialLinkPort::InCount() const {
    return IsOpen() ? FPort.bytesAvailable() : 0;
}

QByteArray TSerialLinkPort::ReadString() {
    return IsOpen() ? FPort.readAll() : QByteArray();
}

void TSerialLinkPort::WriteString(const QByteArray& Text) {
    if (!IsOpen())
        throw ESerialLinkError(tr("%1: the port is not open").arg(FName).toStdString());
    if (Text.isEmpty())
        return;
    // A write that takes fewer bytes than given counts as a failure.
    if (FPort.write(Text) != Text.size())
        throw ESerialLinkError(
            tr("%1: write failed: %2").arg(FName, FPort.errorString()).toStdString());
    // Out now rather than at the loop's next turn, so the answer window starts with the write.
    FPort.flush();
}

void TSerialLinkPort::ErrorOccurred(QSerialPort::SerialPortError Error) {
    switch (Error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // Errors on a closed port, or after a loss already noted, are ignored; a vanished device
        // raises them in bursts.
        if (!FPort.isOpen() || FLost)
            break;
        // A wake-up that finds nothing to read is taken for an error as well; the device is
        // still there then.
        if (!SerialDevice::Gone(FPort.handle())) {
            FPort.clearError();
            break;
        }
        // A vanished device raises these in bursts: act once, outside QSerialPort's signal.
        FLost = true;
        QMetaObject::invokeMethod(this, &TSerialLinkPort::HandleLoss, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void TSerialLinkPort::HandleLoss() {
    // A Close or Open in the meantime has cleared FLost, and that loss is no longer reported.
    if (!FLost)
        return;
    FPort.close();
    if (OnLost)
        OnLost(tr("%1: the connection was lost (the adapter was unplugged or the device hung up)")
                   .arg(FName));
}
