#include "main/app_services.h"
#include "main/tavolin_app.h"
#include "utils/localization.h"
#include "utils/ui_font.h"
#include "utils/url_launcher.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    chooseDisplayPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavolin App"));
    QApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
    QApplication::setFont(uiFont(14));
    Localization::instance().start();

    const auto services = AppServices::start({});

    TavolinApp window(services->serverError(), std::make_shared<UrlLauncher>());
    QTimer::singleShot(0, &window, &TavolinApp::showWhenReady);
    return app.exec();
}
