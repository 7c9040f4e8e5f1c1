#include "main/app_services.h"
#include "main/tavolin_app.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    chooseDisplayPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolin App"));
    QApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));

    const auto services = AppServices::start({});

    TavolinApp window;
    QTimer::singleShot(0, &window, &TavolinApp::showWhenReady);
    return app.exec();
}
