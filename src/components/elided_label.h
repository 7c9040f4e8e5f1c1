#pragma once

#include <QLabel>

// One line of text cut with an ellipsis to the width it is given; the whole text is its tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    void setFullText(const QString &text);
    QString fullText() const { return m_text; }
    bool isElided() const { return text() != m_text; }
    // The width that shows the whole text.
    int fullWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_text;
};
