/*
 * Drives a USB gadget program through its standard input and follows it through its log file. The
 * log is read anew at each question, so waiting means polling it while the event loop runs.
 * Commands have no numbers of their own: an answer is recognised by the count of answer lines
 * going up, so they must be sent one at a time.
 */
#include "gadget_process.h"

#include <QFile>
#include <QTest>

GadgetProcess::GadgetProcess(const QString &program, Sensor sensor, const QString &logPath)
    : m_sensor(std::move(sensor)), m_logPath(logPath)
{
    // A log left by an earlier run could already contain "plugged" and end waitPlugged() too soon.
    QFile::remove(logPath);
    // Standard output passes through to the test's own output, while standard error stays readable
    // for the message in waitPlugged().
    m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_process.start(program,
                    {QStringLiteral("--udc"), m_sensor.udc, QStringLiteral("--name"), m_sensor.name,
                     QStringLiteral("--serial"), m_sensor.serial, QStringLiteral("--seed"),
                     QString::number(m_sensor.seed), QStringLiteral("--config"),
                     QStringLiteral("%1,%2,%3")
                         .arg(m_sensor.codes[0])
                         .arg(m_sensor.codes[1])
                         .arg(m_sensor.codes[2]),
                     QStringLiteral("--log"), logPath});
}

GadgetProcess::~GadgetProcess()
{
    // End of input is the gadget's signal to unplug and clean up. It has 20 seconds for that
    // before it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(20000))
        m_process.kill();
}

bool GadgetProcess::waitPlugged(int timeoutMs, QString *why)
{
    // The wait also ends when the process is not running, so a failed start does not use up the
    // whole timeout. The log is checked again afterwards to tell the two cases apart.
    const bool plugged = QTest::qWaitFor(
        [this] {
            return log().contains(QStringLiteral("plugged")) ||
                   m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (plugged && log().contains(QStringLiteral("plugged")))
        return true;
    *why =
        QStringLiteral("%1 did not plug itself in: %2")
            .arg(m_sensor.name, log().join(QLatin1Char('\n')) + m_process.readAllStandardError());
    return false;
}

bool GadgetProcess::command(const QString &line, QString *why)
{
    // Counted before the command is written; otherwise a quick answer could be included already
    // and the wait would never see the count rise.
    const int before = answeredCommands();
    m_process.write(line.toUtf8() + '\n');
    // Waiting in the event loop also lets QProcess pass on the line, which write() only buffers.
    const bool answered = QTest::qWaitFor([&] { return answeredCommands() > before; }, 20000);
    const QString last = log().value(log().size() - 1);
    const bool done = answered && !last.startsWith(QLatin1String("error"));
    if (!done && why)
        *why = QStringLiteral("%1 did not carry out \"%2\": %3")
                   .arg(m_sensor.name, line, answered ? last : QStringLiteral("no answer"));
    return done;
}

QStringList GadgetProcess::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList GadgetProcess::logSince(const QString &line) const
{
    const QStringList lines = log();
    // If the line is missing, lastIndexOf() gives -1, which is raised to 0 and so selects the
    // whole log.
    return lines.mid(std::max<qsizetype>(lines.lastIndexOf(line), 0));
}

QStringList GadgetProcess::outputs(const QStringList &lines)
{
    QStringList payloads;
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("output")))
            payloads << line.section(QLatin1Char(' '), 1);
    return payloads;
}

std::optional<GadgetProcess::Configuration>
GadgetProcess::lastConfiguration(const QStringList &lines)
{
    // Searches from the end, so the latest configuration wins. "configuration 1 2 3 from 40" gives
    // the codes 1, 2, 3 and the first sequence 40.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // "configuration ACC GYR RATE from SEQUENCE"
        const QStringList words = it->split(QLatin1Char(' '));
        if (words.size() == 6 && words[0] == QLatin1String("configuration"))
            return Configuration{{words[1].toInt(), words[2].toInt(), words[3].toInt()},
                                 words[5].toUInt()};
    }
    return std::nullopt;
}

int GadgetProcess::answeredCommands() const
{
    int answered = 0;
    // A refusal counts as an answer too, so command() returns at once with the reason instead of
    // running into its timeout.
    for (const QString &line : log())
        answered += line == QLatin1String("ready") || line.startsWith(QLatin1String("error"));
    return answered;
}
