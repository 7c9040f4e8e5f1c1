#pragma once

#include "device_model.h"

#include <QObject>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

// Answers the BLE plugin channels with virtual Tavolin devices built on the shared device model:
// they advertise while a scan runs, connect, report their services and MTU, notify samples at
// the configured rate once notifications are on, and apply configuration messages written to
// the write characteristic. Tests can make a device refuse, stay silent, drop its connection, go
// out of reach and come back, or lack its write characteristic.
class SimulatedBleBackend : public QObject
{
    Q_OBJECT
public:
    enum class Behaviour { Normal, RefusesConnection, NeverAnswers };

    // Registers on the channels, replacing whatever answered there; starts with two devices.
    explicit SimulatedBleBackend(QObject *parent = nullptr);
    ~SimulatedBleBackend() override;

    void setBluetoothAvailable(bool available) { m_available = available; }
    void addDevice(const QString &name, const QString &deviceId, quint32 seed);
    void setBehaviour(const QString &deviceId, Behaviour behaviour);
    // The device drops its connection, as when it is switched off or carried away.
    void dropConnection(const QString &deviceId);
    // An unreachable device neither advertises nor connects (a connect ends disconnected, as a
    // refused one does) until it is reachable again. A connection it has stays until
    // dropConnection(). Devices start reachable.
    void setReachable(const QString &deviceId, bool reachable);
    // Without its write characteristic (fff6) the device's service lists it no more, so that
    // configuration writes fail. Told at once while connected, as a service change is.
    void setWriteCharacteristicMissing(const QString &deviceId, bool missing);
    void removeAllDevices();
    // Appends the time of sending to every sample: 8 bytes, big-endian microseconds of the
    // monotonic clock (CLOCK_MONOTONIC on Linux, which other processes can read too), so that
    // benchmarks can measure the latency from the device on.
    void setStampSamples(bool stamp) { m_stampSamples = stamp; }
    // How often the devices send what became due (every 10 ms unless changed); 1 ms sends each
    // sample at 1000 Hz when it is due.
    void setSendIntervalMs(int ms) { m_streamer.setInterval(ms); }
    // CPU time this thread spent making and sending samples, in seconds.
    double sendingCpuSeconds() const { return m_sendingCpuSeconds; }

    // Configuration messages each device received, for tests.
    QList<QByteArray> writesTo(const QString &deviceId) const;
    // Samples a device has notified so far.
    quint32 samplesSent(const QString &deviceId) const;

private:
    struct Device;

    void handleMethod(const QString &method, const QVariantMap &arguments,
                      std::function<void(const QVariant &)> reply);
    Device *find(const QString &deviceId);
    void advertise();
    void stream();
    void report(const QVariantMap &message, int delayMs = 0);
    void reportWriteService(const Device &device, int delayMs = 0);

    std::vector<std::unique_ptr<Device>> m_devices;
    std::function<void(const QVariant &)> m_scanSink;
    QTimer m_advertiser;
    QTimer m_streamer;
    bool m_available = true;
    bool m_stampSamples = false;
    double m_sendingCpuSeconds = 0;
};
