#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A small turning arc that shows work in progress. It only animates while visible.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(int size, QColor color = QColor(0xf0, 0x92, 0x24), QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor m_color;
    QTimer m_timer;
    int m_angle = 0;
};
