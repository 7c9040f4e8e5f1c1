#include "utils/ble_service.h"

#include "base/log_categories.h"

namespace
{

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// An operation that waited for the device goes on only while its service exists (the service
// goes with the application, while devices may still answer).
void checkNotGone(const QPointer<BleService> &service)
{
    if (!service)
        throw BleStateError("the Bluetooth service has stopped");
}

} // namespace

BleService::BleService(BleChannels &channels, Timeouts timeouts, Clock &clock, QObject *parent)
    : QObject(parent), m_platform(channels, clock), m_clock(clock), m_timeouts(timeouts),
      m_scanTimer(clock)
{
    m_scanTimer.setSingleShot(true);
    connect(&m_scanTimer, &Timer::timeout, this, [this] { stopScan(); });

    qCInfo(lcBleService) << "Initializing BLE handlers for Windows platform";
    QPointer<BleService> self(this);
    m_platform.listenScanResults(
        [self](const BlueScanResult &result) {
            if (self)
                self->handleScanResult(std::make_shared<const BlueScanResult>(result));
        },
        [](const QString &error) {
            qCWarning(lcBleService).noquote()
                << QStringLiteral("Dropped a malformed scan result: ") + error;
        },
        [self](const QString &error) {
            if (self)
                self->handleScanFailure(error);
        });
    m_platform.onConnectionChanged = [self](const QString &id, BlueConnectionState state) {
        if (self)
            self->handleConnectionChange(id, state);
    };
    m_platform.onServiceDiscovered = [self](const QString &id, const QString &service,
                                            const QStringList &list) {
        if (self)
            self->handleServiceDiscovery(id, service, list);
    };
    m_platform.onValueChanged = [self](const QString &id, const QString &characteristic,
                                       const QByteArray &value) {
        if (self)
            self->handleValueChange(id, characteristic, value);
    };
    qCInfo(lcBleService) << "BLE handlers initialized successfully";
}

QString BleService::normalizeUuid(const QString &uuid)
{
    QString out = uuid.toLower();
    out.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
    return out;
}

bool BleService::uuidsMatch(const QString &a, const QString &b)
{
    const QString x = normalizeUuid(a);
    const QString y = normalizeUuid(b);
    return x.contains(y) || y.contains(x);
}

QString BleService::displayName(const QString &deviceId) const
{
    const auto it = m_deviceInfo.constFind(deviceId);
    return it != m_deviceInfo.constEnd() ? it->name : deviceId;
}

void BleService::setScanning(bool scanning)
{
    m_scanning = scanning;
    emit scanningChanged(scanning);
    if (!scanning)
        for (const Answer::Ptr &ended : std::exchange(m_scanEndWaits, {}))
            ended->give(true);
}

QCoro::Task<bool> BleService::isBluetoothAvailable()
{
    try {
        auto answer = m_platform.isBluetoothAvailable();
        co_return co_await answer;
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Failed to check Bluetooth availability: ") + errorText(error);
        co_return false;
    }
}

QCoro::Task<> BleService::startScan()
{
    try {
        auto available = isBluetoothAvailable();
        if (!co_await available) {
            qCWarning(lcBleService).noquote() << kUnavailable;
            throw BleStateError("Bad state: " + kUnavailable.toStdString());
        }
        qCInfo(lcBleService).noquote()
            << QStringLiteral("Starting BLE scan with timeout: %1s").arg(m_timeouts.scanMs / 1000);
        setScanning(true);
        m_scanResults.clear();
        m_scanError.clear();
        m_platform.startScan();
        m_scanTimer.start(m_timeouts.scanMs);
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Failed to start BLE scan: ") + errorText(error);
        setScanning(false);
        throw;
    }
}

QCoro::Task<> BleService::stopScan()
{
    m_scanTimer.stop();
    try {
        if (m_scanning) {
            m_platform.stopScan();
            qCInfo(lcBleService) << "BLE scan stopped";
        }
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Failed to stop BLE scan: ") + errorText(error);
    }
    setScanning(false);
    co_return;
}

QCoro::Task<> BleService::waitForScanEnd()
{
    if (!m_scanning)
        co_return;
    const auto ended = Answer::create(m_clock);
    m_scanEndWaits.append(ended);
    co_await *ended;
}

void BleService::handleScanFailure(const QString &error)
{
    qCWarning(lcBleService).noquote() << QStringLiteral("BLE scan error: ") + error;
    if (!m_scanning)
        return;
    m_scanError = error;
    stopScan();
}

void BleService::handleScanResult(const BlueScanResultPtr &result)
{
    const auto same =
        std::find_if(m_scanResults.begin(), m_scanResults.end(),
                     [&](const BlueScanResultPtr &r) { return r->deviceId == result->deviceId; });
    if (same == m_scanResults.end()) {
        m_scanResults.append(result);
        qCDebug(lcBleService).noquote()
            << QStringLiteral("New device found: %1 (%2)")
                   .arg(result->name.isEmpty() ? QStringLiteral("Unknown") : result->name,
                        result->deviceId);
    } else {
        *same = result;
    }
    auto info = m_deviceInfo.find(result->deviceId);
    if (info == m_deviceInfo.end())
        m_deviceInfo.insert(result->deviceId, DeviceInfo{result->name, {}});
    else if (!result->name.isEmpty())
        info->name = result->name;
    emit scanResultsChanged(m_scanResults);
}

QCoro::Task<bool> BleService::connectDevice(QString deviceId)
{
    const QPointer<BleService> self(this);
    const QString name = displayName(deviceId);
    try {
        qCInfo(lcBleService).noquote()
            << QStringLiteral("Connecting to device: %1 (%2)").arg(name, deviceId);
        const auto connection =
            Answer::create(m_clock, std::chrono::milliseconds(m_timeouts.connectMs));
        m_pendingConnects.insert(deviceId, connection);
        m_platform.connect(deviceId);
        const std::optional<bool> connected = co_await *connection;
        checkNotGone(self);
        m_pendingConnects.remove(deviceId, connection);
        if (!connected)
            throw BleTimeoutError(QStringLiteral("Connection timeout after %1s")
                                      .arg(m_timeouts.connectMs / 1000)
                                      .toStdString());
        if (!*connected)
            co_return false;
        qCInfo(lcBleService).noquote() << QStringLiteral("Successfully connected to ") + name;
        try {
            auto mtuRequest = m_platform.requestMtu(deviceId, kExpectedMtu, m_timeouts.mtuMs);
            const int mtu = co_await mtuRequest;
            if (mtu > 0)
                qCInfo(lcBleService).noquote()
                    << QStringLiteral("MTU negotiated: %1 bytes for %2").arg(mtu).arg(name);
            else
                qCInfo(lcBleService).noquote()
                    << QStringLiteral("MTU for %1: negotiated by the platform, which does not "
                                      "tell its size")
                           .arg(name);
        } catch (const std::exception &error) {
            qCWarning(lcBleService).noquote()
                << QStringLiteral("Failed to request MTU for %1: %2").arg(name, errorText(error));
        }
        checkNotGone(self);
        auto discovery = discoverServices(deviceId);
        co_await discovery;
        co_return true;
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Connection failed for %1: %2").arg(deviceId, errorText(error));
        // A connection given up is cancelled: one that completed, or completes later, would hold
        // the device, which then stops advertising (a backend disconnects every device as it
        // goes, after the service).
        if (self)
            m_platform.disconnect(deviceId);
        co_return false;
    }
}

QCoro::Task<> BleService::discoverServices(QString deviceId)
{
    const QPointer<BleService> self(this);
    const QString name = displayName(deviceId);
    try {
        qCDebug(lcBleService).noquote() << QStringLiteral("Discovering services for ") + name;
        const auto settled =
            Answer::create(m_clock, std::chrono::milliseconds(m_timeouts.discoveryMs));
        m_pendingDiscoveries.insert(deviceId, settled);
        m_platform.discoverServices(deviceId);
        const std::optional<bool> discovered = co_await *settled;
        checkNotGone(self);
        m_pendingDiscoveries.remove(deviceId, settled);
        if (!discovered)
            throw BleTimeoutError("Service discovery timeout");
        qCDebug(lcBleService).noquote()
            << QStringLiteral("Service discovery completed for %1 (%2 services)")
                   .arg(name, QString::number(m_deviceInfo.value(deviceId).services.size()));
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote() << QStringLiteral("Service discovery failed for %1: %2")
                                                 .arg(deviceId, errorText(error));
        throw;
    }
}

void BleService::handleServiceDiscovery(const QString &deviceId, const QString &service,
                                        const QStringList &characteristics)
{
    qCDebug(lcBleService).noquote()
        << QStringLiteral("Service discovered: %1 -> %2 (%3 characteristics)")
               .arg(deviceId, service, QString::number(characteristics.size()));
    auto info = m_deviceInfo.find(deviceId);
    if (info != m_deviceInfo.end()) {
        auto existing = std::find_if(info->services.begin(), info->services.end(),
                                     [&](const auto &entry) { return entry.first == service; });
        if (existing != info->services.end())
            existing->second = characteristics;
        else
            info->services.append({service, characteristics});
    }
    // Discovery is taken as done the settle time after the first service is reported.
    for (const Answer::Ptr &settled : m_pendingDiscoveries.values(deviceId)) {
        if (settled->isSettled())
            continue;
        m_clock.singleShot(m_timeouts.settleMs, this, [weak = std::weak_ptr<Answer>(settled)] {
            if (const Answer::Ptr answer = weak.lock())
                answer->give(true);
        });
    }
}

void BleService::handleConnectionChange(const QString &deviceId, BlueConnectionState state)
{
    qCInfo(lcBleService).noquote()
        << QStringLiteral("Connection state changed: %1 -> %2").arg(deviceId, toString(state));
    if (const auto channel = m_connectionChannels.value(deviceId))
        emit channel->stateChanged(state);
    for (const Answer::Ptr &connecting : m_pendingConnects.values(deviceId))
        connecting->give(state == BlueConnectionState::connected);
    m_pendingConnects.remove(deviceId);
}

void BleService::handleValueChange(const QString &deviceId, const QString &characteristic,
                                   const QByteArray &value)
{
    qCDebug(lcBleService).noquote()
        << QStringLiteral("Value changed: %1 -> %2 (%3 bytes)")
               .arg(deviceId, characteristic, QString::number(value.size()));
    const auto channels = m_notificationChannels.constFind(deviceId);
    if (channels == m_notificationChannels.constEnd())
        return;
    for (const auto &[uuid, channel] : *channels) {
        if (channel && uuidsMatch(uuid, characteristic)) {
            emit channel->valueReceived(value);
            return;
        }
    }
}

bool BleService::hasCharacteristic(const QString &deviceId, const QString &service,
                                   const QString &characteristic) const
{
    const auto info = m_deviceInfo.constFind(deviceId);
    if (info == m_deviceInfo.constEnd())
        return false;
    for (const auto &[uuid, characteristics] : info->services) {
        if (!uuidsMatch(uuid, service))
            continue;
        for (const QString &c : characteristics)
            if (uuidsMatch(c, characteristic))
                return true;
    }
    return false;
}

QCoro::Task<NotificationSubscriptionPtr> BleService::enableNotifications(QString deviceId,
                                                                         NotifyCallback callback)
{
    if (!hasCharacteristic(deviceId, kNotifyService, kNotifyCharacteristic)) {
        qCWarning(lcBleService) << "Cannot enable notifications: characteristic not found";
        co_return NotificationSubscriptionPtr();
    }
    try {
        qCInfo(lcBleService).noquote() << QStringLiteral("Enabling notifications for %1 on %2")
                                              .arg(kNotifyCharacteristic, deviceId);
        auto request = m_platform.setNotifiable(deviceId, kNotifyService, kNotifyCharacteristic,
                                                BleInputProperty::notification);
        co_await request;
        qCInfo(lcBleService).noquote()
            << QStringLiteral("Notifications enabled for ") + kNotifyCharacteristic;
        auto &channels = m_notificationChannels[deviceId];
        auto *channel = new NotificationChannel;
        channel->setParent(this);
        auto existing = std::find_if(channels.begin(), channels.end(), [](const auto &entry) {
            return entry.first == kNotifyCharacteristic;
        });
        if (existing != channels.end()) {
            // The replaced channel is not closed; it simply gets no more values.
            if (existing->second)
                existing->second->deleteLater();
            existing->second = channel;
        } else {
            channels.append({kNotifyCharacteristic, channel});
        }
        const QMetaObject::Connection connection = connect(
            channel, &NotificationChannel::valueReceived, this,
            [deviceId, callback](const QByteArray &value) {
                qCDebug(lcBleService).noquote() << QStringLiteral("Notification received: ") +
                                                       QString::fromLatin1(value.toHex());
                callback(deviceId, kNotifyCharacteristic, value);
            },
            Qt::DirectConnection); // the connector channel delivers in a later turn already
        co_return std::make_shared<NotificationSubscription>(connection);
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Failed to enable notifications: ") + errorText(error);
        co_return NotificationSubscriptionPtr();
    }
}

QCoro::Task<NotificationSubscriptionPtr>
BleService::setupTavolinNotifications(QString deviceId, NotifyCallback callback)
{
    auto enabled = enableNotifications(std::move(deviceId), std::move(callback));
    co_return co_await enabled;
}

void BleService::closeNotificationChannel(const QString &deviceId, const QString &uuid)
{
    auto channels = m_notificationChannels.find(deviceId);
    if (channels == m_notificationChannels.end())
        return;
    for (qsizetype i = 0; i < channels->size(); ++i) {
        if ((*channels)[i].first == uuid) {
            if ((*channels)[i].second)
                (*channels)[i].second->deleteLater();
            channels->removeAt(i);
            return;
        }
    }
}

QCoro::Task<> BleService::disableNotifications(QString deviceId)
{
    try {
        qCInfo(lcBleService).noquote() << QStringLiteral("Disabling notifications for %1 on %2")
                                              .arg(kNotifyCharacteristic, deviceId);
        auto request = m_platform.setNotifiable(deviceId, kNotifyService, kNotifyCharacteristic,
                                                BleInputProperty::disabled);
        co_await request;
        closeNotificationChannel(deviceId, kNotifyCharacteristic);
        qCInfo(lcBleService).noquote()
            << QStringLiteral("Notifications disabled for ") + kNotifyCharacteristic;
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Failed to disable notifications: ") + errorText(error);
    }
}

QCoro::Task<bool> BleService::writeValue(QString deviceId, QByteArray value)
{
    if (!hasCharacteristic(deviceId, kWriteService, kWriteCharacteristic)) {
        qCWarning(lcBleService) << "Cannot write: characteristic not found";
        co_return false;
    }
    try {
        qCDebug(lcBleService).noquote()
            << QStringLiteral("Writing %1 bytes to %2").arg(value.size()).arg(kWriteCharacteristic);
        auto request = m_platform.writeValue(deviceId, kWriteService, kWriteCharacteristic, value,
                                             BleOutputProperty::withResponse);
        co_await request;
        qCDebug(lcBleService) << "Write successful";
        co_return true;
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote() << QStringLiteral("Write failed: ") + errorText(error);
        co_return false;
    }
}

QCoro::Task<bool> BleService::writeTavolinConfig(QString deviceId, QByteArray value)
{
    auto written = writeValue(std::move(deviceId), std::move(value));
    co_return co_await written;
}

ConnectionStateChannel *BleService::getConnectionState(const QString &deviceId)
{
    QPointer<ConnectionStateChannel> &channel = m_connectionChannels[deviceId];
    if (!channel) {
        channel = new ConnectionStateChannel;
        channel->setParent(this);
    }
    return channel;
}

QCoro::Task<> BleService::disconnectDevice(QString deviceId)
{
    const QString name = displayName(deviceId);
    try {
        qCInfo(lcBleService).noquote()
            << QStringLiteral("Disconnecting from device: %1 (%2)").arg(name, deviceId);
        m_platform.disconnect(deviceId);
        if (const QPointer<ConnectionStateChannel> channel = m_connectionChannels.take(deviceId)) {
            emit channel->closed();
            channel->deleteLater();
        }
        for (const auto &[uuid, channel] : m_notificationChannels.take(deviceId))
            if (channel)
                channel->deleteLater();
        qCInfo(lcBleService).noquote() << QStringLiteral("Successfully disconnected from ") + name;
    } catch (const std::exception &error) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Disconnect failed for %1: %2").arg(deviceId, errorText(error));
    }
    co_return;
}
