#include "devices/device_manager.h"

#include "base/log_categories.h"
#include "base/settings.h"
#include "devices/usb_sensor_slots.h"

DeviceManager::DeviceManager(DeviceStateNotifier &devices, DeviceScanListStateNotifier &scanList,
                             EventChannel &samples, Clock &clock, QObject *parent)
    : QObject(parent), m_devices(devices), m_scanList(scanList), m_samples(samples), m_clock(clock)
{
}

DeviceManager::~DeviceManager()
{
    // The links go first: they use the drivers' services.
    qDeleteAll(m_links);
    m_links.clear();
}

void DeviceManager::addDriver(std::unique_ptr<TransportDriver> driver)
{
    const Transport transport = driver->transport();
    m_drivers[transport] = std::move(driver);
}

TransportDriver *DeviceManager::driverFor(std::optional<Transport> transport) const
{
    if (!transport)
        return nullptr;
    const auto it = m_drivers.find(*transport);
    return it == m_drivers.end() ? nullptr : it->second.get();
}

std::optional<TransportDriver::ScanWords> DeviceManager::scanWords(Transport transport) const
{
    const TransportDriver *driver = driverFor(transport);
    return driver ? driver->scanWords() : std::nullopt;
}

QCoro::Task<std::optional<DeviceManager::ScanFailure>> DeviceManager::scan(Transport transport)
{
    TransportDriver *driver = driverFor(transport);
    if (!driver)
        co_return ScanFailure{QStringLiteral("no driver for ") + transportText(transport)};
    try {
        auto scanning = driver->scan(m_scanList);
        co_await scanning;
    } catch (const ScanError &error) {
        co_return ScanFailure{QString::fromUtf8(error.what()), error.bluetoothUnavailable};
    }
    co_return std::nullopt;
}

QCoro::Task<DeviceManager::ConnectResult> DeviceManager::connectDevice(TavolinPtr record)
{
    QPointer<DeviceManager> self(this);
    qCInfo(lcDevices).noquote() << QStringLiteral("onConnected %1, mode: %2")
                                       .arg(record->toString(), record->connectModeText());
    TransportDriver *driver = driverFor(record->connectMode);
    if (!driver)
        co_return ConnectResult::NoDriver;
    const TavolinList &connected = m_devices.state();
    if (m_devices.holds(*record))
        co_return ConnectResult::AlreadyConnected;
    if (connected.size() >= kMaxDevices)
        co_return ConnectResult::TooManyDevices;
    const QString name = connectedName(*record);
    if (std::any_of(connected.begin(), connected.end(),
                    [&](const TavolinPtr &r) { return sameDeviceId(*record, name, *r); }))
        co_return ConnectResult::SameDeviceId;
    auto preparing = driver->prepare(record);
    const bool reachable = co_await preparing;
    if (!self || !reachable)
        co_return ConnectResult::Unreachable;
    record->name = name;
    auto *link = new DeviceLink(record, *driver, m_samples, m_clock, this);
    link->setGiveUpMs(m_giveUpMs);
    m_links.append(link);
    connect(link, &DeviceLink::lost, this, [this, record] { emit deviceLost(record->name); });
    connect(link, &DeviceLink::stateChanged, this,
            [this, record](const DeviceState &state) { emit deviceStateChanged(record, state); });
    m_devices.addConnectedDevice(record);
    link->start();
    co_return ConnectResult::Connected;
}

bool DeviceManager::sameDeviceId(const Tavolin &record, const QString &name,
                                 const Tavolin &other) const
{
    if (record.connectMode != Transport::Replay && other.connectMode != Transport::Replay)
        return false;
    const TransportDriver *driver = driverFor(record.connectMode);
    const TransportDriver *otherDriver = driverFor(other.connectMode);
    if (!driver || !otherDriver)
        return false;
    const QString id = driver->sampleDeviceId(record);
    if (id != otherDriver->sampleDeviceId(other))
        return false;
    return !UsbSensorSlots::isUsbSampleId(id) || name == other.name;
}

DeviceLink *DeviceManager::linkFor(const Tavolin &record) const
{
    for (DeviceLink *link : m_links)
        if (*link->record() == record)
            return link;
    return nullptr;
}

void DeviceManager::retire(DeviceLink *link)
{
    m_links.removeOne(link);
    disconnect(link, nullptr, this, nullptr);
    link->deleteLater();
}

QString DeviceManager::nameKey(const Tavolin &record)
{
    return record.connectModeText() + QLatin1Char('/') + record.address;
}

QString DeviceManager::rememberedName(const Tavolin &record)
{
    return Settings::instance().deviceName(nameKey(record));
}

QString DeviceManager::connectedName(const Tavolin &record)
{
    const QString remembered = rememberedName(record);
    return remembered.isEmpty() ? record.name : remembered;
}

void DeviceManager::renameDevice(const TavolinPtr &record, const QString &name)
{
    const QString shown = name.trimmed().isEmpty() ? record->defaultName : name;
    Settings::instance().setDeviceName(nameKey(*record),
                                       shown == record->defaultName ? QString() : shown);
    m_devices.updateDeviceName(record->address, shown);
}

QCoro::Task<> DeviceManager::disconnectDevice(TavolinPtr record)
{
    QPointer<DeviceManager> self(this);
    QPointer<DeviceLink> link = linkFor(*record);
    if (link) {
        auto done = link->disconnectDevice();
        co_await done;
        if (!self)
            co_return;
    }
    // The card goes before its link.
    m_devices.removeDevice(record);
    if (link)
        retire(link);
    if (TransportDriver *driver = driverFor(record->connectMode))
        driver->forget(*record);
}

QCoro::Task<> DeviceManager::disconnectAll()
{
    QPointer<DeviceManager> self(this);
    for (const TavolinPtr &record : TavolinList(m_devices.state())) {
        auto done = disconnectDevice(record);
        co_await done;
        if (!self)
            co_return;
    }
}
