// A serial port for deterministic tests, with its own millisecond clock: bytes land at given
// moments (and the port tells of them, as a real one does), wake-ups come when the test lets
// time pass, and everything written is recorded.
#pragma once

#include "link/uAfComPort.h"
#include "link/uLinkPort.h"

#include <QList>
#include <QPair>

#include <functional>
#include <utility>

class TFakePort : public TAfComPort, public TLinkClock {
public:
    qint64 Clock = 0;
    QByteArray Written;
    // Called for every write, e.g. to schedule the repeater's answer.
    std::function<void(const QByteArray& Text)> OnWrite;

    // Bytes that reach the port's queue At milliseconds on the port's clock.
    void Arrive(qint64 At, const QByteArray& Bytes) { FIncoming.append({At, Bytes}); }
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
        for (qint64 I = 0; I < Limit && (FWake || !FIncoming.isEmpty()); ++I)
            Advance(1);
    }

    bool IsOpen() const override { return FOpen; }
    void Open() override {
        FOpen = true;
        NotifyPortOpen();
    }
    void Close() override {
        if (!FOpen)
            return;
        FOpen = false;
        FQueue.clear();
        NotifyPortClose();
    }
    qint64 InCount() const override { return FOpen ? FQueue.size() : 0; }
    QByteArray ReadString() override { return std::exchange(FQueue, QByteArray()); }
    void WriteString(const QByteArray& Text) override {
        if (!FOpen)
            throw EAfComPortError(QStringLiteral("Write data error [requested: %1, free: 0] - %2 ")
                                      .arg(Text.size())
                                      .arg(objectName()));
        Written += Text;
        if (OnWrite)
            OnWrite(Text);
    }

    qint64 Now() const override { return Clock; }
    void WakeAt(qint64 At, std::function<void()> Wake) override {
        FWakeAt = At;
        FWake = std::move(Wake);
    }
    void CancelWake() override { FWake = nullptr; }
    bool WakePending() const { return static_cast<bool>(FWake); }

private:
    void Step() {
        bool Landed = false;
        for (qsizetype At = 0; At < FIncoming.size();) {
            if (FIncoming[At].first <= Clock) {
                if (FOpen) {
                    FQueue += FIncoming[At].second;
                    Landed = true;
                }
                FIncoming.removeAt(At);
            } else {
                ++At;
            }
        }
        if (Landed)
            NotifyDataRecived(FQueue.size());
        if (FWake && Clock >= FWakeAt)
            std::exchange(FWake, nullptr)();
    }

    bool FOpen = false;
    QByteArray FQueue;
    QList<QPair<qint64, QByteArray>> FIncoming;
    qint64 FWakeAt = 0;
    std::function<void()> FWake;
};
