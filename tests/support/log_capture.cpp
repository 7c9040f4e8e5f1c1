#include "support/log_capture.h"

#include "base/log_sink.h"

#include <QMutex>

namespace
{

QMutex g_mutex;
QStringList g_lines;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&g_mutex);
    g_lines << logLevelName(type) + QLatin1Char('|') + QString::fromUtf8(context.category) +
                   QLatin1Char('|') + message;
}

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
    m_previous = qInstallMessageHandler(&capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList LogCapture::linesOf(const QString &logger) const
{
    QStringList out;
    for (const QString &line : lines())
        if (line.section(QLatin1Char('|'), 1, 1) == logger)
            out << line.section(QLatin1Char('|'), 0, 0) + QLatin1Char('|') +
                       line.section(QLatin1Char('|'), 2);
    return out;
}
