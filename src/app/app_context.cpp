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
    const auto makeCore = [&options, &clock = *context->m_clock] {
        return std::make_unique<Core>(options, clock);
    };
    if (options.ownThread) {
        context->m_thread = std::make_unique<CoreThread>();
        context->m_core = callOn(context->m_thread->context(), makeCore);
    } else {
        context->m_core = makeCore();
    }
    return context;
}

AppContext::Core::Core(const Options &options, Clock &clock) : clock(clock)
{
    server = std::make_unique<TavServer>(samples, clock);
    server->setBatchWindow(options.batchMs);
    requestedPort = options.port;
    if (!startServer())
        logServerFailure();

    const QString backend = options.bleBackend.isEmpty()
                                ? Settings::instance().value(Settings::Key::BleBackend).toString()
                                : options.bleBackend;
    bleBackend = createBleBackend(backend, bleChannels);
    bleTimeouts = options.bleTimeouts;
    deviceManager = std::make_unique<DeviceManager>(devices, scanList, samples, clock);
    deviceManager->addDriver(std::make_unique<UsbDriver>(options.hidApi, options.usbScanSettleMs,
                                                         options.libusbLibrary));
    deviceManager->addDriver(
        std::make_unique<BleDriver>([this]() -> BleService & { return ble(); }, notifications));
    deviceManager->addDriver(std::make_unique<ReplayDriver>());
    recorder = std::make_unique<Recorder>(samples);
}

bool AppContext::Core::startServer()
{
    const QHostAddress address(QHostAddress::LocalHost);
    serverPort = server->start(address, requestedPort);
    if (serverPort == 0) {
        serverError = server->errorString();
        return false;
    }
    serverError.clear();
    qCInfo(lcMain).noquote()
        << QStringLiteral("Serving at http://%1:%2").arg(address.toString()).arg(serverPort);
    return true;
}

void AppContext::Core::logServerFailure() const
{
    qCCritical(lcMain).noquote() << QStringLiteral("Failed to start the data server on %1:%2: %3")
                                        .arg(QHostAddress(QHostAddress::LocalHost).toString())
                                        .arg(requestedPort)
                                        .arg(serverError);
}

QString AppContext::serverError() const
{
    return callOn(coreObject(), [core = m_core.get()] { return core->serverError; });
}

quint16 AppContext::serverPort() const
{
    return callOn(coreObject(), [core = m_core.get()] { return core->serverPort; });
}

void AppContext::retryServerWhilePortInUse(int intervalMs)
{
    Core *core = m_core.get();
    postTo(coreObject(), [core, intervalMs] { core->retryServerWhilePortInUse(intervalMs); });
}

void AppContext::Core::retryServerWhilePortInUse(int intervalMs)
{
    if (serverPort != 0 || server->serverError() != QAbstractSocket::AddressInUseError ||
        portRetry.isActive())
        return;
    qCInfo(lcMain).noquote() << QStringLiteral(
                                    "Trying port %1 again every %2 ms while it is in use")
                                    .arg(requestedPort)
                                    .arg(intervalMs);
    portRetry.setInterval(intervalMs);
    portRetry.callOnTimeout(&portRetry, [this] {
        if (startServer()) {
            portRetry.stop();
        } else if (server->serverError() != QAbstractSocket::AddressInUseError) {
            portRetry.stop(); // no longer a matter of waiting
            logServerFailure();
        }
    });
    portRetry.start();
}

BleService &AppContext::Core::ble()
{
    if (!bleService)
        bleService = std::make_unique<BleService>(bleChannels, bleTimeouts, clock);
    return *bleService;
}

AppContext::Core::~Core()
{
    recorder.reset();
    deviceManager.reset();
    bleService.reset();
    bleBackend.reset();
    server.reset();
}

AppContext::~AppContext()
{
    if (m_thread)
        callOn(m_thread->context(), [this] { m_core.reset(); });
    m_core.reset();
    m_thread.reset();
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
