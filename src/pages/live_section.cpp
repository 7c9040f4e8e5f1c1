#include "pages/live_section.h"

#include "app/link_front.h"
#include "base/localization.h"
#include "base/log_categories.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "pages/strip_chart.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace
{

const QFont &titleFont()
{
    static const QFont font = uiFont(13, QFont::Medium);
    return font;
}

const QFont &axisFont()
{
    static const QFont font = uiFont(14);
    return font;
}

const QFont &valueFont()
{
    static const QFont font = uiFont(LiveSection::kValuePixels, QFont::Medium);
    return font;
}

// Digits drawn in cells of one width, so that numbers keep their place as they change whatever
// the font's own figures are.
struct Tabular {
    double digit = 0;
    double point = 0;

    static const Tabular &metrics()
    {
        static const Tabular tabular = [] {
            const QFontMetricsF metrics(valueFont());
            Tabular t;
            for (char c = '0'; c <= '9'; ++c)
                t.digit = std::max(t.digit, metrics.horizontalAdvance(QLatin1Char(c)));
            t.point = metrics.horizontalAdvance(QLatin1Char('.'));
            return t;
        }();
        return tabular;
    }

    double width(const QString &text) const
    {
        double w = 0;
        for (const QChar c : text)
            w += c == QLatin1Char('.') ? point : digit;
        return w;
    }

    // Right-aligned in `cell`.
    void draw(QPainter &painter, const QRectF &cell, const QString &text) const
    {
        double x = cell.right() - width(text);
        for (const QChar c : text) {
            const double advance = c == QLatin1Char('.') ? point : digit;
            painter.drawText(QRectF(x, cell.top(), advance, cell.height()), Qt::AlignCenter,
                             QString(c));
            x += advance;
        }
    }
};

constexpr double kAxisWidth = 18;
constexpr double kCellGap = 14;
constexpr double kTriggerWidth = 96;
constexpr double kLampSize = 28;

// The widest value any range gives.
double valueCellWidth()
{
    return Tabular::metrics().width(QStringLiteral("-2000.00"));
}

double sectionWidth()
{
    return 3 * (kAxisWidth + valueCellWidth()) + 2 * kCellGap;
}

} // namespace

LiveSection::LiveSection(const LinkFront &link, QWidget *parent)
    : QWidget(parent), m_link(link), m_chart(new StripChart(link, this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(kNumbersMs);
    m_frameTimer.setTimerType(Qt::PreciseTimer); // not grouped with the other cards' paints
    connect(&m_frameTimer, &QTimer::timeout, this, &LiveSection::frame);
    connect(&link, &LinkFront::sampleProcessed, this, &LiveSection::sampleArrived);
    m_lamp.setDuration(kLampMs);
    m_lamp.setEasingCurve(QEasingCurve::InOutCubic);
    m_lamp.setStartValue(ui::kLampOff);
    m_lamp.setEndValue(ui::kLampOff);
    connect(&m_lamp, &QVariantAnimation::valueChanged, this,
            [this] { update(lampRect().toAlignedRect()); });
}

int LiveSection::valuesWidth()
{
    return int(std::ceil(sectionWidth() + 24 + kTriggerWidth));
}

QString LiveSection::formatValue(double value)
{
    QString text = QString::number(value, 'f', 2);
    return text == QLatin1String("-0.00") ? QStringLiteral("0.00") : text;
}

std::array<QString, 6> LiveSection::shownValues() const
{
    std::array<QString, 6> texts;
    const bool sampled = m_link.eventCount() > 0;
    for (int i = 0; i < 3; ++i) {
        texts[i] = sampled ? formatValue(m_link.acc()[i]) : QStringLiteral("–");
        texts[3 + i] = sampled ? formatValue(m_link.gyr()[i]) : QStringLiteral("–");
    }
    return texts;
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
        m_lamp.setEndValue(m_trigger ? ui::kLampOn : ui::kLampOff);
        m_lamp.start();
    }
    update(QRect(0, 0, valuesWidth(), height()));
}

void LiveSection::resizeEvent(QResizeEvent *event)
{
    // The chart takes what the values leave, when that is enough to read it.
    const int left = valuesWidth() + 12;
    m_chart->setGeometry(left, 0, width() - left, height());
    m_chart->setVisible(m_chart->width() >= 120);
    QWidget::resizeEvent(event);
}

QRectF LiveSection::lampRect() const
{
    const double left = sectionWidth() + 24;
    return QRectF(left + 8, height() / 2.0 - kLampSize / 2 + 8, kLampSize, kLampSize);
}

void LiveSection::paintEvent(QPaintEvent *event)
{
    ++m_paints;
    QPainter painter(this);
    painter.fillRect(event->rect(), ui::kSurface); // the card's own colour
    painter.setRenderHint(QPainter::Antialiasing);
    const Tabular &tabular = Tabular::metrics();
    const double rowHeight = height() / 2.0;
    const double titleHeight = QFontMetricsF(titleFont()).height() + 2;
    const double valueHeight = QFontMetricsF(valueFont()).height() + 2;
    const double padding = std::max(0.0, (rowHeight - titleHeight - valueHeight) / 2);

    const std::array<QString, 6> values = shownValues();
    const auto section = [&](int row, const char *titleKey, int range, ui::Pair valuePair) {
        const double top = row * rowHeight + padding;
        painter.setFont(titleFont());
        painter.setPen(ui::look(ui::Pair::Page).text);
        const QString title = trKey(titleKey);
        const QRectF titleRect(0, top, sectionWidth(), titleHeight);
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
        // A recording does not say the ranges its device measured with.
        if (m_link.record()->connectMode != Transport::Replay) {
            painter.setPen(ui::look(ui::Pair::Muted).text);
            painter.drawText(titleRect.adjusted(
                                 QFontMetricsF(titleFont()).horizontalAdvance(title) + 8, 0, 0, 0),
                             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("±%1").arg(range));
        }
        static const char *axes[] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i) {
            const double left = i * (kAxisWidth + valueCellWidth() + kCellGap);
            const QRectF axis(left, top + titleHeight, kAxisWidth, valueHeight);
            painter.setFont(axisFont());
            painter.setPen(ui::look(ui::Pair::Muted).text);
            painter.drawText(axis, Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(axes[i]));
            painter.setFont(valueFont());
            painter.setPen(ui::look(valuePair).text);
            tabular.draw(painter, QRectF(axis.right(), axis.top(), valueCellWidth(), valueHeight),
                         values[3 * row + i]);
        }
    };
    section(0, "devices.acceleration", m_link.record()->accScale, ui::Pair::Acceleration);
    section(1, "devices.gyroscope", m_link.record()->gyrScale, ui::Pair::AngularRate);

    const double triggerLeft = sectionWidth() + 24;
    painter.setPen(QPen(ui::kRule, 1));
    painter.drawLine(QPointF(triggerLeft - 12, 8), QPointF(triggerLeft - 12, height() - 8));
    painter.setFont(titleFont());
    painter.setPen(ui::look(ui::Pair::Page).text);
    const QRectF lamp = lampRect();
    painter.drawText(QRectF(triggerLeft, lamp.top() - titleHeight - 6, kTriggerWidth, titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, trKey("devices.trigger") + QLatin1Char(' '));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lampColor());
    painter.drawEllipse(lamp);
    if (lcDevicesPage().isDebugEnabled())
        qCDebug(lcDevicesPage).noquote() << QStringLiteral("Tav data: acc %1 %2 %3")
                                                .arg(m_link.acc()[0])
                                                .arg(m_link.acc()[1])
                                                .arg(m_link.acc()[2]);
}
