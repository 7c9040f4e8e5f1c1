#include "pages/new_device_card.h"

#include "base/color_snippet.h"
#include "base/localization.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "pages/connected_device_card.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

NewDeviceCard::NewDeviceCard(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setFixedHeight(ConnectedDeviceCard::kHeight);
    setMinimumWidth(ConnectedDeviceCard::kMinimumWidth);
    setCursor(Qt::PointingHandCursor);
    m_elevation.setDuration(200);
    m_elevation.setStartValue(2.0);
    m_elevation.setEndValue(2.0);
    connect(&m_elevation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void NewDeviceCard::animateTo(double elevation)
{
    m_elevation.stop();
    m_elevation.setStartValue(m_elevation.currentValue());
    m_elevation.setEndValue(elevation);
    m_elevation.start();
}

void NewDeviceCard::enterEvent(QEnterEvent *event)
{
    animateTo(0.0);
    QWidget::enterEvent(event);
}

void NewDeviceCard::leaveEvent(QEvent *event)
{
    animateTo(2.0);
    QWidget::leaveEvent(event);
}

void NewDeviceCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onTap)
        m_onTap();
}

void NewDeviceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0, 0, -4, -4);
    const double lift = elevation();
    for (int i = int(std::round(lift * 2)); i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.translated(0, i), 10, 10);
        painter.fillPath(shadow, QColor(0, 0, 0, 12));
    }
    QPainterPath path;
    path.addRoundedRect(card, 10, 10);
    painter.fillPath(path, colorConvert(QStringLiteral("#e7dfd6")));
    const QPixmap plus = tintedSvg(QStringLiteral(":/icons/add.svg"), QSize(60, 60),
                                   colorConvert(QStringLiteral("#d0c9be")), devicePixelRatioF());
    painter.drawPixmap(QPointF(card.center().x() - 30, card.center().y() - 56), plus);
    painter.setFont(uiFont(24));
    painter.setPen(colorConvert(QStringLiteral("#87979e")));
    painter.drawText(QRectF(card.left(), card.center().y() + 12, card.width(), 40), Qt::AlignCenter,
                     trKey("devices.addDevice"));
}
