// The Telnet side of an RFC 2217 session, without a socket: the client's negotiation, the COM
// port commands that set the server's line to 9600 8N1 without flow control, the server's
// agreement, and the data with its 0xFF bytes doubled. Bounded against a hostile server: a
// subnegotiation or a run of negotiation beyond the limits ends the session with an error.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <array>

class TTelnet {
    Q_DECLARE_TR_FUNCTIONS(TTelnet)

public:
    enum class TState {
        Negotiating,
        Agreed,  // the server answered every setting with the value asked for
        Refused, // the server refused the COM port option or a setting; Error says which
        Broken,  // the server broke a limit; Error says which
    };

    // The longest subnegotiation taken (its option, command and value, before the closing
    // IAC SE), and the most negotiation commands taken over a connection.
    static constexpr int MaxSubnegotiation = 64;
    static constexpr int MaxNegotiation = 256;

    enum : quint8 {
        SE = 240,
        SB = 250,
        WILL = 251,
        WONT = 252,
        DO = 253,
        DONT = 254,
        IAC = 255,
        Binary = 0,
        SuppressGoAhead = 3,
        ComPort = 44,
    };

    // Queues the client's opening requests (WILL COM-PORT, WILL BINARY, DO BINARY).
    TTelnet();

    // Data for the server: every 0xFF doubled.
    static QByteArray Encode(const QByteArray& Data);
    // The data bytes among Bytes; the replies they call for are queued for TakeOutput. Nothing
    // after the session is refused or broken.
    QByteArray Feed(const QByteArray& Bytes);
    // Of the data the last Feed returned, how many leading bytes came before the agreement
    // (all of them while negotiating).
    qsizetype DataBeforeAgreement() const { return FBeforeAgreement; }
    // What is to be sent to the server now, taken from the queue.
    QByteArray TakeOutput();

    TState State() const { return FState; }
    // A few words for the user when Refused or Broken.
    QString Error() const { return FError; }

private:
    enum class TParse { Data, Iac, Option, Sub, SubIac };

    void Command(quint8 Verb, quint8 Option);
    void Subnegotiation();
    void ComPortAnswer(quint8 Code, const QByteArray& Value);
    void SendComPortCommands();
    void Send(quint8 Verb, quint8 Option);
    bool Count();
    // One more byte of the subnegotiation being read; false once it is too long.
    bool TakeSubByte(char C);
    bool IsOver() const { return FState == TState::Refused || FState == TState::Broken; }
    void Fail(TState State, const QString& Error);

    TState FState = TState::Negotiating;
    QString FError;
    TParse FParse = TParse::Data;
    quint8 FVerb = 0;
    QByteArray FSub;
    int FCommands = 0;
    QByteArray FOutput;
    qsizetype FBeforeAgreement = 0;
    // Per option: enabled on our side / the server's, and asked for by us without an answer yet.
    std::array<bool, 256> FUs{};
    std::array<bool, 256> FUsAsked{};
    std::array<bool, 256> FHim{};
    std::array<bool, 256> FHimAsked{};
    bool FComPortSent = false;
    int FAnswered = 0; // a bit per COM port command answered as asked
};
