#pragma once

#include <functional>

#include "base/localization.h"
#include "components/ui_style.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

// A message at the bottom of the window. Plain ones close by themselves; persistent ones stay
// until their action is pressed. A new one replaces the one showing.
class SnackBar : public QWidget
{
    Q_OBJECT
public:
    struct Options {
        QColor background = ui::look(ui::Pair::Snack).background;
        QColor foreground = ui::look(ui::Pair::Snack).text;
        int durationMs = 2000;
        bool persistent = false;
        const char *actionKey = nullptr; // the action's word; no action when null
        std::function<void()> onAction;  // what the action does besides closing the bar
    };

    // Shows `text` in the window of `anyWidget`, in the language of the moment.
    static SnackBar *show(QWidget *anyWidget, TrText text, const Options &options);
    // The one showing in the window of `anyWidget`, if any (for tests).
    static SnackBar *current(QWidget *anyWidget);

    QString text() const;
    bool isPersistent() const { return m_options.persistent; }
    QColor background() const { return m_options.background; }
    // The action's word, empty without one.
    QString actionText() const;
    // Presses the action (does it and closes the bar).
    void pressAction();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *window, TrText text, const Options &options);
    void retranslate();
    void place();
    void dismiss();

    Options m_options;
    TrText m_text;
    QString m_shownText; // m_text in the language of the moment
    QLabel *m_label;
    QPushButton *m_action = nullptr;
};
