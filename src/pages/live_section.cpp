#include "pages/live_section.h"

#include "base/color_snippet.h"
#include "base/localization.h"
#include "base/log_categories.h"
#include "components/ui_font.h"
#include "devices/device_link.h"

#include <QPaintEvent>
#include <QPainter>

namespace
{

const QColor &lampOn()
{
    static const QColor colour = colorConvert(QStringLiteral("#60db65"));
    return colour;
}

const QColor &lampOff()
{
    static const QColor colour = colorConvert(QStringLiteral("#87979e"));
    return colour;
}

} // namespace

LiveSection::LiveSection(const DeviceLink &link, QWidget *parent) : QWidget(parent), m_link(link)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(kFrameMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &LiveSection::frame);
    connect(&link, &DeviceLink::sampleProcessed, this, &LiveSection::sampleArrived);
    m_lamp.setDuration(kLampMs);
    m_lamp.setEasingCurve(QEasingCurve::InOutCubic);
    m_lamp.setStartValue(lampOff());
    m_lamp.setEndValue(lampOff());
    connect(&m_lamp, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QString LiveSection::formatValue(double value)
{
    QString text = QString::number(value, 'f', 2);
    return text == QLatin1String("-0.00") ? QStringLiteral("0.00") : text;
}

void LiveSection::sampleArrived()
{
    m_dirty = true;
    if (!m_frameTimer.isActive())
        m_frameTimer.start();
}

void LiveSection::frame()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    if (m_link.trigger() != m_trigger) {
        m_trigger = m_link.trigger();
        m_lamp.stop();
        m_lamp.setStartValue(m_lamp.currentValue());
        m_lamp.setEndValue(m_trigger ? lampOn() : lampOff());
        m_lamp.start();
    }
    update();
}

const QFont &LiveSection::valueFont(ValueFont &cached, const QString &widest, double cell)
{
    if (cached.widest == widest && cached.cell == cell)
        return cached.font;
    int size = 32;
    while (size > 14 && QFontMetricsF(uiFont(size, QFont::Medium)).horizontalAdvance(widest) > cell)
        --size;
    cached = {widest, cell, uiFont(size, QFont::Medium)};
    return cached.font;
}

void LiveSection::paintEvent(QPaintEvent *event)
{
    ++m_paints;
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white); // the card's own colour
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = width() / 8.0;
    const QRectF parts[3] = {QRectF(0, 0, 3 * unit, height()),
                             QRectF(3 * unit, 0, 3 * unit, height()),
                             QRectF(6 * unit, 0, 2 * unit, height())};
    const double dividerTop = (height() - 140) / 2.0;
    painter.setPen(QPen(QColor(0, 0, 0, 31), 1));
    for (int i = 1; i < 3; ++i)
        painter.drawLine(QPointF(parts[i].left(), dividerTop),
                         QPointF(parts[i].left(), dividerTop + 140));

    const QFont titleFont = uiFont(18, QFont::Medium);
    const QFont labelFont = uiFont(24);
    // The widest value of the device's current range must fit its cell.
    const double valueCell = (parts[0].width() - 32) / 3.0 -
                             QFontMetricsF(labelFont).horizontalAdvance(QStringLiteral("x:")) - 8;
    const auto titleRect = [](const QRectF &part) {
        return QRectF(part.left() + 16, part.top() + 8, part.width() - 32, 30);
    };
    const auto values = [&](const QRectF &part, const char *titleKey,
                            const std::array<double, 3> &v, const QColor &colour,
                            const QFont &valueFontOfPart) {
        painter.setFont(titleFont);
        painter.setPen(QColor(0x30, 0x38, 0x41));
        painter.drawText(titleRect(part), Qt::AlignLeft | Qt::AlignVCenter, trKey(titleKey));
        const double slot = (part.width() - 32) / 3.0;
        static const char *axes[] = {"x:", "y:", "z:"};
        for (int i = 0; i < 3; ++i) {
            const QRectF cell(part.left() + 16 + i * slot, part.top() + 50, slot, 60);
            painter.setFont(labelFont);
            painter.setPen(QColor(0x30, 0x38, 0x41));
            const double labelWidth =
                QFontMetricsF(labelFont).horizontalAdvance(QLatin1String(axes[i])) + 4;
            painter.drawText(QRectF(cell.left(), cell.top(), labelWidth, cell.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(axes[i]));
            painter.setFont(valueFontOfPart);
            painter.setPen(colour);
            painter.drawText(cell.adjusted(labelWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             formatValue(v[i]));
        }
    };
    values(parts[0], "devices.acceleration", m_link.acc(), colorConvert(QStringLiteral("#f09224")),
           valueFont(m_valueFonts[0], QStringLiteral("-%1.00").arg(m_link.record()->accScale),
                     valueCell));
    values(parts[1], "devices.gyroscope", m_link.gyr(), colorConvert(QStringLiteral("#214e5e")),
           valueFont(m_valueFonts[1], QStringLiteral("-%1.00").arg(m_link.record()->gyrScale),
                     valueCell));

    painter.setFont(titleFont);
    painter.setPen(QColor(0x30, 0x38, 0x41));
    painter.drawText(titleRect(parts[2]), Qt::AlignLeft | Qt::AlignVCenter,
                     trKey("devices.trigger") + QLatin1Char(' '));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lampColor());
    painter.drawEllipse(QRectF(parts[2].left() + 16, parts[2].top() + 56, 48, 48));
    if (lcDevicesPage().isDebugEnabled())
        qCDebug(lcDevicesPage).noquote() << QStringLiteral("Tav data: acc %1 %2 %3")
                                                .arg(m_link.acc()[0])
                                                .arg(m_link.acc()[1])
                                                .arg(m_link.acc()[2]);
}
