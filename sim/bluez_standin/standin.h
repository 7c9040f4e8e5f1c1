#pragma once

#include "device_model.h"
#include "object_tree.h"

#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

// BlueZ as a Low Energy central sees it, with Tavolin sensors around: one adapter (powered,
// discovery with its filter, RemoveDevice) and sensors that appear while discovery runs, connect,
// resolve their services (the standard ones first, then the sensor's notify and write services),
// notify samples at the configured rate once notifications are on, and take configuration
// messages on fff6 as the simulated devices do.
//
// The control interface org.tavolin.BlueZStandIn1 at /org/tavolin/standin plays faults:
// SetConnectFailures(name, n) (the next n Connect calls fail with org.bluez.Error.Failed
// "le-connection-abort-by-local"), SetConnectDelay(name, ms), SetSlowStatusRead(name, ms) (the
// write service's status characteristic answers a read after ms, so that service resolves late),
// SetStatusReadFails(name, on), Drop(name) (the link is lost; the device stays known), DropAll()
// (every link is lost at once), Vanish(name) (the device goes out of reach: its objects are
// removed, as BlueZ forgets a device it no longer sees, and discovery does not find it),
// Return(name) (back in reach: the next discovery finds it again), SetPowered(on),
// SetDiscoveryFails(on) (StartDiscovery answers org.bluez.Error.NotReady although the adapter is
// powered); Inspect(name) tells how a device stands (Connected, Connecting, Present, Notifying,
// SamplesSent, Writes, LastWrite, RateHz, ConnectCalls).
class BluezStandIn : public QObject
{
    Q_OBJECT
public:
    static inline const QString kControlPath = QStringLiteral("/org/tavolin/standin");
    static inline const QString kControlInterface = QStringLiteral("org.tavolin.BlueZStandIn1");

    struct Options {
        int devices = 2;
        bool adapter = true;
    };

    BluezStandIn(ObjectTree &tree, const Options &options, QObject *parent = nullptr);
    ~BluezStandIn() override;

private:
    struct Device;

    bool handle(const QDBusMessage &call);
    bool handleAdapter(const QDBusMessage &call);
    bool handleDevice(Device &device, const QDBusMessage &call);
    bool handleGatt(Device &device, const QDBusMessage &call);
    bool handleControl(const QDBusMessage &call);

    Device *deviceAt(const QString &path);
    Device *deviceNamed(const QString &name);
    void advertise();
    void exportDevice(Device &device);
    void connectDevice(Device &device, const QDBusMessage &call);
    void completeConnect(Device &device);
    void exportGatt(Device &device);
    // The link ends: Connected and ServicesResolved go false and the GATT objects go.
    void dropLink(Device &device);
    void setPowered(bool powered);
    void stream();
    void reply(const QDBusMessage &call, const QVariantList &values = {});
    void fail(const QDBusMessage &call, const QString &name, const QString &text);

    ObjectTree &m_tree;
    QString m_adapterPath;
    bool m_powered = true;
    bool m_discovering = false;
    bool m_discoveryFails = false;
    std::vector<std::unique_ptr<Device>> m_devices;
    QTimer m_advertiser;
    QTimer m_streamer;
};
