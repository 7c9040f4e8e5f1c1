#include "app/recorder.h"

#include "base/log_categories.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

Recorder::Recorder(EventChannel &samples, QObject *parent) : QObject(parent), m_samples(samples) {}

Recorder::~Recorder()
{
    stop();
}

QString Recorder::defaultPath(const QDateTime &now)
{
    return defaultPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), now);
}

QString Recorder::defaultPath(const QString &folder, const QDateTime &now)
{
    return QDir(folder).filePath(QStringLiteral("Tavolin recording %1.csv")
                                     .arg(now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"))));
}

QString Recorder::describeFailure(const QString &path, const QString &error, qint64 samplesKept)
{
    return QStringLiteral("The recording stopped: %1 could not be written (%2). It keeps the %3 "
                          "samples recorded before.")
        .arg(path, error)
        .arg(samplesKept);
}

QString Recorder::unusedPath(const QString &path)
{
    const QFileInfo info(path);
    QString candidate = path;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = info.dir().filePath(
            QStringLiteral("%1 (%2).%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    return candidate;
}

std::optional<TrText> Recorder::start(const QString &path)
{
    // Two recordings started within one second would have the same default name.
    const QString chosen = path.isEmpty() ? unusedPath(defaultPath()) : path;
    QDir().mkpath(QFileInfo(chosen).absolutePath());
    return start(std::make_unique<QFile>(chosen));
}

std::optional<TrText> Recorder::start(std::unique_ptr<QFile> file)
{
    if (isRecording())
        return TrText("recordingFile.alreadyRunning", {{QStringLiteral("path"), path()}});
    auto writer = std::make_unique<RecordingWriter>(m_samples, std::move(file));
    if (std::optional<TrText> error = writer->start()) {
        qCWarning(lcMain).noquote()
            << QStringLiteral("Could not start a recording: ") + error->in(TextLanguage::English);
        return error;
    }
    m_writer = std::move(writer);
    connect(m_writer.get(), &RecordingWriter::failed, this,
            [this](const QString &error, qint64 samplesKept) {
                qCWarning(lcMain).noquote() << describeFailure(path(), error, samplesKept);
                emit failed(error, samplesKept);
            });
    m_sinceStart.start();
    qCInfo(lcMain).noquote() << QStringLiteral("Recording to ") + m_writer->path();
    emit started(m_writer->path());
    return std::nullopt;
}

void Recorder::stop()
{
    if (!isRecording())
        return;
    m_writer->stop();
    qCInfo(lcMain).noquote() << QStringLiteral("Recorded %1 samples to %2")
                                    .arg(m_writer->sampleCount())
                                    .arg(m_writer->path());
    emit stopped(m_writer->path(), m_writer->sampleCount());
}
