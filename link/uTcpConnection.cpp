/*
 * Drives one non-blocking TCP connection through its states. Connect either queues a numeric
 * address or starts a name lookup. Looked takes the addresses, TryNext opens a socket for each in
 * turn until one connects or is in progress, and ConnectDone checks the outcome, going on to the
 * next address on error or setting up the read and write notifiers. Every outcome reaches the user
 * from a later turn of the event loop. FSession grows with each Abort, so a queued call from an
 * older attempt carries a stale number and does nothing.
 */
#include "link/uTcpConnection.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <mutex>
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#endif

// The few calls that differ between the systems.
namespace {

#ifdef Q_OS_WIN
using TSocket = SOCKET;
const qintptr NoSocket = qintptr(INVALID_SOCKET);
constexpr int SendFlags = 0;
// Winsock reports a pending connect with the same code as a blocked call, so InProgress and
// WouldBlock are one value here.
constexpr int InProgress = WSAEWOULDBLOCK;
constexpr int WouldBlock = WSAEWOULDBLOCK;
constexpr int Interrupted = WSAEINTR;
constexpr int RefusedCode = WSAECONNREFUSED;
const int ClosedCodes[] = {WSAECONNRESET, WSAECONNABORTED, WSAESHUTDOWN};

int LastError() {
    return WSAGetLastError();
}

qintptr OpenSocket(int Family) {
    const SOCKET Handle = ::socket(Family, SOCK_STREAM, IPPROTO_TCP);
    if (Handle == INVALID_SOCKET)
        return NoSocket;
    // Winsock has no creation flag for non-blocking mode, so it is switched on after the socket is
    // made.
    u_long On = 1;
    ::ioctlsocket(Handle, FIONBIO, &On);
    return qintptr(Handle);
}

void CloseHandle(qintptr Handle) {
    ::closesocket(SOCKET(Handle));
}
#else
using TSocket = int;
constexpr qintptr NoSocket = -1;
constexpr int SendFlags = MSG_NOSIGNAL; // a closed peer is an error, not a signal that ends us
constexpr int InProgress = EINPROGRESS;
constexpr int WouldBlock = EWOULDBLOCK;
constexpr int Interrupted = EINTR;
constexpr int RefusedCode = ECONNREFUSED;
// The codes that mean the peer closed or reset the connection; IsClosed maps them to
// TFailure::Closed.
const int ClosedCodes[] = {ECONNRESET, EPIPE, ECONNABORTED};

int LastError() {
    return errno;
}

qintptr OpenSocket(int Family) {
    // Non-blocking from the start, and closed on exec so a started child process does not inherit
    // the socket.
    return ::socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

void CloseHandle(qintptr Handle) {
    ::close(int(Handle));
}
#endif

// Errors after which the same call may just be tried later: no data or room yet, or a signal
// interrupted it. EAGAIN is checked as well in case it differs from EWOULDBLOCK.
bool IsAgain(int Code) {
    return Code == WouldBlock || Code == EAGAIN || Code == Interrupted;
}

// The system's text for an error, for a Failed with TFailure::Other.
QString SystemError(int Code) {
    return qt_error_string(Code);
}

bool IsClosed(int Code) {
    for (const int C : ClosedCodes)
        if (C == Code)
            return true;
    return false;
}

} // namespace

#ifdef Q_OS_WIN
void StartSockets() {
    // call_once lets concurrent first callers start Winsock just once.
    static std::once_flag Once;
    std::call_once(Once, [] {
        WSADATA Data;
        ::WSAStartup(MAKEWORD(2, 2), &Data);
    });
}
#endif

TTcpConnection::TTcpConnection(QObject* Parent) : QObject(Parent) {
    // Lookup results arrive through this signal; Looked drops any that come when no lookup is
    // wanted.
    connect(&FLookup, &TNameLookup::Finished, this, &TTcpConnection::Looked);
}

TTcpConnection::~TTcpConnection() {
    Abort();
}

void TTcpConnection::Connect(const QString& Host, quint16 Port) {
    // Abort moves the session on, so anything queued for an earlier attempt is dropped.
    Abort();
#ifdef Q_OS_WIN
    StartSockets();
#endif
    FState = TState::LookingUp;
    // A host that parses as a numeric address skips the lookup, but its result still comes as a
    // queued call, so Connect never reports anything before it returns.
    if (const auto Address = NumericAddress(Host, Port)) {
        // No lookup, and still told from the loop.
        QMetaObject::invokeMethod(
            this,
            [this, Session = FSession, Address = *Address] {
                // Both checks are needed: an Abort or a new Connect in between makes the queued
                // call do nothing.
                if (Session == FSession && FState == TState::LookingUp)
                    Looked({{Address}, false, {}});
            },
            Qt::QueuedConnection);
        return;
    }
    FLookup.Start(Host, Port);
}

// The session is moved on first, so no queued Failed or ConnectDone from this attempt fires after
// it.
void TTcpConnection::Abort() {
    ++FSession;
    FLookup.Abandon();
    CloseSocket();
    FAddresses.clear();
    FNext = 0;
    FLastError = 0;
    FReadPaused = false;
    FState = TState::Idle;
}

void TTcpConnection::Looked(const TLookupResult& Result) {
    if (FState != TState::LookingUp)
        return;
    if (Result.NotFound)
        return Fail(TFailure::NotFound, {});
    if (!Result.Error.isEmpty())
        return Fail(TFailure::Other, Result.Error);
    FAddresses = Result.Addresses;
    FNext = 0;
    TryNext();
}

// Address after address, as long as none takes us.
void TTcpConnection::TryNext() {
    while (FNext < FAddresses.size()) {
        // FNext moves past the address before it is tried, so a failure seen later in ConnectDone
        // resumes TryNext at the following address.
        const TNetAddress& Address = FAddresses[FNext++];
        const qintptr Handle = OpenSocket(Address.Family());
        // A socket that cannot be made records its error and goes on; the last recorded error
        // decides the failure if no address works.
        if (Handle == NoSocket) {
            FLastError = LastError();
            continue;
        }
        FSocket = Handle;
        // A connect that succeeds at once still reaches ConnectDone through the loop, so Connected
        // is never emitted inside Connect.
        if (::connect(TSocket(Handle), reinterpret_cast<const sockaddr*>(&Address.Storage),
                      Address.Size) == 0) {
            FState = TState::Connecting;
            QMetaObject::invokeMethod(
                this,
                [this, Session = FSession] {
                    if (Session == FSession)
                        ConnectDone();
                },
                Qt::QueuedConnection);
            return;
        }
        FLastError = LastError();
        // The usual non-blocking case: the socket becomes writable when the connect ends either
        // way, and ConnectDone reads SO_ERROR to learn which.
        if (FLastError == InProgress) {
            FState = TState::Connecting;
            FWriteNotifier = std::make_unique<QSocketNotifier>(Handle, QSocketNotifier::Write);
            connect(FWriteNotifier.get(), &QSocketNotifier::activated, this,
                    &TTcpConnection::ConnectDone);
            return;
        }
        CloseSocket();
    }
    // Every address failed. A refusal on the last attempt is told as Refused, anything else as
    // Other with the system's text; for example, the first address unreachable and the second
    // refused gives Refused.
    Fail(FLastError == RefusedCode ? TFailure::Refused : TFailure::Other, SystemError(FLastError));
}

void TTcpConnection::ConnectDone() {
    if (FState != TState::Connecting)
        return;
    int Code = 0;
    socklen_t Size = sizeof Code;
    // SO_ERROR holds the outcome of the pending connect; if getsockopt itself fails, its own error
    // is taken instead.
    if (::getsockopt(TSocket(FSocket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Code),
                     &Size) != 0)
        Code = LastError();
    // This socket is closed and the next address is tried, or the connection fails when none is
    // left.
    if (Code != 0) {
        FLastError = Code;
        CloseSocket();
        TryNext();
        return;
    }
    // The notifier that waited for the connect is reused for Flush, and stays off until there is
    // something unsent.
    if (FWriteNotifier) {
        FWriteNotifier->setEnabled(false);
        disconnect(FWriteNotifier.get(), nullptr, this, nullptr);
        connect(FWriteNotifier.get(), &QSocketNotifier::activated, this, &TTcpConnection::Flush);
    } else {
        FWriteNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Write);
        FWriteNotifier->setEnabled(false);
        connect(FWriteNotifier.get(), &QSocketNotifier::activated, this, &TTcpConnection::Flush);
    }
    FReadNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
    // Applies a PauseReading made before the connection was up.
    FReadNotifier->setEnabled(!FReadPaused);
    connect(FReadNotifier.get(), &QSocketNotifier::activated, this, &TTcpConnection::ReadyRead);
    // The link times answers in tens of milliseconds: nothing waits to be joined.
    const int One = 1;
    ::setsockopt(TSocket(FSocket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&One),
                 sizeof One);
    // The state is set before Connected is emitted, so a slot may Write at once.
    FState = TState::Connected;
    emit Connected();
}

QByteArray TTcpConnection::Read(qint64 Max) {
    if (FState != TState::Connected || Max <= 0)
        return {};
    // Read into scratch and copied out at its size: a buffer of the largest size for every
    // piece would stay that large in the line's queue. Made on a thread's first read: an array
    // in thread storage would be cleared in every thread the program starts.
    thread_local std::vector<char> Scratch;
    // 64 KiB per thread, made once and then reused.
    if (Scratch.empty())
        Scratch.resize(64 * 1024);
    // Max is capped at the scratch size, so one call returns at most 64 KiB however large Max is.
    const int Room = int(qMin<qint64>(Max, qint64(Scratch.size())));
    const auto Count = ::recv(TSocket(FSocket), Scratch.data(), Room, 0);
    if (Count > 0)
        return QByteArray(Scratch.data(), qsizetype(Count));
    // recv returning 0 is an orderly close by the peer.
    if (Count == 0) {
        Fail(TFailure::Closed, {});
    } else if (const int Code = LastError(); !IsAgain(Code)) {
        // A blocked or interrupted read just returns nothing; any other error ends the connection.
        Fail(IsClosed(Code) ? TFailure::Closed : TFailure::Other, SystemError(Code));
    }
    return {};
}

bool TTcpConnection::Write(const QByteArray& Bytes) {
    if (FState != TState::Connected)
        return false;
    // The bytes are queued first, then as much as the system takes is sent; true even when all of
    // it stays queued.
    FOut += Bytes;
    Flush();
    return true;
}

void TTcpConnection::Flush() {
    while (FState == TState::Connected && !FOut.isEmpty()) {
        // send may take only a part: the sent prefix is removed and the rest is tried again.
        const auto Count = ::send(TSocket(FSocket), FOut.constData(), int(FOut.size()), SendFlags);
        if (Count > 0) {
            FOut.remove(0, qsizetype(Count));
            continue;
        }
        const int Code = LastError();
        // No room now; the write notifier calls Flush again when the socket can take more.
        if (Count < 0 && IsAgain(Code))
            break;
        // A send of 0 bytes or any other error ends the connection.
        Fail(IsClosed(Code) ? TFailure::Closed : TFailure::Other, SystemError(Code));
        return;
    }
    // On only while bytes wait, since a writable socket would otherwise wake the loop on every
    // turn.
    if (FWriteNotifier && FState == TState::Connected)
        FWriteNotifier->setEnabled(!FOut.isEmpty());
}

void TTcpConnection::PauseReading(bool Pause) {
    // Remembered so that ConnectDone applies it to the read notifier it creates later.
    FReadPaused = Pause;
    if (FReadNotifier)
        FReadNotifier->setEnabled(!Pause);
}

qintptr TTcpConnection::Descriptor() const {
    return FState == TState::Connected ? FSocket : -1;
}

void TTcpConnection::Fail(TFailure Kind, const QString& Detail) {
    // One Failed per attempt: once Idle or Failed, later failures are ignored.
    if (FState == TState::Idle || FState == TState::Failed)
        return;
    FState = TState::Failed;
    CloseSocket();
    // Emitted from the next loop turn with the session number, so a Fail inside Read or Write
    // never calls back into its caller, and an Abort before then suppresses it.
    QMetaObject::invokeMethod(
        this,
        [this, Session = FSession, Kind, Detail] {
            if (Session == FSession)
                emit Failed(Kind, Detail);
        },
        Qt::QueuedConnection);
}

void TTcpConnection::CloseSocket() {
    // A notifier may be the one whose signal runs now: it goes later, switched off.
    for (auto* Notifier : {&FReadNotifier, &FWriteNotifier})
        if (*Notifier) {
            (*Notifier)->setEnabled(false);
            // Disconnected so a queued activation cannot reach this object; deleteLater frees the
            // notifier once its running signal returns.
            disconnect(Notifier->get(), nullptr, this, nullptr);
            Notifier->release()->deleteLater();
        }
    if (FSocket != NoSocket)
        CloseHandle(FSocket);
    FSocket = NoSocket;
    // Bytes not yet sent are dropped with the socket.
    FOut.clear();
}
