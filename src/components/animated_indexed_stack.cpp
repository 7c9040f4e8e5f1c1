/*
 * Fades between pages with a single animation that runs backward to fade the shown page out and
 * forward to fade the next one in. setIndex() records the request and starts a fade-out unless one
 * is already running; onFinished() then switches m_index and fades in whichever page was asked for
 * last. run() takes the picture and resumes from the current progress, and updateCanvas() puts the
 * canvas on top below progress 1 and the live page at 1.
 */
#include "components/animated_indexed_stack.h"

#include <QPainter>
#include <QStackedLayout>

// Paints a snapshot of the shown page with the fade's opacity and zoom while a fade runs, over
// the page's own background colour, so that nothing else shows through.
class AnimatedIndexedStack::FadeCanvas : public QWidget
{
public:
    using QWidget::QWidget;

    QPixmap snapshot;
    QColor background;
    double progress = 0.0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (snapshot.isNull())
            return;
        QPainter painter(this);
        // Filled before the opacity is set, so the backdrop stays solid and only the snapshot
        // turns translucent.
        painter.fillRect(rect(), background);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(progress);
        // At progress 0.5 the scale is 1.0075; moving the origin to the centre makes the zoom
        // spread evenly to all sides.
        const double scale = 1.015 - 0.015 * progress;
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.drawPixmap(rect(), snapshot);
    }
};

// `index` must name a page, since run() looks it up unchecked. The first page fades in too, as
// progress starts at 0.
AnimatedIndexedStack::AnimatedIndexedStack(const QList<QWidget *> &children, int index,
                                           QWidget *parent)
    : QWidget(parent), m_children(children), m_layout(new QStackedLayout(this)),
      m_canvas(new FadeCanvas(this)), m_index(index), m_requested(index)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *child : m_children)
        m_layout->addWidget(child);
    m_canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    m_layout->addWidget(m_canvas);
    m_layout->setCurrentWidget(m_children.value(m_index));

    m_controller.setDuration(kFadeMs);
    m_controller.setStartValue(0.0);
    m_controller.setEndValue(1.0);
    connect(&m_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        updateCanvas();
    });
    connect(&m_controller, &QVariantAnimation::finished, this, &AnimatedIndexedStack::onFinished);
    run(QAbstractAnimation::Forward);
}

void AnimatedIndexedStack::setIndex(int index)
{
    if (index < 0 || index >= m_children.size())
        return;
    m_requested = index;
    // A running fade-out is left alone: onFinished() reads m_requested at its end.
    const bool fadingOut = m_controller.state() == QAbstractAnimation::Running &&
                           m_controller.direction() == QAbstractAnimation::Backward;
    if (index != m_index && !fadingOut)
        run(QAbstractAnimation::Backward);
}

void AnimatedIndexedStack::run(QAbstractAnimation::Direction direction)
{
    // Restarting the animation can emit valueChanged, whose handler overwrites m_progress, so the
    // starting point is kept here.
    const double from = m_progress;
    // A page that the layout hides cannot be grabbed: make it current for the snapshot.
    m_layout->setCurrentWidget(m_children[m_index]);
    m_canvas->snapshot = m_children[m_index]->grab();
    m_canvas->background = m_children[m_index]->palette().color(QPalette::Window);
    m_controller.stop();
    m_controller.setDirection(direction);
    m_controller.start(); // starts from either end
    // Interrupted at 0.4, a fade-in turns round at 60 ms and needs only those 60 ms to fade out.
    m_controller.setCurrentTime(int(from * kFadeMs));
    m_progress = from;
    updateCanvas();
}

void AnimatedIndexedStack::onFinished()
{
    if (m_controller.direction() == QAbstractAnimation::Forward) {
        m_progress = 1.0;
        updateCanvas();
        return;
    }
    m_progress = 0.0;
    if (m_requested != m_index) {
        m_index = m_requested;
        emit shownIndexChanged(m_index);
    }
    run(QAbstractAnimation::Forward);
}

void AnimatedIndexedStack::updateCanvas()
{
    const bool fading = m_progress < 1.0;
    QWidget *current = fading ? static_cast<QWidget *>(m_canvas) : m_children[m_index];
    if (m_layout->currentWidget() != current)
        m_layout->setCurrentWidget(current);
    m_canvas->progress = m_progress;
    if (fading)
        m_canvas->update();
}
