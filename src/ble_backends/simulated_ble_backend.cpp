/*
 * Plays BLE devices held in memory and answers the app's calls without a radio. A call finds its
 * Device by id, checks or changes its flags and reports through the base class, at once or through
 * later(). One timer advertises while a scan runs; another runs for the backend's whole life and
 * streams samples from the devices that are connected and notifying. To get samples a caller must
 * connect first and then turn notifications on, because a request on an unconnected device changes
 * nothing and the end of a link clears the flag. Accepted writes feed the device's model, from
 * which the stream takes its rate.
 */
#include "ble_backends/simulated_ble_backend.h"

#include "base/ble_uuids.h"

namespace
{

constexpr int kAdvertiseMs = 250;
constexpr int kStreamTickMs = 10;
constexpr int kConnectDelayMs = 40;
constexpr int kMtu = 180;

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
    // Goes up by one per sample and is never reset, so numbering continues across pauses and
    // reconnections; samplesSent() returns it as the total.
    quint32 sequence = 0;
    QList<QByteArray> writes;
};

SimulatedBleBackend::SimulatedBleBackend(BleChannels &channels, QObject *parent)
    : BleBackend(channels, parent)
{
    addDevice(QStringLiteral("Tavolin Blue 01"), QStringLiteral("187723572702975"), 11);
    addDevice(QStringLiteral("Tavolin Blue 02"), QStringLiteral("95540464832802"), 22);

    connect(&m_advertiser, &QTimer::timeout, this, &SimulatedBleBackend::advertise);
    m_streamer.setTimerType(Qt::PreciseTimer);
    connect(&m_streamer, &QTimer::timeout, this, &SimulatedBleBackend::stream);
    m_streamer.start(kStreamTickMs);
}

SimulatedBleBackend::~SimulatedBleBackend() = default;

void SimulatedBleBackend::addDevice(const QString &name, const QString &deviceId, quint32 seed)
{
    auto device = std::make_unique<Device>();
    device->name = name;
    device->id = deviceId;
    device->model = tavsim::DeviceModel(seed);
    m_devices.push_back(std::move(device));
}

// Reports no disconnection for devices that were connected. Delayed reports still pending hold
// ids, not Device pointers, so they can fire afterwards.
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
    // Both flags are cleared before the report, so whatever reacts to it finds the link already
    // down. A second call returns early and reports nothing.
    device->connected = false;
    device->notifying = false;
    reportConnection(deviceId, BlueConnectionState::disconnected);
}

// An existing link stays up: only advertising and new connection attempts look at this flag.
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
    // A connected app already has the old characteristic list, so the changed one is reported
    // again; an unconnected app gets it at its next service discovery.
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
    // The id and the list are copied into the callback, since the device may be gone when the
    // timer fires. The list is therefore the one valid at the time of the call.
    later(delayMs, [this, id = device.id, characteristics] {
        reportService(id, kWriteService, characteristics);
    });
}

SimulatedBleBackend::Device *SimulatedBleBackend::find(const QString &deviceId)
{
    for (const auto &device : m_devices)
        if (device->id == deviceId)
            return device.get();
    return nullptr;
}

template <typename Report> void SimulatedBleBackend::later(int delayMs, Report report)
{
    // The timer is bound to this object, so a pending report is dropped if the backend is
    // destroyed. Without a delay the report runs inside the caller.
    if (delayMs > 0)
        QTimer::singleShot(delayMs, this, std::move(report));
    else
        report();
}

void SimulatedBleBackend::startScan(const Answer &answer)
{
    answer.done();
    // The first results come right after the answer instead of one timer interval later.
    advertise();
    m_advertiser.start(kAdvertiseMs);
}

void SimulatedBleBackend::stopScan()
{
    m_advertiser.stop();
}

void SimulatedBleBackend::connectDevice(const QString &deviceId)
{
    Device *device = find(deviceId);
    const auto answer = [this, deviceId](BlueConnectionState state) {
        later(kConnectDelayMs, [this, deviceId, state] { reportConnection(deviceId, state); });
    };
    // Unknown, unreachable and refusing devices all end in a delayed "disconnected". A behaviour
    // that is neither Normal nor RefusesConnection gets no report at all, so the attempt stays
    // open for the caller to time out.
    if (!device || !device->reachable || device->behaviour == Behaviour::RefusesConnection) {
        answer(BlueConnectionState::disconnected);
    } else if (device->behaviour == Behaviour::Normal) {
        device->connected = true;
        answer(BlueConnectionState::connected);
    }
}

void SimulatedBleBackend::disconnectDevice(const QString &deviceId)
{
    Device *device = find(deviceId);
    if (device && device->connected) {
        device->connected = false;
        device->notifying = false;
        reportConnection(deviceId, BlueConnectionState::disconnected);
    }
}

void SimulatedBleBackend::discoverServices(const QString &deviceId)
{
    Device *device = find(deviceId);
    if (!device || !device->connected)
        return;
    later(20, [this, deviceId] {
        reportService(deviceId, QStringLiteral("00001800-0000-1000-8000-00805f9b34fb"),
                      {QStringLiteral("00002a00-0000-1000-8000-00805f9b34fb")});
    });
    later(25,
          [this, deviceId] { reportService(deviceId, kNotifyService, {kNotifyCharacteristic}); });
    reportWriteService(*device, 30);
}

void SimulatedBleBackend::requestMtu(const QString &deviceId, int expectedMtu)
{
    const Device *device = find(deviceId);
    // The smaller value wins: asking for 512 reports 180, asking for 100 reports 100. Otherwise
    // the request stays unanswered.
    if (device && device->connected && device->behaviour == Behaviour::Normal)
        later(10,
              [this, deviceId, mtu = std::min(kMtu, expectedMtu)] { reportMtu(deviceId, mtu); });
}

void SimulatedBleBackend::setNotifiable(const QString &deviceId, const QString &, const QString &,
                                        bool notify, const Answer &answer)
{
    answer.done();
    Device *device = find(deviceId);
    if (!device || !device->connected)
        return;
    // Only the change from off to on restarts the pacer; enabling twice leaves a running stream
    // undisturbed.
    if (notify && !device->notifying)
        device->pacer.restart();
    device->notifying = notify;
}

void SimulatedBleBackend::writeValue(const QString &deviceId, const QString &, const QString &,
                                     const QByteArray &value, const Answer &answer)
{
    // Success is answered before any check, so a write that is then dropped still counts as done
    // for the caller; writesTo() shows what was really taken.
    answer.done();
    Device *device = find(deviceId);
    if (!device || !device->connected || device->writeMissing)
        return;
    device->writes.append(value);
    // A message the model accepts may change the data rate, and stream() divides the pacer's count
    // by that rate, so pacing starts afresh.
    if (device->model.applyBleConfigMessage(reinterpret_cast<const uint8_t *>(value.data()),
                                            size_t(value.size())))
        device->pacer.restart();
}

void SimulatedBleBackend::advertise()
{
    for (const auto &device : m_devices) {
        if (device->connected || !device->reachable)
            continue; // a connected peripheral stops advertising
        // The length of the id varies the third value: 15 digits give 15 % 7 = 1 and so -53, 14
        // digits give -52.
        reportScanResult(device->name, device->id, -52 - int(device->id.size() % 7),
                         QByteArray::fromHex("d904"), QByteArray::fromHex("d9040102"));
    }
}

void SimulatedBleBackend::stream()
{
    if (m_sendObserver)
        m_sendObserver->roundStarted();
    for (const auto &device : m_devices) {
        if (!device->connected || !device->notifying)
            continue;
        const int rate = device->model.dataRateHz();
        const quint64 owed = device->pacer.take(rate);
        // The pacer's count already includes the samples owed now, so the loop covers the last
        // ones: with 3 owed and 103 taken, i runs from 100 to 102, which at 100 Hz are the times
        // 1.00, 1.01 and 1.02 s.
        for (quint64 i = device->pacer.taken() - owed; i < device->pacer.taken(); ++i) {
            const std::vector<uint8_t> sample =
                device->model.bleNotification(double(i) / rate, device->sequence++);
            QByteArray value(reinterpret_cast<const char *>(sample.data()), int(sample.size()));
            if (m_sendObserver)
                m_sendObserver->sampleMade(value);
            reportValue(device->id, kNotifyCharacteristic, value);
        }
    }
    if (m_sendObserver)
        m_sendObserver->roundEnded();
}
