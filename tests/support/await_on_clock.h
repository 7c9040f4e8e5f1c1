#pragma once

#include "support/manual_clock.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

// Moves `clock` on in steps of `stepMs` until `done` holds or `limitMs` of the clock's time have
// passed; whether it held. Each step lets a millisecond of real time pass first, with its events
// delivered, so that what still runs on real time (device threads, simulated devices, the
// Bluetooth plugin's answers) keeps up: ten times faster than real time at the default step.
inline bool runUntil(ManualClock &clock, const std::function<bool()> &done, qint64 limitMs = 60'000,
                     qint64 stepMs = 10)
{
    return clock.advanceUntil(done, limitMs, stepMs, 1);
}

// Runs `task` to its end as runUntil() moves `clock` on: what awaitTask() is for code whose
// waits run on a manual clock. Gives the task's result, or rethrows its exception; throws when
// the task has not ended within `limitMs` of the clock's time.
template <typename T>
T awaitOnClock(ManualClock &clock, QCoro::Task<T> task, qint64 limitMs = 60'000)
{
    std::exception_ptr error;
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    const auto body = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                result = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<> running = body();
    if (!runUntil(
            clock, [&done] { return done; }, limitMs))
        throw std::runtime_error("the task did not end in the clock's time given");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}
