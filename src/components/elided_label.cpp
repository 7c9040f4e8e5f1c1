/*
 * Keeps the whole text in m_text and cuts it afresh whenever the text or the size changes.
 */
#include "components/elided_label.h"

#include "components/plain_tool_tip.h"

void ElidedLabel::setFullText(const QString &text)
{
    m_text = text;
    setToolTip(plainToolTip(text));
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // Assumes at least 20 pixels, even for a label squeezed narrower.
    setText(fontMetrics().elidedText(m_text, Qt::ElideRight, qMax(contentsRect().width(), 20)));
}

int ElidedLabel::fullWidth() const
{
    const QMargins margins = contentsMargins();
    return fontMetrics().horizontalAdvance(m_text) + margins.left() + margins.right() + 2;
}
