#include "ble_backends/ble_backend.h"
#include "main/app_services.h"
#include "main/command_line.h"
#include "main/headless_bridge.h"
#include "main/tavolin_app.h"
#include "utils/localization.h"
#include "utils/settings.h"
#include "utils/ui_font.h"
#include "utils/url_launcher.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace
{

void setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavolin App"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
}

std::unique_ptr<AppServices> startServices(const CommandLine &line)
{
    AppServices::Options options;
    options.port = line.port;
    auto services = AppServices::start(options);
    if (services->serverPort())
        std::printf("WebSocket data for Scratch: ws://127.0.0.1:%d/tav\n", services->serverPort());
    std::fflush(stdout);
    return services;
}

int runHeadless(int argc, char *argv[], const CommandLine &line)
{
    QCoreApplication app(argc, argv);
    setIdentity();
    if (line.demo)
        applyDemoMode();
    const auto services = startServices(line);
    if (!services->serverPort())
        return 1; // a bridge without its data server serves nobody (the reason is logged)
    const auto backend =
        createBleBackend(Settings::instance().value(Settings::Key::BleBackend).toString());
    HeadlessBridge bridge;
    if (!line.connect.isEmpty()) {
        QTimer::singleShot(0, &bridge, [&bridge, targets = line.connect] {
            QCoro::connect(bridge.start(targets), &bridge, [](bool ok) {
                if (!ok)
                    QCoreApplication::exit(1);
            });
        });
    }
    return app.exec();
}

int runWindow(int argc, char *argv[], const CommandLine &line)
{
    chooseDisplayPlatform();
    QApplication app(argc, argv);
    setIdentity();
    QApplication::setFont(uiFont(14));
    Localization::instance().start();
    if (line.demo)
        applyDemoMode();

    const auto services = startServices(line);
    const auto backend =
        createBleBackend(Settings::instance().value(Settings::Key::BleBackend).toString());

    TavolinApp window(services->serverError(), std::make_shared<UrlLauncher>());
    QTimer::singleShot(0, &window, &TavolinApp::showWhenReady);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    setIdentity();
    const CommandLine line = CommandLine::parse(arguments);
    if (line.answered)
        return 0;
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "tavolin: %s\n", qPrintable(line.error));
        return 2;
    }
    return line.headless ? runHeadless(argc, argv, line) : runWindow(argc, argv, line);
}
