#pragma once

#include <QColor>
#include <QFont>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>

class DeviceLink;

// The live values of a device: acceleration, angular rate and the trigger lamp. However fast
// samples come, it repaints at most once per display frame, and only itself: it paints its own
// background, so the card beneath is not repainted with it.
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
    // The value font of a part: 32 pixels, or less where `widest` would not fit `cell`.
    struct ValueFont {
        QString widest;
        double cell = -1;
        QFont font;
    };

    void sampleArrived();
    void frame();
    static const QFont &valueFont(ValueFont &cached, const QString &widest, double cell);

    const DeviceLink &m_link;
    QTimer m_frameTimer;
    bool m_dirty = false;
    bool m_trigger = false;
    QVariantAnimation m_lamp;
    int m_paints = 0;
    // Per part (acceleration, angular rate), for the range and width it was found for.
    std::array<ValueFont, 2> m_valueFonts;
};
