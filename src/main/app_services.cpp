#include "main/app_services.h"

#include "main/log_categories.h"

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
LogFiles placeLogFiles(const AppServices::Options &options)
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

std::unique_ptr<AppServices> AppServices::start(const Options &options)
{
    std::unique_ptr<AppServices> services(new AppServices);

    const auto [logPath, oldLogPath] = placeLogFiles(options);
    services->m_logPath = logPath;

    const QString rotationError = LogSink::rotate(logPath, oldLogPath);
    if (!rotationError.isEmpty())
        LogSink::writeToStdout("Log rotation failed, appending to " + logPath.toUtf8() + ": " +
                               rotationError.toUtf8());
    services->m_sink = LogSink::openFile(logPath);
    installLogSink(services->m_sink.get());

    qCInfo(lcMain) << "Initializing Windows BLE support";

    const QHostAddress address(QHostAddress::LocalHost);
    services->m_server = std::make_unique<TavServer>(tavWsController());
    services->m_serverPort = services->m_server->start(address, options.port);
    if (services->m_serverPort != 0) {
        qCInfo(lcMain).noquote() << QStringLiteral("Serving at http://%1:%2")
                                        .arg(address.toString())
                                        .arg(services->m_serverPort);
    } else {
        services->m_serverError = services->m_server->errorString();
        qCCritical(lcMain).noquote()
            << QStringLiteral("Failed to start the data server on %1:%2: %3")
                   .arg(address.toString())
                   .arg(options.port)
                   .arg(services->m_serverError);
    }
    return services;
}

AppServices::~AppServices()
{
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
