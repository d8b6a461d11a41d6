// A line to the repeater: a local serial port, or a serial port served over the network (raw
// TCP, or Telnet with the RFC 2217 COM port option). The window's port and kv720-cli open one
// by its name and talk through it without knowing which kind it is.
#pragma once

#include "link/uLinkPort.h"

#include <QObject>
#include <QString>

#include <stdexcept>

// A write to a line that is not open, or that failed; what() is for the user.
class ELineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TLine : public QObject, public TLinkPort {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts opening the line; an open one is closed first. It is open once Opened has come;
    // a local port tells Opened or OpenFailed before Open returns, a network one later.
    virtual void Open() = 0;
    // Ends the line, or its opening; tells no one.
    virtual void Close() = 0;
    // Opening, not open yet.
    virtual bool IsOpening() const { return false; }
    // The line went away; true until the next Open or Close.
    bool IsLost() const override = 0;
    // Written bytes that have not left yet.
    virtual qint64 BytesToWrite() const = 0;

    // As the user gave it.
    virtual QString Name() const = 0;

signals:
    void Opened();
    // Message: for the user, naming the line and the reason.
    void OpenFailed(const QString& Message);
    // Bytes came (never while lost).
    void DataArrived();
    // The line went away: once per loss, from the event loop, closed by then. Reason: a few
    // words for the user ("the server closed the connection").
    void Lost(const QString& Reason);
};

// True for the names of network ports: "tcp://HOST:PORT", "rfc2217://HOST:PORT" (any
// "scheme://" counts, so that a misspelt one is told as such rather than sought in /dev).
bool IsNetworkName(const QString& Name);
