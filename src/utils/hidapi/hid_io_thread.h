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
// reports, the configuration read) in order, and between them, while streaming, the sample
// reads. stop() ends it: queued and running jobs complete with what they have. Samples cut from
// unaligned data are reported through the message writer, at most once a second.
class HidIoThread
{
public:
    using FramesHandler = std::function<void(QList<QByteArray> frames)>;
    using Message = std::function<void(const QString &)>;

    HidIoThread(std::shared_ptr<HidApi> api, HidApi::Handle handle, FramesHandler onFrames,
                Message message);
    ~HidIoThread();

    QFuture<int> write(QByteArray report);
    QFuture<int> sendFeatureReport(QByteArray report);
    QFuture<QByteArray> readUntil(int limitMs);
    void setStreaming(bool streaming);

    // Asks the thread to finish and waits for it. Safe to call more than once.
    void stop();

private:
    using Job = std::function<void()>;

    void post(Job job);
    QFuture<int> queueReport(QByteArray report, bool feature);
    void run();
    void readStream(quint8 *buffer, FrameCutter &cutter);
    // Says how many samples were cut from unaligned data, unless it said so less than a second
    // ago (then they are added to the next report).
    void reportUnaligned(int count);
    int sendReport(const QByteArray &report, bool feature);
    QByteArray gatherReply(int limitMs);
    // Sleeps up to `ms` unless a job, stop or a change of streaming arrives.
    void idle(int ms);

    std::shared_ptr<HidApi> m_api;
    HidApi::Handle m_handle;
    FramesHandler m_onFrames;
    Message m_message;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_streaming = false;
    std::atomic<bool> m_stop{false};
    // Touched by the I/O thread only.
    int m_unaligned = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastUnalignedReport;
    std::thread m_thread;
};
