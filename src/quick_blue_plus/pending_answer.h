#pragma once

#include "base/clock.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// The answer to one request, awaited by one coroutine: the first of give() and the time-out
// settles it, and whatever comes later is dropped. Whoever hears the answer routes it here (by
// the device or the request it names), so no other request's answer reaches this one. The
// coroutine resumes through a queued call and a timer that this object owns, so neither can reach
// a coroutine that has ended: awaiting a Qt signal instead would hear every emission of a signal
// that several requests share, and a queued delivery outlives the wait it was meant for.
//
// Shared by the awaiting coroutine and whoever routes the answer; deleted through the event loop,
// as it may be released inside its own time-out.
template <typename T> class PendingAnswer : public QObject
{
public:
    using Ptr = std::shared_ptr<PendingAnswer>;

    // Without `timeout`, it waits for as long as the answer takes; the time-out runs on `clock`.
    static Ptr create(Clock &clock, std::optional<std::chrono::milliseconds> timeout = std::nullopt)
    {
        return Ptr(new PendingAnswer(clock, timeout),
                   [](PendingAnswer *answer) { answer->deleteLater(); });
    }

    bool isSettled() const { return m_settled; }

    // The awaiting coroutine resumes in a later turn of the event loop.
    void give(T value)
    {
        if (m_settled)
            return;
        m_value = std::move(value);
        settle();
        QMetaObject::invokeMethod(
            this, [this] { resume(); }, Qt::QueuedConnection);
    }

    // co_await gives the answer, or nothing when the time ran out first.
    auto operator co_await()
    {
        struct Awaiter {
            PendingAnswer &answer;

            Awaiter(PendingAnswer &answer) : answer(answer) {}
            Awaiter(const Awaiter &) = delete;
            // A coroutine destroyed while it waits is not resumed.
            ~Awaiter() { answer.m_waiter = {}; }
            bool await_ready() const noexcept { return answer.m_settled; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept
            {
                answer.m_waiter = waiter;
            }
            std::optional<T> await_resume() const { return answer.m_value; }
        };
        return Awaiter{*this};
    }

private:
    PendingAnswer(Clock &clock, std::optional<std::chrono::milliseconds> timeout) : m_timer(clock)
    {
        if (!timeout)
            return;
        m_timer.setSingleShot(true);
        connect(&m_timer, &Timer::timeout, this, [this] {
            settle();
            resume();
        });
        m_timer.start(int(timeout->count()));
    }

    void settle()
    {
        m_settled = true;
        m_timer.stop();
    }

    void resume()
    {
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    Timer m_timer;
    std::optional<T> m_value;
    bool m_settled = false;
    std::coroutine_handle<> m_waiter;
};
