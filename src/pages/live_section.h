#pragma once

#include <QColor>
#include <QFont>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

class LinkFront;
class StripChart;

// The live values of a device: acceleration and angular rate with their ranges, in tabular
// digits of one size, the trigger lamp, and beside them the strip chart of the last seconds.
// However fast samples come, the numbers are repainted at most every kNumbersMs, and only this
// section: it paints its own background, so the card beneath is not repainted with it.
class LiveSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNumbersMs = 80;
    static constexpr int kLampMs = 100;
    static constexpr int kValuePixels = 20;

    explicit LiveSection(const LinkFront &link, QWidget *parent = nullptr);

    // Paints since creation (for tests and benchmarks).
    int paintCount() const { return m_paints; }
    QColor lampColor() const { return m_lamp.currentValue().value<QColor>(); }
    StripChart *chart() const { return m_chart; }
    // The width the values and the lamp take; the rest is free for the chart.
    static int valuesWidth();

    // "1.50", "-250.00".
    static QString formatValue(double value);
    // The six values as painted: acceleration x, y, z, then angular rate x, y, z. A dash each
    // until the device's first sample, so that a silent device does not read as lying still.
    std::array<QString, 6> shownValues() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void sampleArrived();
    void frame();
    QRectF lampRect() const;

    const LinkFront &m_link;
    QTimer m_frameTimer;
    bool m_dirty = false;
    bool m_trigger = false;
    QVariantAnimation m_lamp;
    int m_paints = 0;
    StripChart *m_chart;
};
