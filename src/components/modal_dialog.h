#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QComboBox;
class QPushButton;

// The look and behaviour the app's dialogs share: a cream panel with rounded corners over a
// dimmed window, a close button in its top right corner, confirm and cancel buttons. The dialog
// finishes once, with a result or without one (an invalid QVariant). While it shows, the keyboard
// stays in it: Tab goes round its own controls, Enter presses the focused button or else Confirm,
// Escape closes it; afterwards the focus goes back where it was.
class ModalDialog : public QWidget
{
    Q_OBJECT
public:
    // Shows the dialog over the window of `anyWidget`. A click on the dimmed area closes it
    // without a result when `barrierDismissible`.
    void showOver(QWidget *anyWidget, bool barrierDismissible = true);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *closeButton() const { return m_close; }

    // Closes the dialog with `result` (invalid: no result). Only the first call counts.
    void finish(const QVariant &result = {});

signals:
    void finished(const QVariant &result);
    // The close button was pressed (the dialog then finishes without a result).
    void closePressed();

protected:
    explicit ModalDialog(QWidget *parent = nullptr);

    // The row with confirm and cancel, for subclasses to place in their layout.
    QWidget *buttonRow();
    // A list's first entry that asks for a choice: shown until one is made, not a choice itself.
    static void addPlaceholder(QComboBox *list, const QString &text);
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    class Barrier;

    QPushButton *m_confirm;
    QPushButton *m_cancel;
    QPushButton *m_close;
    Barrier *m_barrier = nullptr;
    QPointer<QWidget> m_focusBefore;
    bool m_finished = false;
};
