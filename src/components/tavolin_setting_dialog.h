#pragma once

#include "components/modal_dialog.h"
#include "stores/models/tavolin.h"

#include <QPointer>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

// Chooses the accelerometer range, gyroscope range and data rate of a device. Confirm closes
// the dialog and, one second later, calls onClose then onComfirmed with the choice; cancel and
// the close button call onClose alone after a second; a click outside calls nothing.
class TavolinSettingDialog : public ModalDialog
{
    Q_OBJECT
public:
    static constexpr int kCallbackDelayMs = 1000;

    using Confirmed = std::function<void(int accScale, int gyrScale, int dataRate)>;

    // The callbacks run only while `callbackContext` exists.
    TavolinSettingDialog(const Tavolin &tavolin, Confirmed onComfirmed,
                         std::function<void()> onClose, QObject *callbackContext,
                         QWidget *parent = nullptr);

    QComboBox *accList() const { return m_lists[0]; }
    QComboBox *gyrList() const { return m_lists[1]; }
    QComboBox *rateList() const { return m_lists[2]; }
    // The sensor the settings are for.
    QLabel *sensorLabel() const { return m_sensor; }

private:
    void later(std::function<void()> callbacks);
    void updateConfirm();

    QLabel *m_sensor;
    QComboBox *m_lists[3];
    // The pending choice: nothing while a list shows its placeholder.
    std::optional<int> m_pending[3];
    QPointer<QObject> m_context;
};
