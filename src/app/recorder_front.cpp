#include "app/recorder_front.h"

#include "app/core_thread.h"
#include "app/recorder.h"

RecorderFront::RecorderFront(Recorder &recorder, QObject *parent)
    : QObject(parent), m_recorder(recorder)
{
    callOn(&recorder, [this, &recorder] {
        m_relay = new QObject;
        connect(&recorder, &Recorder::started, m_relay, [this](const QString &path) {
            postTo(this, [this, path] { emit started(path); });
        });
        connect(&recorder, &Recorder::stopped, m_relay, [this](const QString &path, qint64 n) {
            postTo(this, [this, path, n] { emit stopped(path, n); });
        });
        connect(&recorder, &Recorder::failed, m_relay, [this](const QString &error, qint64 kept) {
            postTo(this, [this, error, kept] { emit failed(error, kept); });
        });
    });
}

RecorderFront::~RecorderFront()
{
    callOn(&m_recorder, [this] { delete m_relay; });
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
