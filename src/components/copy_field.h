#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// An address to hand on: the text, selectable, and a button that puts it on the clipboard and
// says so in a snack bar.
class CopyField : public QWidget
{
    Q_OBJECT
public:
    explicit CopyField(int pixelSize, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    QToolButton *copyButton() const { return m_copy; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QLabel *m_text;
    QToolButton *m_copy;
};
