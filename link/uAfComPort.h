// The port the main window talks to the repeater through: a line (TLine: a local serial port or
// one served over the network) with the window's notifications, its report of a lost device
// and the watch for its return.
#pragma once

#include "link/uError.h"
#include "link/uLine.h"
#include "link/uLinkPort.h"
#include "link/uSerialLine.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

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
    bool IsLost() const override { return FOpen && FLine && FLine->IsLost(); }
    // A network port connecting on the user's Open: the port-opened notification comes when
    // it is open; a failure is reported then, like a loss.
    bool IsOpening() const { return FOpening; }
    // After a loss the closed port watches for the same device to come back (the same path,
    // or the same /dev/serial/by-id name when it had one) and opens it again by itself; a
    // network port tries to connect again. Open, Close and another port name end the watch.
    // Devices whose names are handed out afresh (pseudo-terminals) are not watched: a new one
    // of that name is another device. A link to one is opened again only once it has been
    // made anew; the same link still leads to a number another program may hold now.
    bool IsWatching() const { return FWatch.isActive(); }
    // During the port-closed notification: the device went away, the user did not close it.
    bool IsClosingForLoss() const { return FClosingForLoss; }
    static constexpr int WatchIntervalMs = 500;
    // A server is not asked more often than this.
    static constexpr int NetworkRetryMs = 2000;
    // A local port raises the port-opened notification before it returns; throws
    // EAfComPortError when the port cannot be opened (or its name is malformed).
    virtual void Open();
    // Raises the port-closed notification before it returns: when the port was open, and
    // when it ends a watch or an opening.
    virtual void Close();

    qint64 InCount() const override;
    QByteArray ReadString() override;
    // Queues every byte and returns; throws EAfComPortError when closed or out of room.
    void WriteString(const QByteArray& Text) override;

    void SetOnDataRecived(TDataRecivedEvent Handler) { FOnDataRecived = std::move(Handler); }
    bool HasOnDataRecived() const { return static_cast<bool>(FOnDataRecived); }
    void SetOnPortOpen(TNotifyEvent Handler) { FOnPortOpen = std::move(Handler); }
    void SetOnPortClose(TNotifyEvent Handler) { FOnPortClose = std::move(Handler); }
    // Where the report of a loss (or of a network port that could not be opened) goes;
    // without one, to the application's error report.
    void SetOnLossReport(std::function<void(const QString& Message)> Handler) {
        FOnLossReport = std::move(Handler);
    }

signals:
    // The watch found the device back and opened it, after the port-opened notification.
    void Reopened();
    // A network port began to connect.
    void Opening();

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
    // The device went away: closed, then the report, as a real loss tells it.
    void NotifyLost(const QString& Message);

private:
    void DataArrived();
    void StartLine(bool Retry);
    void LineOpened();
    void LineOpenFailed(const QString& Message);
    void LineLost(const QString& Reason);
    void Report(const QString& Message);
    bool IsNetwork() const;
    void ClosePort();
    void EndWatch();
    void WatchTick();
    [[noreturn]] void ThrowWriteError(qint64 Requested, qint64 Free);

    std::unique_ptr<TLine> FLine;
    QString FPortName;
    TDataRecivedEvent FOnDataRecived;
    TNotifyEvent FOnPortOpen;
    TNotifyEvent FOnPortClose;
    // Open to the window: from Open until Close, or until a loss has been told.
    bool FOpen = false;
    bool FOpening = false;
    bool FInOpen = false;   // inside Open(): a failure is thrown, not reported
    bool FRetrying = false; // the watch's own try: a failure is no news
    QString FFailure;
    QTimer FWatch;
    QString FStableName;     // the device's /dev/serial/by-id name at the last open, if any
    QString FPtyLink;        // the port's link to a pseudo-terminal at the last open, if any
    bool FReporting = false; // the report of a loss is open
    bool FClosingForLoss = false;
    std::function<void(const QString& Message)> FOnLossReport;
};
