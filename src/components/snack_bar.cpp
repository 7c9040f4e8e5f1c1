#include "components/snack_bar.h"

#include "components/breakable_text.h"
#include "components/ui_font.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace
{

constexpr int kMargin = 24;
constexpr const char *kObjectName = "snackBar";

} // namespace

SnackBar *SnackBar::current(QWidget *anyWidget)
{
    return anyWidget->window()->findChild<SnackBar *>(QLatin1String(kObjectName),
                                                      Qt::FindDirectChildrenOnly);
}

SnackBar *SnackBar::show(QWidget *anyWidget, TrText text, const Options &options)
{
    QWidget *window = anyWidget->window();
    if (SnackBar *previous = current(window))
        previous->dismiss();
    auto *bar = new SnackBar(window, std::move(text), options);
    bar->QWidget::show();
    bar->raise();
    return bar;
}

SnackBar::SnackBar(QWidget *window, TrText text, const Options &options)
    : QWidget(window), m_options(options), m_text(std::move(text)), m_label(new QLabel)
{
    setObjectName(QLatin1String(kObjectName));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, ui::space::kMedium, ui::space::kMedium, ui::space::kMedium);
    m_label->setTextFormat(Qt::PlainText); // names and paths in it are shown as they are
    m_label->setWordWrap(true);
    m_label->setFont(uiFont(15));
    m_label->setStyleSheet(ui::textSheet(m_options.foreground));
    row->addWidget(m_label, 1);
    if (options.actionKey) {
        m_action = new QPushButton;
        m_action->setCursor(Qt::PointingHandCursor);
        m_action->setFont(uiFont(15, QFont::Bold));
        m_action->setStyleSheet(ui::ghostSheet(
            ui::Look{"snack bar", m_options.foreground, m_options.background}, ui::Ghost::Text));
        connect(m_action, &QPushButton::clicked, this, &SnackBar::pressAction);
        row->addWidget(m_action);
    }
    window->installEventFilter(this);
    retranslate();
    if (!options.persistent)
        QTimer::singleShot(options.durationMs, this, &SnackBar::dismiss);
}

QString SnackBar::actionText() const
{
    return m_action ? m_action->text() : QString();
}

void SnackBar::pressAction()
{
    if (m_options.onAction)
        m_options.onAction();
    dismiss();
}

QString SnackBar::text() const
{
    return m_shownText;
}

void SnackBar::retranslate()
{
    m_shownText = m_text.toString();
    m_label->setText(breakableText(m_shownText));
    if (m_action)
        m_action->setText(trKey(m_options.actionKey));
    place();
}

void SnackBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void SnackBar::dismiss()
{
    setObjectName(QString()); // no longer the current one
    close();
}

void SnackBar::place()
{
    const QWidget *window = parentWidget();
    const int width = qMin(window->width() - 2 * kMargin, 720);
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    move((window->width() - width) / 2, window->height() - height() - kMargin);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_options.background);
    painter.drawRoundedRect(rect(), 6, 6);
}
