// One exchange with the repeater at a time, without ever waiting on the caller's thread.
//
// An exchange writes its command and collects the answer as the port announces bytes and the
// clock wakes it up: first byte within the answer window, then until the line has been quiet
// long enough. Polls, changes and typed lines wait in one queue and go out in order; a poll
// asked for while the line is busy is dropped, never queued. Bytes that come outside any
// exchange are collected the same way and handed over once the line falls quiet.
#pragma once

#include "link/uLinkPort.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// When the pieces of a received text were read: the clock's time of each read, by the offset
// in the text where its bytes begin.
class TReadTimes {
public:
    void Add(qsizetype Offset, qint64 At) {
        if (FReads.empty() || FReads.back().first < Offset)
            FReads.emplace_back(Offset, At);
    }
    // Other's reads, for text that follows Size bytes of this one.
    void Append(const TReadTimes& Other, qsizetype Size) {
        for (const auto& [Offset, At] : Other.FReads)
            Add(Size + Offset, At);
    }
    // When the byte at Offset was read; Otherwise when nothing tells.
    qint64 At(qsizetype Offset, qint64 Otherwise) const {
        qint64 Found = Otherwise;
        for (const auto& [Start, At] : FReads) {
            if (Start > Offset)
                break;
            Found = At;
        }
        return Found;
    }
    void Clear() { FReads.clear(); }

private:
    std::vector<std::pair<qsizetype, qint64>> FReads;
};

// No answer and no batch of unasked bytes is taken longer than this: the repeater's longest
// answer is under 50 bytes, and a line that floods (a device talking faster than 9600 Bd, a
// pseudo-terminal) is read in bounded pieces.
inline constexpr qsizetype MaxCollected = 4096;

// The windows of one kind of exchange, in milliseconds.
struct TExchangeTiming {
    // How long the repeater gets to begin an answer.
    qint64 AnswerWindow = 100;
    // The line has been quiet this long: the repeater has said all it will.
    qint64 Quiet = 50;
    // After the quiet, this much more (within the answer window) for stray bytes; -1: none.
    qint64 Tail = -1;
    // A line that never falls quiet is followed no longer than this, counted from the start
    // of the exchange (CapFromStart) or from its first byte. About 480 characters at 9600 Bd,
    // ten times the longest answer of the repeater.
    qint64 Cap = 500;
    bool CapFromStart = false;
};

// The poll: the answer window, then 50 ms of quiet and up to 10 ms more; capped from its start.
inline constexpr TExchangeTiming PollTiming{100, 50, 10, 500, true};
// A setting change: the answer window, then 50 ms of quiet.
inline constexpr TExchangeTiming ChangeTiming{100, 50, -1, 500, false};
// Bytes nobody asked for: collected until 50 ms of quiet.
inline constexpr TExchangeTiming UnaskedTiming{0, 50, -1, 500, false};

class TExchangeCore {
public:
    using TAnswer = std::function<void(const QByteArray& Answer)>;

    TExchangeCore(TLinkPort& Port, TLinkClock& Clock);
    ~TExchangeCore();
    TExchangeCore(const TExchangeCore&) = delete;
    TExchangeCore& operator=(const TExchangeCore&) = delete;

    // Runs Command as an exchange now, or after those waiting before it (Next: before them).
    // BeforeWrite runs just before the bytes go out, Done with the answer (empty: none came).
    // Returns false, and queues nothing, when Droppable and the line is busy.
    bool Exchange(const QByteArray& Command, const TExchangeTiming& Timing, TAnswer Done,
                  std::function<void()> BeforeWrite = {}, bool Droppable = false,
                  bool Next = false);
    // Writes Text when the line is free; what comes back arrives as unasked bytes.
    void Send(const QByteArray& Text);
    // Waits for an answer without writing anything, before whatever else waits: the rest of
    // an answer that stopped in the middle must not be taken for the next command's.
    void Listen(const TExchangeTiming& Timing, TAnswer Done);

    // An exchange runs or waits.
    bool Busy() const;
    // The port has bytes for us.
    void DataArrived();
    // The port was opened or closed: everything running or waiting is dropped.
    void Reset();
    // Nothing more is written, for good: the exchange that runs ends as it would, and any
    // that would write ends at once, unanswered. Listening goes on.
    void Halt() { FHalted = true; }
    bool Halted() const { return FHalted; }

    // When the bytes of the text handed over right now (an answer, unasked bytes) were read;
    // valid while Done or OnUnasked runs.
    const TReadTimes& HandedTimes() const { return FHanded; }

    // Unasked bytes once the line has fallen quiet (or the cap has come).
    std::function<void(const QByteArray& Text)> OnUnasked;
    // A write failed; the message is for the user.
    std::function<void(const QString& Message)> OnError;

private:
    struct TItem {
        QByteArray Command;
        TExchangeTiming Timing;
        TAnswer Done;
        std::function<void()> BeforeWrite;
        bool ExpectsAnswer = true;
    };
    enum class TPhase { Idle, WaitFirst, Collect, Tail };

    void StartNext();
    void Start(TItem Item);
    void Take();
    void Evaluate();
    void Arm();
    void Finish();
    void CollectUnasked();
    void FlushUnasked();

    TLinkPort& FPort;
    TLinkClock& FClock;
    std::deque<TItem> FQueue;

    // The exchange that runs.
    bool FRunning = false;
    TItem FCurrent;
    TPhase FPhase = TPhase::Idle;
    QByteArray FAnswer;
    TReadTimes FAnswerTimes;
    qint64 FWindowEnd = 0;
    qint64 FQuietEnd = 0;
    qint64 FTailEnd = 0;
    qint64 FGiveUp = 0;

    // Unasked bytes being collected.
    QByteArray FUnasked;
    TReadTimes FUnaskedTimes;
    qint64 FUnaskedQuietEnd = 0;
    qint64 FUnaskedGiveUp = 0;

    TReadTimes FHanded;
    bool FHalted = false;

    // Changes with every start and reset: a callback that reset the line or started
    // another exchange leaves the old one alone.
    quint64 FGeneration = 0;
    // False once destroyed; checked after handing control to a callback.
    std::shared_ptr<bool> FAlive;
};
