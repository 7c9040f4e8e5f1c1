#pragma once

#include "components/modal_dialog.h"

class QLabel;
class QLineEdit;

// Renames a device: finishes with the new name exactly as typed, or without a result.
class TavNamingDialog : public ModalDialog
{
    Q_OBJECT
public:
    // An empty name, confirmed, asks for `defaultName` back (shown as the field's placeholder).
    TavNamingDialog(const QString &name, const QString &defaultName, QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field;
};

// Asks a question: finishes with true (confirm, labelled `confirmText` when given), false
// (cancel) or without a result.
class TavQuestionDialog : public ModalDialog
{
    Q_OBJECT
public:
    explicit TavQuestionDialog(const QString &question, const QString &confirmText = {},
                               QWidget *parent = nullptr);
    QString question() const;

private:
    QLabel *m_question;
};

// Asks before a disconnect.
class TavDisconnectDialog : public TavQuestionDialog
{
    Q_OBJECT
public:
    explicit TavDisconnectDialog(const QString &name, QWidget *parent = nullptr);
};
