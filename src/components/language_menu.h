#pragma once

#include <QToolButton>

// The language switch: a globe and the current language's name, opening an orange menu with
// one entry per supported language; the current one is checked.
class LanguageMenuButton : public QToolButton
{
    Q_OBJECT
public:
    explicit LanguageMenuButton(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
};
