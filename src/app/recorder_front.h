#pragma once

#include "app/core_thread.h"
#include "base/localization.h"

#include <QObject>

#include <optional>

class Recorder;

// The window's side of the recorder, which runs on the core's thread: starting and stopping run
// there and are waited for (both are quick: the writing has a thread of its own), what it says
// as a recording ends comes by queued calls, and the figures of the recording that runs are asked
// for when shown.
class RecorderFront : public QObject
{
    Q_OBJECT
public:
    // Mirrors `recorder`, which must outlive this.
    explicit RecorderFront(Recorder &recorder, QObject *parent = nullptr);

    // As Recorder::start().
    std::optional<TrText> start(const QString &path);
    void stop();

    bool isRecording() const;
    QString path() const;
    qint64 sampleCount() const;
    qint64 durationMs() const;

signals:
    void started(const QString &path);
    void stopped(const QString &path, qint64 samples);
    void failed(const QString &error, qint64 samplesKept);

private:
    Recorder &m_recorder; // used on its own thread only
    CoreRelay m_relay;
};
