#pragma once

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;
class QLowEnergyService;

// Answers the BLE plugin channels with real devices through Qt Bluetooth: LE discovery,
// one QLowEnergyController per device, service and characteristic discovery, notifications
// through the client-configuration descriptor, writes with response and the MTU. Without an
// adapter it answers "not available" at once.
class QtBluetoothBackend : public QObject
{
    Q_OBJECT
public:
    explicit QtBluetoothBackend(QObject *parent = nullptr);
    ~QtBluetoothBackend() override;

    // The identifier the app uses for a device: its 48-bit address in decimal where the
    // platform gives one, else the platform's identifier.
    static QString deviceIdOf(const QBluetoothDeviceInfo &info);

private:
    struct Link;

    void handleMethod(const QString &method, const QVariantMap &arguments,
                      std::function<void(const QVariant &)> reply,
                      std::function<void(const QString &, const QString &)> fail);
    void startScan();
    void reportScanResult(const QBluetoothDeviceInfo &info);
    void connectDevice(const QString &deviceId);
    void discoverServices(const QString &deviceId);
    void setNotifiable(const QString &deviceId, const QString &service,
                       const QString &characteristic, bool on);
    void writeValue(const QString &deviceId, const QString &service, const QString &characteristic,
                    const QByteArray &value);
    QLowEnergyService *serviceFor(Link &link, const QString &service);
    void report(const QVariantMap &message);
    static bool available();

    std::function<void(const QVariant &)> m_scanSink;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    QHash<QString, QBluetoothDeviceInfo> m_seen;
    QHash<QString, std::shared_ptr<Link>> m_links;
};
