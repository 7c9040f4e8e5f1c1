#pragma once

#include "devices/device_link.h"
#include "devices/transport_driver.h"
#include "stores/device_scan_list_state_notifier.h"
#include "stores/device_state_notifier.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

// The connected devices and how they come and go, for the window and the bridge alike: scans on
// each transport, connecting with the refusals (already connected, too many), one device link
// per connected device, the store of connected devices, and devices that go away by themselves.
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDevices = 4;

    enum class ConnectResult { Connected, AlreadyConnected, TooManyDevices, Unreachable, NoDriver };

    // Why a scan could not run.
    struct ScanFailure {
        QString error;
        bool bluetoothUnavailable = false;
    };

    // Decoded samples of every link go to `samples`.
    DeviceManager(DeviceStateNotifier &devices, DeviceScanListStateNotifier &scanList,
                  EventChannel &samples, QObject *parent = nullptr);
    ~DeviceManager() override;

    void addDriver(std::unique_ptr<TransportDriver> driver);

    DeviceStateNotifier &devices() const { return m_devices; }
    DeviceScanListStateNotifier &scanList() const { return m_scanList; }

    // Replaces the scan list with what one transport finds; the failure when it cannot scan.
    QCoro::Task<std::optional<ScanFailure>> scan(Transport transport);
    // Connects a device from the scan list: makes it reachable, starts its link and adds it to
    // the store of connected devices.
    QCoro::Task<ConnectResult> connectDevice(TavolinPtr record);
    // The user's disconnect: the device is closed, leaves the store and its link goes.
    QCoro::Task<> disconnectDevice(TavolinPtr record);
    QCoro::Task<> disconnectAll();

    // The link of a connected device, or null.
    DeviceLink *linkFor(const Tavolin &record) const;

signals:
    // A device went away by itself; its record has left the store.
    void deviceLost(const QString &name);

private:
    TransportDriver *driverFor(std::optional<Transport> transport) const;
    // Takes the link out of service; it is destroyed in a later turn of the event loop.
    void retire(DeviceLink *link);
    void onLost(DeviceLink *link);

    DeviceStateNotifier &m_devices;
    DeviceScanListStateNotifier &m_scanList;
    EventChannel &m_samples;
    std::map<Transport, std::unique_ptr<TransportDriver>> m_drivers;
    QList<DeviceLink *> m_links; // children of this manager
};
