#include "components/tavolin_setting_dialog.h"

#include "base/localization.h"
#include "components/plain_tool_tip.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "stores/models/code_tables.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TavolinSettingDialog::TavolinSettingDialog(const Tavolin &tavolin, Confirmed onComfirmed,
                                           std::function<void()> onClose, QObject *callbackContext,
                                           QWidget *parent)
    : ModalDialog(parent), m_context(callbackContext)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(ui::space::kDialog);
    column->setSpacing(10);
    auto *title = new QLabel(trKey("settings.title"));
    title->setFont(uiFont(22, QFont::Medium));
    column->addWidget(title);
    // Which sensor: a long name is cut in its middle.
    m_sensor = new QLabel;
    m_sensor->setFont(uiFont(16));
    m_sensor->setTextFormat(Qt::PlainText);
    m_sensor->setStyleSheet(ui::textSheet(ui::Pair::MutedOnCream));
    m_sensor->setText(
        QFontMetrics(m_sensor->font())
            .elidedText(trKey("settings.forSensor", {{QStringLiteral("name"), tavolin.name}}),
                        Qt::ElideMiddle, 380));
    m_sensor->setToolTip(plainToolTip(tavolin.name));
    column->addWidget(m_sensor);

    struct ListChoice {
        const char *labelKey;
        int current;
        QList<int> values;
        QString suffix;
    };
    const ListChoice choices[3] = {
        {"settings.accRange", tavolin.accScale, accScaleCodes.keys(), QStringLiteral("G")},
        {"settings.gyrRange", tavolin.gyrScale, gyrScaleCodes.keys(), QString()},
        {"settings.sampleRate", tavolin.dataRate, dataRateCodes.keys(), QStringLiteral(" Hz")},
    };
    for (int i = 0; i < 3; ++i) {
        const ListChoice &choice = choices[i];
        auto *label = new QLabel(
            trKey(choice.labelKey, {{QStringLiteral("value"), QString::number(choice.current)}}));
        label->setFont(uiFont(16));
        column->addSpacing(ui::space::kSmall);
        column->addWidget(label);
        auto *list = new QComboBox;
        list->setFont(uiFont(16));
        list->setMinimumWidth(380);
        addPlaceholder(list, trKey("settings.selectPlaceholder"));
        for (const int value : choice.values)
            list->addItem(QString::number(value) + choice.suffix, value);
        list->setMaxVisibleItems(list->count()); // every rate without scrolling (Qt shows ten)
        m_pending[i] = choice.current;
        // A value missing from the list shows the placeholder but is kept until changed.
        const int index = list->findData(choice.current);
        list->setCurrentIndex(index < 0 ? 0 : index);
        connect(list, &QComboBox::activated, this, [this, i, list](int chosen) {
            const QVariant value = list->itemData(chosen);
            m_pending[i] = value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
            updateConfirm();
        });
        m_lists[i] = list;
        column->addWidget(list);
    }
    column->addSpacing(ui::space::kMedium);
    column->addWidget(buttonRow());

    connect(confirmButton(), &QPushButton::clicked, this, [this, onComfirmed, onClose] {
        const int acc = *m_pending[0], gyr = *m_pending[1], rate = *m_pending[2];
        finish();
        later([onComfirmed, onClose, acc, gyr, rate] {
            onClose();
            onComfirmed(acc, gyr, rate);
        });
    });
    connect(cancelButton(), &QPushButton::clicked, this, [this, onClose] {
        finish();
        later(onClose);
    });
    connect(this, &ModalDialog::closePressed, this, [this, onClose] { later(onClose); });
    updateConfirm();
}

void TavolinSettingDialog::updateConfirm()
{
    confirmButton()->setEnabled(m_pending[0] && m_pending[1] && m_pending[2]);
}

void TavolinSettingDialog::later(std::function<void()> callbacks)
{
    // The timer outlives the dialog; it belongs to whoever receives the callbacks.
    if (m_context)
        QTimer::singleShot(kCallbackDelayMs, m_context, std::move(callbacks));
}
