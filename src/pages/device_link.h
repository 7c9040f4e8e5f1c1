#pragma once

#include "stores/device_state_notifier.h"
#include "stores/event_channels.h"
#include "utils/ble_service.h"
#include "utils/hidapi/hid.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>

#include <array>
#include <memory>

// What a device link talks through; each unset one is the process-wide default.
struct DeviceLinkDependencies {
    BleService *ble = nullptr;              // BleService::instance()
    std::shared_ptr<HidApi> hidApi;         // the hidapi named by the settings
    DeviceStateNotifier *devices = nullptr; // deviceProvider()
    EventChannel *samples = nullptr;        // tavWsController()
    EventChannel *notifications = nullptr;  // bleNotifyController()
};

// The conversation with one connected device, from opening it to its samples: the start-up
// chain (open, start commands, read or set the configuration), configuration updates, and the
// sample stream, decoded with the record's current ranges and posted to the WebSocket clients.
// A device card owns one; the bridge mode without a window owns them directly.
class DeviceLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFirstPauseMs = 500;
    static constexpr int kStepPauseMs = 300;
    // Bad samples of one device are reported at most this often.
    static constexpr int kBadSampleReportMs = 1000;

    // Starts the start-up chain unless the record is already connected.
    DeviceLink(TavolinPtr record, DeviceLinkDependencies dependencies = {},
               QObject *parent = nullptr);
    ~DeviceLink() override;

    const TavolinPtr &record() const { return m_record; }
    const std::array<double, 3> &acc() const { return m_acc; }
    const std::array<double, 3> &gyr() const { return m_gyr; }
    bool trigger() const { return m_trigger; }
    quint64 eventCount() const { return m_eventCount; }
    bool isChainRunning() const { return m_chainRunning; }
    HID *hid() const { return m_hid.get(); }

    // Applies a new configuration to the device, then to the record. One that arrives while
    // the device is busy (start-up chain or an earlier update) runs after it.
    void updateConfig(int accScale, int gyrScale, int dataRate);

    // The user's disconnect: closes the HID handle or disconnects the BLE device.
    QCoro::Task<> disconnectDevice();

    // Decodes one raw sample, keeps its values and posts it on; false when it is malformed.
    bool processTavStream(const SampleEventPtr &event);

signals:
    // The record or the link's state changed (connected, configuration).
    void changed();
    // New live values.
    void sampleProcessed();
    // The BLE device dropped its connection; its record has left the store.
    void deviceLost(const QString &name);

private:
    struct Update {
        int acc;
        int gyr;
        int rate;
    };

    static QCoro::Task<> runChain(QPointer<DeviceLink> self);
    static QCoro::Task<> initTav(QPointer<DeviceLink> self);
    static QCoro::Task<> connectTav(QPointer<DeviceLink> self);
    static QCoro::Task<> getTavConfig(QPointer<DeviceLink> self);
    static QCoro::Task<> setTavConfig(QPointer<DeviceLink> self, int acc, int gyr, int rate);
    static QCoro::Task<> applyUpdate(QPointer<DeviceLink> self, Update update);
    static QCoro::Task<> runQueuedUpdates(QPointer<DeviceLink> self);
    static QCoro::Task<> enableNotifications(QPointer<DeviceLink> self);
    // BLE steps: write a configuration, then turn notifications on (with their pauses).
    static QCoro::Task<> configureAndNotify(QPointer<DeviceLink> self, int acc, int gyr, int rate);
    // BLE steps: turn notifications off and let the device settle.
    static QCoro::Task<> stopNotifications(QPointer<DeviceLink> self);

    bool isUsb() const;
    void startSampleSource();
    void onConnectionState(BlueConnectionState state);

    // The BLE service, resolved at first use (a USB link never needs it).
    BleService &ble();

    TavolinPtr m_record;
    BleService *m_ble;
    std::shared_ptr<HidApi> m_hidApi;
    DeviceStateNotifier &m_devices;
    EventChannel &m_samples;
    EventChannel &m_notifications;
    std::unique_ptr<HID> m_hid;
    QMetaObject::Connection m_connectionSubscription;
    QMetaObject::Connection m_sampleSubscription;
    NotificationSubscriptionPtr m_notificationSubscription;
    std::array<double, 3> m_acc{};
    std::array<double, 3> m_gyr{};
    bool m_trigger = false;
    quint64 m_eventCount = 0;
    bool m_chainRunning = false;
    bool m_busy = false;
    QList<Update> m_queuedUpdates;
    QElapsedTimer m_lastBadSampleReport;
};

// Bytes as the log shows them: [0, 1, 0, 194].
QString byteList(const QByteArray &bytes);
// The 33-byte USB output report carrying `payload`.
QByteArray usbReport(const QByteArray &payload);
// The USB set-configuration report and the BLE configuration message for a configuration.
QByteArray usbSetConfigReport(int accScale, int gyrScale, int dataRate);
QByteArray bleConfigMessage(int accScale, int gyrScale, int dataRate);
