// A serial port for programs that run an event loop and need no widgets (the command-line
// tool): the configuration line's fixed settings, bytes announced as they come, and the end of
// the device told once.
#pragma once

#include "link/uLinkPort.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <stdexcept>

class ESerialLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSerialLinkPort : public QObject, public TLinkPort {
    Q_OBJECT

public:
    explicit TSerialLinkPort(QObject* Parent = nullptr);
    ~TSerialLinkPort() override;

    // Name is a path, or a bare device name under /dev ("ttyUSB0"). Opens at 9600 Bd 8N1
    // without flow control; false with a message for the user when it cannot.
    bool Open(const QString& Name, QString& Error);
    void Close();
    QString Name() const { return FName; }

    bool IsOpen() const override;
    qint64 InCount() const override;
    QByteArray ReadString() override;
    // Throws ESerialLinkError when the port is closed or gone.
    void WriteString(const QByteArray& Text) override;

    // Bytes have arrived.
    std::function<void()> OnData;
    // The device went away (unplugged, hung up); the port is closed by then.
    std::function<void(const QString& Message)> OnLost;

private:
    void ErrorOccurred(QSerialPort::SerialPortError Error);
    void HandleLoss();

    QSerialPort FPort;
    QString FName;
    bool FLost = false;
};
