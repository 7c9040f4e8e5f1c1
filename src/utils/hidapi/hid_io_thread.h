#pragma once

#include "utils/hidapi/frame_cutter.h"
#include "utils/hidapi/hid_api.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The thread that makes every hidapi call on one open handle: queued jobs (writes, feature
// reports, discarding pending input, the configuration read) in order, and between them, while
// streaming, the sample reads. stop() ends it: queued and running jobs complete with what they
// have.
class HidIoThread
{
public:
    using FramesHandler = std::function<void(QList<QByteArray> frames)>;
    using ReadFailedHandler = std::function<void(const QString &error)>;
    using Message = std::function<void(const QString &)>;
    using ReplyCheck = std::function<bool(const QByteArray &candidate)>;

    // `onFrames` and `onReadFailed` run on the I/O thread; `onReadFailed` runs at the first
    // failed sample read after streaming is switched on.
    HidIoThread(std::shared_ptr<HidApi> api, HidApi::Handle handle, FramesHandler onFrames,
                ReadFailedHandler onReadFailed, Message message);
    ~HidIoThread();

    QFuture<int> write(QByteArray report);
    QFuture<int> sendFeatureReport(QByteArray report);
    // Reads without waiting until nothing is left; the bytes discarded, or -1 on a read error.
    QFuture<int> discardPending();
    // See HID::readUntil.
    QFuture<QByteArray> readUntil(int size, ReplyCheck accepts, int limitMs);
    void setStreaming(bool streaming);

    // Asks the thread to finish and waits for it. Safe to call more than once.
    void stop();

private:
    using Job = std::function<void()>;

    void post(Job job);
    // Queues `work`; its result, or `whenStopped` once the thread has been stopped.
    template <typename T, typename Work> QFuture<T> submit(Work work, T whenStopped);
    void run();
    void readStream(quint8 *buffer, FrameCutter &cutter);
    // Says how many samples were cut from unaligned data, unless it said so less than a second
    // ago (then they are added to the next report).
    void reportUnaligned(int count);
    int sendReport(const QByteArray &report, bool feature);
    int drainInput();
    QByteArray gatherReply(int size, const ReplyCheck &accepts, int limitMs);
    // Sleeps up to `ms` unless a job, stop or a change of streaming arrives.
    void idle(int ms);

    std::shared_ptr<HidApi> m_api;
    HidApi::Handle m_handle;
    FramesHandler m_onFrames;
    ReadFailedHandler m_onReadFailed;
    Message m_message;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_streaming = false;
    bool m_readFailureReported = false; // since streaming was last switched on
    std::atomic<bool> m_stop{false};
    // Touched by the I/O thread only.
    int m_unaligned = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastUnalignedReport;
    std::thread m_thread;
};
