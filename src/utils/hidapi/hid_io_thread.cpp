#include "utils/hidapi/hid_io_thread.h"

#include "utils/hidapi/reply_finder.h"

#include <chrono>
#include <utility>

namespace
{

constexpr int kStreamReportSize = 32;
constexpr int kStreamReadTimeoutMs = 10;
constexpr int kReplyReportSize = 33;
constexpr int kReplyReadTimeoutMs = 100;
constexpr int kErrorPauseMs = 1000;
// Enough for everything the device buffers; a device that streams faster than it can be drained
// does not keep the drain going for ever.
constexpr int kMaxDrainReads = 512;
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
                         ReadFailedHandler onReadFailed, Message message)
    : m_api(std::move(api)), m_handle(handle), m_onFrames(std::move(onFrames)),
      m_onReadFailed(std::move(onReadFailed)), m_message(std::move(message)),
      m_thread([this] { run(); })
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

template <typename T, typename Work> QFuture<T> HidIoThread::submit(Work work, T whenStopped)
{
    if (m_stop)
        return finished(std::move(whenStopped));
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    post([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return promise->future();
}

QFuture<int> HidIoThread::write(QByteArray report)
{
    return submit([this, report] { return sendReport(report, false); }, -1);
}

QFuture<int> HidIoThread::sendFeatureReport(QByteArray report)
{
    return submit([this, report] { return sendReport(report, true); }, -1);
}

QFuture<int> HidIoThread::discardPending()
{
    return submit([this] { return drainInput(); }, -1);
}

QFuture<QByteArray> HidIoThread::readUntil(int size, ReplyCheck accepts, int limitMs)
{
    return submit([this, size, accepts = std::move(accepts),
                   limitMs] { return gatherReply(size, accepts, limitMs); },
                  QByteArray());
}

void HidIoThread::setStreaming(bool streaming)
{
    {
        std::lock_guard lock(m_mutex);
        if (streaming && !m_streaming)
            m_readFailureReported = false;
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
    if (n < 0) {
        const QString error = m_api->error(m_handle);
        m_message(QStringLiteral("HID TavRead Error: ") + error);
        bool first = false;
        {
            std::lock_guard lock(m_mutex);
            first = !std::exchange(m_readFailureReported, true);
        }
        if (first)
            m_onReadFailed(error);
        idle(kErrorPauseMs);
        return;
    }
    QList<QByteArray> frames = cutter.addReport(buffer, n);
    // Every pass, so that a count held back for its second is said once the second is over.
    reportUnaligned(cutter.takeUnalignedCount());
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

int HidIoThread::drainInput()
{
    quint8 buffer[kReplyReportSize] = {};
    int discarded = 0;
    for (int i = 0; i < kMaxDrainReads && !m_stop; ++i) {
        const int n = m_api->readTimeout(m_handle, buffer, kReplyReportSize, 0);
        if (n < 0) {
            m_message(QStringLiteral("HID Drain Error: ") + m_api->error(m_handle));
            return -1;
        }
        if (n == 0)
            break;
        discarded += n;
    }
    return discarded;
}

QByteArray HidIoThread::gatherReply(int size, const ReplyCheck &accepts, int limitMs)
{
    quint8 buffer[kReplyReportSize] = {};
    ReplyFinder finder(size, accepts);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        const int n = m_api->readTimeout(m_handle, buffer, kReplyReportSize, kReplyReadTimeoutMs);
        if (n < 0) {
            m_message(QStringLiteral("HID ReadUntil Error: ") + m_api->error(m_handle));
            break;
        }
        if (finder.addReport(buffer, n))
            break;
    }
    finder.finish();
    return finder.reply();
}

void HidIoThread::idle(int ms)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return m_stop || !m_jobs.empty() || !m_streaming; });
}
