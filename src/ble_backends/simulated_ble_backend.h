#pragma once

#include "ble_backends/ble_backend.h"
#include "device_model.h"

#include <QTimer>

#include <memory>

// Answers the BLE plugin with virtual Tavolin devices built on the shared device model:
// they advertise while a scan runs, connect, report their services and MTU, notify samples at
// the configured rate once notifications are on, and apply configuration messages written to
// the write characteristic. Tests can make a device refuse, stay silent, drop its connection, go
// out of reach and come back, or lack its write characteristic.
class SimulatedBleBackend : public BleBackend
{
    Q_OBJECT
public:
    enum class Behaviour { Normal, RefusesConnection, NeverAnswers };

    // Watches the devices send, for measurements: each round of sending starts with
    // roundStarted() and ends with roundEnded(), and each sample passes through sampleMade()
    // just before it is sent (which may add to it).
    class SendObserver
    {
    public:
        virtual ~SendObserver() = default;
        virtual void roundStarted() {}
        virtual void sampleMade(QByteArray &sample) { Q_UNUSED(sample); }
        virtual void roundEnded() {}
    };

    // Registers on the channels, replacing whatever answered there; starts with two devices.
    explicit SimulatedBleBackend(BleChannels &channels, QObject *parent = nullptr);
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
    // How often the devices send what became due (every 10 ms unless changed); 1 ms sends each
    // sample at 1000 Hz when it is due.
    void setSendIntervalMs(int ms) { m_streamer.setInterval(ms); }
    // Nothing watches unless set; `observer` must outlive the backend or be unset first.
    void setSendObserver(SendObserver *observer) { m_sendObserver = observer; }

    // Configuration messages each device received, for tests.
    QList<QByteArray> writesTo(const QString &deviceId) const;
    // Samples a device has notified so far.
    quint32 samplesSent(const QString &deviceId) const;

private:
    struct Device;

    // What the application asks of the devices.
    bool isBluetoothAvailable() override { return m_available; }
    void startScan(const Answer &answer) override;
    void stopScan() override;
    void connectDevice(const QString &deviceId) override;
    void disconnectDevice(const QString &deviceId) override;
    void discoverServices(const QString &deviceId) override;
    void setNotifiable(const QString &deviceId, const QString &service,
                       const QString &characteristic, bool notify, const Answer &answer) override;
    void requestMtu(const QString &deviceId, int expectedMtu) override;
    void writeValue(const QString &deviceId, const QString &service, const QString &characteristic,
                    const QByteArray &value, const Answer &answer) override;

    Device *find(const QString &deviceId);
    void advertise();
    void stream();
    // Runs `report` after `delayMs`, as a device takes its time to answer.
    template <typename Report> void later(int delayMs, Report report);
    void reportWriteService(const Device &device, int delayMs = 0);

    std::vector<std::unique_ptr<Device>> m_devices;
    QTimer m_advertiser;
    QTimer m_streamer;
    bool m_available = true;
    SendObserver *m_sendObserver = nullptr;
};
