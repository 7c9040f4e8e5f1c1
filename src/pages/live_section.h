#pragma once

#include <QColor>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

class DeviceLink;

// The live values of a device: acceleration, angular rate and the trigger lamp. However fast
// samples come, it repaints at most once per display frame, and only itself.
class LiveSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFrameMs = 16;
    static constexpr int kLampMs = 100;

    explicit LiveSection(const DeviceLink &link, QWidget *parent = nullptr);

    // Paints since creation (for tests and benchmarks).
    int paintCount() const { return m_paints; }
    QColor lampColor() const { return m_lamp.currentValue().value<QColor>(); }

    // "1.50", "-250.00".
    static QString formatValue(double value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void sampleArrived();
    void frame();

    const DeviceLink &m_link;
    QTimer m_frameTimer;
    bool m_dirty = false;
    bool m_trigger = false;
    QVariantAnimation m_lamp;
    int m_paints = 0;
};
