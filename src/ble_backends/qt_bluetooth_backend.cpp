#include "ble_backends/qt_bluetooth_backend.h"

#include "base/log_categories.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QMetaEnum>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

// BlueZ's objects as its object manager lists them: per object path, per interface, the
// properties.
using InterfaceList = QMap<QString, QVariantMap>;
using ManagedObjectList = QMap<QDBusObjectPath, InterfaceList>;

namespace
{

constexpr int kScanConfirmAsks = 4;

const QBluetoothUuid
    kClientConfiguration(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);

QString uuidText(const QBluetoothUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// Asks BlueZ whether one of its adapters is discovering; `answer` gets nothing when BlueZ cannot
// be asked.
void askWhetherDiscovering(QObject *context, std::function<void(std::optional<bool>)> answer)
{
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceList>();
        qDBusRegisterMetaType<ManagedObjectList>();
        return true;
    }();
    Q_UNUSED(registered);
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"));
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context,
        [watcher, answer = std::move(answer)] {
            watcher->deleteLater();
            const QDBusPendingReply<ManagedObjectList> reply = *watcher;
            if (reply.isError()) {
                answer(std::nullopt);
                return;
            }
            const ManagedObjectList objects = reply.value();
            answer(std::any_of(objects.begin(), objects.end(), [](const InterfaceList &interfaces) {
                return interfaces.value(QStringLiteral("org.bluez.Adapter1"))
                    .value(QStringLiteral("Discovering"))
                    .toBool();
            }));
        });
}

template <typename Enum> QString enumText(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
}

} // namespace

// One device's connection. A write or notification change waits in `operations` until the device
// confirms it or its service reports the error.
struct QtBluetoothBackend::Link {
    struct Operation {
        QLowEnergyService *service;
        bool descriptor; // a client-configuration write, else a characteristic write
        Answer answer;
    };

    QString deviceId;
    QBluetoothDeviceInfo info;
    std::unique_ptr<QLowEnergyController> controller;
    QList<std::shared_ptr<QLowEnergyService>> services;
    QSet<QLowEnergyService *> servicesPending; // details still being discovered
    QList<Operation> operations;
    bool connected = false;
    bool retried = false;
    bool closing = false; // the app asked for the disconnect

    // Answers the first waiting operation on `service` (of the kind when given) or all of them.
    void finish(QLowEnergyService *service, std::optional<bool> descriptor,
                const std::optional<QString> &error)
    {
        for (qsizetype i = 0; i < operations.size();) {
            const Operation operation = operations[i];
            if ((service && operation.service != service) ||
                (descriptor && operation.descriptor != *descriptor)) {
                ++i;
                continue;
            }
            operations.removeAt(i);
            if (error)
                operation.answer.fail(QStringLiteral("Failed"), *error);
            else
                operation.answer.done();
            if (descriptor)
                return;
        }
    }
};

QtBluetoothBackend::QtBluetoothBackend(BleChannels &channels, QObject *parent)
    : BleBackend(channels, parent)
{
}

QtBluetoothBackend::~QtBluetoothBackend()
{
    // Links left up would keep the sensors connected, and they stop advertising: take them down
    // and wait, briefly, for the platform to confirm. The channels stay answered meanwhile: the
    // app's own disconnect requests, posted as it stopped, run in this wait.
    if (m_finder)
        m_finder->stop();
    QEventLoop loop;
    int closing = 0;
    for (const LinkPtr &link : std::as_const(m_links)) {
        QLowEnergyController *controller = link->controller.get();
        disconnect(controller, nullptr, this, nullptr);
        if (controller->state() == QLowEnergyController::UnconnectedState)
            continue;
        ++closing;
        connect(controller, &QLowEnergyController::stateChanged, &loop,
                [&closing, &loop](QLowEnergyController::ControllerState state) {
                    if (state == QLowEnergyController::UnconnectedState && --closing == 0)
                        loop.quit();
                });
        controller->disconnectFromDevice();
    }
    if (closing > 0) {
        QTimer::singleShot(kExitDisconnectMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    for (const LinkPtr &link : std::as_const(m_links))
        link->finish(nullptr, std::nullopt, QStringLiteral("the Bluetooth backend is gone"));
}

QString QtBluetoothBackend::deviceIdOf(const QBluetoothDeviceInfo &info)
{
    const quint64 address = info.address().toUInt64();
    return address != 0 ? QString::number(address)
                        : info.deviceUuid().toString(QUuid::WithoutBraces);
}

bool QtBluetoothBackend::isBluetoothAvailable()
{
    const QList<QBluetoothHostInfo> adapters = QBluetoothLocalDevice::allDevices();
    if (adapters.isEmpty())
        return false;
    return QBluetoothLocalDevice().hostMode() != QBluetoothLocalDevice::HostPoweredOff;
}

QString QtBluetoothBackend::nameOf(const Link &link) const
{
    const QString name = link.info.name();
    return name.isEmpty() ? link.deviceId : name;
}

void QtBluetoothBackend::startScan(const Answer &answer)
{
    if (!isBluetoothAvailable()) {
        answer.fail(QStringLiteral("Unavailable"),
                    QStringLiteral("no Bluetooth adapter is powered on"));
        return;
    }
    if (!m_agent) {
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        m_agent->setLowEnergyDiscoveryTimeout(0); // the app stops the scan itself
        // Error handlers first: without an adapter the error comes from inside start().
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                [this] { reportScanError(m_agent->errorString()); });
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                &QtBluetoothBackend::reportScanResult);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo &info) { reportScanResult(info); });
    }
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    confirmScanStarted(++m_scans);
    answer.done();
}

void QtBluetoothBackend::stopScan()
{
    if (m_agent)
        m_agent->stop();
}

void QtBluetoothBackend::confirmScanStarted(quint64 scan, int asked)
{
    const auto current = [this, scan] { return scan == m_scans && m_agent->isActive(); };
    QTimer::singleShot(kScanConfirmMs / kScanConfirmAsks, this, [this, scan, asked, current] {
        if (!current())
            return; // stopped, or failed with an error of its own
        askWhetherDiscovering(this, [this, scan, asked, current](std::optional<bool> discovering) {
            // BlueZ that cannot be asked says nothing against the scan.
            if (!current() || discovering.value_or(true))
                return;
            if (asked + 1 < kScanConfirmAsks) {
                confirmScanStarted(scan, asked + 1);
                return;
            }
            m_agent->stop();
            reportScanError(QStringLiteral(
                "the Bluetooth adapter did not start searching (busy or not ready)"));
        });
    });
}

void QtBluetoothBackend::reportScanError(const QString &error)
{
    qCWarning(lcBleService).noquote() << QStringLiteral("Bluetooth scan error: ") + error;
    BleBackend::reportScanError(QStringLiteral("ScanFailed"), error);
}

void QtBluetoothBackend::reportScanResult(const QBluetoothDeviceInfo &info)
{
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const QString id = deviceIdOf(info);
    m_seen.insert(id, info);
    const QList<quint16> makers = info.manufacturerIds();
    std::optional<QByteArray> head;
    std::optional<QByteArray> data;
    if (!makers.isEmpty()) {
        QByteArray bytes;
        bytes.append(char(makers.first() & 0xff)).append(char(makers.first() >> 8));
        head = bytes;
        data = bytes + info.manufacturerData(makers.first());
    }
    BleBackend::reportScanResult(info.name(), id, int(info.rssi()), head, data);
}

void QtBluetoothBackend::connectDevice(const QString &deviceId)
{
    if (const LinkPtr existing = m_links.value(deviceId)) {
        // Already connected (or connecting, which reports when it ends).
        if (existing->connected)
            reportConnection(deviceId, BlueConnectionState::connected);
        return;
    }
    if (!m_seen.contains(deviceId)) {
        qCWarning(lcBleService).noquote()
            << QStringLiteral("Cannot connect to %1: it was not found by a scan").arg(deviceId);
        reportConnection(deviceId, BlueConnectionState::disconnected);
        return;
    }
    auto link = std::make_shared<Link>();
    link->deviceId = deviceId;
    link->info = m_seen.value(deviceId);
    m_links.insert(deviceId, link);
    startConnection(link);
}

void QtBluetoothBackend::disconnectDevice(const QString &deviceId)
{
    if (const LinkPtr link = m_links.value(deviceId)) {
        link->closing = true;
        link->controller->disconnectFromDevice();
    }
}

void QtBluetoothBackend::requestMtu(const QString &deviceId, int)
{
    // The platform negotiates the MTU itself; report the one in force (-1: not told).
    if (const LinkPtr link = m_links.value(deviceId))
        reportMtu(deviceId, link->controller->mtu());
}

void QtBluetoothBackend::startConnection(const LinkPtr &link)
{
    link->controller.reset(QLowEnergyController::createCentral(link->info));
    QLowEnergyController *controller = link->controller.get();
    std::weak_ptr<Link> weak = link;
    connect(controller, &QLowEnergyController::connected, this, [this, weak] {
        if (const LinkPtr link = weak.lock()) {
            link->connected = true;
            reportConnection(link->deviceId, BlueConnectionState::connected);
        }
    });
    // An error while connected comes before the state change that ends the link; one that
    // prevents the connection comes with the controller still unconnected, and alone.
    connect(controller, &QLowEnergyController::errorOccurred, this,
            [this, weak](QLowEnergyController::Error error) {
                const LinkPtr link = weak.lock();
                if (!link)
                    return;
                qCWarning(lcBleService).noquote()
                    << QStringLiteral("Bluetooth error on %1: %2 (%3)")
                           .arg(nameOf(*link), link->controller->errorString(), enumText(error));
                if (link->controller->state() == QLowEnergyController::UnconnectedState)
                    linkEnded(link);
            });
    connect(controller, &QLowEnergyController::stateChanged, this,
            [this, weak](QLowEnergyController::ControllerState state) {
                const LinkPtr link = weak.lock();
                if (link && state == QLowEnergyController::UnconnectedState)
                    linkEnded(link);
            });
    controller->connectToDevice();
}

void QtBluetoothBackend::linkEnded(const LinkPtr &link)
{
    if (m_links.value(link->deviceId) != link)
        return; // reported already
    link->finish(nullptr, std::nullopt, QStringLiteral("the device disconnected"));
    // BlueZ's commonest failure ("le-connection-abort-by-local") comes as an unknown error
    // and usually passes.
    const QLowEnergyController::Error error = link->controller->error();
    if (!link->connected && !link->retried && !link->closing &&
        error == QLowEnergyController::UnknownError) {
        link->retried = true;
        qCInfo(lcBleService).noquote()
            << QStringLiteral("Connecting to %1 failed (%2); trying once more")
                   .arg(nameOf(*link), link->controller->errorString());
        std::weak_ptr<Link> weak = link;
        QTimer::singleShot(kConnectRetryMs, this, [this, weak] {
            const LinkPtr link = weak.lock();
            if (link && m_links.value(link->deviceId) == link)
                link->controller->connectToDevice();
        });
        return;
    }
    if (!link->closing && error == QLowEnergyController::UnknownRemoteDeviceError)
        lookFor(*link);
    m_links.remove(link->deviceId);
    reportConnection(link->deviceId, BlueConnectionState::disconnected);
    // Destroyed in a later turn: this runs inside the controller's own signal.
    QMetaObject::invokeMethod(
        this, [link] {}, Qt::QueuedConnection);
}

void QtBluetoothBackend::lookFor(const Link &link)
{
    if (!m_finder) {
        m_finder = new QBluetoothDeviceDiscoveryAgent(this);
        m_finder->setLowEnergyDiscoveryTimeout(kLookForMs);
        connect(m_finder, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this, [this] {
            qCWarning(lcBleService).noquote()
                << QStringLiteral("Bluetooth search for lost devices failed: ") +
                       m_finder->errorString();
        });
    }
    if (m_finder->isActive())
        return;
    qCInfo(lcBleService).noquote()
        << QStringLiteral("Bluetooth does not know %1 any more; searching for it")
               .arg(nameOf(link));
    m_finder->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBluetoothBackend::discoverServices(const QString &deviceId)
{
    const LinkPtr link = m_links.value(deviceId);
    if (!link || !link->connected)
        return;
    std::weak_ptr<Link> weak = link;
    connect(
        link->controller.get(), &QLowEnergyController::discoveryFinished, this,
        [this, weak] {
            if (const LinkPtr link = weak.lock())
                discoverDetails(link);
        },
        Qt::SingleShotConnection);
    link->controller->discoverServices();
}

void QtBluetoothBackend::discoverDetails(const LinkPtr &link)
{
    link->services.clear();
    link->servicesPending.clear();
    const QString id = link->deviceId;
    std::weak_ptr<Link> weak = link;
    for (const QBluetoothUuid &uuid : link->controller->services()) {
        std::shared_ptr<QLowEnergyService> service(link->controller->createServiceObject(uuid));
        if (!service)
            continue;
        QLowEnergyService *raw = service.get();
        link->services.append(service);
        link->servicesPending.insert(raw);
        connect(raw, &QLowEnergyService::stateChanged, this,
                [this, weak, raw](QLowEnergyService::ServiceState state) {
                    const LinkPtr link = weak.lock();
                    if (link && state == QLowEnergyService::RemoteServiceDiscovered)
                        serviceSettled(link, raw);
                });
        connect(raw, &QLowEnergyService::errorOccurred, this,
                [this, weak, raw](QLowEnergyService::ServiceError error) {
                    if (const LinkPtr link = weak.lock())
                        serviceFailed(link, raw, error);
                });
        connect(raw, &QLowEnergyService::characteristicChanged, this,
                [this, id](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                    reportValue(id, uuidText(c.uuid()), value);
                });
        connect(raw, &QLowEnergyService::characteristicWritten, this, [weak, raw] {
            if (const LinkPtr link = weak.lock())
                link->finish(raw, false, std::nullopt);
        });
        connect(raw, &QLowEnergyService::descriptorWritten, this, [weak, raw] {
            if (const LinkPtr link = weak.lock())
                link->finish(raw, true, std::nullopt);
        });
    }
    if (link->services.isEmpty())
        qCWarning(lcBleService).noquote()
            << QStringLiteral("%1 reported no services").arg(nameOf(*link));
    // Nothing here needs a value read: reading every readable attribute one at a time only
    // delays the services behind them, and one failed read would hide its service for good.
    for (const auto &service : std::as_const(link->services))
        service->discoverDetails(QLowEnergyService::SkipValueDiscovery);
}

void QtBluetoothBackend::serviceSettled(const LinkPtr &link, QLowEnergyService *service)
{
    if (!link->servicesPending.remove(service) || !link->servicesPending.isEmpty())
        return;
    // All known: the app takes discovery as done once the first service is reported.
    for (const auto &each : std::as_const(link->services)) {
        if (each->state() != QLowEnergyService::RemoteServiceDiscovered)
            continue;
        QStringList characteristics;
        for (const QLowEnergyCharacteristic &c : each->characteristics())
            characteristics << uuidText(c.uuid());
        reportService(link->deviceId, uuidText(each->serviceUuid()), characteristics);
    }
}

void QtBluetoothBackend::serviceFailed(const LinkPtr &link, QLowEnergyService *service,
                                       QLowEnergyService::ServiceError error)
{
    const QString text = QStringLiteral("%1 on service %2 of %3")
                             .arg(enumText(error), uuidText(service->serviceUuid()), nameOf(*link));
    qCWarning(lcBleService).noquote() << QStringLiteral("Bluetooth service error: ") + text;
    switch (error) {
    case QLowEnergyService::CharacteristicWriteError:
        link->finish(service, false, text);
        break;
    case QLowEnergyService::DescriptorWriteError:
        link->finish(service, true, text);
        break;
    default:
        link->finish(service, std::nullopt, text);
        // A service that fails while its details are discovered is left out.
        serviceSettled(link, service);
        break;
    }
}

QLowEnergyService *QtBluetoothBackend::target(const QString &deviceId, const QString &serviceText,
                                              const QString &characteristicText,
                                              QLowEnergyCharacteristic &characteristic,
                                              const Answer &answer)
{
    const LinkPtr link = m_links.value(deviceId);
    if (!link || !link->connected) {
        answer.fail(QStringLiteral("NotConnected"),
                    QStringLiteral("device %1 is not connected").arg(deviceId));
        return nullptr;
    }
    const QBluetoothUuid wanted(QUuid::fromString(serviceText));
    for (const auto &service : std::as_const(link->services)) {
        if (service->serviceUuid() != wanted ||
            service->state() != QLowEnergyService::RemoteServiceDiscovered)
            continue;
        characteristic =
            service->characteristic(QBluetoothUuid(QUuid::fromString(characteristicText)));
        if (characteristic.isValid())
            return service.get();
        answer.fail(QStringLiteral("NotFound"),
                    QStringLiteral("%1 has no characteristic %2 in service %3")
                        .arg(nameOf(*link), characteristicText, serviceText));
        return nullptr;
    }
    answer.fail(QStringLiteral("NotFound"),
                QStringLiteral("%1 has no service %2").arg(nameOf(*link), serviceText));
    return nullptr;
}

void QtBluetoothBackend::setNotifiable(const QString &deviceId, const QString &serviceText,
                                       const QString &characteristicText, bool notify,
                                       const Answer &answer)
{
    QLowEnergyCharacteristic characteristic;
    QLowEnergyService *service =
        target(deviceId, serviceText, characteristicText, characteristic, answer);
    if (!service)
        return;
    const QLowEnergyDescriptor configuration = characteristic.descriptor(kClientConfiguration);
    if (!configuration.isValid()) {
        answer.fail(QStringLiteral("NotFound"),
                    QStringLiteral("characteristic %1 of %2 cannot notify")
                        .arg(uuidText(characteristic.uuid()), deviceId));
        return;
    }
    m_links.value(deviceId)->operations.append({service, true, answer});
    service->writeDescriptor(configuration, notify
                                                ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                : QLowEnergyCharacteristic::CCCDDisable);
}

void QtBluetoothBackend::writeValue(const QString &deviceId, const QString &serviceText,
                                    const QString &characteristicText, const QByteArray &value,
                                    const Answer &answer)
{
    QLowEnergyCharacteristic characteristic;
    QLowEnergyService *service =
        target(deviceId, serviceText, characteristicText, characteristic, answer);
    if (!service)
        return;
    m_links.value(deviceId)->operations.append({service, false, answer});
    service->writeCharacteristic(characteristic, value, QLowEnergyService::WriteWithResponse);
}
