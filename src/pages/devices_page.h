#pragma once

#include "pages/device_link.h"
#include "stores/device_scan_list_state_notifier.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

class ConnectedDeviceCard;
class NewDeviceCard;
class QLabel;
class QVBoxLayout;

// The working page: a card for each connected device (at most four) and the add-device card,
// which opens the connecting dialog. It runs the scans the dialog asks for and connects the
// chosen device.
class DevicesPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxDevices = 4;
    static constexpr int kUsbScanSettleMs = 2000;

    // `serverError` is empty while the data server runs.
    DevicesPage(const QString &serverError, DeviceLinkDependencies dependencies = {},
                DeviceScanListStateNotifier *scanList = nullptr, QWidget *parent = nullptr);

    QList<ConnectedDeviceCard *> cards() const;
    NewDeviceCard *newDeviceCard() const { return m_newDeviceCard; }

    void openConnectingDialog();
    QCoro::Task<> scanDevices(QString mode);
    QCoro::Task<> connectDevice(TavolinPtr record, QString mode);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static QCoro::Task<> scanBle(QPointer<DevicesPage> self);
    void rebuild(const TavolinList &records);
    void retranslate();
    void showError(const QString &text);
    int cardWidth() const;
    BleService &ble();

    QString m_serverError;
    DeviceLinkDependencies m_dependencies;
    DeviceStateNotifier &m_devices;
    DeviceScanListStateNotifier &m_scanList;
    QLabel *m_serverNotice = nullptr;
    QVBoxLayout *m_column = nullptr;
    QHash<Tavolin *, QWidget *> m_strips; // record -> its strip holding its card
    QHash<Tavolin *, ConnectedDeviceCard *> m_cards;
    QWidget *m_newDeviceStrip = nullptr;
    NewDeviceCard *m_newDeviceCard = nullptr;
};
