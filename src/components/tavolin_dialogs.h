#pragma once

#include "components/modal_dialog.h"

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

// Asks before a disconnect: finishes with true (confirm), false (cancel) or without a result.
class TavDisconnectDialog : public ModalDialog
{
    Q_OBJECT
public:
    explicit TavDisconnectDialog(const QString &name, QWidget *parent = nullptr);
};
