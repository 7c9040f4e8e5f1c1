#include "components/spinner.h"

#include "components/brand_colors.h"

#include <QPainter>

Spinner::Spinner(int size, QWidget *parent) : QWidget(parent)
{
    setFixedSize(size, size);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int pen = qMax(2, width() / 10);
    painter.setPen(QPen(kBrandOrange, pen, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(rect().adjusted(pen, pen, -pen, -pen), -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
