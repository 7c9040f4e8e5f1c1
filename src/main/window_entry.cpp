#include "app/window_entry.h"

#include "app/app_start.h"
#include "app/core_front.h"
#include "app/event_dispatcher.h"
#include "app/stop_signals.h"
#include "base/localization.h"
#include "base/log_categories.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/url_launcher.h"
#include "main/single_window.h"
#include "main/tavolin_app.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

extern "C" Q_DECL_EXPORT int tavolinRunWindow(int argc, char *argv[], const CommandLine *line)
{
    chooseDisplayPlatform();
    preferQtEventDispatcher();
    QApplication app(argc, argv);
    // Stopped by the system or Ctrl-C as by the user's closing it, dialogs open or not, also while
    // it starts (the signal waits for the event loop).
    StopSignals stopSignals;
    setAppIdentity();
    // Before the log file and the data server, which belong to the copy that runs.
    SingleWindow singleWindow;
    if (!singleWindow.claim()) {
        std::printf("Tavolin App is already running: its window is brought to the front.\n");
        return 0;
    }
    // The menu entry's name, by which desktops match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tavolin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tavolin_app_icon.svg")));
    QApplication::setFont(uiFont(14));
    ui::applyApplicationStyle(app);
    Localization::instance().start();

    // The core serves Scratch from its own thread while the window is built, and whatever the
    // window does later.
    const auto context = startAppContext(*line, true);
    // The window stays open whatever holds the port, so it takes the port over once it is free.
    context->retryServerWhilePortInUse();
    CoreFront core(*context);
    TavolinApp window(core, std::make_shared<UrlLauncher>());
    QTimer::singleShot(0, &window, &TavolinApp::showWhenReady);
    QObject::connect(&singleWindow, &SingleWindow::activationRequested, &window, [&window] {
        qCInfo(lcWindow) << "Another start of Tavolin App brought this window to the front";
        window.bringToFront();
    });
    QObject::connect(&stopSignals, &StopSignals::received, &window, [&window] {
        window.closeWithoutAsking();
        QCoreApplication::quit();
    });
    return app.exec();
}
