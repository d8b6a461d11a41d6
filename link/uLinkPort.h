// What the exchange core needs of a serial port and of a clock. The window's port, the
// command-line tool's port and the tests' fake line all stand behind these.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>

class TLinkPort {
public:
    virtual ~TLinkPort() = default;

    virtual bool IsOpen() const = 0;
    // Bytes waiting in the receive queue (0 when closed).
    virtual qint64 InCount() const = 0;
    // All waiting bytes, removed from the queue.
    virtual QByteArray ReadString() = 0;
    // Queues every byte and returns; throws a std::exception whose what() is for the user.
    virtual void WriteString(const QByteArray& Text) = 0;
    // The device went away and the port has not been closed since.
    virtual bool IsLost() const { return false; }
};

// Milliseconds, and one wake-up at a time.
class TLinkClock {
public:
    virtual ~TLinkClock() = default;

    virtual qint64 Now() const = 0;
    // Calls Wake once, when Now() has reached At; replaces an earlier wake-up.
    virtual void WakeAt(qint64 At, std::function<void()> Wake) = 0;
    virtual void CancelWake() = 0;
};
