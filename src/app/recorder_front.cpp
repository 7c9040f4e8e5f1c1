#include "app/recorder_front.h"

#include "app/recorder.h"

RecorderFront::RecorderFront(Recorder &recorder, QObject *parent)
    : QObject(parent), m_recorder(recorder), m_relay(&recorder)
{
    callOn(&recorder, [this, &recorder] {
        QObject *relay = m_relay.get();
        connect(&recorder, &Recorder::started, relay, [this](const QString &path) {
            postTo(this, [this, path] { emit started(path); });
        });
        connect(&recorder, &Recorder::stopped, relay, [this](const QString &path, qint64 n) {
            postTo(this, [this, path, n] { emit stopped(path, n); });
        });
        connect(&recorder, &Recorder::failed, relay, [this](const QString &error, qint64 kept) {
            postTo(this, [this, error, kept] { emit failed(error, kept); });
        });
    });
}

std::optional<TrText> RecorderFront::start(const QString &path)
{
    return callOn(&m_recorder, [this, path] { return m_recorder.start(path); });
}

void RecorderFront::stop()
{
    callOn(&m_recorder, [this] { m_recorder.stop(); });
}

bool RecorderFront::isRecording() const
{
    return callOn(&m_recorder, [this] { return m_recorder.isRecording(); });
}

QString RecorderFront::path() const
{
    return callOn(&m_recorder, [this] { return m_recorder.path(); });
}

qint64 RecorderFront::sampleCount() const
{
    return callOn(&m_recorder, [this] { return m_recorder.sampleCount(); });
}

qint64 RecorderFront::durationMs() const
{
    return callOn(&m_recorder, [this] { return m_recorder.durationMs(); });
}
