#include "link/uNetLine.h"

#include "link/uTelnet.h"

#include <utility>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// These are the DNS limits: 253 characters for a whole name and 63 for each dot-separated label.
const QLatin1String Separator("://");
constexpr int MaxHostName = 253;
constexpr int MaxLabel = 63;

// Letters and digits of any script pass, as do hyphen, dot and underscore. An empty host passes
// here, but the caller rejects it first.
bool IsHostName(const QString& Host) {
    for (const QChar C : Host)
        if (!C.isLetterOrNumber() && C != u'-' && C != u'.' && C != u'_')
            return false;
    return true;
}

// The system's error texts, to stand inside a sentence of ours.
QString Sentence(QString Text) {
    while (Text.endsWith(u'.'))
        Text.chop(1);
    // "Network is unreachable" -> "network is unreachable"; "IPv6 ..." stays.
    if (Text.size() > 1 && Text[0].isUpper() && Text[1].isLower())
        Text[0] = Text[0].toLower();
    return Text;
}

} // namespace

QString TNetworkName::Shown() const {
    // A host containing a colon is an IPv6 address and is bracketed: host ::1 with port 23 shows
    // as [::1]:23.
    return QString(Host.contains(u':') ? QLatin1String("[%1]:%2") : QLatin1String("%1:%2"))
        .arg(Host)
        .arg(Port);
}

std::optional<TNetworkName> ParseNetworkName(const QString& Name, QString& Error) {
    const QString Text = Name.trimmed();
    // Sets Error, quoting the trimmed name, and yields no result.
    const auto Wrong = [&](const QString& Why) {
        Error = QStringLiteral("%1: %2").arg(Text, Why);
        return std::nullopt;
    };
    const qsizetype At = Text.indexOf(Separator);
    if (At < 0)
        return Wrong(TNetLine::tr("not a network port (tcp://HOST:PORT or rfc2217://HOST:PORT)"));

    TNetworkName Result;
    const QString Scheme = Text.left(At).toLower();
    if (Scheme == QLatin1String("tcp"))
        Result.Kind = TNetworkName::Raw;
    else if (Scheme == QLatin1String("rfc2217"))
        Result.Kind = TNetworkName::Rfc2217;
    else
        return Wrong(TNetLine::tr("unknown kind of port (tcp:// or rfc2217://)"));
    const QString Form = Scheme + QStringLiteral("://HOST:PORT");

    const QString Rest = Text.mid(At + Separator.size());
    QString PortText;
    // The bracketed form takes exactly one pair of brackets around a written-out IPv6 address.
    if (Rest.startsWith(u'[')) {
        const qsizetype Close = Rest.indexOf(u']');
        if (Close < 0 || Rest.count(u'[') != 1 || Rest.count(u']') != 1)
            return Wrong(TNetLine::tr("unbalanced brackets"));
        Result.Host = Rest.mid(1, Close - 1);
        if (Result.Host.isEmpty())
            return Wrong(TNetLine::tr("no host given (%1)").arg(Form));
        const auto Address = NumericAddress(Result.Host, 0);
        if (!Address || Address->Family() != AF_INET6)
            return Wrong(TNetLine::tr("[%1] is not an IPv6 address").arg(Result.Host));
        const QString After = Rest.mid(Close + 1);
        if (After.isEmpty() || After == QLatin1String(":"))
            return Wrong(TNetLine::tr("no port given (%1)").arg(Form));
        if (!After.startsWith(u':'))
            return Wrong(TNetLine::tr("a port expected after the address (%1)").arg(Form));
        PortText = After.mid(1);
    } else {
        if (Rest.contains(u'[') || Rest.contains(u']'))
            return Wrong(TNetLine::tr("unbalanced brackets"));
        // The last colon separates the port: "host:23" gives host "host" and port "23". If the
        // host part still holds a colon, it is an unbracketed IPv6 address.
        const qsizetype Colon = Rest.lastIndexOf(u':');
        Result.Host = Rest.left(Colon < 0 ? Rest.size() : Colon);
        if (Result.Host.isEmpty())
            return Wrong(TNetLine::tr("no host given (%1)").arg(Form));
        if (Result.Host.contains(u':'))
            return Wrong(
                TNetLine::tr("an IPv6 address goes in brackets (%1://[ADDRESS]:PORT)").arg(Scheme));
        if (Colon < 0 || Colon == Rest.size() - 1)
            return Wrong(TNetLine::tr("no port given (%1)").arg(Form));
        if (!IsHostName(Result.Host))
            return Wrong(TNetLine::tr("%1 is not a host name").arg(Result.Host));
        // What DNS can carry; a longer name would only fail its lookup, later and less clearly.
        if (Result.Host.size() > MaxHostName + (Result.Host.endsWith(u'.') ? 1 : 0))
            return Wrong(TNetLine::tr("a host name is at most %1 characters").arg(MaxHostName));
        // A trailing dot leaves an empty last label, which passes.
        for (const QStringView Label : QStringView(Result.Host).split(u'.'))
            if (Label.size() > MaxLabel)
                return Wrong(
                    TNetLine::tr("a part of a host name is at most %1 characters").arg(MaxLabel));
        PortText = Rest.mid(Colon + 1);
    }

    // Only ASCII digits pass, so signs and blanks are refused before toUInt could act on them.
    // PortText cannot be empty here, since both branches above reject a missing port.
    for (const QChar C : PortText)
        if (C < u'0' || C > u'9')
            return Wrong(TNetLine::tr("port %1 is not a number").arg(PortText));
    bool Ok = false;
    // Leading zeros beyond five digits are no port a user means.
    const uint Port = PortText.size() > 5 ? 0 : PortText.toUInt(&Ok);
    if (!Ok || Port < 1 || Port > 65535)
        return Wrong(TNetLine::tr("port %1 out of range 1 to 65535").arg(PortText));
    Result.Port = quint16(Port);
    return Result;
}

TNetLine::TNetLine(const QString& Name, QObject* Parent) : TLine(Parent), FName(Name) {
    // The name is parsed once. A failure is kept in FNameError and reported by every Open.
    FAddress = ParseNetworkName(Name, FNameError);
    // One single-shot timer is reused for each phase of opening: connecting, waiting for Telnet,
    // and the agreement.
    FTimeout.setSingleShot(true);
    connect(&FTimeout, &QTimer::timeout, this, &TNetLine::TimedOut);
    connect(&FSocket, &TTcpConnection::Connected, this, &TNetLine::Connected);
    connect(&FSocket, &TTcpConnection::ReadyRead, this, &TNetLine::Drain);
    connect(&FSocket, &TTcpConnection::Failed, this, &TNetLine::ConnectionFailed);
}

TNetLine::~TNetLine() = default;

void TNetLine::Open() {
    // Closing first makes a second Open restart from scratch and clear an earlier loss.
    Close();
    if (!FAddress) {
        emit OpenFailed(FNameError);
        return;
    }
    FOpening = true;
    FTimeout.start(ConnectTimeoutMs);
    FSocket.Connect(FAddress->Host, FAddress->Port);
}

void TNetLine::Close() {
    Shut();
    // Shut leaves FLost as it is. After a loss, IsOpen stays false and IsLost stays true until the
    // user closes the port.
    FLost = false;
}

void TNetLine::Shut() {
    // The new session number makes queued Later actions, and a Drain still in its loop, recognise
    // that their connection is gone.
    ++FSession;
    FOpening = FOpen = FEnding = FHeardTelnet = false;
    FTimeout.stop();
    FSocket.Abort();
    FTelnet.reset();
    FIn.clear();
    FRateClock.invalidate();
    FRateBytes = 0;
}

bool TNetLine::IsOpening() const {
    return FOpening;
}

bool TNetLine::IsOpen() const {
    return FOpen && !FLost;
}

qint64 TNetLine::BytesToWrite() const {
    return FSocket.BytesToWrite();
}

qint64 TNetLine::InCount() const {
    return IsOpen() ? FIn.size() : 0;
}

QByteArray TNetLine::ReadString() {
    if (!IsOpen())
        return {};
    // Reading stopped when FIn was full.
    FSocket.PauseReading(false);
    return std::exchange(FIn, {});
}

void TNetLine::WriteString(const QByteArray& Text) {
    if (!IsOpen())
        throw ELineError(tr("%1: the port is not open").arg(FName).toStdString());
    if (Text.isEmpty())
        return;
    // On an RFC 2217 line the bytes go out through TTelnet::Encode; on a raw line they go out
    // unchanged.
    const QByteArray Bytes = FTelnet ? TTelnet::Encode(Text) : Text;
    // Out at once, not at the loop's next turn: the answer window starts with the write. A
    // failure is told as the connection's end.
    FSocket.Write(Bytes);
}

void TNetLine::Connected() {
    // A connection that arrives after Close or after a failure has begun is ignored.
    if (!FOpening || FEnding)
        return;
    if (FAddress->Kind == TNetworkName::Raw) {
        Established();
        return;
    }
    // Our opening waits in FTelnet until the server has spoken.
    FTelnet = std::make_unique<TTelnet>();
    // The server must speak Telnet within TelnetTimeoutMs, or TimedOut calls NoTelnet.
    FTimeout.start(TelnetTimeoutMs);
}

void TNetLine::NoTelnet() {
    Fail(tr("%1 does not speak Telnet (nothing within %2 s) — for a raw TCP port use tcp://%1.")
             .arg(FAddress->Shown())
             .arg(TelnetTimeoutMs / 1000.0));
}

void TNetLine::Established() {
    // The state is set before Opened is emitted, because a slot may use the line, or close it, at
    // once.
    FOpening = false;
    FTimeout.stop();
    FOpen = true;
    emit Opened();
}

// Acknowledges what came at once. A server that sends with Nagle's algorithm (ser2net does)
// holds its next piece until the last one is acknowledged, and Linux delays that by up to 40 ms:
// an answer in two pieces, or the agreement's answers, would cost that every time.
void TNetLine::AcknowledgeAtOnce() {
#ifdef Q_OS_LINUX
    const qintptr Handle = FSocket.Descriptor();
    const int One = 1;
    // A descriptor below zero means there is no socket to set.
    if (Handle >= 0)
        ::setsockopt(int(Handle), IPPROTO_TCP, TCP_QUICKACK, &One, sizeof One);
#endif
}

void TNetLine::Drain() {
    const quint64 Session = FSession;
    bool Arrived = false;
    while (!FEnding && (FOpening || FOpen)) {
        // FIn holds at most MaxWaiting bytes. Once it is full, reading pauses until ReadString
        // takes the bytes.
        const qint64 Room = MaxWaiting - FIn.size();
        if (Room <= 0) {
            // The rest waits in the system until the link has taken what it holds.
            FSocket.PauseReading(true);
            break;
        }
        // Before every read: what came while we answered the last piece wants its
        // acknowledgement now too.
        AcknowledgeAtOnce();
        const QByteArray Chunk = FSocket.Read(Room);
        if (Chunk.isEmpty())
            break;
        // The count restarts when a second has passed since the window began. More than
        // MaxBytesPerSecond within one window ends the connection.
        if (!FRateClock.isValid() || FRateClock.elapsed() >= 1000) {
            FRateClock.start();
            FRateBytes = 0;
        }
        FRateBytes += Chunk.size();
        if (FRateBytes > MaxBytesPerSecond) {
            Trouble(tr("the server sends more than a 9600 Bd line can carry"));
            break;
        }
        QByteArray Data = Chunk;
        if (FTelnet) {
            if (!FHeardTelnet) {
                // Data first: a raw server, passing on its line. Nothing has gone out.
                if (quint8(Chunk.front()) != TTelnet::IAC) {
                    NoTelnet();
                    break;
                }
                FHeardTelnet = true;
                // Now that Telnet is heard, the timer restarts for the agreement phase.
                FTimeout.start(AgreeTimeoutMs);
            }
            Data = FTelnet->Feed(Chunk);
            // The replies that TTelnet has prepared go out at once.
            if (const QByteArray Out = FTelnet->TakeOutput(); !Out.isEmpty())
                FSocket.Write(Out);
            const auto State = FTelnet->State();
            if (State == TTelnet::TState::Refused) {
                Fail(tr("%1 refused to set its serial line to 9600 8N1 (RFC 2217): %2.")
                         .arg(FAddress->Shown(), FTelnet->Error()));
                break;
            }
            if (State == TTelnet::TState::Broken) {
                Trouble(FTelnet->Error());
                break;
            }
            if (!FOpen) {
                // What waited on the line before it was set is no answer to anything.
                Data.remove(0, FTelnet->DataBeforeAgreement());
                if (State == TTelnet::TState::Agreed) {
                    Established();
                    // A slot on Opened may have closed or reopened the line, which moves FSession
                    // on. Nothing of this connection may be touched after that.
                    if (Session != FSession)
                        return;
                }
            }
        }
        // While the line is still opening, FOpen is false, so such data is dropped rather than
        // queued.
        if (FOpen && !Data.isEmpty()) {
            FIn += Data;
            Arrived = true;
        }
    }
    // DataArrived is sent once per Drain, not once per chunk, and never for a superseded or lost
    // session.
    if (Arrived && Session == FSession && !FLost)
        emit DataArrived();
}

void TNetLine::ConnectionFailed(TTcpConnection::TFailure Kind, const QString& Detail) {
    // A failure is ignored once ending has begun or the line is shut.
    if (FEnding || (!FOpening && !FOpen))
        return;
    switch (Kind) {
    case TTcpConnection::TFailure::NotFound:
        Trouble(tr("the name %1 is not known").arg(FAddress->Host));
        break;
    case TTcpConnection::TFailure::Refused:
        Trouble(tr("connection refused"));
        break;
    case TTcpConnection::TFailure::Closed:
        Trouble(tr("the server closed the connection"));
        break;
    case TTcpConnection::TFailure::Other:
        // While opening, the detail becomes the reason in "Can't connect to ...". Once open, it is
        // prefixed so the loss reads as a sentence.
        Trouble(FOpening ? Sentence(Detail)
                         : tr("the connection failed: %1").arg(Sentence(Detail)));
        break;
    }
}

void TNetLine::TimedOut() {
    // The timer matters only while opening. FTelnet and FHeardTelnet tell the phase: no Telnet
    // object yet means the TCP connect timed out, no Telnet heard means the server never spoke,
    // otherwise the agreement stalled.
    if (!FOpening || FEnding)
        return;
    if (FTelnet && !FHeardTelnet)
        NoTelnet();
    else if (FTelnet)
        Fail(tr("%1 does not agree to set its serial line to 9600 8N1 (RFC 2217) within %2 s.")
                 .arg(FAddress->Shown())
                 .arg(AgreeTimeoutMs / 1000.0));
    else
        Trouble(tr("no answer within %1 s").arg(ConnectTimeoutMs / 1000.0));
}

void TNetLine::Trouble(const QString& Reason) {
    // During opening, trouble is an open failure; after it, the connection is lost.
    if (FOpening)
        Fail(tr("Can't connect to %1: %2.").arg(FAddress->Shown(), Reason));
    else
        Lose(Reason);
}

// Both tell from the loop's next turn: the socket is not closed inside its own signals.
void TNetLine::Fail(const QString& Message) {
    // FEnding makes Fail and Lose act once per session; only Shut clears it.
    if (std::exchange(FEnding, true))
        return;
    FOpening = false;
    Later([this, Message] {
        Shut();
        emit OpenFailed(Message);
    });
}

void TNetLine::Lose(const QString& Reason) {
    if (std::exchange(FEnding, true) || !FOpen)
        return;
    // FLost is set now, so IsOpen and InCount read as closed before the queued Shut runs.
    FLost = true;
    Later([this, Reason] {
        Shut();
        emit Lost(Reason);
    });
}

// The action runs only if no Shut has come between. Qt also drops it if this object is destroyed
// first.
void TNetLine::Later(std::function<void()> Action) {
    QMetaObject::invokeMethod(
        this,
        [this, Session = FSession, Action = std::move(Action)] {
            if (Session == FSession)
                Action();
        },
        Qt::QueuedConnection);
}
