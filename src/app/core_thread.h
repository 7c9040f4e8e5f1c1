#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The thread the core runs on in the window: the device manager and links, the transports and
// the Bluetooth backend, recordings played back, the recorder, the event channels and the data
// server, on an event loop of their own, so that nothing the window does delays a sample. Joined
// when it goes; what lives on it must be gone by then.
class CoreThread
{
public:
    CoreThread();
    ~CoreThread();
    CoreThread(const CoreThread &) = delete;
    CoreThread &operator=(const CoreThread &) = delete;

    QThread *thread() { return &m_thread; }
    // An object of the thread, to run calls on (see callOn()).
    QObject *context() const { return m_context.get(); }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
};

// An object of the thread of `core`, made there and deleted there (the destructor waits for it):
// the end of a front's connections to the core's signals. As long as they end here and post to
// the front from here only, nothing of the core reaches the front once this is gone; so it is the
// last member of its front, made first of what runs on the core's side and gone before the rest.
class CoreRelay
{
public:
    explicit CoreRelay(const QObject *core);
    ~CoreRelay();
    CoreRelay(const CoreRelay &) = delete;
    CoreRelay &operator=(const CoreRelay &) = delete;

    QObject *get() const { return m_object; }

private:
    const QObject *m_core;
    QObject *m_object;
};

// Runs `fn` on the thread of `context` and returns its result once it ran; at once where that is
// the calling thread. The other thread must not wait for the caller meanwhile.
template <typename F> auto callOn(const QObject *context, F &&fn) -> std::invoke_result_t<F>
{
    if (context->thread() == QThread::currentThread())
        return fn();
    using Result = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(const_cast<QObject *>(context), std::forward<F>(fn),
                                  Qt::BlockingQueuedConnection);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            const_cast<QObject *>(context), [&] { result.emplace(fn()); },
            Qt::BlockingQueuedConnection);
        return std::move(*result);
    }
}

// Runs `fn` on the thread of `context` in a later turn of its event loop, after what was posted
// there before; nothing runs when `context` is gone by then.
template <typename F> void postTo(const QObject *context, F &&fn)
{
    QMetaObject::invokeMethod(const_cast<QObject *>(context), std::forward<F>(fn),
                              Qt::QueuedConnection);
}

namespace core_thread_detail
{
// Tells the thread that awaits a task started on another one that its result is in.
class Arrival : public QObject
{
    Q_OBJECT
signals:
    void arrived();
};
} // namespace core_thread_detail

// Starts the task that `make` returns on the thread of `context` and awaits its result on the
// calling thread. The task must not throw: its failures are part of its result. Its result comes
// by a queued call, as what it changed on the way does (DevicesFront), and after it, also where
// both threads are one.
template <typename T>
QCoro::Task<T> awaitOn(const QObject *context, std::function<QCoro::Task<T>()> make)
{
    auto arrival = std::make_unique<core_thread_detail::Arrival>();
    auto result = std::make_shared<std::optional<T>>();
    // arrived() is queued to this thread, so it comes after the wait below has begun.
    auto arrived = qCoro(arrival.get(), &core_thread_detail::Arrival::arrived);
    postTo(context, [make = std::move(make), result, arrival = arrival.get()]() mutable {
        [](std::function<QCoro::Task<T>()> make, std::shared_ptr<std::optional<T>> result,
           core_thread_detail::Arrival *arrival) -> QCoro::Task<> {
            auto task = make();
            result->emplace(co_await task);
            QMetaObject::invokeMethod(arrival, &core_thread_detail::Arrival::arrived,
                                      Qt::QueuedConnection);
        }(std::move(make), result, arrival);
    });
    co_await arrived;
    co_return std::move(**result);
}
