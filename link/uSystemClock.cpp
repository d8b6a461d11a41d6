#include "link/uSystemClock.h"

#include <algorithm>

TSystemClock::TSystemClock() {
    FStart.start();
    FTimer.setSingleShot(true);
    // The quiet windows are tens of milliseconds: a coarse timer would stretch them.
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        // A copy: the wake-up may arm the next one.
        const std::function<void()> Wake = std::exchange(FWake, {});
        if (Wake)
            Wake();
    });
}

void TSystemClock::WakeAt(qint64 At, std::function<void()> Wake) {
    FWake = std::move(Wake);
    FTimer.start(static_cast<int>(std::clamp<qint64>(At - Now(), 0, 60'000)));
}

void TSystemClock::CancelWake() {
    FTimer.stop();
    FWake = nullptr;
}
