// A line for deterministic tests, with its own millisecond clock: bytes land at given moments
// (and the line tells of them, as a real one does), wake-ups come when the test lets time pass,
// and everything written is recorded. TFakeLine is the bare line the exchange core talks to;
// TFakeNamedLine is the same as a whole line (as kv720-cli opens one); FakePort.h puts the same
// wire behind the window's port.
#pragma once

#include "link/uLine.h"
#include "link/uLinkPort.h"

#include <QList>
#include <QPair>

#include <functional>
#include <stdexcept>
#include <utility>

class TFakeWire : public TLinkClock {
public:
    qint64 Clock = 0;
    QByteArray Written;
    // Called for every write, e.g. to schedule the repeater's answer.
    std::function<void(const QByteArray& Text)> OnWrite;

    // Bytes that reach the queue At milliseconds on the wire's clock.
    void Arrive(qint64 At, const QByteArray& Bytes) { FIncoming.append({At, Bytes}); }
    // Something that happens to the line At milliseconds (after what lands then).
    void Happen(qint64 At, std::function<void()> Event) { FEvents.append({At, std::move(Event)}); }
    // The repeater answers each line After milliseconds later (nothing for Answer empty).
    void AnswerEachLine(qint64 After, const QByteArray& Answer) {
        OnWrite = [this, After, Answer](const QByteArray&) {
            if (!Answer.isEmpty())
                Arrive(Clock + After, Answer);
        };
    }

    // Time passes a millisecond at a time: bytes land, then a due wake-up comes.
    void Advance(qint64 Ms) {
        Step();
        for (qint64 I = 0; I < Ms; ++I) {
            ++Clock;
            Step();
        }
    }
    // Until nothing more is waiting to happen (or Limit ms have passed).
    void Settle(qint64 Limit = 10000) {
        for (qint64 I = 0; I < Limit && (FWake || !FIncoming.isEmpty() || !FEvents.isEmpty()); ++I)
            Advance(1);
    }

    qint64 Now() const override { return Clock; }
    void WakeAt(qint64 At, std::function<void()> Wake) override {
        FWakeAt = At;
        FWake = std::move(Wake);
    }
    void CancelWake() override { FWake = nullptr; }
    bool WakePending() const { return static_cast<bool>(FWake); }

protected:
    virtual void Landed(qint64 Count) = 0;

    bool WireOpen() const { return FOpen; }
    void SetWireOpen(bool Open) {
        FOpen = Open;
        if (!Open)
            FQueue.clear();
    }
    qint64 Waiting() const { return FOpen ? FQueue.size() : 0; }
    QByteArray Take() { return std::exchange(FQueue, QByteArray()); }
    void Record(const QByteArray& Text) {
        Written += Text;
        if (OnWrite)
            OnWrite(Text);
    }

private:
    void Step() {
        bool HasLanded = false;
        for (qsizetype At = 0; At < FIncoming.size();) {
            if (FIncoming[At].first <= Clock) {
                if (FOpen) {
                    FQueue += FIncoming[At].second;
                    HasLanded = true;
                }
                FIncoming.removeAt(At);
            } else {
                ++At;
            }
        }
        if (HasLanded)
            Landed(FQueue.size());
        for (qsizetype At = 0; At < FEvents.size();) {
            if (FEvents[At].first <= Clock) {
                const auto Event = FEvents.takeAt(At).second;
                Event();
            } else {
                ++At;
            }
        }
        if (FWake && Clock >= FWakeAt)
            std::exchange(FWake, nullptr)();
    }

    bool FOpen = false;
    QByteArray FQueue;
    QList<QPair<qint64, QByteArray>> FIncoming;
    QList<QPair<qint64, std::function<void()>>> FEvents;
    qint64 FWakeAt = 0;
    std::function<void()> FWake;
};

class TFakeLine : public TLinkPort, public TFakeWire {
public:
    // Bytes have landed.
    std::function<void()> OnData;
    // The port says its device went away.
    bool Lost = false;

    void Open() { SetWireOpen(true); }
    void Close() { SetWireOpen(false); }

    bool IsOpen() const override { return WireOpen(); }
    bool IsLost() const override { return Lost; }
    qint64 InCount() const override { return Waiting(); }
    QByteArray ReadString() override { return Take(); }
    void WriteString(const QByteArray& Text) override {
        if (!WireOpen())
            throw std::runtime_error("the line is not open");
        Record(Text);
    }

protected:
    void Landed(qint64) override {
        if (OnData)
            OnData();
    }
};

class TFakeNamedLine : public TLine, public TFakeWire {
public:
    explicit TFakeNamedLine(QString Name = QStringLiteral("fake")) : FName(std::move(Name)) {}

    void Open() override {
        FLost = false;
        SetWireOpen(true);
        emit Opened();
    }
    void Close() override {
        FLost = false;
        SetWireOpen(false);
    }
    // The device goes away.
    void Lose(const QString& Reason) {
        SetWireOpen(false);
        FLost = true;
        emit Lost(Reason);
    }
    bool IsLost() const override { return FLost; }
    qint64 BytesToWrite() const override { return 0; }
    QString Name() const override { return FName; }

    bool IsOpen() const override { return WireOpen(); }
    qint64 InCount() const override { return Waiting(); }
    QByteArray ReadString() override { return Take(); }
    void WriteString(const QByteArray& Text) override {
        if (!WireOpen())
            throw ELineError("the line is not open");
        Record(Text);
    }

protected:
    void Landed(qint64) override { emit DataArrived(); }

private:
    QString FName;
    bool FLost = false;
};
