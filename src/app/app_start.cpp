#include "app/app_start.h"

#include "app/private_libraries.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

namespace
{

// The simulated devices for both transports (--demo): the hidapi and libusb stand-ins beside the
// executable (in a build tree or as installed), and the simulated BLE backend.
void useSimulatedDevices(AppContext::Options &options)
{
    options.bleBackend = QStringLiteral("simulated");
    options.libusbLibrary = privateLibraryPath(QStringLiteral("libtavolin_sim_usb.so"));
    const QString hidapi = privateLibraryPath(QStringLiteral("libtavolin_sim_hidapi.so"));
    try {
        options.hidApi = std::make_shared<HidApi>(hidapi);
    } catch (const LibraryLoadError &error) {
        // USB devices are then opened through the hidapi the settings name.
        std::fprintf(stderr, "tavolin: %s\n", error.what());
    }
}

} // namespace

void setAppIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tavolin"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavolin App"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
}

std::unique_ptr<AppContext> startAppContext(const CommandLine &line, bool ownThread)
{
    AppContext::Options options;
    options.ownThread = ownThread;
    options.port = line.port;
    options.batchMs = line.batchMs;
    options.fallbackLogFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (line.demo)
        useSimulatedDevices(options);
    auto context = AppContext::start(options);
    if (context->serverPort())
        std::printf("WebSocket data for Scratch: ws://127.0.0.1:%d/tav\n", context->serverPort());
    std::fflush(stdout);
    return context;
}
