/*
 * Runs queued exchanges over a TLinkPort, driven only by DataArrived calls and by wake-ups set on
 * the TLinkClock, so no call blocks. StartNext takes items while nothing runs. Start writes the
 * command and enters WaitFirst, and Evaluate moves through WaitFirst, Collect and Tail as Take
 * reads bytes and deadlines pass. Finish hands the answer to Done and starts the next item. Bytes
 * outside an exchange reach OnUnasked through CollectUnasked or FlushUnasked. Any callback may
 * reset, destroy or re-enter the core, so each call is followed by a check of FAlive, and in Start
 * also of FGeneration.
 */
#include "link/uExchangeCore.h"

#include <algorithm>
#include <exception>
#include <utility>

// FAlive is shared with every wake-up lambda. Each lambda holds its own copy and can still read it
// after the core is gone.
TExchangeCore::TExchangeCore(TLinkPort& Port, TLinkClock& Clock)
    : FPort(Port), FClock(Clock), FAlive(std::make_shared<bool>(true)) {}

// The clock may be gone already (it belongs to the caller); a wake-up of ours that is still
// set finds us gone and does nothing.
TExchangeCore::~TExchangeCore() {
    *FAlive = false;
}

bool TExchangeCore::Exchange(const QByteArray& Command, const TExchangeTiming& Timing, TAnswer Done,
                             std::function<void()> BeforeWrite, bool Droppable, bool Next) {
    // A droppable exchange on a busy line is refused with nothing queued.
    if (Droppable && Busy())
        return false;
    TItem Item{Command, Timing, std::move(Done), std::move(BeforeWrite), true};
    // Next puts the item ahead of those waiting, never ahead of the one running.
    if (Next)
        FQueue.push_front(std::move(Item));
    else
        FQueue.push_back(std::move(Item));
    StartNext();
    return true;
}

void TExchangeCore::Send(const QByteArray& Text) {
    // ExpectsAnswer is false, so Start ends the item right after the write and any reply is
    // collected as unasked bytes.
    FQueue.push_back(TItem{Text, {}, {}, {}, false});
    StartNext();
}

void TExchangeCore::Listen(const TExchangeTiming& Timing, TAnswer Done) {
    // The command is empty, so Start writes nothing but still collects an answer.
    Exchange(QByteArray(), Timing, std::move(Done), {}, false, true);
}

bool TExchangeCore::Busy() const {
    return FRunning || !FQueue.empty();
}

void TExchangeCore::Reset() {
    // Bumping the generation makes a Start whose callback called Reset return without touching the
    // new state.
    ++FGeneration;
    FQueue.clear();
    FRunning = false;
    FPhase = TPhase::Idle;
    FCurrent = TItem{};
    FAnswer.clear();
    FAnswerTimes.Clear();
    FUnasked.clear();
    FUnaskedTimes.Clear();
    FClock.CancelWake();
}

void TExchangeCore::StartNext() {
    while (!FRunning && !FQueue.empty()) {
        // With the port closed, every waiting item is dropped and no Done is called.
        if (!FPort.IsOpen()) {
            FQueue.clear();
            return;
        }
        TItem Item = std::move(FQueue.front());
        FQueue.pop_front();
        // When halted, items with a command end at once with an empty answer and an empty
        // HandedTimes, while Listen items still run. Alive is copied first because Done may
        // destroy the core.
        if (FHalted && !Item.Command.isEmpty()) {
            const auto Alive = FAlive;
            FHanded.Clear();
            if (Item.Done)
                Item.Done(QByteArray());
            if (!*Alive)
                return;
            continue;
        }
        Start(std::move(Item));
    }
}

void TExchangeCore::Start(TItem Item) {
    const auto Alive = FAlive;
    const quint64 Generation = ++FGeneration;
    const auto Gone = [&] {
        return !*Alive || FGeneration != Generation;
    };

    FRunning = true;
    FCurrent = std::move(Item);
    FPhase = TPhase::WaitFirst;
    FAnswer.clear();
    FAnswerTimes.Clear();
    FClock.CancelWake();
    // What came before the command is not its answer: a late answer to the previous one, a
    // notice of the repeater's.
    if (FCurrent.ExpectsAnswer) {
        // Pending unasked bytes are handed out before the write. OnUnasked may reset or destroy
        // the core, hence the check.
        FlushUnasked();
        if (Gone())
            return;
    }
    if (FCurrent.BeforeWrite) {
        FCurrent.BeforeWrite();
        if (Gone())
            return;
    }
    try {
        if (!FCurrent.Command.isEmpty())
            FPort.WriteString(FCurrent.Command);
    } catch (const std::exception& Error) {
        // The rest of this exchange is skipped; the next one may fare better.
        FRunning = false;
        FPhase = TPhase::Idle;
        FCurrent = TItem{};
        if (OnError)
            OnError(QString::fromUtf8(Error.what()));
        if (*Alive)
            StartNext();
        return;
    }
    if (!FCurrent.ExpectsAnswer) {
        FRunning = false;
        FPhase = TPhase::Idle;
        FCurrent = TItem{};
        // Arm keeps the unasked-bytes timer going once no exchange runs.
        Arm(); // unasked bytes may be collecting
        return;
    }
    // With PollTiming started at 1000 ms, the window ends at 1100 and the give-up time is 1500.
    const qint64 Now = FClock.Now();
    FWindowEnd = Now + FCurrent.Timing.AnswerWindow;
    FGiveUp = Now + FCurrent.Timing.Cap;
    Evaluate();
}

void TExchangeCore::DataArrived() {
    if (!FPort.IsOpen())
        return;
    if (FRunning && FPhase != TPhase::Idle) {
        Evaluate();
        return;
    }
    CollectUnasked();
}

void TExchangeCore::Take() {
    const QByteArray Bytes = FPort.ReadString();
    if (Bytes.isEmpty())
        return;
    const qint64 Now = FClock.Now();
    // With CapFromStart false, the cap counts from the first byte: with ChangeTiming and a first
    // byte at 1080, the give-up time becomes 1580. Every read also pushes the quiet end, here to
    // 1130.
    if (FPhase == TPhase::WaitFirst && !FCurrent.Timing.CapFromStart)
        FGiveUp = Now + FCurrent.Timing.Cap;
    // The offset is taken before the append, so it marks where this read's bytes begin.
    FAnswerTimes.Add(FAnswer.size(), Now);
    FAnswer += Bytes;
    FPhase = TPhase::Collect;
    FQuietEnd = Now + FCurrent.Timing.Quiet;
}

void TExchangeCore::Evaluate() {
    // Bytes waiting are read before the deadlines are checked, so bytes present at a deadline
    // still count.
    if (FPort.InCount() > 0)
        Take();
    const qint64 Now = FClock.Now();
    switch (FPhase) {
    case TPhase::Idle:
        return;
    case TPhase::WaitFirst:
        if (Now >= FWindowEnd) {
            // No byte came within the window, so Done gets an empty answer.
            Finish();
            return;
        }
        break;
    case TPhase::Collect:
        if (Now >= FGiveUp || FAnswer.size() >= MaxCollected) {
            Finish();
            return;
        }
        if (Now >= FQuietEnd) {
            const TExchangeTiming& Timing = FCurrent.Timing;
            // Stray bytes get a little more time, but never past the answer window.
            FTailEnd =
                Timing.Tail < 0 ? Now : std::max(Now, std::min(FWindowEnd, Now + Timing.Tail));
            // With PollTiming started at 1000 and quiet reached at 1090, the tail ends at
            // min(1100, 1100) = 1100, so the exchange enters Tail. Quiet reached at 1120 gives
            // max(1120, 1100) = 1120, which equals Now, so it finishes. A Tail of -1 always
            // finishes here.
            if (FTailEnd <= Now) {
                Finish();
                return;
            }
            FPhase = TPhase::Tail;
        }
        break;
    case TPhase::Tail:
        if (Now >= FTailEnd || Now >= FGiveUp) {
            Finish();
            return;
        }
        break;
    }
    Arm();
}

void TExchangeCore::Arm() {
    qint64 At = -1;
    // A running exchange owns the wake-up; unasked bytes get it only when nothing runs.
    if (FRunning) {
        switch (FPhase) {
        case TPhase::WaitFirst:
            At = FWindowEnd;
            break;
        case TPhase::Collect:
            At = std::min(FQuietEnd, FGiveUp);
            break;
        case TPhase::Tail:
            At = std::min(FTailEnd, FGiveUp);
            break;
        case TPhase::Idle:
            break;
        }
    } else if (!FUnasked.isEmpty()) {
        At = std::min(FUnaskedQuietEnd, FUnaskedGiveUp);
    }
    if (At < 0) {
        FClock.CancelWake();
        return;
    }
    FClock.WakeAt(At, [this, Alive = FAlive] {
        if (!*Alive)
            return;
        if (FRunning)
            Evaluate();
        else
            CollectUnasked();
    });
}

// State is cleared before Done runs, so Done may queue or start the next exchange. HandedTimes
// holds the answer's reads while Done runs.
void TExchangeCore::Finish() {
    const auto Alive = FAlive;
    TAnswer Done = std::move(FCurrent.Done);
    const QByteArray Answer = std::exchange(FAnswer, QByteArray());
    FHanded = std::exchange(FAnswerTimes, TReadTimes());
    FRunning = false;
    FPhase = TPhase::Idle;
    FCurrent = TItem{};
    FClock.CancelWake();
    if (Done)
        Done(Answer);
    if (!*Alive)
        return;
    StartNext();
    // If nothing started and bytes still wait, they are collected as unasked bytes.
    if (!FRunning && FPort.IsOpen() && FPort.InCount() > 0)
        CollectUnasked(); // the rest of a line that would not fall quiet
}

void TExchangeCore::CollectUnasked() {
    const qint64 Now = FClock.Now();
    const QByteArray Bytes = FPort.IsOpen() ? FPort.ReadString() : QByteArray();
    if (!Bytes.isEmpty()) {
        // The first bytes of a batch start its cap, so a flood is handed out no later than 500 ms
        // after it began.
        if (FUnasked.isEmpty())
            FUnaskedGiveUp = Now + UnaskedTiming.Cap;
        FUnaskedTimes.Add(FUnasked.size(), Now);
        FUnasked += Bytes;
        FUnaskedQuietEnd = Now + UnaskedTiming.Quiet;
    }
    if (!FUnasked.isEmpty() &&
        (Now >= FUnaskedQuietEnd || Now >= FUnaskedGiveUp || FUnasked.size() >= MaxCollected)) {
        const QByteArray Text = std::exchange(FUnasked, QByteArray());
        FHanded = std::exchange(FUnaskedTimes, TReadTimes());
        FClock.CancelWake();
        const auto Alive = FAlive;
        if (OnUnasked)
            OnUnasked(Text);
        if (!*Alive)
            return;
    }
    // Only an idle core re-arms here, since a running exchange set its own wake-up.
    if (!FRunning)
        Arm();
}

// The bytes are handed out at once, without waiting for quiet. Bytes already in the port are read
// too, so they are not taken for the coming answer.
void TExchangeCore::FlushUnasked() {
    QByteArray Text = std::exchange(FUnasked, QByteArray());
    FHanded = std::exchange(FUnaskedTimes, TReadTimes());
    if (FPort.IsOpen()) {
        const QByteArray More = FPort.ReadString();
        if (!More.isEmpty())
            FHanded.Add(Text.size(), FClock.Now());
        Text += More;
    }
    if (!Text.isEmpty() && OnUnasked)
        OnUnasked(Text);
}
