#include "app/app_context.h"

#include "base/log_categories.h"
#include "base/settings.h"
#include "devices/ble_driver.h"
#include "devices/replay_driver.h"
#include "devices/usb_driver.h"
#include "utils/file_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

namespace
{

struct LogFiles {
    QString path;
    QString oldPath;
};

// The log files of `options`, or the same names in its fallback folder when the log cannot be
// appended to where it is (opening for appending creates a missing file, as the sink would).
LogFiles placeLogFiles(const AppContext::Options &options)
{
    QFile probe(options.logPath);
    if (options.fallbackLogFolder.isEmpty() || probe.open(QIODevice::Append))
        return {options.logPath, options.oldLogPath};
    const QDir folder(options.fallbackLogFolder);
    folder.mkpath(QStringLiteral("."));
    const LogFiles moved{folder.filePath(QFileInfo(options.logPath).fileName()),
                         folder.filePath(QFileInfo(options.oldLogPath).fileName())};
    LogSink::writeToStdout("Log file: " + moved.path.toUtf8() + " (" +
                           QFileInfo(options.logPath).absolutePath().toUtf8() +
                           " is not writable)");
    return moved;
}

} // namespace

std::unique_ptr<AppContext> AppContext::start(const Options &options)
{
    std::unique_ptr<AppContext> context(new AppContext);

    if (options.clock)
        context->m_clock = options.clock;
    const auto [logPath, oldLogPath] = placeLogFiles(options);
    context->m_logPath = logPath;

    const QString rotationError = LogSink::rotate(logPath, oldLogPath);
    if (!rotationError.isEmpty())
        LogSink::writeToStdout("Log rotation failed, appending to " + logPath.toUtf8() + ": " +
                               rotationError.toUtf8());
    context->m_sink = LogSink::openFile(logPath);
    installLogSink(context->m_sink.get());

    qCInfo(lcMain) << "Initializing Windows BLE support";

    raiseOpenFileLimit();
    context->m_server = std::make_unique<TavServer>(context->m_samples, *context->m_clock);
    context->m_server->setBatchWindow(options.batchMs);
    context->m_requestedPort = options.port;
    if (!context->startServer())
        context->logServerFailure();

    const QString backend = options.bleBackend.isEmpty()
                                ? Settings::instance().value(Settings::Key::BleBackend).toString()
                                : options.bleBackend;
    context->m_bleBackend = createBleBackend(backend, context->m_bleChannels);
    context->m_bleTimeouts = options.bleTimeouts;
    context->m_deviceManager = std::make_unique<DeviceManager>(
        context->m_devices, context->m_scanList, context->m_samples, *context->m_clock);
    context->m_deviceManager->addDriver(std::make_unique<UsbDriver>(
        options.hidApi, options.usbScanSettleMs, options.libusbLibrary));
    context->m_deviceManager->addDriver(std::make_unique<BleDriver>(
        [raw = context.get()]() -> BleService & { return raw->ble(); }, context->m_notifications));
    context->m_deviceManager->addDriver(std::make_unique<ReplayDriver>());
    context->m_recorder = std::make_unique<Recorder>(context->m_samples);
    return context;
}

bool AppContext::startServer()
{
    const QHostAddress address(QHostAddress::LocalHost);
    m_serverPort = m_server->start(address, m_requestedPort);
    if (m_serverPort == 0) {
        m_serverError = m_server->errorString();
        return false;
    }
    m_serverError.clear();
    qCInfo(lcMain).noquote()
        << QStringLiteral("Serving at http://%1:%2").arg(address.toString()).arg(m_serverPort);
    return true;
}

void AppContext::logServerFailure() const
{
    qCCritical(lcMain).noquote() << QStringLiteral("Failed to start the data server on %1:%2: %3")
                                        .arg(QHostAddress(QHostAddress::LocalHost).toString())
                                        .arg(m_requestedPort)
                                        .arg(m_serverError);
}

void AppContext::retryServerWhilePortInUse(int intervalMs)
{
    if (m_serverPort != 0 || m_server->serverError() != QAbstractSocket::AddressInUseError ||
        m_portRetry.isActive())
        return;
    qCInfo(lcMain).noquote() << QStringLiteral(
                                    "Trying port %1 again every %2 ms while it is in use")
                                    .arg(m_requestedPort)
                                    .arg(intervalMs);
    m_portRetry.setInterval(intervalMs);
    m_portRetry.callOnTimeout(&m_portRetry, [this] {
        if (startServer()) {
            m_portRetry.stop();
        } else if (m_server->serverError() != QAbstractSocket::AddressInUseError) {
            m_portRetry.stop(); // no longer a matter of waiting
            logServerFailure();
        }
    });
    m_portRetry.start();
}

BleService &AppContext::ble()
{
    if (!m_ble)
        m_ble = std::make_unique<BleService>(m_bleChannels, m_bleTimeouts, *m_clock);
    return *m_ble;
}

AppContext::~AppContext()
{
    m_recorder.reset();
    m_deviceManager.reset();
    m_ble.reset();
    m_bleBackend.reset();
    m_server.reset();
    installLogSink(nullptr);
}

void chooseDisplayPlatform()
{
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}
