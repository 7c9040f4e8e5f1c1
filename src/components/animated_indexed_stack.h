#pragma once

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

class QStackedLayout;

// Shows one of its pages at a time; every page stays laid out and alive. A change of page fades
// the shown page out (150 ms), then fades the new one in (150 ms) while it settles from 101.5 %
// to full size. Only the last index asked for during a fade-out is shown; asking for the shown
// page again during the fade-out brings it back without showing another.
class AnimatedIndexedStack : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFadeMs = 150;

    AnimatedIndexedStack(const QList<QWidget *> &children, int index, QWidget *parent = nullptr);

    void setIndex(int index);
    int index() const { return m_requested; }
    // The page painted now (or being faded).
    int shownIndex() const { return m_index; }
    // 0 = invisible, 1 = fully shown.
    double progress() const { return m_progress; }

signals:
    void shownIndexChanged(int index);

private:
    class FadeCanvas;

    void run(QAbstractAnimation::Direction direction);
    void onFinished();
    void updateCanvas();

    QList<QWidget *> m_children;
    QStackedLayout *m_layout;
    FadeCanvas *m_canvas;
    QVariantAnimation m_controller;
    int m_index;
    int m_requested;
    double m_progress = 0.0;
};
