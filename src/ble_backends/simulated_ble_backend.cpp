#include "ble_backends/simulated_ble_backend.h"

#include "base/ble_uuids.h"
#include "quick_blue_plus/method_channel_quick_blue_plus.h"
#include "quick_blue_plus/platform_channels.h"

#include <QPointer>

#include <chrono>
#include <ctime>

namespace
{

constexpr int kAdvertiseMs = 250;
constexpr int kStreamTickMs = 10;
constexpr int kConnectDelayMs = 40;
constexpr int kMtu = 180;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

struct SimulatedBleBackend::Device {
    QString name;
    QString id;
    tavsim::DeviceModel model;
    Behaviour behaviour = Behaviour::Normal;
    bool reachable = true;
    bool writeMissing = false;
    bool connected = false;
    bool notifying = false;
    tavsim::SamplePacer pacer;
    quint32 sequence = 0;
    QList<QByteArray> writes;
};

SimulatedBleBackend::SimulatedBleBackend(QObject *parent) : QObject(parent)
{
    addDevice(QStringLiteral("Tavolin Blue 01"), QStringLiteral("187723572702975"), 11);
    addDevice(QStringLiteral("Tavolin Blue 02"), QStringLiteral("95540464832802"), 22);

    QPointer<SimulatedBleBackend> self(this);
    MethodChannel::named(MethodChannelQuickBluePlus::kMethodChannel)
        .setMethodCallHandler(
            [self](const QString &method, const QVariant &arguments, MethodChannel::Reply reply) {
                if (!self) {
                    reply.error(QStringLiteral("Unavailable"),
                                QStringLiteral("the simulated BLE backend is gone"));
                    return;
                }
                self->handleMethod(method, arguments.toMap(), reply.success);
            });
    PluginEventChannel::named(MethodChannelQuickBluePlus::kScanResultChannel)
        .setStreamHandler([self](const QVariant &, PluginEventChannel::Sink sink) {
            if (self)
                self->m_scanSink = sink.success;
        });
    connect(&m_advertiser, &QTimer::timeout, this, &SimulatedBleBackend::advertise);
    m_streamer.setTimerType(Qt::PreciseTimer);
    connect(&m_streamer, &QTimer::timeout, this, &SimulatedBleBackend::stream);
    m_streamer.start(kStreamTickMs);
}

SimulatedBleBackend::~SimulatedBleBackend()
{
    MethodChannel::named(MethodChannelQuickBluePlus::kMethodChannel).setMethodCallHandler({});
    PluginEventChannel::named(MethodChannelQuickBluePlus::kScanResultChannel).setStreamHandler({});
}

void SimulatedBleBackend::addDevice(const QString &name, const QString &deviceId, quint32 seed)
{
    auto device = std::make_unique<Device>();
    device->name = name;
    device->id = deviceId;
    device->model = tavsim::DeviceModel(seed);
    m_devices.push_back(std::move(device));
}

void SimulatedBleBackend::removeAllDevices()
{
    m_devices.clear();
}

void SimulatedBleBackend::setBehaviour(const QString &deviceId, Behaviour behaviour)
{
    if (Device *device = find(deviceId))
        device->behaviour = behaviour;
}

void SimulatedBleBackend::dropConnection(const QString &deviceId)
{
    Device *device = find(deviceId);
    if (!device || !device->connected)
        return;
    device->connected = false;
    device->notifying = false;
    report({{QStringLiteral("deviceId"), deviceId},
            {QStringLiteral("ConnectionState"), QStringLiteral("disconnected")}});
}

void SimulatedBleBackend::setReachable(const QString &deviceId, bool reachable)
{
    if (Device *device = find(deviceId))
        device->reachable = reachable;
}

void SimulatedBleBackend::setWriteCharacteristicMissing(const QString &deviceId, bool missing)
{
    Device *device = find(deviceId);
    if (!device || device->writeMissing == missing)
        return;
    device->writeMissing = missing;
    if (device->connected)
        reportWriteService(*device);
}

QList<QByteArray> SimulatedBleBackend::writesTo(const QString &deviceId) const
{
    for (const auto &device : m_devices)
        if (device->id == deviceId)
            return device->writes;
    return {};
}

quint32 SimulatedBleBackend::samplesSent(const QString &deviceId) const
{
    for (const auto &device : m_devices)
        if (device->id == deviceId)
            return device->sequence;
    return 0;
}

void SimulatedBleBackend::reportWriteService(const Device &device, int delayMs)
{
    QStringList characteristics{QStringLiteral("0000fff7-0000-1000-8000-00805f9b34fb")};
    if (!device.writeMissing)
        characteristics.prepend(kWriteCharacteristic);
    report({{QStringLiteral("deviceId"), device.id},
            {QStringLiteral("ServiceState"), QStringLiteral("discovered")},
            {QStringLiteral("service"), kWriteService},
            {QStringLiteral("characteristics"), characteristics}},
           delayMs);
}

SimulatedBleBackend::Device *SimulatedBleBackend::find(const QString &deviceId)
{
    for (const auto &device : m_devices)
        if (device->id == deviceId)
            return device.get();
    return nullptr;
}

void SimulatedBleBackend::report(const QVariantMap &message, int delayMs)
{
    auto send = [message] {
        BasicMessageChannel::named(MethodChannelQuickBluePlus::kConnectorChannel).send(message);
    };
    if (delayMs > 0)
        QTimer::singleShot(delayMs, this, send);
    else
        send();
}

void SimulatedBleBackend::handleMethod(const QString &method, const QVariantMap &arguments,
                                       std::function<void(const QVariant &)> reply)
{
    const QString id = arguments.value(QStringLiteral("deviceId")).toString();
    Device *device = find(id);
    const auto connection = [id](const char *state) {
        return QVariantMap{{QStringLiteral("deviceId"), id},
                           {QStringLiteral("ConnectionState"), QString::fromLatin1(state)}};
    };

    if (method == QLatin1String("isBluetoothAvailable")) {
        reply(m_available);
        return;
    }
    reply(QVariant());
    if (method == QLatin1String("startScan")) {
        advertise();
        m_advertiser.start(kAdvertiseMs);
    } else if (method == QLatin1String("stopScan")) {
        m_advertiser.stop();
    } else if (method == QLatin1String("connect")) {
        if (!device || !device->reachable || device->behaviour == Behaviour::RefusesConnection) {
            report(connection("disconnected"), kConnectDelayMs);
        } else if (device->behaviour == Behaviour::Normal) {
            device->connected = true;
            report(connection("connected"), kConnectDelayMs);
        }
    } else if (method == QLatin1String("disconnect")) {
        if (device && device->connected) {
            device->connected = false;
            device->notifying = false;
            report(connection("disconnected"));
        }
    } else if (method == QLatin1String("discoverServices")) {
        if (!device || !device->connected)
            return;
        const auto service = [id](const QString &uuid, const QStringList &characteristics) {
            return QVariantMap{{QStringLiteral("deviceId"), id},
                               {QStringLiteral("ServiceState"), QStringLiteral("discovered")},
                               {QStringLiteral("service"), uuid},
                               {QStringLiteral("characteristics"), characteristics}};
        };
        report(service(QStringLiteral("00001800-0000-1000-8000-00805f9b34fb"),
                       {QStringLiteral("00002a00-0000-1000-8000-00805f9b34fb")}),
               20);
        report(service(kNotifyService, {kNotifyCharacteristic}), 25);
        reportWriteService(*device, 30);
    } else if (method == QLatin1String("requestMtu")) {
        if (device && device->connected && device->behaviour == Behaviour::Normal)
            report({{QStringLiteral("deviceId"), id},
                    {QStringLiteral("mtuConfig"),
                     std::min(kMtu, arguments.value(QStringLiteral("expectedMtu")).toInt())}},
                   10);
    } else if (method == QLatin1String("setNotifiable")) {
        if (!device || !device->connected)
            return;
        const bool on = arguments.value(QStringLiteral("bleInputProperty")).toString() ==
                        BleInputProperty::notification;
        if (on && !device->notifying)
            device->pacer.restart();
        device->notifying = on;
    } else if (method == QLatin1String("writeValue")) {
        const QByteArray value = arguments.value(QStringLiteral("value")).toByteArray();
        if (!device || !device->connected || device->writeMissing)
            return;
        device->writes.append(value);
        if (device->model.applyBleConfigMessage(reinterpret_cast<const uint8_t *>(value.data()),
                                                size_t(value.size())))
            device->pacer.restart();
    }
}

void SimulatedBleBackend::advertise()
{
    if (!m_scanSink)
        return;
    for (const auto &device : m_devices) {
        if (device->connected || !device->reachable)
            continue; // a connected peripheral stops advertising
        m_scanSink(
            QVariantMap{{QStringLiteral("name"), device->name},
                        {QStringLiteral("deviceId"), device->id},
                        {QStringLiteral("rssi"), -52 - int(device->id.size() % 7)},
                        {QStringLiteral("manufacturerDataHead"), QByteArray::fromHex("d904")},
                        {QStringLiteral("manufacturerData"), QByteArray::fromHex("d9040102")}});
    }
}

void SimulatedBleBackend::stream()
{
    const double cpuAtStart = threadCpuSeconds();
    for (const auto &device : m_devices) {
        if (!device->connected || !device->notifying)
            continue;
        const int rate = device->model.dataRateHz();
        const quint64 owed = device->pacer.take(rate);
        for (quint64 i = device->pacer.taken() - owed; i < device->pacer.taken(); ++i) {
            const std::vector<uint8_t> sample =
                device->model.bleNotification(double(i) / rate, device->sequence++);
            QByteArray value(reinterpret_cast<const char *>(sample.data()), int(sample.size()));
            if (m_stampSamples) {
                const quint64 now = quint64(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count());
                for (int shift = 56; shift >= 0; shift -= 8)
                    value.append(char(now >> shift));
            }
            MethodChannelQuickBluePlus::reportValue(device->id, kNotifyCharacteristic, value);
        }
    }
    m_sendingCpuSeconds += threadCpuSeconds() - cpuAtStart;
}
