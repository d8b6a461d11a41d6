// One outgoing TCP connection on the system's sockets and Qt Core's socket notifiers: the
// network line's transport, with nothing loaded for it before it is used. It looks the host
// up, tries its addresses in turn, and tells everything from the event loop.
#pragma once

#include "link/uNameLookup.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

#ifdef Q_OS_WIN
// Winsock wants starting once per process before its first use.
void StartSockets();
#endif

class TTcpConnection : public QObject {
    Q_OBJECT

public:
    enum class TFailure {
        NotFound, // the host name is not known
        Refused,  // nobody listens there
        Closed,   // the other end closed or reset the connection
        Other,    // see the detail
    };

    explicit TTcpConnection(QObject* Parent = nullptr);
    ~TTcpConnection() override;

    // Starts connecting; a connection there was is aborted first.
    void Connect(const QString& Host, quint16 Port);
    // Ends the connection at once and forgets what was still to be written; tells no one.
    void Abort();

    // Up to Max bytes the system holds for us, none when none wait. The end of the
    // connection found here is told as Failed from the loop's next turn.
    QByteArray Read(qint64 Max);
    // Sends what the system takes now and keeps the rest for later; false when the
    // connection is not there.
    bool Write(const QByteArray& Bytes);
    qint64 BytesToWrite() const { return FOut.size(); }
    // No ReadyRead while paused; what comes meanwhile waits in the system.
    void PauseReading(bool Pause);
    // For socket options; -1 when not connected.
    qintptr Descriptor() const;

signals:
    void Connected();
    void ReadyRead();
    // Once per connection; the socket is closed by then.
    void Failed(TTcpConnection::TFailure Kind, const QString& Detail);

private:
    enum class TState { Idle, LookingUp, Connecting, Connected, Failed };

    void Looked(const TLookupResult& Result);
    void TryNext();
    void ConnectDone();
    void Flush();
    void Fail(TFailure Kind, const QString& Detail);
    void CloseSocket();

    TState FState = TState::Idle;
    TNameLookup FLookup;
    QList<TNetAddress> FAddresses;
    qsizetype FNext = 0;
    int FLastError = 0;
    qintptr FSocket = -1;
    std::unique_ptr<QSocketNotifier> FReadNotifier;
    std::unique_ptr<QSocketNotifier> FWriteNotifier;
    QByteArray FOut;
    bool FReadPaused = false;
    quint64 FSession = 0;
};
