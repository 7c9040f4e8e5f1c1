#include "devices/recording_player.h"

#include "base/log_categories.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>

namespace
{

std::unique_ptr<RecordingReader> openReader(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw RecordingError(
            TrText("recordingFile.cannotOpen", {{QStringLiteral("path"), path},
                                                {QStringLiteral("error"), file->errorString()}}));
    auto reader = std::make_unique<RecordingReader>(std::move(file));
    if (!reader->isRecording())
        throw RecordingError(TrText("recordingFile.notRecording", {{QStringLiteral("path"), path}})
                                 .with(QStringLiteral("problem"), *reader->problem()));
    return reader;
}

RecordingPlayer::Survey surveyFile(const QString &path)
{
    const std::unique_ptr<RecordingReader> reader = openReader(path);
    RecordingPlayer::Survey found;
    found.headerRemark = reader->headerRemark();
    QHash<QString, qsizetype> seen; // index in found.devices
    for (RecordingReader::Read read; (read = reader->next()) != RecordingReader::Read::End;) {
        if (read == RecordingReader::Read::BadLine) {
            if (found.problemCount++ < RecordingPlayer::kDescribedProblems)
                found.problems.push_back(*reader->problem());
            continue;
        }
        const RecordedSample &sample = reader->sample();
        if (found.samples++ == 0)
            found.firstUs = sample.timeUs;
        found.durationUs = sample.timeUs - found.firstUs;
        auto at = seen.constFind(sample.deviceId);
        if (at == seen.constEnd()) {
            at = seen.insert(sample.deviceId, found.devices.size());
            found.devices.append(
                {sample.deviceId, sample.name, sample.transport, 0, sample.timeUs, sample.timeUs});
        }
        RecordingPlayer::Device &device = found.devices[*at];
        ++device.samples;
        device.lastUs = sample.timeUs;
    }
    if (found.samples == 0) {
        const QHash<QString, QString> file{{QStringLiteral("path"), path}};
        throw RecordingError(found.problems.empty()
                                 ? TrText("recordingFile.nothingPlayable", file)
                                 : TrText("recordingFile.nothingPlayableBecause", file)
                                       .with(QStringLiteral("problem"), found.problems.front()));
    }
    return found;
}

} // namespace

int RecordingPlayer::Device::rateHz() const
{
    return samples < 2 || lastUs <= firstUs
               ? 0
               : qRound(double(samples - 1) * 1e6 / double(lastUs - firstUs));
}

QString RecordingPlayer::Survey::describeProblems(TextLanguage language) const
{
    QStringList parts;
    if (headerRemark)
        parts << headerRemark->in(language);
    for (const TrText &problem : problems)
        parts << problem.in(language);
    if (const qint64 more = problemCount - qint64(problems.size()); more > 0)
        parts << TrText("recordingFile.moreSkipped",
                        {{QStringLiteral("count"), QString::number(more)}})
                     .in(language);
    return parts.join(TrText("recordingFile.separator").in(language));
}

QCoro::Task<std::shared_ptr<RecordingPlayer>> RecordingPlayer::open(QString path, Clock &clock,
                                                                    bool loop)
{
    path = QFileInfo(path).absoluteFilePath();
    // A future passes on only exceptions of its own kind: the error comes back as a value.
    auto surveying =
        QtConcurrent::run([path]() -> std::pair<Survey, std::optional<RecordingError>> {
            try {
                return {surveyFile(path), std::nullopt};
            } catch (const RecordingError &error) {
                return {Survey{}, error};
            } catch (const std::exception &error) {
                return {Survey{}, RecordingError(TrText("recordingFile.cannotOpen",
                                                        {{QStringLiteral("path"), path},
                                                         {QStringLiteral("error"),
                                                          QString::fromUtf8(error.what())}}))};
            }
        });
    auto [found, error] = co_await surveying;
    if (error)
        throw *error;
    auto reader = openReader(path);
    qCInfo(lcDevices).noquote()
        << QStringLiteral("Opened the recording %1: %2 samples of %3 device(s) in %4 s")
               .arg(path)
               .arg(found.samples)
               .arg(found.devices.size())
               .arg(double(found.durationUs) / 1e6, 0, 'f', 3);
    if (const QString problems = found.describeProblems(TextLanguage::English); !problems.isEmpty())
        qCWarning(lcDevices).noquote()
            << QStringLiteral("The recording %1 plays without some lines: %2").arg(path, problems);
    // The last holder may be on another thread than the player's: the player is deleted on its
    // own thread.
    co_return std::shared_ptr<RecordingPlayer>(
        new RecordingPlayer(path, loop, std::move(found), std::move(reader), clock),
        [](RecordingPlayer *player) {
            if (player->thread() == QThread::currentThread())
                delete player;
            else
                player->deleteLater();
        });
}

RecordingPlayer::RecordingPlayer(QString path, bool loop, Survey survey,
                                 std::unique_ptr<RecordingReader> reader, Clock &clock)
    : m_path(std::move(path)), m_loop(loop), m_survey(std::move(survey)),
      m_reader(std::move(reader)), m_clock(clock), m_timer(clock), m_playing(clock)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &Timer::timeout, this, &RecordingPlayer::pump);
}

RecordingPlayer::~RecordingPlayer() = default;

void RecordingPlayer::attach(const QString &deviceId, const QObject *owner, Sink sink)
{
    m_sinks.insert(deviceId, {owner, std::move(sink)});
    if (m_started)
        return;
    m_started = true;
    m_clock.singleShot(0, this, [this] { restart(); });
}

void RecordingPlayer::detach(const QString &deviceId, const QObject *owner)
{
    const auto it = m_sinks.constFind(deviceId);
    if (it != m_sinks.constEnd() && it->owner == owner)
        m_sinks.erase(it);
}

qint64 RecordingPlayer::positionUs() const
{
    const qint64 clock = m_baseUs + (m_playing.isValid() ? m_playing.nsecsElapsed() / 1000 : 0);
    return qBound<qint64>(0, clock - m_loopShiftUs, m_survey.durationUs);
}

DeviceState::HeldBack RecordingPlayer::silenceOf(const Device &device) const
{
    if (m_finished)
        return DeviceState::HeldBack::Ended;
    if (m_paused)
        return DeviceState::HeldBack::Paused;
    // In the file's time; a sample is played once it is handed over, up to kEarlyUs before it.
    const qint64 reached = m_survey.firstUs + positionUs() + kEarlyUs;
    if (reached < device.firstUs)
        return DeviceState::HeldBack::NotYet;
    if (reached >= device.lastUs)
        return DeviceState::HeldBack::Ended;
    return DeviceState::HeldBack::None;
}

void RecordingPlayer::pause()
{
    if (m_paused || m_finished || !m_playing.isValid())
        return;
    m_baseUs += m_playing.nsecsElapsed() / 1000;
    m_playing.invalidate();
    m_timer.stop();
    m_paused = true;
    emit stateChanged();
}

void RecordingPlayer::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    m_playing.start();
    emit stateChanged();
    pump();
}

void RecordingPlayer::restart()
{
    m_reader->rewind();
    m_loopShiftUs = 0;
    m_baseUs = 0;
    m_paused = false;
    m_finished = false;
    m_playing.start();
    m_hasNext = readNext();
    emit stateChanged();
    pump();
}

bool RecordingPlayer::readNext()
{
    // The survey has described the lines that are skipped.
    for (RecordingReader::Read read; (read = m_reader->next()) != RecordingReader::Read::End;)
        if (read == RecordingReader::Read::Sample)
            return true;
    return false;
}

void RecordingPlayer::pump()
{
    if (m_paused || m_finished || !m_playing.isValid())
        return;
    const qint64 now = m_baseUs + m_playing.nsecsElapsed() / 1000;
    while (m_hasNext) {
        const RecordedSample &sample = m_reader->sample();
        const qint64 due = sample.timeUs - m_survey.firstUs + m_loopShiftUs;
        if (due > now + kEarlyUs) {
            m_timer.start(int((due - now - kEarlyUs + 999) / 1000));
            return;
        }
        if (const auto it = m_sinks.constFind(sample.deviceId); it != m_sinks.constEnd())
            it->sink(sample.toEvent());
        // The device's first or last sample: its silence ends or begins.
        const bool silenceChanges = std::any_of(
            m_survey.devices.begin(), m_survey.devices.end(), [&sample](const Device &device) {
                return device.deviceId == sample.deviceId &&
                       (sample.timeUs == device.firstUs || sample.timeUs == device.lastUs);
            });
        m_hasNext = readNext();
        if (silenceChanges)
            emit stateChanged();
        if (!m_hasNext && m_loop && m_reader->rewind()) {
            // The next round's time 0 comes kLoopGapUs after the last sample of this one.
            m_loopShiftUs += m_survey.durationUs + kLoopGapUs;
            m_hasNext = readNext();
        }
    }
    m_finished = true;
    qCInfo(lcDevices).noquote() << QStringLiteral("Finished playing the recording ") + m_path;
    emit stateChanged();
    emit finished();
}
