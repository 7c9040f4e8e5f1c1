#include "ble_backends/qt_bluetooth_backend.h"

#include "quick_blue_plus/method_channel_quick_blue_plus.h"
#include "quick_blue_plus/platform_channels.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QLowEnergyController>
#include <QLowEnergyService>

#include <cstdio>

struct QtBluetoothBackend::Link {
    QString deviceId;
    std::unique_ptr<QLowEnergyController> controller;
    QList<std::shared_ptr<QLowEnergyService>> services;
};

namespace
{

const QBluetoothUuid
    kClientConfiguration(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);

QString uuidText(const QBluetoothUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

QtBluetoothBackend::QtBluetoothBackend(QObject *parent) : QObject(parent)
{
    QPointer<QtBluetoothBackend> self(this);
    MethodChannel::named(MethodChannelQuickBluePlus::kMethodChannel)
        .setMethodCallHandler(
            [self](const QString &method, const QVariant &arguments, MethodChannel::Reply reply) {
                if (!self) {
                    reply.error(QStringLiteral("Unavailable"),
                                QStringLiteral("the Bluetooth backend is gone"));
                    return;
                }
                self->handleMethod(method, arguments.toMap(), reply.success, reply.error);
            });
    PluginEventChannel::named(MethodChannelQuickBluePlus::kScanResultChannel)
        .setStreamHandler([self](const QVariant &, PluginEventChannel::Sink sink) {
            if (self)
                self->m_scanSink = sink.success;
        });
}

QtBluetoothBackend::~QtBluetoothBackend()
{
    MethodChannel::named(MethodChannelQuickBluePlus::kMethodChannel).setMethodCallHandler({});
    PluginEventChannel::named(MethodChannelQuickBluePlus::kScanResultChannel).setStreamHandler({});
}

QString QtBluetoothBackend::deviceIdOf(const QBluetoothDeviceInfo &info)
{
    const quint64 address = info.address().toUInt64();
    return address != 0 ? QString::number(address)
                        : info.deviceUuid().toString(QUuid::WithoutBraces);
}

bool QtBluetoothBackend::available()
{
    const QList<QBluetoothHostInfo> adapters = QBluetoothLocalDevice::allDevices();
    if (adapters.isEmpty())
        return false;
    return QBluetoothLocalDevice().hostMode() != QBluetoothLocalDevice::HostPoweredOff;
}

void QtBluetoothBackend::report(const QVariantMap &message)
{
    BasicMessageChannel::named(MethodChannelQuickBluePlus::kConnectorChannel).send(message);
}

void QtBluetoothBackend::handleMethod(const QString &method, const QVariantMap &arguments,
                                      std::function<void(const QVariant &)> reply,
                                      std::function<void(const QString &, const QString &)> fail)
{
    const QString id = arguments.value(QStringLiteral("deviceId")).toString();
    if (method == QLatin1String("isBluetoothAvailable")) {
        reply(available());
    } else if (method == QLatin1String("startScan")) {
        if (!available()) {
            fail(QStringLiteral("Unavailable"),
                 QStringLiteral("no Bluetooth adapter is powered on"));
            return;
        }
        startScan();
        reply(QVariant());
    } else if (method == QLatin1String("stopScan")) {
        if (m_agent)
            m_agent->stop();
        reply(QVariant());
    } else if (method == QLatin1String("connect")) {
        reply(QVariant());
        connectDevice(id);
    } else if (method == QLatin1String("disconnect")) {
        reply(QVariant());
        if (const auto link = m_links.value(id))
            link->controller->disconnectFromDevice();
    } else if (method == QLatin1String("discoverServices")) {
        reply(QVariant());
        discoverServices(id);
    } else if (method == QLatin1String("setNotifiable")) {
        reply(QVariant());
        setNotifiable(id, arguments.value(QStringLiteral("service")).toString(),
                      arguments.value(QStringLiteral("characteristic")).toString(),
                      arguments.value(QStringLiteral("bleInputProperty")).toString() ==
                          QLatin1String("notification"));
    } else if (method == QLatin1String("requestMtu")) {
        reply(QVariant());
        // The platform negotiates the MTU itself; report the one in force.
        if (const auto link = m_links.value(id))
            report({{QStringLiteral("mtuConfig"), link->controller->mtu()}});
    } else if (method == QLatin1String("writeValue")) {
        reply(QVariant());
        writeValue(id, arguments.value(QStringLiteral("service")).toString(),
                   arguments.value(QStringLiteral("characteristic")).toString(),
                   arguments.value(QStringLiteral("value")).toByteArray());
    } else {
        fail(QStringLiteral("NotImplemented"), method);
    }
}

void QtBluetoothBackend::startScan()
{
    if (!m_agent) {
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        m_agent->setLowEnergyDiscoveryTimeout(0); // the app stops the scan itself
        // Error handlers first: without an adapter the error comes from inside start().
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this, [this] {
            std::printf("Bluetooth scan error: %s\n", qPrintable(m_agent->errorString()));
            std::fflush(stdout);
        });
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                &QtBluetoothBackend::reportScanResult);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo &info) { reportScanResult(info); });
    }
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBluetoothBackend::reportScanResult(const QBluetoothDeviceInfo &info)
{
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const QString id = deviceIdOf(info);
    m_seen.insert(id, info);
    if (!m_scanSink)
        return;
    const QList<quint16> makers = info.manufacturerIds();
    QVariant head;
    QVariant data;
    if (!makers.isEmpty()) {
        QByteArray bytes;
        bytes.append(char(makers.first() & 0xff)).append(char(makers.first() >> 8));
        head = bytes;
        data = bytes + info.manufacturerData(makers.first());
    }
    m_scanSink(QVariantMap{{QStringLiteral("name"), info.name()},
                           {QStringLiteral("deviceId"), id},
                           {QStringLiteral("rssi"), int(info.rssi())},
                           {QStringLiteral("manufacturerDataHead"), head},
                           {QStringLiteral("manufacturerData"), data}});
}

void QtBluetoothBackend::connectDevice(const QString &deviceId)
{
    const auto state = [deviceId](const char *text) {
        return QVariantMap{{QStringLiteral("deviceId"), deviceId},
                           {QStringLiteral("ConnectionState"), QString::fromLatin1(text)}};
    };
    if (!m_seen.contains(deviceId)) {
        report(state("disconnected"));
        return;
    }
    auto link = std::make_shared<Link>();
    link->deviceId = deviceId;
    link->controller.reset(QLowEnergyController::createCentral(m_seen.value(deviceId)));
    QLowEnergyController *controller = link->controller.get();
    connect(controller, &QLowEnergyController::errorOccurred, this,
            [this, state] { report(state("disconnected")); });
    connect(controller, &QLowEnergyController::connected, this,
            [this, state] { report(state("connected")); });
    connect(controller, &QLowEnergyController::disconnected, this, [this, state, deviceId] {
        report(state("disconnected"));
        // Deleted later: this runs inside the controller's own signal.
        if (auto gone = m_links.take(deviceId))
            QMetaObject::invokeMethod(
                this, [gone] {}, Qt::QueuedConnection);
    });
    m_links.insert(deviceId, link);
    controller->connectToDevice();
}

void QtBluetoothBackend::discoverServices(const QString &deviceId)
{
    const auto link = m_links.value(deviceId);
    if (!link)
        return;
    QLowEnergyController *controller = link->controller.get();
    std::weak_ptr<Link> weak = link;
    connect(
        controller, &QLowEnergyController::discoveryFinished, this,
        [this, weak] {
            const auto link = weak.lock();
            if (!link)
                return;
            for (const QBluetoothUuid &uuid : link->controller->services()) {
                std::shared_ptr<QLowEnergyService> service(
                    link->controller->createServiceObject(uuid));
                if (!service)
                    continue;
                link->services.append(service);
                QLowEnergyService *raw = service.get();
                const QString id = link->deviceId;
                connect(raw, &QLowEnergyService::stateChanged, this,
                        [this, raw, id](QLowEnergyService::ServiceState s) {
                            if (s != QLowEnergyService::RemoteServiceDiscovered)
                                return;
                            QStringList characteristics;
                            for (const QLowEnergyCharacteristic &c : raw->characteristics())
                                characteristics << uuidText(c.uuid());
                            report({{QStringLiteral("deviceId"), id},
                                    {QStringLiteral("ServiceState"), QStringLiteral("discovered")},
                                    {QStringLiteral("service"), uuidText(raw->serviceUuid())},
                                    {QStringLiteral("characteristics"), characteristics}});
                        });
                connect(raw, &QLowEnergyService::characteristicChanged, this,
                        [this, id](const QLowEnergyCharacteristic &c, const QByteArray &value) {
                            MethodChannelQuickBluePlus::reportValue(id, uuidText(c.uuid()), value);
                        });
                raw->discoverDetails();
            }
        },
        Qt::SingleShotConnection);
    controller->discoverServices();
}

QLowEnergyService *QtBluetoothBackend::serviceFor(Link &link, const QString &service)
{
    const QBluetoothUuid wanted(QUuid::fromString(service));
    for (const auto &candidate : link.services)
        if (candidate->serviceUuid() == wanted)
            return candidate.get();
    return nullptr;
}

void QtBluetoothBackend::setNotifiable(const QString &deviceId, const QString &service,
                                       const QString &characteristic, bool on)
{
    const auto link = m_links.value(deviceId);
    QLowEnergyService *remote = link ? serviceFor(*link, service) : nullptr;
    if (!remote)
        return;
    const QLowEnergyCharacteristic c =
        remote->characteristic(QBluetoothUuid(QUuid::fromString(characteristic)));
    const QLowEnergyDescriptor configuration = c.descriptor(kClientConfiguration);
    if (configuration.isValid())
        remote->writeDescriptor(configuration, on ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                  : QLowEnergyCharacteristic::CCCDDisable);
}

void QtBluetoothBackend::writeValue(const QString &deviceId, const QString &service,
                                    const QString &characteristic, const QByteArray &value)
{
    const auto link = m_links.value(deviceId);
    QLowEnergyService *remote = link ? serviceFor(*link, service) : nullptr;
    if (!remote)
        return;
    remote->writeCharacteristic(
        remote->characteristic(QBluetoothUuid(QUuid::fromString(characteristic))), value,
        QLowEnergyService::WriteWithResponse);
}
