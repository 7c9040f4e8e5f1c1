#include "main/tavolin_app.h"

#include "app/app_context.h"
#include "app/window_geometry.h"
#include "main/home_page.h"
#include "pages/coding_page.h"
#include "pages/devices_page.h"
#include "pages/server_notice.h"
#include "pages/status_line.h"

#include <QScreen>

TavolinApp::TavolinApp(AppContext &context, std::shared_ptr<const UrlLauncher> launcher,
                       QWidget *parent)
    : QMainWindow(parent), m_devices(new DevicesPage(new ServerNotice(context.server()),
                                                     context.deviceManager(), context.recorder())),
      m_home(new HomePage(m_devices, new CodingPage(std::move(launcher)),
                          new StatusLine(context.server(), context.deviceManager())))
{
    setWindowTitle(QStringLiteral("Tavolin App"));
    setCentralWidget(m_home);
}

void TavolinApp::showWhenReady()
{
    QScreen *display = screen();
    const QRect available = display->availableGeometry();
    const WindowGeometry geometry = windowGeometryFor(available.size());
    resize(geometry.size.toSize());
    setMinimumSize(geometry.minimumSize.toSize());
    QRect frame(QPoint(), size() + QSize(0, int(kTitleBarAllowance)));
    frame.moveCenter(available.center());
    move(frame.topLeft());
    setWindowTitle(QStringLiteral("Tavolin App"));
    show();
}
