#include "pages/new_device_card.h"

#include "base/localization.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "pages/connected_device_card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

NewDeviceCard::NewDeviceCard(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setFixedHeight(ConnectedDeviceCard::kCompactHeight);
    setFocusPolicy(Qt::StrongFocus);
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
        painter.fillPath(shadow, ui::kShadow);
    }
    QPainterPath path;
    path.addRoundedRect(card, 10, 10);
    painter.fillPath(path, ui::look(ui::Pair::AddCard).background);
    if (ui::hasKeyboardFocus(this)) {
        painter.setPen(QPen(ui::kFocus, 3));
        painter.drawRoundedRect(card.adjusted(1.5, 1.5, -1.5, -1.5), 10, 10);
    }
    // The plus sign beside the words, both centred.
    painter.setFont(uiFont(24));
    const QString text = trKey("devices.addDevice");
    const double textWidth = QFontMetricsF(painter.font()).horizontalAdvance(text);
    const double left = card.center().x() - (48 + 16 + textWidth) / 2;
    const QPixmap plus = tintedSvg(QStringLiteral(":/icons/add.svg"), QSize(48, 48),
                                   ui::look(ui::Pair::AddCard).text, devicePixelRatioF());
    painter.drawPixmap(QPointF(left, card.center().y() - 24), plus);
    painter.setPen(ui::look(ui::Pair::AddCard).text);
    painter.drawText(QRectF(left + 64, card.top(), textWidth + 4, card.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
}

void NewDeviceCard::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}
