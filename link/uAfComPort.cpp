#include "link/uAfComPort.h"

#include "link/uLineFactory.h"
#include "link/uSerialDevice.h"

#include <QFileInfo>
#include <QScopedValueRollback>

#include <algorithm>
#include <utility>

TAfComPort::TAfComPort(QObject* Parent) : QObject(Parent) {
    setObjectName(QStringLiteral("AfComPort"));
    FWatch.setInterval(WatchIntervalMs);
    connect(&FWatch, &QTimer::timeout, this, &TAfComPort::WatchTick);
}

// The port goes with its owner; nobody is left to be told.
TAfComPort::~TAfComPort() {
    FOnPortClose = nullptr;
    FWatch.stop();
    if (FLine)
        FLine->Close();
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

bool TAfComPort::IsNetwork() const {
    return IsNetworkName(FPortName);
}

void TAfComPort::Open() {
    if (IsOpen() || IsOpening())
        return;
    EndWatch();
    if (const QString Malformed = CheckPortName(FPortName); !Malformed.isEmpty())
        throw EAfComPortError(Malformed);
    FFailure.clear();
    {
        const QScopedValueRollback InOpen(FInOpen, true);
        StartLine(false);
    }
    if (!FFailure.isEmpty())
        throw EAfComPortError(std::exchange(FFailure, QString()));
    if (FOpen)
        NotifyPortOpen();
    else if (FOpening)
        emit Opening();
}

// A new line for the current name; a local one is open (or failed) when this returns.
void TAfComPort::StartLine(bool Retry) {
    if (FLine) {
        FLine->disconnect(this);
        FLine->Close();
        FLine.release()->deleteLater(); // it may be telling us something right now
    }
    FLine = MakeLine(FPortName);
    connect(FLine.get(), &TLine::Opened, this, &TAfComPort::LineOpened);
    connect(FLine.get(), &TLine::OpenFailed, this, &TAfComPort::LineOpenFailed);
    connect(FLine.get(), &TLine::DataArrived, this, &TAfComPort::DataArrived);
    connect(FLine.get(), &TLine::Lost, this, &TAfComPort::LineLost);
    FRetrying = Retry;
    FOpening = !Retry;
    FLine->Open();
}

void TAfComPort::LineOpened() {
    const bool Retry = std::exchange(FRetrying, false);
    FOpening = false;
    FOpen = true;
    FWatch.stop();
    if (const auto* Serial = qobject_cast<TSerialLine*>(FLine.get())) {
        FStableName = Serial->StableName();
        FPtyLink = SerialDevice::PtyLinkMark(FPortName);
    }
    if (FInOpen)
        return; // Open() tells, as it returns
    RunGuarded([this] { NotifyPortOpen(); });
    if (Retry)
        emit Reopened();
}

void TAfComPort::LineOpenFailed(const QString& Message) {
    const bool WasOpening = std::exchange(FOpening, false);
    // Not ready yet (its permissions still being set up), taken by another program in the
    // meantime, a server still down: the watch's next look may find it.
    if (std::exchange(FRetrying, false))
        return;
    if (FInOpen) {
        FFailure = Message;
        return;
    }
    if (WasOpening)
        RunGuarded([this] { NotifyPortClose(); });
    Report(Message);
}

void TAfComPort::Close() {
    if (IsOpen()) {
        ClosePort();
    } else if (FOpening) {
        FOpening = false;
        FLine->Close();
        NotifyPortClose();
    } else {
        EndWatch();
    }
}

void TAfComPort::ClosePort() {
    if (FLine)
        FLine->Close();
    FOpen = false;
    NotifyPortClose();
}

qint64 TAfComPort::InCount() const {
    return FOpen && FLine ? FLine->InCount() : 0;
}

QByteArray TAfComPort::ReadString() {
    return FOpen && FLine ? FLine->ReadString() : QByteArray();
}

void TAfComPort::WriteString(const QByteArray& Text) {
    if (!IsOpen())
        ThrowWriteError(Text.size(), 0);
    if (Text.isEmpty() || IsLost()) // a lost port is reported once, by its loss
        return;
    const qint64 Free = std::max<qint64>(0, SendBufferSize - FLine->BytesToWrite());
    if (Text.size() > Free)
        ThrowWriteError(Text.size(), Free);
    try {
        FLine->WriteString(Text);
    } catch (const ELineError& Error) {
        throw EAfComPortError(QString::fromStdString(Error.what()));
    }
}

void TAfComPort::ThrowWriteError(qint64 Requested, qint64 Free) {
    const QString Message =
        QStringLiteral("Write data error [requested: %1, free: %2]").arg(Requested).arg(Free);
    throw EAfComPortError(QStringLiteral("%1 - %2 ").arg(Message, objectName()));
}

void TAfComPort::DataArrived() {
    if (!FOnDataRecived || !FOpen)
        return;
    const qint64 Count = FLine->InCount();
    if (Count <= 0)
        return;
    // A copy: the handler may unset or replace itself while it runs.
    const TDataRecivedEvent Handler = FOnDataRecived;
    RunGuarded([&] { Handler(this, Count); });
}

void TAfComPort::LineLost(const QString& Reason) {
    if (!FOpen)
        return;
    const QString Name = FPortName;
    const bool Network = IsNetwork();
    const bool Watch = Network || !FStableName.isEmpty() || !SerialDevice::NamedAfresh(FPortName);
    FOpen = false;
    // Watching already when the window is told, so that it can say so.
    if (Watch) {
        FWatch.start(Network ? NetworkRetryMs : WatchIntervalMs);
    }
    {
        const QScopedValueRollback Losing(FClosingForLoss, true);
        RunGuarded([this] { NotifyPortClose(); });
    }
    if (Network)
        Report(tr("The connection to %1 was lost (%2). The port has been closed; it will be "
                  "opened again as soon as the server is back.")
                   .arg(Name, Reason));
    else if (Watch)
        Report(tr("The connection through the serial port %1 was lost (%2). The port has been "
                  "closed; it will be opened again as soon as the device is back.")
                   .arg(Name, Reason));
    else
        Report(tr("The connection through the serial port %1 was lost (%2). The port has been "
                  "closed.")
                   .arg(Name, Reason));
}

void TAfComPort::NotifyLost(const QString& Message) {
    {
        const QScopedValueRollback Losing(FClosingForLoss, true);
        RunGuarded([this] { NotifyPortClose(); });
    }
    Report(Message);
}

void TAfComPort::Report(const QString& Message) {
    if (FOnLossReport) {
        FOnLossReport(Message);
        return;
    }
    // A device that comes and goes while the report of its last loss is still open adds no
    // second one on top.
    if (FReporting)
        return;
    const QScopedValueRollback Reporting(FReporting, true);
    ReportError(Message);
}

void TAfComPort::EndWatch() {
    if (!FWatch.isActive())
        return;
    FWatch.stop();
    if (FRetrying) {
        FRetrying = false;
        FLine->Close();
    }
    NotifyPortClose();
}

void TAfComPort::WatchTick() {
    if (FRetrying)
        return; // a server's answer is on its way
    if (IsNetwork()) {
        StartLine(true);
        return;
    }
    const QString Watched = FStableName.isEmpty() ? FPortName : FStableName;
    if (!SerialDevice::Exists(Watched) || !SerialDevice::IsCharacterDevice(Watched))
        return;
    if (!FPtyLink.isEmpty() && SerialDevice::PtyLinkMark(FPortName) == FPtyLink)
        return;
    const QString Before = FPortName;
    if (!FStableName.isEmpty()) {
        // The adapter may come back under another number; the port takes the new one, in the
        // form the user gave (a bare name or a path).
        const QString Device = SerialDevice::Canonical(FStableName);
        FPortName = FPortName.contains(QLatin1Char('/')) ? Device : QFileInfo(Device).fileName();
    }
    StartLine(true);
    if (!FOpen)
        FPortName = Before;
}
