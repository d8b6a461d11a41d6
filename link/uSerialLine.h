// The local serial line to the repeater: the configuration line's fixed settings, the user's
// words for a device that cannot be opened, bytes announced as they come, and the end of the
// device told once.
#pragma once

#include "link/uLine.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

class TSerialLine : public TLine {
    Q_OBJECT

public:
    // The configuration line is fixed: 9600 Bd, 8 data bits, no parity, 1 stop bit.
    static constexpr qint32 BaudRate = 9600;
    // At most this many received bytes wait for the link; more stay with the system (a line
    // that sends faster than it is read is held back, not stored without end).
    static constexpr qint64 MaxWaiting = 64 * 1024;

    // Name: what Open() opens.
    explicit TSerialLine(const QString& Name = {}, QObject* Parent = nullptr);
    ~TSerialLine() override;

    // Name is a path, or a bare device name under /dev ("ttyUSB0"). An open line is closed
    // first. False with a message for the user when the device cannot be opened.
    bool Open(const QString& Name, QString& Error);
    // Opens the name given; tells Opened or OpenFailed before it returns.
    void Open() override;
    void Close() override;
    QString Name() const override { return FName; }
    // The device's /dev/serial/by-id name at the last open, if it has one.
    QString StableName() const { return FStableName; }

    // Open and not lost.
    bool IsOpen() const override;
    bool IsLost() const override { return FLost; }
    qint64 InCount() const override;
    QByteArray ReadString() override;
    // Throws ELineError when the line is not open or the write fails.
    void WriteString(const QByteArray& Text) override;
    qint64 BytesToWrite() const override;

private:
    QString OpenFailure(QSerialPort::SerialPortError Code, const QString& Reason) const;
    void ErrorOccurred(QSerialPort::SerialPortError Code);
    void HandleLoss();

    QSerialPort FPort;
    QString FName;
    QString FStableName;
    bool FLost = false;
};
