#pragma once

#include "base/localization.h"
#include "stores/event_channels.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

// Writes every decoded sample posted on a channel to a recording file, on a thread of its own:
// the lines are gathered in memory and written every kFlushMs, or sooner when kFlushBytes are
// waiting. A write that fails (a full disk) stops the writer: the file is cut back to its last
// whole line, so that it stays a valid recording, and failed() says why.
class RecordingWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFlushMs = 250;
    static constexpr qsizetype kFlushBytes = 64 * 1024;

    // `file` names the recording and is not open yet.
    RecordingWriter(EventChannel &samples, std::unique_ptr<QFile> file, QObject *parent = nullptr);
    // Stops the writer first.
    ~RecordingWriter() override;

    // Creates the file and starts taking samples; the reason when the file cannot be created.
    std::optional<TrText> start();
    // Writes what is waiting and closes the file: every sample posted before the call is in it.
    void stop();

    const QString &path() const { return m_path; }
    bool isRunning() const { return m_running; }
    // Samples taken so far.
    qint64 sampleCount() const { return m_sampleCount; }

signals:
    // The writer stopped by itself, as the file could not be written for the reason `error`;
    // the first `samplesKept` samples are in it.
    void failed(const QString &error, qint64 samplesKept);

private:
    class Worker;

    EventChannel &m_samples;
    QString m_path;
    QThread m_thread;
    std::unique_ptr<Worker> m_worker;
    bool m_running = false;
    std::atomic<qint64> m_sampleCount = 0;
};
