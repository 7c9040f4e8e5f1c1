/*
 * Puts a label and a copy button in one row, with the icon sized from the text. The label itself
 * holds the text: setText() writes it, and text() and the button's click read it back. The tooltip
 * is the part that depends on the language, so retranslate() sets it at construction and again on
 * a language change.
 */
#include "components/copy_field.h"

#include "base/localization.h"
#include "components/snack_bar.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

CopyField::CopyField(int pixelSize, QWidget *parent)
    : QWidget(parent), m_text(new QLabel), m_copy(new QToolButton)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_text->setFont(uiFont(pixelSize, QFont::Medium));
    // Left to detect the format, a label would render text that looks like HTML as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setStyleSheet(ui::textSheet(ui::Pair::Page));
    // Label and button are created without a parent; adding them to the row makes this widget own
    // them.
    row->addWidget(m_text);
    const int icon = pixelSize + 2;
    m_copy->setIcon(QIcon(tintedSvg(QStringLiteral(":/icons/copy.svg"), QSize(icon, icon),
                                    ui::look(ui::Pair::Page).text, 2.0)));
    m_copy->setIconSize(QSize(icon, icon));
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setStyleSheet(ui::ghostSheet(ui::Pair::Page, ui::Ghost::SmallIcon));
    row->addWidget(m_copy);
    connect(m_copy, &QToolButton::clicked, this, [this] {
        QApplication::clipboard()->setText(m_text->text());
        SnackBar::show(this, TrText{"status.copied"}, SnackBar::Options{});
    });
    retranslate();
}

void CopyField::setText(const QString &text)
{
    m_text->setText(text);
}

QString CopyField::text() const
{
    return m_text->text();
}

void CopyField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void CopyField::retranslate()
{
    m_copy->setToolTip(trKey("status.copy"));
}
