#include "app/app_start.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

void setAppIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tavolin"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavolin App"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
}

std::unique_ptr<AppContext> startAppContext(const CommandLine &line)
{
    AppContext::Options options;
    options.port = line.port;
    options.batchMs = line.batchMs;
    options.fallbackLogFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    auto context = AppContext::start(options);
    if (context->serverPort())
        std::printf("WebSocket data for Scratch: ws://127.0.0.1:%d/tav\n", context->serverPort());
    std::fflush(stdout);
    return context;
}
