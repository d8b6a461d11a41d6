#include "link/uAfComPort.h"

#include "link/uSerialDevice.h"

#include <QFileInfo>
#include <QScopedValueRollback>

#include <algorithm>

TAfComPort::TAfComPort(QObject* Parent) : QObject(Parent) {
    setObjectName(QStringLiteral("AfComPort"));
    connect(&FLine, &TSerialLine::DataArrived, this, &TAfComPort::DataArrived);
    connect(&FLine, &TSerialLine::Lost, this, &TAfComPort::LineLost);
    FWatch.setInterval(WatchIntervalMs);
    connect(&FWatch, &QTimer::timeout, this, &TAfComPort::WatchTick);
}

// The port goes with its owner; nobody is left to be told.
TAfComPort::~TAfComPort() {
    FOnPortClose = nullptr;
    FWatch.stop();
    FLine.Close();
}

void TAfComPort::SetPortName(const QString& Name) {
    const QString Trimmed = Name.trimmed();
    // The watch is for the device of the old name: it must never open the new one unasked.
    if (Trimmed != FPortName)
        EndWatch();
    FPortName = Trimmed;
}

bool TAfComPort::IsOpen() const {
    return FOpen;
}

void TAfComPort::Open() {
    if (IsOpen())
        return;
    EndWatch();
    OpenDevice();
    NotifyPortOpen();
}

void TAfComPort::OpenDevice() {
    QString Error;
    if (!FLine.Open(FPortName, Error))
        throw EAfComPortError(Error);
    FOpen = true;
    FStableName = FLine.StableName();
}

void TAfComPort::Close() {
    if (IsOpen())
        ClosePort();
    else
        EndWatch();
}

void TAfComPort::ClosePort() {
    FLine.Close();
    FOpen = false;
    NotifyPortClose();
}

qint64 TAfComPort::InCount() const {
    return FLine.InCount();
}

QByteArray TAfComPort::ReadString() {
    return FLine.ReadString();
}

void TAfComPort::WriteString(const QByteArray& Text) {
    if (!IsOpen())
        ThrowWriteError(Text.size(), 0);
    if (Text.isEmpty() || IsLost()) // a lost port is reported once, by its loss
        return;
    const qint64 Free = std::max<qint64>(0, SendBufferSize - FLine.BytesToWrite());
    if (Text.size() > Free)
        ThrowWriteError(Text.size(), Free);
    try {
        FLine.WriteString(Text);
    } catch (const ESerialLineError& Error) {
        throw EAfComPortError(QString::fromStdString(Error.what()));
    }
}

void TAfComPort::ThrowWriteError(qint64 Requested, qint64 Free) {
    const QString Message =
        QStringLiteral("Write data error [requested: %1, free: %2]").arg(Requested).arg(Free);
    throw EAfComPortError(QStringLiteral("%1 - %2 ").arg(Message, objectName()));
}

void TAfComPort::DataArrived() {
    if (!FOnDataRecived)
        return;
    const qint64 Count = FLine.InCount();
    if (Count <= 0)
        return;
    // A copy: the handler may unset or replace itself while it runs.
    const TDataRecivedEvent Handler = FOnDataRecived;
    RunGuarded([&] { Handler(this, Count); });
}

void TAfComPort::LineLost() {
    if (!FOpen)
        return;
    const QString Name = FPortName;
    const bool Watch = !FStableName.isEmpty() || !SerialDevice::NamedAfresh(FPortName);
    FOpen = false;
    // Watching already when the window is told, so that it can say so.
    if (Watch)
        FWatch.start();
    RunGuarded([this] { NotifyPortClose(); });
    const QString Report =
        Watch ? tr("The connection through the serial port %1 was lost (the adapter was "
                   "unplugged or the device hung up). The port has been closed; it will be "
                   "opened again as soon as the device is back.")
                    .arg(Name)
              : tr("The connection through the serial port %1 was lost (the adapter was "
                   "unplugged or the device hung up). The port has been closed.")
                    .arg(Name);
    if (FOnLossReport) {
        FOnLossReport(Report);
        return;
    }
    // A device that comes and goes while the report of its last loss is still open adds no
    // second one on top.
    if (FReporting)
        return;
    const QScopedValueRollback Reporting(FReporting, true);
    ShowErrorReport(Report);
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
