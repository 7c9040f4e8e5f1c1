#include "app/app_start.h"
#include "app/command_line.h"
#include "app/event_dispatcher.h"
#include "app/headless_bridge.h"
#include "app/private_libraries.h"
#include "app/stop_signals.h"
#include "app/window_entry.h"
#include "base/native_library.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace
{

int runHeadless(int argc, char *argv[], const CommandLine &line)
{
    preferQtEventDispatcher();
    QCoreApplication app(argc, argv);
    // Also while it starts: the signal waits for the event loop.
    StopSignals stopSignals;
    setAppIdentity();
    const auto context = startAppContext(line);
    if (!context->serverPort())
        return 1; // a bridge without its data server serves nobody (the reason is logged)
    HeadlessBridge bridge(context->deviceManager());
    QObject::connect(&stopSignals, &StopSignals::received, &bridge, &HeadlessBridge::shutDown);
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

// The window lives in a library of its own, so that the bridge starts without Qt's GUI.
int runWindow(int argc, char *argv[], const CommandLine &line)
{
    try {
        const NativeLibrary window(
            privateLibraryPath(QStringLiteral("libtavolin_window.so")),
            QStringLiteral("Reinstall Tavolin App, or run the bridge alone with --headless."));
        return window.resolve<TavolinRunWindow>("tavolinRunWindow")(argc, argv, &line);
    } catch (const LibraryLoadError &error) {
        std::fprintf(stderr, "tavolin: the window cannot start: %s\n", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    setAppIdentity();
    const CommandLine line = CommandLine::parse(arguments);
    if (line.answered)
        return 0;
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "tavolin: %s\n", qPrintable(line.error));
        return 2;
    }
    return line.headless ? runHeadless(argc, argv, line) : runWindow(argc, argv, line);
}
