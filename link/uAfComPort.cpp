#include "link/uAfComPort.h"

#include "link/uSerialDevice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QThread>

TAfComPort::TAfComPort(QObject* Parent) : QObject(Parent) {
    setObjectName(QStringLiteral("AfComPort"));
    FPort.setBaudRate(BaudRate);
    FPort.setDataBits(QSerialPort::Data8);
    FPort.setParity(QSerialPort::NoParity);
    FPort.setStopBits(QSerialPort::OneStop);
    FPort.setFlowControl(QSerialPort::NoFlowControl);
    connect(&FPort, &QSerialPort::readyRead, this, &TAfComPort::DataArrived);
    connect(&FPort, &QSerialPort::errorOccurred, this, &TAfComPort::ErrorOccurred);
    FWatch.setInterval(WatchIntervalMs);
    connect(&FWatch, &QTimer::timeout, this, &TAfComPort::WatchTick);
}

// The port goes with its owner; nobody is left to be told.
TAfComPort::~TAfComPort() {
    FOnPortClose = nullptr;
    FWatch.stop();
    FPort.close();
}

void TAfComPort::SetPortName(const QString& Name) {
    const QString Trimmed = Name.trimmed();
    // The watch is for the device of the old name: it must never open the new one unasked.
    if (Trimmed != FPortName)
        EndWatch();
    FPortName = Trimmed;
}

bool TAfComPort::IsOpen() const {
    return FPort.isOpen();
}

void TAfComPort::Open() {
    if (IsOpen())
        return;
    EndWatch();
    OpenDevice();
    NotifyPortOpen();
}

void TAfComPort::OpenDevice() {
    if (FPortName.isEmpty())
        throw EAfComPortError(tr("No serial port chosen: pick one from the list or type the "
                                 "path of a device."));
#ifdef Q_OS_WIN
    if (!SerialDevice::Exists(FPortName))
        throw EAfComPortError(QStringLiteral("Invalid port number (%1)").arg(FPortName));
#else
    const QString Path = SerialDevice::Location(FPortName);
    if (!SerialDevice::Exists(FPortName))
        throw EAfComPortError(tr("Can't open device %1: no such device.").arg(Path));
    if (!SerialDevice::IsCharacterDevice(FPortName))
        throw EAfComPortError(tr("Can't open device %1: not a serial device.").arg(Path));
#endif

    FPort.setPortName(SerialDevice::Location(FPortName));
    if (!FPort.open(QIODevice::ReadWrite)) {
        const auto Error = FPort.error();
        const QString Reason = FPort.errorString();
        FPort.clearError();
        ThrowOpenFailure(Error, Reason);
    }
    // Devices without modem lines (pseudo-terminals) refuse these; that is no failure.
    FPort.setDataTerminalReady(true);
    FPort.setRequestToSend(true);
    FPort.clearError();
    // Bytes that waited in the driver from before must not pose as an answer.
    FPort.clear();
    FLost = false;
    FNotifyPending = false;
    FStableName = SerialDevice::StableName(FPortName);
}

void TAfComPort::ThrowOpenFailure(QSerialPort::SerialPortError Error, const QString& Reason) {
    const QString Device = QStringLiteral("Can't open device %1").arg(FPortName);
    switch (Error) {
    case QSerialPort::DeviceNotFoundError:
#ifdef Q_OS_WIN
        throw EAfComPortError(QStringLiteral("Invalid port number (%1)").arg(FPortName));
#else
        throw EAfComPortError(
            tr("Can't open device %1: no such device.").arg(SerialDevice::Location(FPortName)));
#endif
    case QSerialPort::PermissionError:
        if (!SerialDevice::Accessible(FPortName)) {
            const QString Group = SerialDevice::OwnerGroup(FPortName);
            if (!Group.isEmpty() && Group != QLatin1String("root"))
                throw EAfComPortError(
                    tr("%1: permission denied.\nThe device belongs to the group \"%2\". Add "
                       "yourself to it with\n    sudo usermod -aG %2 $USER\nthen log out and "
                       "in again.")
                        .arg(Device, Group));
            throw EAfComPortError(tr("%1: permission denied.").arg(Device));
        }
        throw EAfComPortError(tr("%1: it is in use by another program.").arg(Device));
    case QSerialPort::UnsupportedOperationError:
#ifdef Q_OS_WIN
        throw EAfComPortError(
            QStringLiteral("Error setting parameters from DCB (%1)").arg(FPortName));
#else
        // A device that takes no serial line settings: /dev/null, a printer, a disk.
        throw EAfComPortError(tr("Can't open device %1: not a serial device.")
                                  .arg(SerialDevice::Location(FPortName)));
#endif
    default:
        throw EAfComPortError(QStringLiteral("%1 (%2)").arg(Device, Reason));
    }
}

void TAfComPort::Close() {
    if (IsOpen())
        ClosePort();
    else
        EndWatch();
}

void TAfComPort::ClosePort() {
    FPort.close();
    FLost = false;
    FNotifyPending = false;
    NotifyPortClose();
}

qint64 TAfComPort::InCount() const {
    return IsOpen() && !FLost ? FPort.bytesAvailable() : 0;
}

QByteArray TAfComPort::ReadString() {
    return IsOpen() && !FLost ? FPort.readAll() : QByteArray();
}

void TAfComPort::WriteString(const QByteArray& Text) {
    if (!IsOpen())
        ThrowWriteError(Text.size(), 0);
    if (Text.isEmpty() || FLost) // a lost port is reported once, by its loss
        return;
    const qint64 Free = std::max<qint64>(0, SendBufferSize - FPort.bytesToWrite());
    if (Text.size() > Free)
        ThrowWriteError(Text.size(), Free);
    FPort.write(Text);
    // Without an event loop (the link's blocking exchanges) nothing would leave otherwise.
    FPort.flush();
}

void TAfComPort::ThrowWriteError(qint64 Requested, qint64 Free) {
    const QString Message =
        QStringLiteral("Write data error [requested: %1, free: %2]").arg(Requested).arg(Free);
    throw EAfComPortError(QStringLiteral("%1 - %2 ").arg(Message, objectName()));
}

bool TAfComPort::WaitForData(int Ms) {
    if (!IsOpen() || FLost) {
        QThread::msleep(static_cast<unsigned long>(std::max(Ms, 0)));
        return false;
    }
    if (FPort.bytesAvailable() > 0)
        return true;
    ++FWaitDepth;
    FPort.waitForReadyRead(Ms);
    --FWaitDepth;
    if (FPort.error() == QSerialPort::TimeoutError)
        FPort.clearError();
    if (FWaitDepth == 0 && FNotifyPending) {
        // Bytes announced during a wait are told of after it, as the notification would
        // have reached a blocked thread; by then they have usually been read. One on its way
        // is enough: a line that never falls quiet would queue one per wait.
        FNotifyPending = false;
        if (!FNotifyQueued) {
            FNotifyQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    FNotifyQueued = false;
                    DeliverDataNotification();
                },
                Qt::QueuedConnection);
        }
    }
    return InCount() > 0;
}

void TAfComPort::DataArrived() {
    if (FWaitDepth > 0) {
        FNotifyPending = true;
        return;
    }
    DeliverDataNotification();
}

void TAfComPort::DeliverDataNotification() {
    if (!FOnDataRecived || !IsOpen() || FLost)
        return;
    const qint64 Count = FPort.bytesAvailable();
    if (Count <= 0)
        return;
    // A copy: the handler may unset or replace itself while it runs.
    const TDataRecivedEvent Handler = FOnDataRecived;
    RunGuarded([&] { Handler(this, Count); });
}

void TAfComPort::ErrorOccurred(QSerialPort::SerialPortError Error) {
    switch (Error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // A vanished device can raise thousands of these in a burst: act on the first only,
        // and close outside QSerialPort's own signal.
        if (IsOpen() && !FLost) {
            // A wake-up whose bytes a wait of ours took already reads nothing, and Qt takes
            // that (EAGAIN) for a resource error as well; the device is still there.
            if (!SerialDevice::Gone(FPort.handle())) {
                FPort.clearError();
                break;
            }
            FLost = true;
            QMetaObject::invokeMethod(this, &TAfComPort::HandleLoss, Qt::QueuedConnection);
        }
        break;
    default:
        break; // timeouts of waitForReadyRead are no errors; open failures are thrown
    }
}

void TAfComPort::HandleLoss() {
    if (!FLost || !IsOpen())
        return;
    const QString Name = FPortName;
    const bool Watch = !FStableName.isEmpty() || !SerialDevice::NamedAfresh(FPortName);
    FPort.close();
    FLost = false;
    FNotifyPending = false;
    // Watching already when the window is told, so that it can say so.
    if (Watch)
        FWatch.start();
    RunGuarded([this] { NotifyPortClose(); });
    // A device that comes and goes while the report of its last loss is still open adds no
    // second one on top.
    if (FReporting)
        return;
    const QScopedValueRollback Reporting(FReporting, true);
    if (Watch)
        ShowErrorReport(tr("The connection through the serial port %1 was lost (the adapter was "
                           "unplugged or the device hung up). The port has been closed; it will "
                           "be opened again as soon as the device is back.")
                            .arg(Name));
    else
        ShowErrorReport(tr("The connection through the serial port %1 was lost (the adapter "
                           "was unplugged or the device hung up). The port has been closed.")
                            .arg(Name));
}

void TAfComPort::EndWatch() {
    if (!FWatch.isActive())
        return;
    FWatch.stop();
    NotifyPortClose();
}

void TAfComPort::WatchTick() {
    const QString Watched = FStableName.isEmpty() ? FPortName : FStableName;
    if (!SerialDevice::Exists(Watched) || !SerialDevice::IsCharacterDevice(Watched))
        return;
    const QString Before = FPortName;
    if (!FStableName.isEmpty()) {
        // The adapter may come back under another number; the port takes the new one, in the
        // form the user gave (a bare name or a path).
        const QString Device = SerialDevice::Canonical(FStableName);
        FPortName = FPortName.contains(QLatin1Char('/')) ? Device : QFileInfo(Device).fileName();
    }
    try {
        OpenDevice();
    } catch (const EAfComPortError&) {
        // Not ready yet (its permissions still being set up) or taken by another program in
        // the meantime: the next look may find it free.
        FPortName = Before;
        return;
    }
    FWatch.stop();
    RunGuarded([this] { NotifyPortOpen(); });
    emit Reopened();
}
