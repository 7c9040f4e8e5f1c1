#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QTest>

void ManualClock::singleShot(int ms, QObject *context, std::function<void()> slot)
{
    auto *timer = new Timer(*this, context);
    timer->setSingleShot(true);
    QObject::connect(timer, &Timer::timeout, timer, [timer, slot = std::move(slot)] {
        timer->deleteLater();
        slot();
    });
    timer->start(ms);
}

void ManualClock::arm(Timer &timer, int ms)
{
    disarm(timer);
    const Key key{m_nowNs + qint64(std::max(ms, 0)) * 1'000'000, m_armed++};
    m_due.emplace(key, &timer);
    m_keyOf.emplace(&timer, key);
}

void ManualClock::disarm(Timer &timer)
{
    const auto it = m_keyOf.find(&timer);
    if (it == m_keyOf.end())
        return;
    m_due.erase(it->second);
    m_keyOf.erase(it);
}

void ManualClock::advance(qint64 ms)
{
    const qint64 end = m_nowNs + ms * 1'000'000;
    QCoreApplication::sendPostedEvents();
    while (!m_due.empty() && m_due.begin()->first.first <= end) {
        const auto [key, timer] = *m_due.begin();
        m_due.erase(m_due.begin());
        if (!timer)
            continue;
        m_keyOf.erase(timer.data());
        m_nowNs = std::max(m_nowNs, key.first);
        fire(*timer);
        QCoreApplication::sendPostedEvents();
    }
    m_nowNs = end;
}

bool ManualClock::advanceUntil(const std::function<bool()> &done, qint64 limitMs, qint64 stepMs,
                               int realMsPerStep)
{
    for (qint64 passed = 0; !done(); passed += stepMs) {
        if (passed >= limitMs)
            return false;
        if (realMsPerStep > 0)
            QTest::qWait(realMsPerStep);
        else
            QCoreApplication::processEvents();
        advance(stepMs);
    }
    return true;
}
