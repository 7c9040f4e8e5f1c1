#include "components/tavolin_dialogs.h"

#include "base/localization.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

constexpr int kQuestionWidth = 380;

} // namespace

TavNamingDialog::TavNamingDialog(const QString &name, const QString &defaultName, QWidget *parent)
    : ModalDialog(parent), m_field(new QLineEdit(name))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(ui::space::kDialog);
    column->setSpacing(20);
    auto *title = new QLabel(trKey("dialog.editNameTitle"));
    title->setFont(uiFont(20, QFont::Medium));
    column->addWidget(title);
    m_field->setFont(uiFont(18));
    // An empty field gives the device its own name back.
    m_field->setPlaceholderText(defaultName);
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(420);
    m_field->setStyleSheet(ui::fieldSheet());
    column->addWidget(m_field);
    column->addWidget(buttonRow());
    connect(confirmButton(), &QPushButton::clicked, this, [this] { finish(m_field->text()); });
    connect(cancelButton(), &QPushButton::clicked, this, [this] { finish(); });
    setFocusProxy(m_field);
}

TavQuestionDialog::TavQuestionDialog(const QString &question, const QString &confirmText,
                                     QWidget *parent)
    : ModalDialog(parent), m_question(new QLabel(question))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 48, 40, 28);
    column->setSpacing(24);
    m_question->setFont(uiFont(20));
    m_question->setWordWrap(true);
    m_question->setTextFormat(Qt::PlainText);
    m_question->setMinimumWidth(kQuestionWidth);
    column->addWidget(m_question);
    column->addWidget(buttonRow());
    if (!confirmText.isEmpty())
        confirmButton()->setText(confirmText);
    connect(confirmButton(), &QPushButton::clicked, this, [this] { finish(true); });
    connect(cancelButton(), &QPushButton::clicked, this, [this] { finish(false); });
}

QString TavQuestionDialog::question() const
{
    return m_question->text();
}

// A name can be long and without a space to wrap at: it is cut in its middle to fit the
// dialog's width, and the question stays whole.
TavDisconnectDialog::TavDisconnectDialog(const QString &name, QWidget *parent)
    : TavQuestionDialog(
          trKey("dialog.confirmDisconnect",
                {{QStringLiteral("name"),
                  QFontMetrics(uiFont(20)).elidedText(name, Qt::ElideMiddle, kQuestionWidth)}}),
          {}, parent)
{
}
