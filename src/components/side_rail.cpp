/*
 * Stacks the stops in a scrolling column and lets each one paint itself and handle its own mouse
 * and keys. A tap runs the stop's callback into SideRail::select(), which tells the owner first
 * and then passes the new selection to the stops. Each stop has one animation for its background
 * and one for its ripple; both merely request repaints, and paintEvent() reads their current
 * values together with the hover, focus and press state.
 */
#include "components/side_rail.h"

#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace
{

constexpr int kBackgroundMs = 200;
constexpr int kRippleMs = 300;

QColor stopColour(bool selected)
{
    return ui::look(selected ? ui::Pair::RailSelected : ui::Pair::Rail).background;
}

// One stop: its background follows the selection over 200 ms, a white veil shows the hover, a
// white ripple the press and a dashed white frame the keyboard focus.
class RailStop : public QWidget
{
public:
    RailStop(const SideRailStop &stop, bool selected, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        // Makes Qt repaint the stop when the pointer enters or leaves, which the hover veil in
        // paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 18, 8, 18);
        layout->setSpacing(6);
        // Either part may be null. The layout makes the stop the parent of those it gets.
        for (QWidget *part : {stop.icon, stop.label}) {
            if (!part)
                continue;
            // Lets presses on the icon or label reach the stop itself.
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout->addWidget(part, 0, Qt::AlignHCenter);
        }
        m_background.setDuration(kBackgroundMs);
        const QColor initial = stopColour(selected);
        // Equal ends give background() a valid colour before any change of selection.
        m_background.setStartValue(initial);
        m_background.setEndValue(initial);
        connect(&m_background, &QVariantAnimation::valueChanged, this, [this] { update(); });
        m_ripple.setDuration(kRippleMs);
        m_ripple.setStartValue(0.0);
        m_ripple.setEndValue(1.0);
        connect(&m_ripple, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    void setSelected(bool selected)
    {
        const QColor target = stopColour(selected);
        // Compared with the colour being headed for, not the one painted now, so a repeated call
        // does not restart the fade.
        if (target == m_background.endValue().value<QColor>())
            return;
        m_background.stop();
        // Starts from the colour on screen, so a change halfway through a fade does not jump.
        m_background.setStartValue(m_background.currentValue());
        m_background.setEndValue(target);
        m_background.start();
    }

    QColor background() const { return m_background.currentValue().value<QColor>(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), background());
        if (underMouse())
            painter.fillRect(rect(), ui::kHoverOnDark);
        if (ui::hasKeyboardFocus(this)) {
            painter.setPen(QPen(ui::look(ui::Pair::Rail).text, 2, Qt::DashLine));
            painter.drawRect(QRectF(rect()).adjusted(3, 3, -3, -3));
        }
        // Holding the button keeps the full ripple after its 300 ms; after a quick tap the ripple
        // still runs to its end.
        if (m_pressed || m_ripple.state() == QAbstractAnimation::Running) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(rect());
            // The diagonal is the longest distance inside the stop, so the ripple covers it
            // wherever the press fell. A stop of 90 x 120 gives a final radius of 150, and 75
            // halfway.
            const double radius =
                m_ripple.currentValue().toDouble() * std::hypot(double(width()), double(height()));
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::kRippleOnDark);
            painter.drawEllipse(m_pressAt, radius, radius);
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressed = true;
        m_pressAt = event->position();
        m_ripple.start();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a release that follows a left press on this stop counts.
        if (!m_pressed || event->button() != Qt::LeftButton)
            return;
        m_pressed = false;
        update();
        // Qt sends the release to the pressed widget even when the pointer has left it, so letting
        // go outside cancels the tap.
        if (rect().contains(event->position().toPoint()))
            m_onTap();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)
            m_onTap();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_onTap;
    QVariantAnimation m_background;
    QVariantAnimation m_ripple;
    bool m_pressed = false;
    QPointF m_pressAt;
};

} // namespace

SideRail::SideRail(const QList<SideRailStop> &stops, std::function<void(int)> onStopSelected,
                   QWidget *parent)
    : QWidget(parent), m_onStopSelected(std::move(onStopSelected))
{
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, so the stops fill the rail from side to side.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(ui::transparentSheet());
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < stops.size(); ++i) {
        auto *stop = new RailStop(
            stops[i], i == m_selected, [this, i] { select(i); }, column);
        m_stops.append(stop);
        layout->addWidget(stop);
    }
    // Takes up the spare height, which keeps the stops together at the top.
    layout->addStretch(1);
    scroll->setWidget(column);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

// The callback runs before m_selected and the colours change, and also when the selected stop is
// tapped again. It may be empty.
void SideRail::select(int index)
{
    if (m_onStopSelected)
        m_onStopSelected(index);
    m_selected = index;
    // The cast holds because the constructor fills m_stops with RailStop objects. Stops whose
    // state stays the same return early from setSelected().
    for (int i = 0; i < m_stops.size(); ++i)
        static_cast<RailStop *>(m_stops[i])->setSelected(i == index);
}
