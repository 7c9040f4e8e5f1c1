#pragma once

#include "recording/recording_writer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <optional>

// Records every sample of every connected device, for the window and the bridge alike: one
// recording at a time, to the file given or to a new file named after the time in the user's
// documents folder.
class Recorder : public QObject
{
    Q_OBJECT
public:
    explicit Recorder(EventChannel &samples, QObject *parent = nullptr);
    // Ends a recording that runs, as stop() does.
    ~Recorder() override;

    // "Tavolin recording 2026-12-17 08-30-15.csv" in the documents folder, or in `folder`.
    static QString defaultPath(const QDateTime &now = QDateTime::currentDateTime());
    static QString defaultPath(const QString &folder,
                               const QDateTime &now = QDateTime::currentDateTime());
    // `path`, or when a file is there already, the first of "name (2).csv", "name (3).csv", ...
    // that is not.
    static QString unusedPath(const QString &path);

    // Starts recording to `path`, or to an unused defaultPath() when it is empty, creating its
    // folder when missing; the reason when it cannot (among them, a file at `path` already).
    std::optional<TrText> start(const QString &path = {});
    // As start(), with the file to write (not open yet).
    std::optional<TrText> start(std::unique_ptr<QFile> file);
    // Ends the recording: every sample posted before the call is in the file.
    void stop();

    bool isRecording() const { return m_writer && m_writer->isRunning(); }
    // The file of the recording that runs or ran last.
    QString path() const { return m_writer ? m_writer->path() : QString(); }
    qint64 sampleCount() const { return m_writer ? m_writer->sampleCount() : 0; }
    // The failure in a line of English: the file, the reason and what it keeps.
    static QString describeFailure(const QString &path, const QString &error, qint64 samplesKept);

    // Time since the recording started.
    qint64 durationMs() const { return isRecording() ? m_sinceStart.elapsed() : 0; }

signals:
    void started(const QString &path);
    // Ended by stop().
    void stopped(const QString &path, qint64 samples);
    // Ended because the file could not be written for the reason `error`; the file keeps the
    // first `samplesKept` samples.
    void failed(const QString &error, qint64 samplesKept);

private:
    EventChannel &m_samples;
    std::unique_ptr<RecordingWriter> m_writer;
    QElapsedTimer m_sinceStart;
};
