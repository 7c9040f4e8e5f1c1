#include "recording/recording_writer.h"

#include "recording/recording_format.h"

#include <QFileInfo>
#include <QTimer>

// Lives on the writer's thread and is only used there once started.
class RecordingWriter::Worker : public QObject
{
public:
    Worker(RecordingWriter &owner, std::unique_ptr<QFile> file)
        : m_owner(owner), m_file(std::move(file))
    {
        m_flushTimer.setParent(this);
        m_flushTimer.setInterval(kFlushMs);
        connect(&m_flushTimer, &QTimer::timeout, this, [this] { flush(); });
        m_buffer.reserve(2 * kFlushBytes);
    }

    // Creates the file with its header; the reason when it cannot. A file that is there already
    // is never replaced (it may be an earlier recording, or the one being played back); what is
    // not a file, such as a named pipe, is written to.
    std::optional<TrText> open()
    {
        const QFileInfo existing(m_file->fileName());
        if (existing.isFile())
            return TrText("recordingFile.exists", {{QStringLiteral("path"), m_file->fileName()}});
        const QIODevice::OpenMode mode =
            existing.exists() ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::NewOnly;
        const QByteArray header = QByteArray(kRecordingHeader) + '\n';
        const bool opened = m_file->open(mode | QIODevice::Unbuffered);
        if (opened && writeAll(header) == header.size()) {
            m_committedBytes = header.size();
            return std::nullopt;
        }
        const QString error = m_file->errorString();
        m_file->close();
        if (opened && !existing.exists())
            m_file->remove(); // not even the header could be written: leave no empty file behind
        return TrText("recordingFile.cannotWrite", {{QStringLiteral("path"), m_file->fileName()},
                                                    {QStringLiteral("error"), error}});
    }

    // Starts the clock and takes the samples posted from now on. Each sample comes to this
    // thread as it is posted, not with the channel's batch of its turn: whatever was posted
    // before the recording stops is in the file.
    void begin(EventChannel &samples)
    {
        m_clock.start();
        m_flushTimer.start();
        m_subscription = connect(&samples, &EventChannel::posted, this,
                                 [this](const SampleEventPtr &event) { take(*event); });
    }

    // Writes what is waiting and closes the file.
    void finish()
    {
        if (!m_file->isOpen())
            return;
        flush();
        close();
    }

private:
    void take(const SampleEvent &event)
    {
        if (!m_file->isOpen())
            return;
        const qint64 timeUs = m_clock.nsecsElapsed() / 1000;
        appendRecordingLine(m_buffer, timeUs, event);
        ++m_waitingSamples;
        m_owner.m_sampleCount.fetch_add(1, std::memory_order_relaxed);
        if (m_buffer.size() >= kFlushBytes)
            flush();
    }

    void flush()
    {
        if (m_buffer.isEmpty() || !m_file->isOpen())
            return;
        const qint64 written = writeAll(m_buffer);
        if (written == m_buffer.size()) {
            m_committedBytes += written;
            m_committedSamples += m_waitingSamples;
            m_waitingSamples = 0;
            m_buffer.clear();
            return;
        }
        // Keep the whole lines that were written, and not a byte more.
        const QString error = m_file->errorString();
        const QByteArray done = m_buffer.left(written);
        const qsizetype kept = done.lastIndexOf('\n') + 1;
        const qint64 keptSamples = m_committedSamples + done.left(kept).count('\n');
        m_file->resize(m_committedBytes + kept);
        close();
        QMetaObject::invokeMethod(
            &m_owner,
            [owner = &m_owner, error, keptSamples] {
                owner->m_running = false;
                emit owner->failed(error, keptSamples);
            },
            Qt::QueuedConnection);
    }

    // Writes until all of `bytes` is written or a write fails; how many were written. A full
    // disk first takes part of a write without an error, and only the next write says why.
    qint64 writeAll(const QByteArray &bytes)
    {
        qint64 written = 0;
        while (written < bytes.size()) {
            const qint64 now = m_file->write(bytes.constData() + written, bytes.size() - written);
            if (now <= 0)
                break;
            written += now;
        }
        return written;
    }

    void close()
    {
        disconnect(m_subscription);
        m_flushTimer.stop();
        m_file->close();
        m_buffer.clear();
    }

    RecordingWriter &m_owner;
    std::unique_ptr<QFile> m_file;
    QTimer m_flushTimer;
    QMetaObject::Connection m_subscription;
    QElapsedTimer m_clock;
    QByteArray m_buffer;
    qint64 m_waitingSamples = 0;
    qint64 m_committedBytes = 0;
    qint64 m_committedSamples = 0;
};

RecordingWriter::RecordingWriter(EventChannel &samples, std::unique_ptr<QFile> file,
                                 QObject *parent)
    : QObject(parent), m_samples(samples), m_path(file->fileName()),
      m_worker(std::make_unique<Worker>(*this, std::move(file)))
{
    m_thread.setObjectName(QStringLiteral("recording"));
}

RecordingWriter::~RecordingWriter()
{
    stop();
}

std::optional<TrText> RecordingWriter::start()
{
    if (m_running || m_thread.isFinished())
        return TrText("recordingFile.alreadyRan", {{QStringLiteral("path"), m_path}});
    if (std::optional<TrText> error = m_worker->open())
        return error;
    m_running = true;
    // Its timer and the samples posted from now on go with it to its thread.
    m_worker->begin(m_samples);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    return std::nullopt;
}

void RecordingWriter::stop()
{
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        m_worker.get(), [worker = m_worker.get()] { worker->finish(); },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_running = false;
}
