#include "main/tavolin_app.h"

#include "main/window_geometry.h"

#include <QScreen>

TavolinApp::TavolinApp(QWidget *parent) : QMainWindow(parent) {}

void TavolinApp::showWhenReady()
{
    QScreen *display = screen();
    const QSizeF logical = QSizeF(display->geometry().size() * display->devicePixelRatio()) /
                           devicePixelRatioF();
    const WindowGeometry geometry = windowGeometryFor(logical);
    resize(geometry.size.toSize());
    setMinimumSize(geometry.minimumSize.toSize());
    QRect frame(QPoint(), size());
    frame.moveCenter(display->availableGeometry().center());
    move(frame.topLeft());
    setWindowTitle(QStringLiteral("Tavolin App"));
    show();
}
