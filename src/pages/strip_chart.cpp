#include "pages/strip_chart.h"

#include "app/link_front.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace
{

// x, y, z of each pane.
const std::array<QColor, 3> &axisColours()
{
    static const std::array<QColor, 3> colours{ui::look(ui::Pair::AxisX).text,
                                               ui::look(ui::Pair::AxisY).text,
                                               ui::look(ui::Pair::AxisZ).text};
    return colours;
}

constexpr double kLegendWidth = 16;

} // namespace

StripChart::StripChart(const LinkFront &link, QWidget *parent)
    : QWidget(parent), m_link(link), m_ring(kBuckets)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frameTimer.setInterval(kFrameMs);
    // A coarse timer would be moved to fire with the other cards' (Qt groups coarse timers to
    // save wake-ups), and all four charts would then paint in one pass of the event loop.
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &StripChart::frame);
    connect(&link, &LinkFront::sampleProcessed, this, &StripChart::sampleArrived);
}

qint64 StripChart::msSinceStart(std::chrono::steady_clock::time_point at) const
{
    return std::max<qint64>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(at - m_start).count());
}

int StripChart::filledBuckets() const
{
    const qint64 now = msSinceStart() / kBucketMs;
    return int(std::count_if(m_ring.begin(), m_ring.end(), [now](const Bucket &b) {
        return b.index >= 0 && now - b.index < kBuckets;
    }));
}

void StripChart::sampleArrived()
{
    // The sample's bucket is the one of the time it was decoded, however late it is read.
    const qint64 index = msSinceStart(m_link.sampleTime()) / kBucketMs;
    Bucket &bucket = m_ring[size_t(index % kBuckets)];
    if (bucket.index != index)
        bucket = Bucket{index};
    const auto &acc = m_link.acc();
    const auto &gyr = m_link.gyr();
    for (int i = 0; i < 3; ++i) {
        bucket.sum[size_t(i)] += float(acc[size_t(i)]);
        bucket.sum[size_t(i + 3)] += float(gyr[size_t(i)]);
    }
    ++bucket.count;
    bucket.trigger = bucket.trigger || m_link.trigger();
    m_lastSampleBucket = index;
    m_dirty = true;
    if (!m_frameTimer.isActive() && isVisible())
        m_frameTimer.start();
}

void StripChart::frame()
{
    // The chart keeps scrolling until the last sample has left the window; a hidden one waits for
    // the next sample after it is shown again.
    const qint64 now = msSinceStart() / kBucketMs;
    if (!isVisible() || (!m_dirty && now - m_lastSampleBucket > kBuckets)) {
        m_frameTimer.stop();
        return;
    }
    m_dirty = false;
    rebuildPaths();
    update();
}

void StripChart::resizeEvent(QResizeEvent *event)
{
    rebuildPaths();
    QWidget::resizeEvent(event);
}

void StripChart::rebuildPaths()
{
    const double plotWidth = width() - kLegendWidth;
    const double paneHeight = (height() - 8) / 2.0;
    const double elapsed = double(msSinceStart());
    const qint64 now = msSinceStart() / kBucketMs;
    // Each pane scales to its largest value in the window, within the device's range.
    const std::array<double, 2> floor{0.5, 50};
    const std::array<double, 2> range{double(m_link.record()->accScale),
                                      double(m_link.record()->gyrScale)};
    std::array<double, 2> peak = floor;
    for (const Bucket &b : m_ring) {
        if (b.index < 0 || now - b.index >= kBuckets || b.count == 0)
            continue;
        for (int c = 0; c < kChannels; ++c)
            peak[size_t(c / 3)] =
                std::max(peak[size_t(c / 3)], std::abs(double(b.sum[size_t(c)]) / b.count));
    }
    for (int pane = 0; pane < 2; ++pane)
        m_limits[size_t(pane)] = std::min(range[size_t(pane)], peak[size_t(pane)] * 1.1);

    for (std::vector<QPolygonF> &lines : m_lines)
        lines.clear();
    m_triggers.clear();
    bool open = false;
    qint64 lastFilled = 0;
    // Oldest to newest; the lines bridge a few empty buckets (samples come in bursts), or the
    // time of two and a half samples at a slow data rate, and break where the device sent nothing
    // for longer.
    const int rate = m_link.record()->dataRate;
    const qint64 bridged =
        std::max<qint64>(kBridgedBuckets, rate > 0 ? 2500 / (qint64(rate) * kBucketMs) : 0);
    // Never before the first bucket: the ring is indexed by a non-negative bucket number.
    for (qint64 index = std::max<qint64>(0, now - kBuckets + 1); index <= now; ++index) {
        const Bucket &b = m_ring[size_t(index % kBuckets)];
        if (b.index != index || b.count == 0)
            continue;
        if (index - lastFilled > bridged)
            open = false;
        lastFilled = index;
        const double x =
            kLegendWidth + plotWidth -
            (elapsed - double(index * kBucketMs + kBucketMs / 2)) / kWindowMs * plotWidth;
        for (int c = 0; c < kChannels; ++c) {
            const int pane = c / 3;
            const double mid = pane * (paneHeight + 8) + paneHeight / 2;
            const double value = double(b.sum[size_t(c)]) / b.count;
            const double y =
                mid - std::clamp(value / m_limits[size_t(pane)], -1.0, 1.0) * (paneHeight / 2 - 1);
            std::vector<QPolygonF> &lines = m_lines[size_t(c)];
            if (!open) {
                lines.emplace_back();
                lines.back().reserve(kBuckets);
            }
            lines.back().append(QPointF(x, y));
        }
        open = true;
        if (b.trigger)
            m_triggers.addRect(QRectF(x - 1, height() - 5, 2, 5));
    }
}

void StripChart::paintEvent(QPaintEvent *)
{
    ++m_paints;
    QPainter painter(this);
    if (m_background.size() != size() * devicePixelRatioF())
        paintBackground();
    painter.drawPixmap(0, 0, m_background);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < kChannels; ++c) {
        // A cosmetic pen one pixel wide takes the rasteriser's fast line path.
        QPen pen(axisColours()[size_t(c % 3)], 1);
        pen.setCosmetic(true);
        painter.setPen(pen);
        for (const QPolygonF &line : m_lines[size_t(c)])
            painter.drawPolyline(line);
    }
    painter.setPen(Qt::NoPen);
    painter.fillPath(m_triggers, ui::kLampOn);
}

void StripChart::paintBackground()
{
    m_background = QPixmap(size() * devicePixelRatioF());
    m_background.setDevicePixelRatio(devicePixelRatioF());
    m_background.fill(ui::kSurface);
    QPainter painter(&m_background);
    const double paneHeight = (height() - 8) / 2.0;
    painter.setFont(uiFont(11));
    for (int pane = 0; pane < 2; ++pane) {
        const QRectF area(kLegendWidth, pane * (paneHeight + 8), width() - kLegendWidth,
                          paneHeight);
        painter.fillRect(area, ui::kChartPane);
        painter.setPen(ui::kGrid);
        painter.drawLine(QPointF(area.left(), area.center().y()),
                         QPointF(area.right(), area.center().y()));
        // x, y, z in their colours beside the pane.
        static const char *axes[] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i) {
            painter.setPen(axisColours()[size_t(i)]);
            painter.drawText(
                QRectF(0, area.top() + i * paneHeight / 3, kLegendWidth - 4, paneHeight / 3),
                Qt::AlignRight | Qt::AlignVCenter, QLatin1String(axes[i]));
        }
    }
}
