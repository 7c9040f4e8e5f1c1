#pragma once

#include "components/modal_dialog.h"
#include "components/transport_looks.h"
#include "stores/device_scan_list_state_notifier.h"
#include "stores/device_state_notifier.h"

#include <QCoro/QCoroTask>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class Spinner;

// Chooses the transport, runs a fresh scan for it through the caller, offers the Tavolin devices
// that scan found and connects the chosen one through the caller. The connected devices of that
// transport are listed too, marked as connected and not to be chosen. A status line says how the
// search went; the dialog keeps one size throughout. It closes itself after a connect.
class TavolinConnectingDialog : public ModalDialog
{
    Q_OBJECT
public:
    using Mode = std::optional<Transport>; // none until the user picks one
    // Runs one scan; completes with false when it could not run (the caller has said why).
    using Scan = std::function<QCoro::Task<bool>(Mode mode)>;
    using Connect = std::function<QCoro::Task<>(TavolinPtr record, Mode mode)>;

    // Where the dialog's own search stands.
    enum class Search { NotStarted, Running, Found, AllConnected, NoneFound, Failed };

    TavolinConnectingDialog(DeviceScanListStateNotifier &scanList,
                            const DeviceStateNotifier &connected, Scan onToggled,
                            Connect onConnected, Scan onRefresh, std::function<void()> onClose,
                            QWidget *parent = nullptr);

    // The button that searches for devices of `transport`; null for a kind not searched for.
    QPushButton *modeButton(Transport transport) const;
    QComboBox *picker() const { return m_picker; }
    QPushButton *refreshButton() const { return m_refresh; }
    QLabel *statusLine() const { return m_status; }
    bool isSearching() const { return m_search == Search::Running; }
    Search search() const { return m_search; }
    Mode mode() const { return m_mode; }
    const TavolinPtr &selectedDevice() const { return m_selectedDevice; }

    // 0 to 4 bars for a received signal strength in dBm.
    static int signalBars(int rssi);
    // What the picker shows for a device found: for Bluetooth its name and the end of its
    // address ("Tavolin Motion Sensor · …EE:FF"), with its signal as bars beside it.
    static QString entryLabel(const ScanEntry &entry);

private:
    static QCoro::Task<> toggled(QPointer<TavolinConnectingDialog> self, Transport mode);
    static QCoro::Task<> refresh(QPointer<TavolinConnectingDialog> self);
    // Runs `scan` for the current mode; the devices it found are offered when it ends.
    static QCoro::Task<> runSearch(QPointer<TavolinConnectingDialog> self, Scan scan);
    static QCoro::Task<> confirm(QPointer<TavolinConnectingDialog> self);
    void render();
    // A text of the chosen transport's look; none before one is chosen.
    QString modeText(const char *TransportLook::*key) const;
    QString statusText() const;
    // The entries of the last search that can be chosen.
    qsizetype freeCount() const;

    DeviceScanListStateNotifier &m_scanList;
    const DeviceStateNotifier &m_connected;
    Scan m_onToggled;
    Connect m_onConnected;
    Scan m_onRefresh;
    std::function<void()> m_onClose;

    TavolinPtr m_selectedDevice;
    Mode m_mode;
    Search m_search = Search::NotStarted;
    int m_searchNumber = 0; // only the latest search ends the searching state
    ScanList m_offered;     // what this dialog's last search found, and the connected devices
    bool m_isConnecting = false;

    // One button per transport that can be searched for, in the order of transportLooks().
    struct ModeButton {
        const TransportLook *look;
        QPushButton *button;
    };
    QList<ModeButton> m_modes;
    QComboBox *m_picker;
    QPushButton *m_refresh;
    Spinner *m_searchSpinner;
    QStackedWidget *m_searchSlot;
    QLabel *m_status;
    Spinner *m_connectSpinner;
};
