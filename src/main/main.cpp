#include "app/app_context.h"
#include "app/command_line.h"
#include "app/event_dispatcher.h"
#include "app/headless_bridge.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/url_launcher.h"
#include "main/tavolin_app.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

namespace
{

void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tavolin"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavolin App"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
}

std::unique_ptr<AppContext> startContext(const CommandLine &line)
{
    AppContext::Options options;
    options.port = line.port;
    options.fallbackLogFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    auto context = AppContext::start(options);
    if (context->serverPort())
        std::printf("WebSocket data for Scratch: ws://127.0.0.1:%d/tav\n", context->serverPort());
    std::fflush(stdout);
    return context;
}

int runHeadless(int argc, char *argv[], const CommandLine &line)
{
    preferQtEventDispatcher();
    QCoreApplication app(argc, argv);
    setIdentity();
    if (line.demo)
        applyDemoMode();
    const auto context = startContext(line);
    if (!context->serverPort())
        return 1; // a bridge without its data server serves nobody (the reason is logged)
    HeadlessBridge bridge(context->deviceManager());
    if (!line.record.isEmpty() && !bridge.record(context->recorder(), line.record))
        return 1;
    if (!line.connect.isEmpty() || !line.replay.isEmpty()) {
        QTimer::singleShot(0, &bridge, [&bridge, &line] {
            QCoro::connect(bridge.start(line.connect, line.replay, line.loop), &bridge,
                           [](bool ok) {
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
    // The menu entry's name, by which desktops match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tavolin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tavolin_app_icon.svg")));
    QApplication::setFont(uiFont(14));
    qApp->setStyleSheet(ui::applicationStyleSheet());
    Localization::instance().start();
    if (line.demo)
        applyDemoMode();

    const auto context = startContext(line);
    TavolinApp window(*context, std::make_shared<UrlLauncher>());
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
