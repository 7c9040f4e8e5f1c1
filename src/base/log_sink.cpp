#include "base/log_sink.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <chrono>
#include <cstdio>
#include <shared_mutex>

namespace
{

// The installed sink. Records take the lock shared while they write, so a sink that is being
// replaced or removed is never in use once installLogSink() returns.
LogSink *g_sink = nullptr;
std::shared_mutex g_sinkMutex;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const QString logger = QString::fromUtf8(context.category ? context.category : "default");
    const QString line = formatLogLine(logLevelName(type), logger, now, message);
    {
        std::shared_lock lock(g_sinkMutex);
        if (g_sink)
            g_sink->write(line);
        else
            LogSink::writeToStdout(line.toUtf8());
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString LogSink::rotate(const QString &path, const QString &oldPath)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= kRotateThreshold)
        return {};
    if (QFile::exists(oldPath)) {
        QFile old(oldPath);
        if (!old.remove())
            return QStringLiteral("cannot delete %1: %2").arg(oldPath, old.errorString());
    }
    QFile current(path);
    if (!current.rename(oldPath))
        return QStringLiteral("cannot rename %1 to %2: %3")
            .arg(path, oldPath, current.errorString());
    return {};
}

std::unique_ptr<LogSink> LogSink::openFile(const QString &path, ConsoleWriter console)
{
    auto file = std::make_unique<QFile>(path);
    // Failure is left for the writes to report, record by record. No text mode: lines end in a
    // line feed alone on every platform.
    (void)file->open(QIODevice::WriteOnly | QIODevice::Append);
    return std::make_unique<LogSink>(std::move(file), std::move(console));
}

LogSink::LogSink(std::unique_ptr<QIODevice> file, ConsoleWriter console)
    : m_file(std::move(file)), m_console(console ? std::move(console) : &LogSink::writeToStdout)
{
    if (!m_file->isOpen())
        m_openError = QStringLiteral("log file is not open: ") + m_file->errorString();
}

LogSink::~LogSink() = default;

void LogSink::writeToStdout(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void LogSink::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(m_mutex);
    m_console(bytes);
    bool ok = m_file->isOpen() && m_file->write(bytes + '\n') == bytes.size() + 1;
    if (ok) {
        if (auto *file = qobject_cast<QFile *>(m_file.get()))
            ok = file->flush();
    }
    // A file that cannot be written is said once, not for every record, until a record is
    // written again.
    if (!ok && !m_failing) {
        const QString error = m_file->isOpen() ? m_file->errorString() : m_openError;
        m_console(QByteArrayLiteral("Error writing to log file: ") + error.toUtf8());
    }
    if (!ok)
        if (auto *file = qobject_cast<QFile *>(m_file.get()))
            file->unsetError();
    m_failing = !ok;
}

QString logLevelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("FINE");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    case QtWarningMsg:
        return QStringLiteral("WARNING");
    case QtCriticalMsg:
    case QtFatalMsg:
        return QStringLiteral("SEVERE");
    }
    return QStringLiteral("INFO");
}

QString formatLogLine(const QString &level, const QString &logger, qint64 microsSinceEpoch,
                      const QString &message)
{
    const qint64 millis = microsSinceEpoch / 1000;
    const int micros = int(microsSinceEpoch % 1000);
    QString stamp =
        QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    if (micros != 0)
        stamp += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return QLatin1Char('[') + level + QStringLiteral("](") + logger + QStringLiteral(") ") + stamp +
           QStringLiteral(": ") + message;
}

void installLogSink(LogSink *sink)
{
    {
        std::unique_lock lock(g_sinkMutex);
        g_sink = sink;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    qInstallMessageHandler(&messageHandler);
}
