/*
 * Parses the server's bytes and holds the client's side of the negotiation. Feed runs each byte
 * through a small state machine (Data, Iac, Option, Sub, SubIac): plain bytes go out as data,
 * verbs go to Command and finished subnegotiations to Subnegotiation, while replies collect in
 * FOutput until TakeOutput. Once the server takes the COM port option, SendComPortCommands queues
 * the settings, and ComPortAnswer compares each answer with the same value CommandValue produced,
 * reaching Agreed when all five match. Count and TakeSubByte keep the limits, and Fail stops all
 * further parsing.
 */
#include "link/uTelnet.h"

#include <QtEndian>

#include <utility>

namespace {

// The COM port commands sent, and the value each answer (its code plus 100) must carry.
constexpr quint8 SetBaudRate = 1;
constexpr quint8 SetControl = 5;
constexpr quint8 AnswerOffset = 100;

// The value sent with each COM port command is also the one its answer must carry, so sending and
// checking share one definition. The speed is four big-endian bytes; every other setting is one
// byte.
QByteArray CommandValue(quint8 Command) {
    switch (Command) {
    case SetBaudRate: {
        char Speed[4];
        qToBigEndian<quint32>(9600, Speed);
        return QByteArray(Speed, 4);
    }
    case 2: // SET-DATASIZE
        return QByteArray(1, char(8));
    default: // SET-PARITY none, SET-STOPSIZE 1, SET-CONTROL no flow control: all 1
        return QByteArray(1, char(1));
    }
}

QString Named(quint8 Command, const QByteArray& Value) {
    if (Command == SetBaudRate)
        return TTelnet::tr("%1 Bd").arg(qFromBigEndian<quint32>(Value.constData()));
    // Only the speed has more than one byte; ComPortAnswer calls this only with a value of the
    // expected size, so the other settings have exactly one byte here.
    const int N = quint8(Value.at(0));
    switch (Command) {
    case 3: {
        const char* const Parities[] = {
            QT_TRANSLATE_NOOP("TTelnet", "none"), QT_TRANSLATE_NOOP("TTelnet", "odd"),
            QT_TRANSLATE_NOOP("TTelnet", "even"), QT_TRANSLATE_NOOP("TTelnet", "mark"),
            QT_TRANSLATE_NOOP("TTelnet", "space")};
        // Parities are numbered from 1 in the table's order, so N = 3 gives "even".
        return N >= 1 && N <= 5 ? TTelnet::tr(Parities[N - 1]) : QString::number(N);
    }
    case 4:
        // The stop size 3 is shown as one and a half bits.
        return N == 3 ? QStringLiteral("1.5") : QString::number(N);
    case SetControl:
        if (N == 1)
            return TTelnet::tr("none");
        if (N == 2)
            return TTelnet::tr("XON/XOFF");
        if (N == 3)
            return TTelnet::tr("hardware");
        return QString::number(N);
    default:
        return QString::number(N);
    }
}

// Names the setting for the error text; command 5 and any other code fall to the flow control.
QString Setting(quint8 Command) {
    switch (Command) {
    case SetBaudRate:
        return TTelnet::tr("the speed");
    case 2:
        return TTelnet::tr("the data bits");
    case 3:
        return TTelnet::tr("the parity");
    case 4:
        return TTelnet::tr("the stop bits");
    default:
        return TTelnet::tr("the flow control");
    }
}

} // namespace

TTelnet::TTelnet() {
    // Our two WILLs and the DO are marked as asked, so the server's DO or WILL in reply is not
    // answered again.
    Send(WILL, ComPort);
    Send(WILL, Binary);
    Send(DO, Binary);
    FUsAsked[ComPort] = FUsAsked[Binary] = FHimAsked[Binary] = true;
}

QByteArray TTelnet::Encode(const QByteArray& Data) {
    // Data without 0xFF is returned as it is, with no copy.
    if (!Data.contains(char(IAC)))
        return Data;
    QByteArray Result;
    // One extra byte of room for each 0xFF.
    Result.reserve(Data.size() + Data.count(char(IAC)));
    for (const char C : Data) {
        Result += C;
        if (quint8(C) == IAC)
            Result += C;
    }
    return Result;
}

QByteArray TTelnet::Feed(const QByteArray& Bytes) {
    // Kept to find where in this call the agreement was reached.
    const bool WasAgreed = FState == TState::Agreed;
    qsizetype AgreedAt = -1;
    QByteArray Data;
    // Data up to a refusal or a broken limit is still data; nothing after it is.
    for (qsizetype I = 0; I < Bytes.size() && !IsOver(); ++I) {
        const char C = Bytes[I];
        const quint8 B = quint8(C);
        switch (FParse) {
        case TParse::Data:
            if (B == IAC)
                FParse = TParse::Iac;
            else
                Data += C;
            break;
        case TParse::SubIac:
            if (B == IAC) {
                // A doubled 0xFF is a byte of the subnegotiation: bounded like any other.
                if (!TakeSubByte(C))
                    break;
                // Reached only when the byte was taken; if the limit broke, the state is Broken
                // and the loop ends at its next check.
                FParse = TParse::Sub;
                break;
            }
            if (B == SE) {
                FParse = TParse::Data;
                Subnegotiation();
                break;
            }
            // IAC and anything else ends a subnegotiation unfinished; the command stands.
            FSub.clear();
            [[fallthrough]];
        case TParse::Iac:
            FParse = TParse::Data;
            // IAC IAC in data is one 0xFF byte. Codes from WILL up (WILL, WONT, DO, DONT) wait for
            // an option byte. SB counts toward the negotiation limit only while negotiating, since
            // notifications may still come later.
            if (B == IAC) {
                Data += C;
            } else if (B >= WILL) {
                FVerb = B;
                FParse = TParse::Option;
            } else if (B == SB) {
                // COM port notifications may come for as long as the line is up.
                if (FState == TState::Negotiating && !Count())
                    break;
                FSub.clear();
                FParse = TParse::Sub;
            }
            // Others (NOP, GA, a stray SE, ...) carry nothing for a serial line.
            break;
        case TParse::Option:
            FParse = TParse::Data;
            // Every option command counts, in any state; past the limit it is dropped and the
            // session is Broken.
            if (Count())
                Command(FVerb, B);
            break;
        case TParse::Sub:
            if (B == IAC)
                FParse = TParse::SubIac;
            else
                TakeSubByte(C);
            break;
        }
        // The size of Data when the state first turns Agreed marks the split that
        // DataBeforeAgreement reports.
        if (!WasAgreed && AgreedAt < 0 && FState == TState::Agreed)
            AgreedAt = Data.size();
    }
    // Example: not agreed before, and agreement reached after 3 of 10 data bytes, gives 3. No
    // agreement in this call gives all 10. Agreed before the call gives 0.
    FBeforeAgreement = WasAgreed ? 0 : AgreedAt < 0 ? Data.size() : AgreedAt;
    return Data;
}

QByteArray TTelnet::TakeOutput() {
    return std::exchange(FOutput, {});
}

bool TTelnet::TakeSubByte(char C) {
    // FSub holds the option, command and value; once it has 64 bytes, the next byte breaks the
    // session.
    if (FSub.size() < MaxSubnegotiation) {
        FSub += C;
        return true;
    }
    Fail(TState::Broken, tr("a Telnet subnegotiation longer than %1 bytes").arg(MaxSubnegotiation));
    return false;
}

bool TTelnet::Count() {
    if (++FCommands <= MaxNegotiation)
        return true;
    Fail(TState::Broken, tr("a flood of Telnet negotiation"));
    return false;
}

void TTelnet::Fail(TState State, const QString& Error) {
    FState = State;
    FError = Error;
}

void TTelnet::Send(quint8 Verb, quint8 Option) {
    FOutput += char(IAC);
    FOutput += char(Verb);
    FOutput += char(Option);
}

// Answers only a change of state (RFC 1143 without the queue): a request already granted, or
// the answer to one of ours, gets no reply, so that no two sides can loop.
void TTelnet::Command(quint8 Verb, quint8 Option) {
    switch (Verb) {
    case DO:
        if (Option == Binary || Option == SuppressGoAhead || Option == ComPort) {
            // Only a change of state is answered. A DO for an option we asked for clears the
            // request without a reply.
            if (!FUs[Option]) {
                FUs[Option] = true;
                if (!std::exchange(FUsAsked[Option], false))
                    Send(WILL, Option);
            }
            // Each DO COM-PORT calls this, but SendComPortCommands sends the settings only once.
            if (Option == ComPort)
                SendComPortCommands();
        } else {
            // Every other option is refused.
            Send(WONT, Option);
        }
        break;
    case DONT:
        if (FUs[Option]) {
            FUs[Option] = false;
            Send(WONT, Option);
        }
        FUsAsked[Option] = false;
        // A DONT COM-PORT while negotiating means the server will not take the option, so the
        // session is refused.
        if (Option == ComPort && FState == TState::Negotiating)
            Fail(TState::Refused, tr("it does not offer the COM port option"));
        break;
    case WILL:
        // Of the server's options only Binary and Suppress-Go-Ahead are accepted; a WILL for any
        // other gets DONT.
        if (Option == Binary || Option == SuppressGoAhead) {
            if (!FHim[Option]) {
                FHim[Option] = true;
                if (!std::exchange(FHimAsked[Option], false))
                    Send(DO, Option);
            }
        } else {
            Send(DONT, Option);
        }
        break;
    case WONT:
        if (FHim[Option]) {
            FHim[Option] = false;
            Send(DONT, Option);
        }
        FHimAsked[Option] = false;
        break;
    }
}

void TTelnet::SendComPortCommands() {
    // Sent once per session even if DO COM-PORT comes again.
    if (std::exchange(FComPortSent, true))
        return;
    // Commands 1 to 5 in order, each value passed through Encode so that any 0xFF in it is
    // doubled.
    for (quint8 Command = SetBaudRate; Command <= SetControl; ++Command) {
        FOutput += char(IAC);
        FOutput += char(SB);
        FOutput += char(ComPort);
        FOutput += char(Command);
        FOutput += Encode(CommandValue(Command));
        FOutput += char(IAC);
        FOutput += char(SE);
    }
}

void TTelnet::Subnegotiation() {
    // Only the answers to our settings matter; notifications and other options are let be.
    if (FSub.size() < 2 || quint8(FSub.at(0)) != ComPort || FState != TState::Negotiating ||
        !FComPortSent)
        return;
    // The second byte is the answer code and the rest is the value; the parser has already undone
    // any doubled 0xFF.
    ComPortAnswer(quint8(FSub.at(1)), FSub.mid(2));
}

void TTelnet::ComPortAnswer(quint8 Code, const QByteArray& Value) {
    // An answer code is its command plus 100, so only codes 101 to 105 are taken and the rest are
    // ignored.
    if (Code <= AnswerOffset || Code > AnswerOffset + SetControl)
        return;
    const quint8 Command = Code - AnswerOffset;
    const QByteArray Expected = CommandValue(Command);
    if (Value == Expected) {
        // Bit n marks command n; all five answered as asked sets bits 1 to 5, which is 0b111110
        // (62).
        FAnswered |= 1 << Command;
        if (FAnswered == 0b111110)
            FState = TState::Agreed;
        return;
    }
    // A value of the wrong length is malformed; one of the right length but different content is
    // reported with both values named.
    if (Value.size() != Expected.size())
        Fail(TState::Refused, tr("it gave a malformed answer for %1").arg(Setting(Command)));
    else
        Fail(TState::Refused,
             tr("it set %1 to %2 instead of %3")
                 .arg(Setting(Command), Named(Command, Value), Named(Command, Expected)));
}
