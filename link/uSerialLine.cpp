#include "link/uSerialLine.h"

#include "link/uSerialDevice.h"

TSerialLine::TSerialLine(const QString& Name, QObject* Parent) : TLine(Parent), FName(Name) {
    FPort.setBaudRate(BaudRate);
    FPort.setReadBufferSize(MaxWaiting);
    FPort.setDataBits(QSerialPort::Data8);
    FPort.setParity(QSerialPort::NoParity);
    FPort.setStopBits(QSerialPort::OneStop);
    FPort.setFlowControl(QSerialPort::NoFlowControl);
    connect(&FPort, &QSerialPort::readyRead, this, [this] {
        if (!FLost)
            emit DataArrived();
    });
    connect(&FPort, &QSerialPort::errorOccurred, this, &TSerialLine::ErrorOccurred);
}

TSerialLine::~TSerialLine() {
    FPort.close();
}

bool TSerialLine::Open(const QString& Name, QString& Error) {
    Close();
    FName = Name.trimmed();
    FStableName.clear();
    if (FName.isEmpty()) {
        Error = tr("No serial port chosen: pick one from the list or type the path of a device.");
        return false;
    }
#ifdef Q_OS_WIN
    if (!SerialDevice::Exists(FName)) {
        Error = QStringLiteral("Invalid port number (%1)").arg(FName);
        return false;
    }
#else
    const QString Path = SerialDevice::Location(FName);
    if (!SerialDevice::Exists(FName)) {
        Error = tr("Can't open device %1: no such device.").arg(Path);
        return false;
    }
    if (!SerialDevice::IsCharacterDevice(FName)) {
        Error = tr("Can't open device %1: not a serial device.").arg(Path);
        return false;
    }
#endif

    FPort.setPortName(SerialDevice::Location(FName));
    if (!FPort.open(QIODevice::ReadWrite)) {
        const auto Code = FPort.error();
        const QString Reason = FPort.errorString();
        FPort.clearError();
        Error = OpenFailure(Code, Reason);
        return false;
    }
    // Devices without modem lines (pseudo-terminals) refuse these; that is no failure.
    FPort.setDataTerminalReady(true);
    FPort.setRequestToSend(true);
    FPort.clearError();
    // Bytes that waited in the driver from before must not pose as an answer.
    FPort.clear();
    FStableName = SerialDevice::StableName(FName);
    return true;
}

QString TSerialLine::OpenFailure(QSerialPort::SerialPortError Code, const QString& Reason) const {
    const QString Device = QStringLiteral("Can't open device %1").arg(FName);
    switch (Code) {
    case QSerialPort::DeviceNotFoundError:
#ifdef Q_OS_WIN
        return QStringLiteral("Invalid port number (%1)").arg(FName);
#else
        return tr("Can't open device %1: no such device.").arg(SerialDevice::Location(FName));
#endif
    case QSerialPort::PermissionError:
        // Qt says the same for a lock held by another program and for missing rights.
        if (SerialDevice::Accessible(FName))
            return tr("%1: it is in use by another program.").arg(Device);
        if (const QString Group = SerialDevice::OwnerGroup(FName);
            !Group.isEmpty() && Group != QLatin1String("root"))
            return tr("%1: permission denied.\nThe device belongs to the group \"%2\". Add "
                      "yourself to it with\n    sudo usermod -aG %2 $USER\nthen log out and in "
                      "again.")
                .arg(Device, Group);
        return tr("%1: permission denied.").arg(Device);
    case QSerialPort::UnsupportedOperationError:
#ifdef Q_OS_WIN
        return QStringLiteral("Error setting parameters from DCB (%1)").arg(FName);
#else
        // A device that takes no serial line settings: /dev/null, a printer, a disk.
        return tr("Can't open device %1: not a serial device.").arg(SerialDevice::Location(FName));
#endif
    default:
        return QStringLiteral("%1 (%2)").arg(Device, Reason);
    }
}

void TSerialLine::Open() {
    QString Error;
    if (Open(FName, Error))
        emit Opened();
    else
        emit OpenFailed(Error);
}

void TSerialLine::Close() {
    FPort.close();
    FLost = false;
}

bool TSerialLine::IsOpen() const {
    return FPort.isOpen() && !FLost;
}

qint64 TSerialLine::InCount() const {
    return IsOpen() ? FPort.bytesAvailable() : 0;
}

QByteArray TSerialLine::ReadString() {
    return IsOpen() ? FPort.readAll() : QByteArray();
}

void TSerialLine::WriteString(const QByteArray& Text) {
    if (!IsOpen())
        throw ELineError(tr("%1: the port is not open").arg(FName).toStdString());
    if (Text.isEmpty())
        return;
    if (FPort.write(Text) != Text.size())
        throw ELineError(tr("%1: write failed: %2").arg(FName, FPort.errorString()).toStdString());
    // Out now rather than at the loop's next turn: the answer window starts with the write.
    FPort.flush();
}

qint64 TSerialLine::BytesToWrite() const {
    return FPort.isOpen() ? FPort.bytesToWrite() : 0;
}

void TSerialLine::ErrorOccurred(QSerialPort::SerialPortError Code) {
    switch (Code) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        if (!FPort.isOpen() || FLost)
            break;
        // A wake-up that finds nothing to read is taken for a resource error (EAGAIN) as well;
        // the device is still there then.
        if (!SerialDevice::Gone(FPort.handle())) {
            FPort.clearError();
            break;
        }
        // A vanished device raises these in bursts of thousands: act on the first, and close
        // outside QSerialPort's own signal.
        FLost = true;
        QMetaObject::invokeMethod(this, &TSerialLine::HandleLoss, Qt::QueuedConnection);
        break;
    default:
        break; // open failures are told by Open
    }
}

void TSerialLine::HandleLoss() {
    // Closed (or closed and opened again) in the meantime: that loss is over.
    if (!FLost || !FPort.isOpen())
        return;
    FPort.close();
    emit Lost(tr("the adapter was unplugged or the device hung up"));
}
