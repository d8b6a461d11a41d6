// A serial port for deterministic tests: its own millisecond clock, bytes that arrive at
// given moments, and a record of everything written.
#pragma once

#include "uAfComPort.h"

#include <QList>
#include <QPair>

#include <functional>
#include <utility>

class TFakePort : public TAfComPort {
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

    bool IsOpen() const override { return FOpen; }
    void Open() override {
        FOpen = true;
        NotifyPortOpen();
    }
    void Close() override {
        if (!FOpen)
            return;
        FOpen = false;
        NotifyPortClose();
    }
    qint64 InCount() const override { return FQueue.size(); }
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
    bool WaitForData(int Ms) override {
        Clock += Ms;
        Deliver();
        return !FQueue.isEmpty();
    }

private:
    void Deliver() {
        for (qsizetype At = 0; At < FIncoming.size();) {
            if (FIncoming[At].first <= Clock) {
                FQueue += FIncoming[At].second;
                FIncoming.removeAt(At);
            } else {
                ++At;
            }
        }
    }

    bool FOpen = false;
    QByteArray FQueue;
    QList<QPair<qint64, QByteArray>> FIncoming;
};
