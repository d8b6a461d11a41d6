// A serial port served over the network: raw TCP (the server's line is already 9600 8N1) or
// Telnet with the RFC 2217 COM port option (the line is set to 9600 8N1 without flow control,
// and the line counts as open only once the server has agreed). The tool only connects out,
// and to an RFC 2217 server it writes nothing before the server has spoken Telnet.
#pragma once

#include "link/uLine.h"
#include "link/uTcpConnection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class TTelnet;

struct TNetworkName {
    enum TKind { Raw, Rfc2217 };
    TKind Kind = Raw;
    QString Host; // a name, an IPv4 address, or an IPv6 address without its brackets
    quint16 Port = 0;
    // "HOST:PORT", an IPv6 address in brackets: how messages name the server.
    QString Shown() const;
};

// Reads "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (the scheme in any case); none, with Error
// for the user, when Name is malformed.
std::optional<TNetworkName> ParseNetworkName(const QString& Name, QString& Error);

class TNetLine : public TLine {
    Q_OBJECT

public:
    static constexpr int ConnectTimeoutMs = 5000;
    // An RFC 2217 server opens with Telnet of its own (ser2net does at once); we say nothing
    // before it has, so that a raw server never passes our negotiation to its line as data.
    static constexpr int TelnetTimeoutMs = 1000;
    static constexpr int AgreeTimeoutMs = 2000;
    // At most this many bytes wait for the link (InCount); more stays in the system's socket
    // buffer until the link has taken them. A server sending more than MaxBytesPerSecond is broken:
    // a 9600 Bd line carries under 1 KiB a second.
    static constexpr qint64 MaxWaiting = 64 * 1024;
    static constexpr qint64 MaxBytesPerSecond = 64 * 1024;

    // Name must read (ParseNetworkName); otherwise Open tells OpenFailed at once.
    explicit TNetLine(const QString& Name, QObject* Parent = nullptr);
    ~TNetLine() override;

    void Open() override;
    void Close() override;
    bool IsOpening() const override;
    bool IsLost() const override { return FLost; }
    qint64 BytesToWrite() const override;
    QString Name() const override { return FName; }

    bool IsOpen() const override;
    qint64 InCount() const override;
    QByteArray ReadString() override;
    // Throws ELineError when not open.
    void WriteString(const QByteArray& Text) override;

private:
    void Shut();
    void Connected();
    void NoTelnet();
    void Established();
    void Drain();
    void AcknowledgeAtOnce();
    void ConnectionFailed(TTcpConnection::TFailure Kind, const QString& Detail);
    void TimedOut();
    void Trouble(const QString& Reason);
    void Fail(const QString& Message);
    void Lose(const QString& Reason);
    // Runs Action at the loop's next turn, unless the line was closed or opened since.
    void Later(std::function<void()> Action);

    QString FName;
    std::optional<TNetworkName> FAddress;
    QString FNameError;
    TTcpConnection FSocket;
    QTimer FTimeout;
    std::unique_ptr<TTelnet> FTelnet; // for RFC 2217 only
    QByteArray FIn;                   // data for the link, Telnet taken out
    bool FOpening = false;
    bool FOpen = false;
    bool FHeardTelnet = false; // the RFC 2217 server has spoken Telnet: we may speak
    bool FLost = false;
    bool FEnding = false; // a failure or loss is being told
    quint64 FSession = 0; // counts Close and Open, so that nothing queued outlives them
    QElapsedTimer FRateClock;
    qint64 FRateBytes = 0;
};
