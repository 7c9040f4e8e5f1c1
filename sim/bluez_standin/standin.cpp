#include "standin.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <algorithm>

namespace
{

constexpr int kAdvertiseMs = 200;
constexpr int kStreamTickMs = 5;
constexpr int kConnectMs = 30;
constexpr int kConnectFailureMs = 50;

const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kService = QStringLiteral("org.bluez.GattService1");
const QString kCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kDescriptor = QStringLiteral("org.bluez.GattDescriptor1");
const QString kFailed = QStringLiteral("org.bluez.Error.Failed");
const QString kNotReady = QStringLiteral("org.bluez.Error.NotReady");

using ManufacturerData = QMap<quint16, QDBusVariant>;

QString uuid16(const char *hex)
{
    return QStringLiteral("0000%1-0000-1000-8000-00805f9b34fb").arg(QLatin1String(hex));
}

// The sensor's attributes, in handle order as BlueZ names their objects.
struct Attribute {
    enum Kind { Service, Characteristic, Descriptor } kind;
    const char *name; // path below the device
    const char *uuid;
    QStringList flags;
};

const QList<Attribute> &gattLayout()
{
    static const QList<Attribute> layout{
        {Attribute::Service, "service0001", "1800", {}},
        {Attribute::Characteristic, "service0001/char0002", "2a00", {"read"}},
        {Attribute::Characteristic, "service0001/char0004", "2a01", {"read"}},
        {Attribute::Service, "service0006", "1801", {}},
        {Attribute::Characteristic, "service0006/char0007", "2a05", {"indicate"}},
        {Attribute::Descriptor, "service0006/char0007/desc0009", "2902", {}},
        {Attribute::Service, "service000a", "180a", {}},
        {Attribute::Characteristic, "service000a/char000b", "2a29", {"read"}},
        {Attribute::Service, "service0010", "1600", {}},
        {Attribute::Characteristic, "service0010/char0011", "1601", {"notify"}},
        {Attribute::Descriptor, "service0010/char0011/desc0013", "2902", {}},
        {Attribute::Service, "service0014", "fff0", {}},
        {Attribute::Characteristic,
         "service0014/char0015",
         "fff6",
         {"write", "write-without-response"}},
        {Attribute::Characteristic, "service0014/char0017", "fff7", {"read"}},
    };
    return layout;
}

const QString kNotifyPath = QStringLiteral("/service0010/char0011");
const QString kWritePath = QStringLiteral("/service0014/char0015");
const QString kStatusPath = QStringLiteral("/service0014/char0017");

QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

} // namespace

struct BluezStandIn::Device {
    QString name;
    QString address;
    QString path;
    tavsim::DeviceModel model;
    tavsim::SamplePacer pacer;
    bool present = false;
    bool inReach = true; // advertises while discovery runs
    bool connected = false;
    bool notifying = false;
    quint32 sequence = 0;
    quint32 connectCalls = 0;
    int connectFailures = 0;
    int connectDelayMs = 0;
    int slowStatusReadMs = 0;
    bool statusReadFails = false;
    QList<QByteArray> writes;
    std::optional<QDBusMessage> pendingConnect;
};

BluezStandIn::BluezStandIn(ObjectTree &tree, const Options &options, QObject *parent)
    : QObject(parent), m_tree(tree), m_adapterPath(QStringLiteral("/org/bluez/hci0"))
{
    qDBusRegisterMetaType<ManufacturerData>();
    m_tree.setMethodHandler([this](const QDBusMessage &call) { return handle(call); });
    if (options.adapter) {
        m_tree.add(m_adapterPath,
                   {{kAdapter,
                     {{QStringLiteral("Address"), QStringLiteral("00:1A:7D:DA:71:13")},
                      {QStringLiteral("AddressType"), QStringLiteral("public")},
                      {QStringLiteral("Name"), QStringLiteral("stand-in")},
                      {QStringLiteral("Alias"), QStringLiteral("stand-in")},
                      {QStringLiteral("Class"), quint32(0)},
                      {QStringLiteral("Powered"), true},
                      {QStringLiteral("Discoverable"), false},
                      {QStringLiteral("Pairable"), false},
                      {QStringLiteral("Discovering"), false},
                      {QStringLiteral("UUIDs"), QStringList()}}}});
    }
    for (int i = 1; i <= options.devices; ++i) {
        auto device = std::make_unique<Device>();
        device->name = QStringLiteral("Tavolin Blue %1").arg(i, 2, 10, QLatin1Char('0'));
        device->address = QStringLiteral("C0:7A:B1:00:00:%1").arg(i, 2, 16, QLatin1Char('0'));
        device->address = device->address.toUpper();
        device->path =
            m_adapterPath + QStringLiteral("/dev_") + QString(device->address).replace(':', '_');
        device->model = tavsim::DeviceModel(quint32(i * 11));
        m_devices.push_back(std::move(device));
    }
    connect(&m_advertiser, &QTimer::timeout, this, &BluezStandIn::advertise);
    m_streamer.setTimerType(Qt::PreciseTimer);
    connect(&m_streamer, &QTimer::timeout, this, &BluezStandIn::stream);
    m_streamer.start(kStreamTickMs);
}

BluezStandIn::~BluezStandIn() = default;

void BluezStandIn::reply(const QDBusMessage &call, const QVariantList &values)
{
    QDBusMessage answer = call.createReply(values);
    m_tree.connection().send(answer);
}

void BluezStandIn::fail(const QDBusMessage &call, const QString &name, const QString &text)
{
    m_tree.connection().send(call.createErrorReply(name, text));
}

BluezStandIn::Device *BluezStandIn::deviceAt(const QString &path)
{
    for (const auto &device : m_devices)
        if (path == device->path || path.startsWith(device->path + QLatin1Char('/')))
            return device.get();
    return nullptr;
}

BluezStandIn::Device *BluezStandIn::deviceNamed(const QString &name)
{
    for (const auto &device : m_devices)
        if (device->name == name)
            return device.get();
    return nullptr;
}

bool BluezStandIn::handle(const QDBusMessage &call)
{
    if (call.path() == kControlPath && call.interface() == kControlInterface)
        return handleControl(call);
    if (!m_tree.contains(call.path()))
        return false;
    if (call.path() == m_adapterPath)
        return handleAdapter(call);
    Device *device = deviceAt(call.path());
    if (!device)
        return false;
    if (call.path() == device->path)
        return handleDevice(*device, call);
    return handleGatt(*device, call);
}

bool BluezStandIn::handleAdapter(const QDBusMessage &call)
{
    if (call.interface() != kAdapter)
        return false;
    const QString method = call.member();
    if (method == QLatin1String("SetDiscoveryFilter")) {
        reply(call);
    } else if (method == QLatin1String("StartDiscovery")) {
        if (!m_powered || m_discoveryFails) {
            fail(call, kNotReady, QStringLiteral("Resource Not Ready"));
            return true;
        }
        reply(call);
        m_discovering = true;
        m_tree.set(m_adapterPath, kAdapter, {{QStringLiteral("Discovering"), true}});
        advertise();
        m_advertiser.start(kAdvertiseMs);
    } else if (method == QLatin1String("StopDiscovery")) {
        reply(call);
        m_discovering = false;
        m_advertiser.stop();
        m_tree.set(m_adapterPath, kAdapter, {{QStringLiteral("Discovering"), false}});
    } else if (method == QLatin1String("RemoveDevice")) {
        const QString path = qvariant_cast<QDBusObjectPath>(call.arguments().value(0)).path();
        Device *device = deviceAt(path);
        if (!device || !device->present) {
            fail(call, QStringLiteral("org.bluez.Error.DoesNotExist"),
                 QStringLiteral("Does Not Exist"));
            return true;
        }
        if (device->connected)
            dropLink(*device);
        device->present = false;
        m_tree.removeTree(device->path);
        reply(call);
    } else {
        return false;
    }
    return true;
}

void BluezStandIn::advertise()
{
    for (const auto &device : m_devices)
        if (!device->present && device->inReach)
            exportDevice(*device);
}

void BluezStandIn::exportDevice(Device &device)
{
    device.present = true;
    m_tree.add(device.path,
               {{kDevice,
                 {{QStringLiteral("Address"), device.address},
                  {QStringLiteral("AddressType"), QStringLiteral("public")},
                  {QStringLiteral("Name"), device.name},
                  {QStringLiteral("Alias"), device.name},
                  {QStringLiteral("Adapter"), QVariant::fromValue(QDBusObjectPath(m_adapterPath))},
                  {QStringLiteral("Paired"), false},
                  {QStringLiteral("Trusted"), false},
                  {QStringLiteral("Blocked"), false},
                  {QStringLiteral("LegacyPairing"), false},
                  {QStringLiteral("Connected"), false},
                  {QStringLiteral("ServicesResolved"), false},
                  {QStringLiteral("RSSI"), QVariant::fromValue(qint16(-60))},
                  {QStringLiteral("ManufacturerData"),
                   QVariant::fromValue(
                       ManufacturerData{{0x04d9, QDBusVariant(QByteArray::fromHex("0102"))}})},
                  {QStringLiteral("UUIDs"), QStringList()}}}});
}

bool BluezStandIn::handleDevice(Device &device, const QDBusMessage &call)
{
    if (call.interface() != kDevice)
        return false;
    if (call.member() == QLatin1String("Connect")) {
        connectDevice(device, call);
    } else if (call.member() == QLatin1String("Disconnect")) {
        if (device.pendingConnect) {
            fail(*device.pendingConnect, QStringLiteral("org.bluez.Error.Failed"),
                 QStringLiteral("Operation was cancelled"));
            device.pendingConnect.reset();
        }
        if (device.connected)
            dropLink(device);
        reply(call);
    } else {
        return false;
    }
    return true;
}

void BluezStandIn::connectDevice(Device &device, const QDBusMessage &call)
{
    ++device.connectCalls;
    if (!m_powered) {
        fail(call, kNotReady, QStringLiteral("Resource Not Ready"));
        return;
    }
    if (device.connected) {
        reply(call);
        return;
    }
    if (device.pendingConnect) {
        fail(call, QStringLiteral("org.bluez.Error.InProgress"), QStringLiteral("In Progress"));
        return;
    }
    if (device.connectFailures > 0) {
        --device.connectFailures;
        QTimer::singleShot(kConnectFailureMs, this, [this, call] {
            fail(call, kFailed, QStringLiteral("le-connection-abort-by-local"));
        });
        return;
    }
    device.pendingConnect = call;
    const quint32 attempt = device.connectCalls;
    QTimer::singleShot(std::max(kConnectMs, device.connectDelayMs), this, [this, &device, attempt] {
        // Not when this attempt was cancelled, even if a later one is under way.
        if (device.pendingConnect && device.connectCalls == attempt)
            completeConnect(device);
    });
}

void BluezStandIn::completeConnect(Device &device)
{
    const QDBusMessage call = *device.pendingConnect;
    device.pendingConnect.reset();
    device.connected = true;
    m_tree.set(device.path, kDevice, {{QStringLiteral("Connected"), true}});
    exportGatt(device);
    reply(call);
    m_tree.set(device.path, kDevice, {{QStringLiteral("ServicesResolved"), true}});
}

void BluezStandIn::exportGatt(Device &device)
{
    for (const Attribute &attribute : gattLayout()) {
        const QString path = device.path + QLatin1Char('/') + QLatin1String(attribute.name);
        const QString uuid = uuid16(attribute.uuid);
        switch (attribute.kind) {
        case Attribute::Service:
            m_tree.add(
                path,
                {{kService,
                  {{QStringLiteral("UUID"), uuid},
                   {QStringLiteral("Primary"), true},
                   {QStringLiteral("Device"), QVariant::fromValue(QDBusObjectPath(device.path))},
                   {QStringLiteral("Includes"), QVariant::fromValue(QList<QDBusObjectPath>())}}}});
            break;
        case Attribute::Characteristic:
            m_tree.add(path, {{kCharacteristic,
                               {{QStringLiteral("UUID"), uuid},
                                {QStringLiteral("Service"),
                                 QVariant::fromValue(QDBusObjectPath(parentOf(path)))},
                                {QStringLiteral("Value"), QByteArray()},
                                {QStringLiteral("Notifying"), false},
                                {QStringLiteral("Flags"), attribute.flags}}}});
            break;
        case Attribute::Descriptor:
            m_tree.add(path, {{kDescriptor,
                               {{QStringLiteral("UUID"), uuid},
                                {QStringLiteral("Characteristic"),
                                 QVariant::fromValue(QDBusObjectPath(parentOf(path)))},
                                {QStringLiteral("Value"), QByteArray()}}}});
            break;
        }
    }
}

void BluezStandIn::dropLink(Device &device)
{
    device.connected = false;
    device.notifying = false;
    m_tree.set(device.path, kDevice,
               {{QStringLiteral("Connected"), false}, {QStringLiteral("ServicesResolved"), false}});
    for (const Attribute &attribute : gattLayout())
        if (attribute.kind == Attribute::Service)
            m_tree.removeTree(device.path + QLatin1Char('/') + QLatin1String(attribute.name));
}

bool BluezStandIn::handleGatt(Device &device, const QDBusMessage &call)
{
    const QString attribute = call.path().mid(device.path.size());
    const QString method = call.member();
    if (call.interface() != kCharacteristic && call.interface() != kDescriptor)
        return false;
    if (method == QLatin1String("ReadValue")) {
        if (attribute == kStatusPath && device.statusReadFails) {
            fail(call, QStringLiteral("org.bluez.Error.NotPermitted"),
                 QStringLiteral("Read not permitted"));
        } else if (attribute == kStatusPath && device.slowStatusReadMs > 0) {
            QTimer::singleShot(device.slowStatusReadMs, this,
                               [this, call] { reply(call, {QByteArray::fromHex("01")}); });
        } else {
            const QByteArray value = attribute.endsWith(QLatin1String("char0002"))
                                         ? device.name.toUtf8()
                                         : QByteArray::fromHex("0000");
            reply(call, {value});
        }
    } else if (method == QLatin1String("WriteValue")) {
        const QByteArray value = call.arguments().value(0).toByteArray();
        if (attribute == kWritePath) {
            device.writes.append(value);
            if (device.model.applyBleConfigMessage(
                    reinterpret_cast<const uint8_t *>(value.constData()), size_t(value.size())))
                device.pacer.restart();
        }
        reply(call);
    } else if (method == QLatin1String("StartNotify") || method == QLatin1String("StopNotify")) {
        const bool on = method == QLatin1String("StartNotify");
        if (attribute == kNotifyPath) {
            if (on && !device.notifying)
                device.pacer.restart();
            device.notifying = on;
        }
        m_tree.set(call.path(), kCharacteristic, {{QStringLiteral("Notifying"), on}});
        reply(call);
    } else {
        return false;
    }
    return true;
}

void BluezStandIn::stream()
{
    for (const auto &device : m_devices) {
        if (!device->connected || !device->notifying)
            continue;
        const int rate = device->model.dataRateHz();
        const quint64 owed = device->pacer.take(rate);
        const QString path = device->path + kNotifyPath;
        for (quint64 i = device->pacer.taken() - owed; i < device->pacer.taken(); ++i) {
            const std::vector<uint8_t> sample =
                device->model.bleNotification(double(i) / rate, device->sequence++);
            m_tree.announce(
                path, kCharacteristic,
                {{QStringLiteral("Value"),
                  QByteArray(reinterpret_cast<const char *>(sample.data()), int(sample.size()))}});
        }
    }
}

void BluezStandIn::setPowered(bool powered)
{
    m_powered = powered;
    if (!powered) {
        m_advertiser.stop();
        m_discovering = false;
        m_tree.set(m_adapterPath, kAdapter, {{QStringLiteral("Discovering"), false}});
        for (const auto &device : m_devices)
            if (device->connected)
                dropLink(*device);
    }
    m_tree.set(m_adapterPath, kAdapter, {{QStringLiteral("Powered"), powered}});
}

bool BluezStandIn::handleControl(const QDBusMessage &call)
{
    const QVariantList arguments = call.arguments();
    const QString method = call.member();
    if (method == QLatin1String("SetPowered")) {
        setPowered(arguments.value(0).toBool());
        reply(call);
        return true;
    }
    if (method == QLatin1String("SetDiscoveryFails")) {
        m_discoveryFails = arguments.value(0).toBool();
        reply(call);
        return true;
    }
    if (method == QLatin1String("DropAll")) {
        for (const auto &device : m_devices)
            if (device->connected)
                dropLink(*device);
        reply(call);
        return true;
    }
    Device *device = deviceNamed(arguments.value(0).toString());
    if (!device) {
        fail(call, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
             QStringLiteral("No device named '%1'").arg(arguments.value(0).toString()));
        return true;
    }
    const int number = arguments.value(1).toInt();
    if (method == QLatin1String("SetConnectFailures")) {
        device->connectFailures = number;
    } else if (method == QLatin1String("SetConnectDelay")) {
        device->connectDelayMs = number;
    } else if (method == QLatin1String("SetSlowStatusRead")) {
        device->slowStatusReadMs = number;
    } else if (method == QLatin1String("SetStatusReadFails")) {
        device->statusReadFails = arguments.value(1).toBool();
    } else if (method == QLatin1String("Drop")) {
        if (device->connected)
            dropLink(*device);
    } else if (method == QLatin1String("Vanish")) {
        device->connected = false;
        device->notifying = false;
        device->present = false;
        device->inReach = false;
        m_tree.removeTree(device->path);
    } else if (method == QLatin1String("Return")) {
        device->inReach = true;
    } else if (method == QLatin1String("Inspect")) {
        reply(call, {QVariantMap{{QStringLiteral("Connected"), device->connected},
                                 {QStringLiteral("Connecting"), device->pendingConnect.has_value()},
                                 {QStringLiteral("Present"), device->present},
                                 {QStringLiteral("Notifying"), device->notifying},
                                 {QStringLiteral("SamplesSent"), device->sequence},
                                 {QStringLiteral("Writes"), quint32(device->writes.size())},
                                 {QStringLiteral("LastWrite"),
                                  device->writes.value(device->writes.size() - 1)},
                                 {QStringLiteral("RateHz"), device->model.dataRateHz()},
                                 {QStringLiteral("ConnectCalls"), device->connectCalls}}});
        return true;
    } else {
        return false;
    }
    reply(call);
    return true;
}
