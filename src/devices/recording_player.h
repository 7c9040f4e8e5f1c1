#pragma once

#include "base/clock.h"
#include "devices/device_state.h"
#include "recording/recording_format.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One recording played back: the file is read as it plays, a line at a time, and each sample is
// handed to its device's sink when its time since the start comes, so that several devices of
// one recording keep their timing among each other. Plays from the first sink's start, the
// recording's first sample at once, can be paused, resumed and restarted, and plays again from
// the start when looping.
class RecordingPlayer : public QObject
{
    Q_OBJECT
public:
    // Samples are handed over when they are at most this early.
    static constexpr qint64 kEarlyUs = 500;
    // Between the last sample of a round of a loop and the time 0 of the next.
    static constexpr qint64 kLoopGapUs = 1000;
    // Problems that are described one by one; any more are counted.
    static constexpr int kDescribedProblems = 5;

    struct Device {
        QString deviceId;
        QString name; // as on its first line
        Transport transport = Transport::Usb;
        qint64 samples = 0;
        qint64 firstUs = 0;
        qint64 lastUs = 0;

        // Samples per second as recorded; 0 with fewer than two samples.
        int rateHz() const;
    };

    // What reading the whole file found.
    struct Survey {
        QList<Device> devices; // in the order they first appear
        qint64 samples = 0;
        // The recording plays from its first sample: the time before it (setting the devices
        // up while recording) is not played.
        qint64 firstUs = 0;
        qint64 durationUs = 0; // from the first sample to the last
        std::optional<TrText> headerRemark;
        std::vector<TrText> problems; // the first kDescribedProblems
        qint64 problemCount = 0;

        // The remark and the problems in one text, or empty when there are none.
        QString describeProblems(TextLanguage language) const;
    };

    // Reads `path` through once, away from the calling thread, and opens it for playing on
    // `clock`. Throws RecordingError with a message naming the file when it cannot be opened, is
    // not a recording, or has no sample that can be played.
    static QCoro::Task<std::shared_ptr<RecordingPlayer>> open(QString path, Clock &clock,
                                                              bool loop = false);
    ~RecordingPlayer() override;

    const QString &path() const { return m_path; }
    const Survey &survey() const { return m_survey; }

    using Sink = std::function<void(const SampleEventPtr &)>;
    // From now on the samples of `deviceId` go to `sink` until detach() with the same `owner`.
    // The first one starts the playing, in the next turn of the event loop, so that the devices
    // attached in this one miss nothing.
    void attach(const QString &deviceId, const QObject *owner, Sink sink);
    void detach(const QString &deviceId, const QObject *owner);

    bool isPaused() const { return m_paused; }
    bool isFinished() const { return m_finished; }
    // Why the recording holds no sample of `device` at the point reached, when it holds none: the
    // recording is paused, the device's first sample is still to come, or its last has played.
    DeviceState::HeldBack silenceOf(const Device &device) const;
    // The time in the recording that has been reached.
    qint64 positionUs() const;
    void pause();
    void resume();
    // Plays from the start, also when paused or finished.
    void restart();

signals:
    // Paused, resumed, restarted or finished, or a device's first or last sample played.
    void stateChanged();
    // The end was reached and the recording does not loop.
    void finished();

private:
    RecordingPlayer(QString path, bool loop, Survey survey, std::unique_ptr<RecordingReader> reader,
                    Clock &clock);

    // Hands over every sample that is due and waits for the next.
    void pump();
    // Reads up to the next sample; false at the end.
    bool readNext();

    struct Attached {
        QPointer<const QObject> owner;
        Sink sink;
    };

    const QString m_path;
    const bool m_loop;
    const Survey m_survey;
    std::unique_ptr<RecordingReader> m_reader;
    QHash<QString, Attached> m_sinks;
    Clock &m_clock;
    Timer m_timer;
    Stopwatch m_playing;      // runs while playing
    qint64 m_baseUs = 0;      // position when m_clock started
    qint64 m_loopShiftUs = 0; // added to the file's times in this round of a loop
    bool m_started = false;
    bool m_paused = false;
    bool m_finished = false;
    bool m_hasNext = false;
};
