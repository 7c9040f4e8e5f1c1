#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <limits>

class Timer;

// Where the core takes its time and its timers from: links, the Bluetooth service, the replay
// player and the data server are given one. The application uses the system's steady clock;
// tests drive a manual clock, so that a back-off of minutes runs in an instant.
class Clock
{
public:
    virtual ~Clock() = default;

    // Nanoseconds on a steady clock with an arbitrary origin.
    virtual qint64 nowNs() const = 0;
    qint64 nowMs() const { return nowNs() / 1'000'000; }

    // Calls `slot` once, after `ms`, unless `context` is gone by then.
    virtual void singleShot(int ms, QObject *context, std::function<void()> slot) = 0;

    // The process's steady clock, the same one QElapsedTimer reads.
    static Clock &system();

protected:
    friend class Timer;
    // Arms `timer` to fall due `ms` from now, replacing any earlier arming; disarm cancels it.
    virtual void arm(Timer &timer, int ms) = 0;
    virtual void disarm(Timer &timer) = 0;
    // The timer's system timer, for clocks that run on it.
    static QTimer &nativeOf(Timer &timer);
    // Tells `timer` that it fell due.
    static void fire(Timer &timer);
};

// A QTimer that runs on a Clock: the same calls, the same timeout signal.
class Timer : public QObject
{
    Q_OBJECT
public:
    explicit Timer(Clock &clock, QObject *parent = nullptr);
    ~Timer() override;

    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    void setTimerType(Qt::TimerType type) { m_native.setTimerType(type); }

    void start();
    void start(int ms);
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
    friend class Clock;
    void fallDue();

    Clock &m_clock;
    QTimer m_native;
    int m_intervalMs = 0;
    bool m_singleShot = false;
    bool m_active = false;
};

// Time since a start, read on a Clock (a QElapsedTimer that tests can move on).
class Stopwatch
{
public:
    explicit Stopwatch(const Clock &clock) : m_clock(&clock) {}

    void start() { m_startNs = m_clock->nowNs(); }
    void invalidate() { m_startNs = kInvalid; }
    bool isValid() const { return m_startNs != kInvalid; }
    qint64 nsecsElapsed() const { return m_clock->nowNs() - m_startNs; }
    qint64 elapsed() const { return nsecsElapsed() / 1'000'000; }
    bool hasExpired(qint64 ms) const { return elapsed() > ms; }
    // Starts again; returns the milliseconds that had passed.
    qint64 restart()
    {
        const qint64 now = m_clock->nowNs();
        const qint64 passed = (now - m_startNs) / 1'000'000;
        m_startNs = now;
        return passed;
    }

private:
    static constexpr qint64 kInvalid = std::numeric_limits<qint64>::min();
    const Clock *m_clock;
    qint64 m_startNs = kInvalid;
};
