#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// The rolling log file: every record goes to the console and, in the same order, to the file.
// Safe to call from any thread; one lock keeps console and file lines in record order.
class LogSink
{
public:
    using ConsoleWriter = std::function<void(const QByteArray &line)>;

    static constexpr qint64 kRotateThreshold = 10'485'760;

    // Moves `path` to `oldPath` when it is strictly larger than kRotateThreshold, replacing an
    // earlier `oldPath`. Returns an empty text on success (or when nothing had to be done),
    // otherwise what went wrong.
    static QString rotate(const QString &path, const QString &oldPath);

    // Opens `path` for appending (creating it). A file that cannot be opened still gives a sink:
    // its writes fail and are reported on the console.
    static std::unique_ptr<LogSink> openFile(const QString &path, ConsoleWriter console = {});

    LogSink(std::unique_ptr<QIODevice> file, ConsoleWriter console = {});
    ~LogSink();

    // Prints `line` on the console, then appends it and a line feed to the file and flushes.
    void write(const QString &line);

    static void writeToStdout(const QByteArray &line);

private:
    std::mutex m_mutex;
    std::unique_ptr<QIODevice> m_file;
    ConsoleWriter m_console;
    QString m_openError;    // why the file could not be opened
    bool m_failing = false; // the last record could not be written (and that was said)
};

// "[LEVEL](logger) YYYY-MM-DD hh:mm:ss.mmm[uuu]: message"
QString formatLogLine(const QString &level, const QString &logger, qint64 microsSinceEpoch,
                      const QString &message);
QString logLevelName(QtMsgType type);

// Routes every Qt log record to `sink` (until it is replaced; null for the console only) and hides
// debug records of Qt's default category, so the threshold is INFO unless QT_LOGGING_RULES says
// otherwise.
void installLogSink(LogSink *sink);
