// The serial port the main window talks to the repeater through: a thin layer over
// QSerialPort with the operations, fixed line settings and notifications the link relies on.
#pragma once

#include "controls/uErrorReport.h"
#include "link/uLinkPort.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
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
    // The configuration line is fixed: 9600 Bd, 8 data bits, no parity, 1 stop bit.
    static constexpr qint32 BaudRate = 9600;
    // Room for unsent bytes, as a driver's send buffer would have.
    static constexpr qint64 SendBufferSize = 2048;

    explicit TAfComPort(QObject* Parent = nullptr);
    ~TAfComPort() override;

    QString PortName() const { return FPortName; }
    void SetPortName(const QString& Name);

    bool IsOpen() const override;
    // The device went away: the port closes itself and reports that, once, in a moment.
    bool IsLost() const { return FLost; }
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

    // Lets bytes in for up to Ms milliseconds; true when bytes are waiting. This is how the
    // link sleeps during its blocking exchanges: QSerialPort takes in nothing without an
    // event loop otherwise.
    virtual bool WaitForData(int Ms);

    void SetOnDataRecived(TDataRecivedEvent Handler) { FOnDataRecived = std::move(Handler); }
    bool HasOnDataRecived() const { return static_cast<bool>(FOnDataRecived); }
    void SetOnPortOpen(TNotifyEvent Handler) { FOnPortOpen = std::move(Handler); }
    void SetOnPortClose(TNotifyEvent Handler) { FOnPortClose = std::move(Handler); }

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
    void DeliverDataNotification();
    void ErrorOccurred(QSerialPort::SerialPortError Error);
    void HandleLoss();
    void OpenDevice();
    void ClosePort();
    void EndWatch();
    void WatchTick();
    [[noreturn]] void ThrowOpenFailure(QSerialPort::SerialPortError Error, const QString& Reason);
    [[noreturn]] void ThrowWriteError(qint64 Requested, qint64 Free);

    QSerialPort FPort;
    QString FPortName;
    TDataRecivedEvent FOnDataRecived;
    TNotifyEvent FOnPortOpen;
    TNotifyEvent FOnPortClose;
    int FWaitDepth = 0;
    bool FNotifyPending = false;
    bool FNotifyQueued = false;
    bool FLost = false; // the device went away; the close is on its way
    QTimer FWatch;
    QString FStableName;     // the device's /dev/serial/by-id name at the last open, if any
    bool FReporting = false; // the report of a loss is open
};
