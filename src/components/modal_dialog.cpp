/*
 * Shows a dialog inside the window it belongs to: showOver() lays a Barrier over the window and
 * makes it the dialog's parent, without a nested event loop, so the result arrives through
 * finished(). The close button, Escape and a click on the barrier all go through finish(), which
 * acts once and closes the barrier, taking the dialog with it. Confirm and cancel are created and
 * styled here, but their clicks are not connected to anything.
 */
#include "components/modal_dialog.h"

#include "base/localization.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>

#include <algorithm>

// Dims the window, keeps input away from it, and centres the dialog.
class ModalDialog::Barrier : public QWidget
{
public:
    Barrier(QWidget *window, ModalDialog *dialog, bool dismissible)
        : QWidget(window), m_dialog(dialog), m_dismissible(dismissible)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        // A child widget does not follow its parent's size, so the barrier watches the window's
        // resize events. Its own resize then centres the dialog again.
        window->installEventFilter(this);
        setGeometry(window->rect());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), ui::kScrim); }
    void resizeEvent(QResizeEvent *) override { centre(); }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A press that the dialog's widgets leave unhandled travels up to the barrier, so the
        // position decides whether it fell outside.
        if (m_dismissible && !m_dialog->geometry().contains(event->position().toPoint()))
            m_dialog->finish();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }

public:
    void centre()
    {
        // The dialog takes its preferred size first: at 400 x 300 in a window of 1000 x 700 it
        // lands at (300, 200).
        m_dialog->adjustSize();
        QRect area(QPoint(), m_dialog->size());
        area.moveCenter(rect().center());
        m_dialog->setGeometry(area);
    }

private:
    ModalDialog *m_dialog;
    bool m_dismissible;
};

ModalDialog::ModalDialog(QWidget *parent)
    : QWidget(parent), m_confirm(new QPushButton), m_cancel(new QPushButton),
      m_close(new QPushButton(this))
{
    // Confirm is the one coloured button; a disabled one is plainly grey.
    m_confirm->setStyleSheet(ui::buttonSheet(ui::Pair::Accent, ui::Button::Dialog));
    m_cancel->setStyleSheet(ui::buttonSheet(ui::Pair::Secondary, ui::Button::Dialog));
    m_confirm->setFont(uiFont(18, QFont::DemiBold));
    m_cancel->setFont(uiFont(18));
    for (QPushButton *button : {m_confirm, m_cancel})
        button->setCursor(Qt::PointingHandCursor);
    m_confirm->setText(trKey("dialog.confirm"));
    m_cancel->setText(trKey("dialog.cancel"));
    // As readable as the dialog's other controls.
    m_close->setIcon(QIcon(tintedSvg(QStringLiteral(":/icons/close.svg"), QSize(18, 18),
                                     ui::look(ui::Pair::MutedOnCream).text, 2.0)));
    m_close->setIconSize(QSize(18, 18));
    m_close->setFixedSize(32, 32);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(ui::roundSheet(m_close->width()));
    connect(m_close, &QPushButton::clicked, this, [this] {
        // Sent before finished(), so a listener can tell this button from the other ways of
        // closing.
        emit closePressed();
        finish();
    });
}

// The buttons have no parent until this row takes them, and the row has none until the subclass
// places it. Call it once: a second call would pull both buttons out of the first row.
QWidget *ModalDialog::buttonRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, ui::space::kSmall, 0, 0);
    layout->setSpacing(ui::space::kPage);
    layout->addStretch(1);
    layout->addWidget(m_confirm);
    layout->addWidget(m_cancel);
    layout->addStretch(1);
    return row;
}

void ModalDialog::addPlaceholder(QComboBox *list, const QString &text)
{
    // The first entry added to an empty combo box becomes the current one, and it stays shown
    // after being disabled.
    list->addItem(text);
    if (auto *model = qobject_cast<QStandardItemModel *>(list->model()))
        model->item(list->count() - 1)->setEnabled(false);
}

void ModalDialog::showOver(QWidget *anyWidget, bool barrierDismissible)
{
    QWidget *window = anyWidget->window();
    // Read before the dialog takes the focus, so that finish() can give it back.
    m_focusBefore = window->focusWidget();
    m_barrier = new Barrier(window, this, barrierDismissible);
    // Changing the parent hides a widget, hence the explicit show() below.
    setParent(m_barrier);
    m_barrier->centre();
    m_barrier->show();
    m_barrier->raise();
    show();
    // The width is settled only by centre(). A dialog 400 wide puts the 32-pixel button at x =
    // 362.
    m_close->move(width() - m_close->width() - 6, 6);
    m_close->raise();
    // With the focus on the dialog itself, Enter confirms and the first Tab goes to the first
    // control.
    setFocus();
}

void ModalDialog::finish(const QVariant &result)
{
    if (m_finished)
        return;
    // Set before the signal, so a slot that calls finish() again changes nothing.
    m_finished = true;
    // The focus goes back before finished() is emitted: a slot that opens another dialog then
    // finds the right widget to return to. The pointer is null if that widget has been deleted
    // meanwhile.
    if (m_focusBefore && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    emit finished(result);
    if (m_barrier)
        m_barrier->close(); // deletes the barrier and this dialog with it
    else
        deleteLater();
}

void ModalDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::look(ui::Pair::Cream).background);
    painter.drawRoundedRect(rect(), 5, 5);
}

void ModalDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        finish();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_finished) {
        // A button the keyboard is on is pressed; from anywhere else Enter confirms.
        auto *button = qobject_cast<QAbstractButton *>(focusWidget());
        if (!button || !isAncestorOf(button))
            button = m_confirm;
        // Enter does nothing when the button is hidden or disabled, and the key is used up either
        // way.
        if (button->isVisible() && button->isEnabled())
            button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A child's Tab is handed up to this override. It returns true in every case, which keeps the
// focus from moving on to the window behind.
bool ModalDialog::focusNextPrevChild(bool next)
{
    // The dialog's own controls, round and round.
    QList<QWidget *> stops;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // dialog.
    for (QWidget *widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain())
        if (isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus))
            stops.append(widget);
    // As they are seen, row by row from the top and left to right in a row, and the close button
    // last: the first Tab goes to what the dialog asks.
    const auto area = [this](const QWidget *widget) {
        return QRect(widget->mapTo(this, QPoint()), widget->size());
    };
    std::stable_sort(stops.begin(), stops.end(), [&](const QWidget *a, const QWidget *b) {
        return area(a).center().y() < area(b).center().y();
    });
    for (auto row = stops.begin(); row != stops.end();) {
        // A row: the controls whose middles are level with the first one.
        const int bottom = area(*row).bottom();
        // The list is sorted by middles, so the first one below `bottom` ends the row. If the
        // first control spans y 100 to 131, a middle at 116 belongs to its row and one at 140
        // starts the next.
        const auto end = std::find_if(row, stops.end(), [&](const QWidget *widget) {
            return area(widget).center().y() > bottom;
        });
        std::stable_sort(row, end, [&](const QWidget *a, const QWidget *b) {
            return area(a).x() < area(b).x();
        });
        row = end;
    }
    if (stops.removeOne(m_close))
        stops.append(m_close);
    if (stops.isEmpty())
        return true;
    const qsizetype at = stops.indexOf(focusWidget());
    // No stop has the focus at first: Tab then takes the first and Shift+Tab the last. Going back
    // adds size - 1 to avoid a negative remainder: with 4 stops, 0 leads to (0 + 3) % 4 = 3.
    const qsizetype to = at < 0 ? (next ? 0 : stops.size() - 1)
                                : (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
