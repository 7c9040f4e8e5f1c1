#include "base/clock.h"

#include <QElapsedTimer>

#include <chrono>

namespace
{

class SystemClock final : public Clock
{
public:
    qint64 nowNs() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void singleShot(int ms, QObject *context, std::function<void()> slot) override
    {
        QTimer::singleShot(ms, context, std::move(slot));
    }

protected:
    void arm(Timer &timer, int ms) override { nativeOf(timer).start(ms); }
    void disarm(Timer &timer) override { nativeOf(timer).stop(); }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

QTimer &Clock::nativeOf(Timer &timer)
{
    return timer.m_native;
}

void Clock::fire(Timer &timer)
{
    timer.fallDue();
}

Timer::Timer(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    m_native.setSingleShot(true);
    connect(&m_native, &QTimer::timeout, this, &Timer::fallDue);
}

Timer::~Timer()
{
    if (m_active)
        m_clock.disarm(*this);
}

void Timer::start()
{
    m_active = true;
    m_clock.arm(*this, m_intervalMs);
}

void Timer::start(int ms)
{
    m_intervalMs = ms;
    start();
}

void Timer::stop()
{
    if (!m_active)
        return;
    m_active = false;
    m_clock.disarm(*this);
}

void Timer::fallDue()
{
    if (!m_active)
        return;
    if (m_singleShot)
        m_active = false;
    else
        m_clock.arm(*this, m_intervalMs);
    emit timeout();
}
