#include "support/bluez_standin_fixture.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace
{

// Limit for a program to start, for its first line to arrive and for the bus name to go; each of
// these waits has it afresh.
constexpr int kStartMs = 15000;
const QString kControlConnection = QStringLiteral("tavolin-standin-control");

// Reads a process's standard output until a line is complete; empty when it ends first.
QByteArray firstLine(QProcess &process)
{
    const QDeadlineTimer deadline(kStartMs);
    QByteArray output;
    while (!output.contains('\n') && !deadline.hasExpired()) {
        // A false result can mean a timeout or the end of the process. Only the end leaves the
        // loop here; a timeout is caught by the deadline.
        if (!process.waitForReadyRead(int(deadline.remainingTime())) &&
            process.state() != QProcess::Running)
            break;
        output += process.readAllStandardOutput();
    }
    // Without a newline indexOf() gives -1 and left() then returns an empty array, so half a line
    // is never taken for an answer.
    return output.left(output.indexOf('\n')).trimmed();
}

} // namespace

BluezStandInFixture::BluezStandInFixture(QString standInProgram, QString busConfig)
    : m_standInProgram(std::move(standInProgram)), m_busConfig(std::move(busConfig))
{
}

BluezStandInFixture::~BluezStandInFixture()
{
    QDBusConnection::disconnectFromBus(kControlConnection);
    stopStandIn();
    stop(m_bus);
}

std::unique_ptr<QProcess> BluezStandInFixture::launch(const QString &program,
                                                      const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // Should this process die without cleaning up, the kernel stops its helpers.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(program, arguments);
    return process;
}

void BluezStandInFixture::stop(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    // Asks politely first and kills only after five seconds. The pointer is cleared in the end, so
    // stopping twice does no harm and the pid getters return 0.
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

QString BluezStandInFixture::startBus()
{
    // With --nofork the daemon stays our direct child, so stop() reaches it. The address is
    // printed to descriptor 1, the output that firstLine() reads.
    m_bus = launch(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + m_busConfig, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_bus->waitForStarted(kStartMs))
        return QStringLiteral("dbus-daemon did not start: ") + m_bus->errorString();
    m_address = QString::fromUtf8(firstLine(*m_bus));
    if (m_address.isEmpty())
        return QStringLiteral("dbus-daemon gave no address: ") +
               QString::fromUtf8(m_bus->readAllStandardError());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
    return {};
}

QString BluezStandInFixture::startStandIn(const QStringList &arguments)
{
    stopStandIn();
    m_standIn = launch(m_standInProgram, arguments);
    if (!m_standIn->waitForStarted(kStartMs))
        return QStringLiteral("the stand-in did not start: ") + m_standIn->errorString();
    const QByteArray line = firstLine(*m_standIn);
    // If the program ends early the line is empty, and its error output then gives the reason.
    if (line != "ready")
        return QStringLiteral("the stand-in is not ready: ") +
               QString::fromUtf8(line + m_standIn->readAllStandardError());
    return {};
}

void BluezStandInFixture::stopStandIn()
{
    stop(m_standIn);
    // Wait for the bus to see the name go, so that the next stand-in can take it.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kControlConnection);
    const QDeadlineTimer deadline(kStartMs);
    while (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.bluez")) &&
           !deadline.hasExpired())
        QThread::msleep(10);
}

QVariant BluezStandInFixture::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), QStringLiteral("/org/tavolin/standin"),
        QStringLiteral("org.tavolin.BlueZStandIn1"), method);
    call.setArguments(arguments);
    const QDBusMessage reply =
        QDBusConnection::connectToBus(m_address, kControlConnection).call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qWarning("stand-in %s failed: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        return {};
    }
    // A reply without arguments also gives an invalid variant, but without the warning that an
    // error leaves.
    return reply.arguments().value(0);
}

QVariantMap BluezStandInFixture::inspect(const QString &name)
{
    // A map in a D-Bus reply can arrive still packed in a QDBusArgument, which qdbus_cast unpacks.
    // After a failed call the result is an empty map.
    return qdbus_cast<QVariantMap>(control(QStringLiteral("Inspect"), {name}));
}
