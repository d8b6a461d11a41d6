// One serial line to the repeater, without widgets: the configuration line's fixed settings,
// the user's words for a device that cannot be opened, bytes announced as they come, and the end
// of the device told once. The window's port and kv720-cli both talk through it.
//
// Other kinds of line (a TCP socket, an RFC 2217 session) are to keep the same shape: open by
// name with a message, close, lost or not, and the two signals.
#pragma once

#include "link/uLinkPort.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <stdexcept>

class ESerialLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSerialLine : public QObject, public TLinkPort {
    Q_OBJECT

public:
    // The configuration line is fixed: 9600 Bd, 8 data bits, no parity, 1 stop bit.
    static constexpr qint32 BaudRate = 9600;

    explicit TSerialLine(QObject* Parent = nullptr);
    ~TSerialLine() override;

    // Name is a path, or a bare device name under /dev ("ttyUSB0"). An open line is closed
    // first. False with a message for the user when the device cannot be opened.
    bool Open(const QString& Name, QString& Error);
    // Tells no one.
    void Close();
    // As given to the last Open.
    QString Name() const { return FName; }
    // The device's /dev/serial/by-id name at the last open, if it has one.
    QString StableName() const { return FStableName; }

    // Open and not lost.
    bool IsOpen() const override;
    // The device went away; true until the next Open or Close.
    bool IsLost() const { return FLost; }
    qint64 InCount() const override;
    QByteArray ReadString() override;
    // Throws ESerialLineError when the line is not open or the write fails.
    void WriteString(const QByteArray& Text) override;
    // Written bytes that have not left yet.
    qint64 BytesToWrite() const;

signals:
    // Bytes came (never while lost).
    void DataArrived();
    // The device went away (unplugged, hung up): once per loss, from the event loop, with the
    // port closed by then.
    void Lost();

private:
    QString OpenFailure(QSerialPort::SerialPortError Code, const QString& Reason) const;
    void ErrorOccurred(QSerialPort::SerialPortError Code);
    void HandleLoss();

    QSerialPort FPort;
    QString FName;
    QString FStableName;
    bool FLost = false;
};
