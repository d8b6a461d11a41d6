// The clock of a running program: milliseconds since its creation, wake-ups from the event
// loop.
#pragma once

#include "link/uLinkPort.h"

#include <QElapsedTimer>
#include <QTimer>

class TSystemClock : public TLinkClock {
public:
    TSystemClock();

    qint64 Now() const override { return FStart.elapsed(); }
    void WakeAt(qint64 At, std::function<void()> Wake) override;
    void CancelWake() override;

private:
    QElapsedTimer FStart;
    QTimer FTimer;
    std::function<void()> FWake;
};
