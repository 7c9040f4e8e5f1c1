#pragma once

#include "base/ble_uuids.h"
#include "base/clock.h"
#include "quick_blue_plus/blue_types.h"
#include "quick_blue_plus/method_channel_quick_blue_plus.h"
#include "quick_blue_plus/pending_answer.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <stdexcept>

using BlueScanResultPtr = std::shared_ptr<const BlueScanResult>;

// Raised by startScan when Bluetooth cannot be used.
class BleStateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised when a wait on the device runs out.
class BleTimeoutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The connection states of one device, from its first watcher until disconnectDevice, which
// emits closed(). Connect with Qt::QueuedConnection: states arrive after the step that
// reported them.
class ConnectionStateChannel : public QObject
{
    Q_OBJECT
signals:
    void stateChanged(BlueConnectionState state);
    void closed();
};

// Notified values of one characteristic of one device.
class NotificationChannel : public QObject
{
    Q_OBJECT
signals:
    void valueReceived(const QByteArray &value);
};

// Ends a notification subscription when cancelled or destroyed.
class NotificationSubscription
{
public:
    explicit NotificationSubscription(QMetaObject::Connection connection) : m_connection(connection)
    {
    }
    ~NotificationSubscription() { cancel(); }
    void cancel() { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};
using NotificationSubscriptionPtr = std::shared_ptr<NotificationSubscription>;

// The single access point to Bluetooth Low Energy: time-limited scans, connections with
// service discovery, notifications routed per device, configuration writes and disconnects.
class BleService : public QObject
{
    Q_OBJECT
public:
    struct Timeouts {
        int scanMs = 5000;
        int connectMs = 10000;
        int discoveryMs = 10000;
        int settleMs = 500;
        int mtuMs = 5000;
    };
    using NotifyCallback = std::function<void(
        const QString &deviceId, const QString &characteristicId, const QByteArray &value)>;

    static constexpr int kExpectedMtu = 180;
    static inline const QString kUnavailable = QStringLiteral(
        "Bluetooth is not available. Please ensure Bluetooth is enabled on your device.");

    // Talks to the BLE plugin over `channels`, whose connector messages it takes over: one at a
    // time per set of channels. The scan and the discovery settle time run on `clock`.
    BleService(BleChannels &channels, Timeouts timeouts, Clock &clock, QObject *parent = nullptr);

    // What its scans and waits run on, and what those who pace their requests to a device use.
    Clock &clock() const { return m_clock; }

    QCoro::Task<bool> isBluetoothAvailable();
    // Starts a scan that stops by itself after the scan time-out. Throws BleStateError when
    // Bluetooth is not available (its text contains kUnavailable).
    QCoro::Task<> startScan();
    QCoro::Task<> stopScan();
    // Completes when no scan is running any more (at once when none is).
    QCoro::Task<> waitForScanEnd();
    bool isScanning() const { return m_scanning; }
    // Why the last scan stopped early (the platform's scan error); empty when it ran its time.
    QString scanError() const { return m_scanError; }
    QList<BlueScanResultPtr> scanResults() const { return m_scanResults; }

    // True when connected and the services are known; false on refusal, time-out or failure.
    QCoro::Task<bool> connectDevice(QString deviceId);
    // Throws BleTimeoutError when no service is reported in time.
    QCoro::Task<> discoverServices(QString deviceId);
    bool hasCharacteristic(const QString &deviceId, const QString &service,
                           const QString &characteristic) const;

    // `callback` gets every notified value in the turn in which the platform delivers it.
    QCoro::Task<NotificationSubscriptionPtr> enableNotifications(QString deviceId,
                                                                 NotifyCallback callback);
    QCoro::Task<NotificationSubscriptionPtr> setupTavolinNotifications(QString deviceId,
                                                                       NotifyCallback callback);
    QCoro::Task<> disableNotifications(QString deviceId);
    QCoro::Task<bool> writeValue(QString deviceId, QByteArray value);
    QCoro::Task<bool> writeTavolinConfig(QString deviceId, QByteArray value);

    // The device's connection states (one channel per device until it is disconnected).
    ConnectionStateChannel *getConnectionState(const QString &deviceId);
    QCoro::Task<> disconnectDevice(QString deviceId);

    // Lower case without braces and dashes; UUIDs match when either contains the other.
    static QString normalizeUuid(const QString &uuid);
    static bool uuidsMatch(const QString &a, const QString &b);

signals:
    // Every result list after a scan result (broadcast; connect queued).
    void scanResultsChanged(const QList<BlueScanResultPtr> &results);
    void scanningChanged(bool scanning);

private:
    struct DeviceInfo {
        QString name;
        QList<QPair<QString, QStringList>> services; // service UUID -> characteristic UUIDs
    };
    // Each operation that waits for a report of the device waits for an answer of its own.
    using Answer = PendingAnswer<bool>;

    void handleScanResult(const BlueScanResultPtr &result);
    void handleScanFailure(const QString &error);
    void handleConnectionChange(const QString &deviceId, BlueConnectionState state);
    void handleServiceDiscovery(const QString &deviceId, const QString &service,
                                const QStringList &characteristics);
    void handleValueChange(const QString &deviceId, const QString &characteristic,
                           const QByteArray &value);
    QString displayName(const QString &deviceId) const;
    void setScanning(bool scanning);
    void closeNotificationChannel(const QString &deviceId, const QString &uuid);

    MethodChannelQuickBluePlus m_platform;
    Clock &m_clock;
    Timeouts m_timeouts;
    QHash<QString, DeviceInfo> m_deviceInfo;
    bool m_scanning = false;
    QString m_scanError;
    QList<BlueScanResultPtr> m_scanResults;
    Timer m_scanTimer;
    QHash<QString, QPointer<ConnectionStateChannel>> m_connectionChannels;
    QMultiHash<QString, Answer::Ptr> m_pendingConnects;    // answered by the connection state
    QMultiHash<QString, Answer::Ptr> m_pendingDiscoveries; // answered once services settle
    QList<Answer::Ptr> m_scanEndWaits;
    QHash<QString, QList<QPair<QString, QPointer<NotificationChannel>>>> m_notificationChannels;
};
