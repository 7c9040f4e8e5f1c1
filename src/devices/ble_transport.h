#pragma once

#include "devices/device_transport.h"
#include "stores/event_channels.h"
#include "utils/ble_service.h"

#include <QPointer>

// A Tavolin sensor over Bluetooth Low Energy, already connected by the BLE service: the
// configuration messages with the firmware's pauses and its two-stage range change, notifications
// routed through the raw-notification channel, and the loss of the connection.
class BleTransport : public DeviceTransport
{
    Q_OBJECT
public:
    static constexpr int kFirstPauseMs = 500;
    static constexpr int kStepPauseMs = 300;

    // `notifications` carries the raw notifications of every BLE device.
    BleTransport(QString deviceId, BleService &ble, EventChannel &notifications,
                 QObject *parent = nullptr);
    ~BleTransport() override;

    QCoro::Task<> initTav() override;
    QCoro::Task<std::optional<DeviceConfig>> connectTav() override;
    QCoro::Task<std::optional<DeviceConfig>> getTavConfig(DeviceConfig cached) override;
    QCoro::Task<bool> applyConfig(DeviceConfig config) override;
    void startStream() override;
    QCoro::Task<> disconnectDevice() override;

private:
    static QCoro::Task<std::optional<DeviceConfig>> start(QPointer<BleTransport> self);
    static QCoro::Task<bool> twoStageUpdate(QPointer<BleTransport> self, DeviceConfig config);
    static QCoro::Task<bool> setTavConfig(QPointer<BleTransport> self, DeviceConfig config);
    // Writes a configuration, then turns notifications on (with their pauses).
    static QCoro::Task<bool> configureAndNotify(QPointer<BleTransport> self, DeviceConfig config);
    static QCoro::Task<> enableNotifications(QPointer<BleTransport> self);
    // Turns notifications off and lets the device settle.
    static QCoro::Task<> stopNotifications(QPointer<BleTransport> self);

    QString m_deviceId;
    BleService &m_ble;
    EventChannel &m_notifications;
    QMetaObject::Connection m_connectionSubscription;
    QMetaObject::Connection m_sampleSubscription;
    NotificationSubscriptionPtr m_notificationSubscription;
};
