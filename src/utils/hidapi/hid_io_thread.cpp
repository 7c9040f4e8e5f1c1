#include "utils/hidapi/hid_io_thread.h"

#include "utils/hidapi/reply_gatherer.h"

#include <chrono>

namespace
{

constexpr int kStreamReportSize = 32;
constexpr int kStreamReadTimeoutMs = 10;
constexpr int kReplyReportSize = 33;
constexpr int kReplyReadTimeoutMs = 100;
constexpr int kErrorPauseMs = 1000;
constexpr auto kUnalignedReportInterval = std::chrono::seconds(1);

template <typename T> QFuture<T> finished(T value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

} // namespace

HidIoThread::HidIoThread(std::shared_ptr<HidApi> api, HidApi::Handle handle, FramesHandler onFrames,
                         Message message)
    : m_api(std::move(api)), m_handle(handle), m_onFrames(std::move(onFrames)),
      m_message(std::move(message)), m_thread([this] { run(); })
{
}

HidIoThread::~HidIoThread()
{
    stop();
}

void HidIoThread::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void HidIoThread::post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

QFuture<int> HidIoThread::write(QByteArray report)
{
    return queueReport(std::move(report), false);
}

QFuture<int> HidIoThread::sendFeatureReport(QByteArray report)
{
    return queueReport(std::move(report), true);
}

QFuture<int> HidIoThread::queueReport(QByteArray report, bool feature)
{
    if (m_stop)
        return finished(-1);
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    post([this, promise, report, feature] {
        promise->addResult(sendReport(report, feature));
        promise->finish();
    });
    return promise->future();
}

QFuture<QByteArray> HidIoThread::readUntil(int limitMs)
{
    if (m_stop)
        return finished(QByteArray());
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    post([this, promise, limitMs] {
        promise->addResult(gatherReply(limitMs));
        promise->finish();
    });
    return promise->future();
}

void HidIoThread::setStreaming(bool streaming)
{
    {
        std::lock_guard lock(m_mutex);
        m_streaming = streaming;
    }
    m_wake.notify_all();
}

void HidIoThread::run()
{
    quint8 buffer[kStreamReportSize] = {};
    FrameCutter cutter;
    for (;;) {
        Job job;
        bool streaming = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty() || m_streaming; });
            if (!m_jobs.empty()) {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            } else if (m_stop) {
                return;
            }
            streaming = m_streaming;
        }
        // Jobs queued before a stop still complete (with what a stopped thread can give), so
        // nobody waits on them for ever.
        if (job)
            job();
        else if (streaming && !m_stop)
            readStream(buffer, cutter);
    }
}

void HidIoThread::readStream(quint8 *buffer, FrameCutter &cutter)
{
    const int n = m_api->readTimeout(m_handle, buffer, kStreamReportSize, kStreamReadTimeoutMs);
    QList<QByteArray> frames = n > 0 ? cutter.addReport(buffer, n) : QList<QByteArray>();
    // Every pass, so that a count held back for its second is said once the second is over.
    reportUnaligned(cutter.takeUnalignedCount());
    if (n < 0) {
        m_message(QStringLiteral("HID TavRead Error: ") + m_api->error(m_handle));
        idle(kErrorPauseMs);
        return;
    }
    if (!frames.isEmpty())
        m_onFrames(std::move(frames));
}

void HidIoThread::reportUnaligned(int count)
{
    m_unaligned += count;
    if (m_unaligned == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (m_lastUnalignedReport && now - *m_lastUnalignedReport < kUnalignedReportInterval)
        return;
    m_message(QStringLiteral("HID TavRead Warning: %1 sample(s) were cut from data not aligned on "
                             "a frame start; they may be noise")
                  .arg(m_unaligned));
    m_unaligned = 0;
    m_lastUnalignedReport = now;
}

int HidIoThread::sendReport(const QByteArray &report, bool feature)
{
    if (m_stop)
        return -1;
    const auto *data = reinterpret_cast<const quint8 *>(report.constData());
    const size_t length = size_t(report.size());
    const int result = feature ? m_api->sendFeatureReport(m_handle, data, length)
                               : m_api->write(m_handle, data, length);
    if (result < 0)
        m_message((feature ? QStringLiteral("HID Feature Report Error: ")
                           : QStringLiteral("HID Write Error: ")) +
                  m_api->error(m_handle));
    return result;
}

QByteArray HidIoThread::gatherReply(int limitMs)
{
    quint8 buffer[kReplyReportSize] = {};
    ReplyGatherer reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!m_stop && !reply.isComplete() && std::chrono::steady_clock::now() < deadline) {
        const int n = m_api->readTimeout(m_handle, buffer, kReplyReportSize, kReplyReadTimeoutMs);
        if (n < 0) {
            m_message(QStringLiteral("HID ReadUntil Error: ") + m_api->error(m_handle));
            break;
        }
        reply.addReport(buffer, n);
    }
    return reply.reply();
}

void HidIoThread::idle(int ms)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return m_stop || !m_jobs.empty() || !m_streaming; });
}
