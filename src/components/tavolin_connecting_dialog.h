#pragma once

#include "components/modal_dialog.h"
#include "stores/device_scan_list_state_notifier.h"

#include <QCoro/QCoroTask>

#include <functional>

class QComboBox;
class QPushButton;
class Spinner;

// Chooses the transport, runs scans through the caller, offers the Tavolin devices found and
// connects the chosen one through the caller. It closes itself after a connect.
class TavolinConnectingDialog : public ModalDialog
{
    Q_OBJECT
public:
    using Mode = std::optional<Transport>; // none until the user picks one
    using Scan = std::function<QCoro::Task<>(Mode mode)>;
    using Connect = std::function<QCoro::Task<>(TavolinPtr record, Mode mode)>;

    TavolinConnectingDialog(DeviceScanListStateNotifier &scanList, Scan onToggled,
                            Connect onConnected, Scan onRefresh, std::function<void()> onClose,
                            QWidget *parent = nullptr);

    QPushButton *usbButton() const { return m_usb; }
    QPushButton *bleButton() const { return m_ble; }
    QComboBox *picker() const { return m_picker; }
    QPushButton *refreshButton() const { return m_refresh; }
    bool isSearching() const { return m_isSearching; }
    bool isConnecting() const { return m_isConnecting; }
    Mode mode() const { return m_mode; }
    const TavolinPtr &selectedDevice() const { return m_selectedDevice; }

private:
    static QCoro::Task<> toggled(QPointer<TavolinConnectingDialog> self, Transport mode);
    static QCoro::Task<> refresh(QPointer<TavolinConnectingDialog> self);
    // Runs `scan` for the current mode with the dialog in its searching state.
    static QCoro::Task<> search(QPointer<TavolinConnectingDialog> self, Scan scan);
    static QCoro::Task<> confirm(QPointer<TavolinConnectingDialog> self);
    void render();
    QString modeLabel() const;

    DeviceScanListStateNotifier &m_scanList;
    Scan m_onToggled;
    Connect m_onConnected;
    Scan m_onRefresh;
    std::function<void()> m_onClose;

    TavolinPtr m_selectedDevice;
    Mode m_mode;
    Mode m_togglerMode;
    bool m_isSearching = false;
    bool m_isConnecting = false;

    QPushButton *m_usb;
    QPushButton *m_ble;
    QComboBox *m_picker;
    QPushButton *m_refresh;
    Spinner *m_searchSpinner;
    Spinner *m_connectSpinner;
};
