#pragma once

#include <QTimer>
#include <QWidget>

// A small turning arc in the brand orange that shows work in progress. It only animates while
// visible.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};
