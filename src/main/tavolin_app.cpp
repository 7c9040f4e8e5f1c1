#include "main/tavolin_app.h"

#include "app/app_context.h"
#include "app/window_geometry.h"
#include "main/home_page.h"
#include "pages/coding_page.h"
#include "pages/devices_page.h"

#include <QScreen>

TavolinApp::TavolinApp(AppContext &context, std::shared_ptr<const UrlLauncher> launcher,
                       QWidget *parent)
    : QMainWindow(parent), m_devices(new DevicesPage(context.serverError(), context.deviceManager(),
                                                     context.recorder())),
      m_home(new HomePage(m_devices, new CodingPage(std::move(launcher))))
{
    setWindowTitle(QStringLiteral("Tavolin App"));
    setCentralWidget(m_home);
}

void TavolinApp::showWhenReady()
{
    QScreen *display = screen();
    const QSizeF logical =
        QSizeF(display->geometry().size() * display->devicePixelRatio()) / devicePixelRatioF();
    const WindowGeometry geometry = windowGeometryFor(logical);
    resize(geometry.size.toSize());
    setMinimumSize(geometry.minimumSize.toSize());
    QRect frame(QPoint(), size());
    frame.moveCenter(display->availableGeometry().center());
    move(frame.topLeft());
    setWindowTitle(QStringLiteral("Tavolin App"));
    show();
}
