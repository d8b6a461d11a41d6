// The serial port the main window talks to the repeater through: the serial line (TSerialLine)
// with the window's notifications, its report of a lost device and the watch for its return.
#pragma once

#include "controls/uErrorReport.h"
#include "link/uLinkPort.h"
#include "link/uSerialLine.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class EAfComPortError : public EKV720Error {
public:
    using EKV720Error::EKV720Error;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TDataRecivedEvent = std::function<void(QObject* Sender, qint64 Count)>;

class TAfComPort : public QObject, public TLinkPort {
    Q_OBJECT
    Q_PROPERTY(QString PortName READ PortName WRITE SetPortName)

public:
    static constexpr qint32 BaudRate = TSerialLine::BaudRate;
    // Room for unsent bytes, as a driver's send buffer would have.
    static constexpr qint64 SendBufferSize = 2048;

    explicit TAfComPort(QObject* Parent = nullptr);
    ~TAfComPort() override;

    QString PortName() const { return FPortName; }
    void SetPortName(const QString& Name);

    bool IsOpen() const override;
    // The device went away: the port closes itself and reports that, once, in a moment.
    bool IsLost() const { return FOpen && FLine.IsLost(); }
    // After a loss the closed port watches for the same device to come back (the same path,
    // or the same /dev/serial/by-id name when it had one) and opens it again by itself.
    // Open, Close and another port name end the watch. Devices whose names are handed out
    // afresh (pseudo-terminals) are not watched: a new one of that name is another device.
    bool IsWatching() const { return FWatch.isActive(); }
    static constexpr int WatchIntervalMs = 500;
    // Raises the port-opened notification before it returns; throws EAfComPortError.
    virtual void Open();
    // Raises the port-closed notification before it returns: when the port was open, and
    // when it ends a watch.
    virtual void Close();

    qint64 InCount() const override;
    QByteArray ReadString() override;
    // Queues every byte and returns; throws EAfComPortError when closed or out of room.
    void WriteString(const QByteArray& Text) override;

    void SetOnDataRecived(TDataRecivedEvent Handler) { FOnDataRecived = std::move(Handler); }
    bool HasOnDataRecived() const { return static_cast<bool>(FOnDataRecived); }
    void SetOnPortOpen(TNotifyEvent Handler) { FOnPortOpen = std::move(Handler); }
    void SetOnPortClose(TNotifyEvent Handler) { FOnPortClose = std::move(Handler); }
    // Where the report of a loss goes; without one, to the application's error report.
    void SetOnLossReport(std::function<void(const QString& Message)> Handler) {
        FOnLossReport = std::move(Handler);
    }

signals:
    // The watch found the device back and opened it, after the port-opened notification.
    void Reopened();

protected:
    // For ports that stand in for this one in tests.
    void NotifyPortOpen() {
        if (FOnPortOpen)
            FOnPortOpen(this);
    }
    void NotifyPortClose() {
        if (FOnPortClose)
            FOnPortClose(this);
    }
    void NotifyDataRecived(qint64 Count) {
        if (FOnDataRecived)
            FOnDataRecived(this, Count);
    }

private:
    void DataArrived();
    void LineLost();
    void OpenDevice();
    void ClosePort();
    void EndWatch();
    void WatchTick();
    [[noreturn]] void ThrowWriteError(qint64 Requested, qint64 Free);

    TSerialLine FLine;
    QString FPortName;
    TDataRecivedEvent FOnDataRecived;
    TNotifyEvent FOnPortOpen;
    TNotifyEvent FOnPortClose;
    // Open to the window: from Open until Close, or until a loss has been told.
    bool FOpen = false;
    QTimer FWatch;
    QString FStableName;     // the device's /dev/serial/by-id name at the last open, if any
    bool FReporting = false; // the report of a loss is open
    std::function<void(const QString& Message)> FOnLossReport;
};
