#include "devices/ble_transport.h"

#include "base/log_categories.h"

#include <QCoro/QCoroSignal>

namespace
{

// At least `ms` on `clock`: the firmware's timing. A coarse timer may fire up to 5 % early, and a
// precise one is waited on again should it still fire before the deadline.
QCoro::Task<> pause(Clock &clock, int ms)
{
    const qint64 deadlineNs = clock.nowNs() + qint64(ms) * 1'000'000;
    Timer timer(clock);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    for (qint64 leftNs; (leftNs = deadlineNs - clock.nowNs()) > 0;) {
        timer.start(int((leftNs + 999'999) / 1'000'000)); // rounded up
        co_await qCoro(&timer, &Timer::timeout);
    }
}

QString configText(DeviceConfig config)
{
    return QStringLiteral("%1 G, %2, %3 Hz")
        .arg(config.accScale)
        .arg(config.gyrScale)
        .arg(config.dataRate);
}

} // namespace

BleTransport::BleTransport(QString deviceId, BleService &ble, EventChannel &notifications,
                           QObject *parent)
    : DeviceTransport(parent), m_deviceId(std::move(deviceId)), m_ble(ble),
      m_notifications(notifications)
{
}

BleTransport::~BleTransport()
{
    disconnect(m_connectionSubscription);
    disconnect(m_sampleSubscription);
}

QCoro::Task<> BleTransport::initTav()
{
    qCInfo(lcDevices) << "[BLE] Initialization (skipped)";
    co_return;
}

QCoro::Task<std::optional<DeviceConfig>> BleTransport::connectTav()
{
    return start(this);
}

QCoro::Task<std::optional<DeviceConfig>> BleTransport::getTavConfig(DeviceConfig cached)
{
    qCInfo(lcDevices).noquote()
        << QStringLiteral(
               "[BLE] Using config from scan result: accScale=%1, gyrScale=%2, dataRate=%3")
               .arg(cached.accScale)
               .arg(cached.gyrScale)
               .arg(cached.dataRate);
    qCInfo(lcDevices) << "[BLE] Note: BLE firmware does not support config read command - "
                         "using cached values";
    co_return std::nullopt;
}

QCoro::Task<bool> BleTransport::applyConfig(DeviceConfig config)
{
    return twoStageUpdate(this, config);
}

QCoro::Task<std::optional<DeviceConfig>> BleTransport::start(QPointer<BleTransport> self)
{
    BleTransport *transport = self;
    transport->m_connectionSubscription = QObject::connect(
        transport->m_ble.getConnectionState(transport->m_deviceId),
        &ConnectionStateChannel::stateChanged, transport,
        [transport](BlueConnectionState state) {
            if (state == BlueConnectionState::disconnected) {
                QObject::disconnect(transport->m_connectionSubscription);
                emit transport->lost();
            }
        },
        Qt::QueuedConnection);
    auto first = pause(transport->m_ble.clock(), kFirstPauseMs);
    co_await first;
    if (!self)
        co_return std::nullopt;
    qCInfo(lcDevices) << "[BLE] Set to default config (2G/250/10Hz)";
    // The configuration in force is only what the device accepted.
    const DeviceConfig slow{2, 250, 10};
    auto defaults = configureAndNotify(self, slow);
    const bool slowTaken = co_await defaults;
    if (!self)
        co_return std::nullopt;
    auto stopped = stopNotifications(self);
    co_await stopped;
    if (!self)
        co_return std::nullopt;
    qCInfo(lcDevices) << "[BLE] Set to default config (16G/1000/20Hz)";
    const DeviceConfig fast{16, 1000, 20};
    auto set = setTavConfig(self, fast);
    const bool fastTaken = co_await set;
    if (!self)
        co_return std::nullopt;
    auto again = enableNotifications(self);
    co_await again;
    if (fastTaken)
        co_return fast;
    if (slowTaken)
        co_return slow;
    co_return std::nullopt;
}

QCoro::Task<bool> BleTransport::twoStageUpdate(QPointer<BleTransport> self, DeviceConfig config)
{
    qCInfo(lcDevices) << "[BLE Workaround] Starting two-stage FSR update for config change";
    qCInfo(lcDevices) << "[BLE Workaround] Stage 1: Set to default config (2G/250/20Hz)";
    auto stage1 = configureAndNotify(self, {2, 250, 20});
    co_await stage1;
    if (!self)
        co_return false;
    qCInfo(lcDevices) << "[BLE Workaround] Stage 1 complete: Default FSR applied";
    auto stopped = stopNotifications(self);
    co_await stopped;
    if (!self)
        co_return false;
    const QString wanted = configText(config);
    qCInfo(lcDevices).noquote()
        << QStringLiteral("[BLE Workaround] Stage 2: Set to desired config (%1)").arg(wanted);
    auto stage2 = configureAndNotify(self, config);
    const bool written = co_await stage2;
    if (!self)
        co_return false;
    qCInfo(lcDevices).noquote()
        << QStringLiteral("[BLE Workaround] Stage 2 complete: Desired FSR applied (%1)")
               .arg(wanted);
    co_return written;
}

QCoro::Task<bool> BleTransport::configureAndNotify(QPointer<BleTransport> self, DeviceConfig config)
{
    auto configured = setTavConfig(self, config);
    const bool written = co_await configured;
    if (!self)
        co_return false;
    auto enabled = enableNotifications(self);
    co_await enabled;
    co_return written;
}

QCoro::Task<bool> BleTransport::setTavConfig(QPointer<BleTransport> self, DeviceConfig config)
{
    const QByteArray message = bleConfigMessage(config.accScale, config.gyrScale, config.dataRate);
    qCInfo(lcDevices).noquote() << QStringLiteral(
                                       "[BLE] Write Set Config request: %1, setConfigData: %2")
                                       .arg(byteList(QByteArray(kUsbReportSize, 0)),
                                            byteList(message));
    qCInfo(lcDevices).noquote() << QStringLiteral("[BLE] Writing Set Config: acc=%1, gyr=%2, dr=%3")
                                       .arg(config.accScale)
                                       .arg(config.gyrScale)
                                       .arg(config.dataRate);
    auto written = self->m_ble.writeTavolinConfig(self->m_deviceId, message);
    const bool ok = co_await written;
    qCInfo(lcDevices).noquote() << QStringLiteral("[BLE] Write Set Config response: ") +
                                       (ok ? QStringLiteral("true") : QStringLiteral("false"));
    co_return ok;
}

QCoro::Task<> BleTransport::stopNotifications(QPointer<BleTransport> self)
{
    Clock &clock = self->m_ble.clock();
    auto disabled = self->m_ble.disableNotifications(self->m_deviceId);
    co_await disabled;
    auto settle = pause(clock, kStepPauseMs);
    co_await settle;
}

QCoro::Task<> BleTransport::enableNotifications(QPointer<BleTransport> self)
{
    auto before = pause(self->m_ble.clock(), kStepPauseMs);
    co_await before;
    if (!self)
        co_return;
    EventChannel *channel = &self->m_notifications;
    auto enabled = self->m_ble.setupTavolinNotifications(
        self->m_deviceId,
        [channel](const QString &deviceId, const QString &characteristic, const QByteArray &value) {
            addNotifyEvent(*channel, deviceId, characteristic, value);
        });
    NotificationSubscriptionPtr subscription = co_await enabled;
    if (!self)
        co_return;
    // Held until the next call: the BLE service then feeds only the newer channel.
    self->m_notificationSubscription = std::move(subscription);
    auto after = pause(self->m_ble.clock(), kStepPauseMs);
    co_await after;
}

void BleTransport::startStream()
{
    m_sampleSubscription = m_notifications.listenFor(
        m_deviceId, this, [this](const SampleEventPtr &event) { emit sampleReceived(event); });
}

QCoro::Task<> BleTransport::disconnectDevice()
{
    disconnect(m_sampleSubscription);
    disconnect(m_connectionSubscription);
    BleService &ble = m_ble;
    const QString deviceId = m_deviceId;
    auto done = ble.disconnectDevice(deviceId);
    co_await done;
}
