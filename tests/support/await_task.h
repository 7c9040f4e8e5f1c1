#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

// Runs the event loop until `task` finishes and gives its result, or rethrows its exception
// (QCoro::waitFor would wait for ever on a task that throws).
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                co_await task;
            } catch (...) {
                error = std::current_exception();
            }
        }());
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                result = co_await task;
            } catch (...) {
                error = std::current_exception();
            }
        }());
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}
