#pragma once

#include "base/clock.h"

#include <QPointer>

#include <functional>
#include <map>
#include <utility>

// A clock that stands still until the test moves it on. Moving it fires every timer that falls
// due on the way, in the order they fall due, each at its own time, with the events that firing
// posts delivered before the clock moves on.
class ManualClock final : public Clock
{
public:
    qint64 nowNs() const override { return m_nowNs; }
    void singleShot(int ms, QObject *context, std::function<void()> slot) override;

    // Moves time on by `ms`.
    void advance(qint64 ms);
    // Moves time on in steps of `stepMs` until `done` holds or `limitMs` have passed; whether it
    // held. Between steps, events posted from other threads and the system are delivered too,
    // and `realMsPerStep` milliseconds of real time pass first when it is not 0.
    bool advanceUntil(const std::function<bool()> &done, qint64 limitMs, qint64 stepMs = 10,
                      int realMsPerStep = 0);

protected:
    void arm(Timer &timer, int ms) override;
    void disarm(Timer &timer) override;

private:
    // Due time and order of arming, so that timers due at the same time fire in arming order.
    using Key = std::pair<qint64, quint64>;
    std::map<Key, QPointer<Timer>> m_due;
    std::map<Timer *, Key> m_keyOf;
    qint64 m_nowNs = 1'000'000'000;
    quint64 m_armed = 0;
};
