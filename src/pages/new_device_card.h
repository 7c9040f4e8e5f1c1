#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <functional>

// The card that adds a device: a plus in a circle beside "add device". It lifts off the page
// (elevation 2) and lies flat under the pointer (elevation 0), over 200 ms. Return or Space
// opens it from the keyboard, and it shows when it has the focus.
class NewDeviceCard : public QWidget
{
    Q_OBJECT
public:
    explicit NewDeviceCard(std::function<void()> onTap, QWidget *parent = nullptr);

    double elevation() const { return m_elevation.currentValue().toDouble(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void animateTo(double elevation);

    std::function<void()> m_onTap;
    QVariantAnimation m_elevation;
};
