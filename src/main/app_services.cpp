#include "main/app_services.h"

#include "main/log_categories.h"
#include "utils/file_limit.h"

#include <QHostAddress>

std::unique_ptr<AppServices> AppServices::start(const Options &options)
{
    std::unique_ptr<AppServices> services(new AppServices);

    const QString rotationError = LogSink::rotate(options.logPath, options.oldLogPath);
    if (!rotationError.isEmpty())
        LogSink::writeToStdout("Log rotation failed, appending to " + options.logPath.toUtf8() +
                               ": " + rotationError.toUtf8());
    services->m_sink = LogSink::openFile(options.logPath);
    installLogSink(services->m_sink.get());

    qCInfo(lcMain) << "Initializing Windows BLE support";

    raiseOpenFileLimit();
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
