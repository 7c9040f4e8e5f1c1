#pragma once

#include "ble_backends/ble_backend.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>

#include <memory>

class QBluetoothDeviceDiscoveryAgent;

// Answers the BLE plugin with real devices through Qt Bluetooth: LE discovery (its
// errors end the scan as errors), one QLowEnergyController per device, service discovery whose
// services are all reported once every one is known, notifications through the
// client-configuration descriptor and writes with response, each answered when the device took
// it or with the error, and the MTU as the platform tells it (-1 when it does not). Every link
// reports "disconnected" once, however it ends. A connection that fails with a transient error is
// tried once more; one that is given up is cancelled; every device is disconnected when the
// backend goes. Without an adapter it answers "not available" at once.
//
// Qt starts BlueZ's discovery without looking at BlueZ's answer, so a refusal would pass for a
// scan that finds nothing: after a scan starts, the backend asks BlueZ whether an adapter is
// discovering, and ends the scan with an error when none is after kScanConfirmMs.
//
// BlueZ forgets a device that is out of reach for a while (its object goes), and cannot connect
// to a device it does not know. A link that ends for that reason starts a quiet discovery
// (kLookForMs, nothing reported as scan results), so that BlueZ knows the device again once it is
// back and the app's next connection attempt reaches it.
class QtBluetoothBackend : public BleBackend
{
    Q_OBJECT
public:
    static constexpr int kConnectRetryMs = 300;
    static constexpr int kExitDisconnectMs = 2000;
    static constexpr int kLookForMs = 10'000;
    static constexpr int kScanConfirmMs = 1000;

    explicit QtBluetoothBackend(BleChannels &channels, QObject *parent = nullptr);
    ~QtBluetoothBackend() override;

    // The identifier the app uses for a device: its 48-bit address in decimal where the
    // platform gives one, else the platform's identifier.
    static QString deviceIdOf(const QBluetoothDeviceInfo &info);

private:
    struct Link;
    using LinkPtr = std::shared_ptr<Link>;

    // What the application asks (BleBackend), each call beside the steps it takes.
    bool isBluetoothAvailable() override;
    void startScan(const Answer &answer) override;
    void stopScan() override;
    // Ends scan number `scan` with an error unless BlueZ says an adapter is discovering, asked
    // every quarter of kScanConfirmMs until it does (`asked` times so far).
    void confirmScanStarted(quint64 scan, int asked = 0);
    // Logs the error and ends the scan with it.
    void reportScanError(const QString &error);
    void reportScanResult(const QBluetoothDeviceInfo &info);
    void connectDevice(const QString &deviceId) override;
    void disconnectDevice(const QString &deviceId) override;
    void startConnection(const LinkPtr &link);
    // The controller is unconnected: retries a transient failure once, else reports the end.
    void linkEnded(const LinkPtr &link);
    // Discovers quietly for kLookForMs, unless a discovery of its own runs already.
    void lookFor(const Link &link);
    void requestMtu(const QString &deviceId, int expectedMtu) override;
    void discoverServices(const QString &deviceId) override;
    void discoverDetails(const LinkPtr &link);
    void serviceSettled(const LinkPtr &link, QLowEnergyService *service);
    void serviceFailed(const LinkPtr &link, QLowEnergyService *service,
                       QLowEnergyService::ServiceError error);
    void setNotifiable(const QString &deviceId, const QString &service,
                       const QString &characteristic, bool notify, const Answer &answer) override;
    void writeValue(const QString &deviceId, const QString &service, const QString &characteristic,
                    const QByteArray &value, const Answer &answer) override;
    // The service and characteristic named on a connected device, or a failed answer.
    QLowEnergyService *target(const QString &deviceId, const QString &serviceText,
                              const QString &characteristicText,
                              QLowEnergyCharacteristic &characteristic, const Answer &answer);
    QString nameOf(const Link &link) const;

    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    quint64 m_scans = 0;                                // scans started
    QBluetoothDeviceDiscoveryAgent *m_finder = nullptr; // see lookFor()
    QHash<QString, QBluetoothDeviceInfo> m_seen;
    QHash<QString, LinkPtr> m_links;
};
