#pragma once

#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <vector>

class LinkFront;

// The last kWindowMs of a device's samples as a strip chart: acceleration x, y, z above,
// angular rate x, y, z below, trigger marks along the bottom. Samples are folded into time
// buckets as they arrive (a few comparisons each, whatever the data rate); the lines are built
// from the buckets at most every kFrameMs and painted from those cached paths over a cached
// background.
class StripChart : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWindowMs = 5000;
    static constexpr int kBucketMs = 20;
    static constexpr int kBuckets = kWindowMs / kBucketMs;
    static constexpr int kFrameMs = 34;
    // Empty buckets a line bridges before it breaks.
    static constexpr int kBridgedBuckets = 5;

    explicit StripChart(const LinkFront &link, QWidget *parent = nullptr);

    // Paints since creation (for tests and benchmarks).
    int paintCount() const { return m_paints; }
    // Buckets in the window that hold samples.
    int filledBuckets() const;
    // The pieces each line is drawn in: one unless the device left a gap.
    int linePieces() const { return int(m_lines[0].size()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kChannels = 6;

    struct Bucket {
        qint64 index = -1; // kBucketMs periods since the chart started; -1: empty
        std::array<float, kChannels> sum{};
        int count = 0;
        bool trigger = false;
    };

    void sampleArrived();
    void frame();
    void rebuildPaths();
    // The panes, their middle lines and the x, y, z legend, drawn once per size.
    void paintBackground();

    const LinkFront &m_link;
    // Milliseconds from the chart's start to `at`; 0 for earlier times.
    qint64 msSinceStart(std::chrono::steady_clock::time_point at) const;
    qint64 msSinceStart() const { return msSinceStart(std::chrono::steady_clock::now()); }

    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::vector<Bucket> m_ring; // kBuckets, by index modulo kBuckets
    QTimer m_frameTimer;
    bool m_dirty = false;
    qint64 m_lastSampleBucket = -1;
    QPixmap m_background;
    // Per channel, its lines: one polyline per stretch without a gap.
    std::array<std::vector<QPolygonF>, kChannels> m_lines;
    QPainterPath m_triggers;
    std::array<double, 2> m_limits{}; // the half-height of each pane, in the channel's unit
    int m_paints = 0;
};
