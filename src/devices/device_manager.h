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
// per connected device with its state, the store of connected devices, the names the user gave
// them (remembered in the settings), and devices that go away by themselves (their links look
// for them again).
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDevices = 4;

    // SameDeviceId: a recording played back beside the device it was recorded from (or beside
    // another recording of it) would reach the clients under the same "deviceId" as that device,
    // and they could not tell the two apart; so the second of them is refused.
    enum class ConnectResult {
        Connected,
        AlreadyConnected,
        TooManyDevices,
        Unreachable,
        NoDriver,
        SameDeviceId
    };

    // Why a scan could not run.
    struct ScanFailure {
        QString error;
        bool bluetoothUnavailable = false;
    };

    // Decoded samples of every link go to `samples`; the links' timers run on `clock`.
    DeviceManager(DeviceStateNotifier &devices, DeviceScanListStateNotifier &scanList,
                  EventChannel &samples, Clock &clock, QObject *parent = nullptr);
    ~DeviceManager() override;

    void addDriver(std::unique_ptr<TransportDriver> driver);
    // How long links look for a device that went away before they give up (tests).
    void setGiveUpMs(int ms) { m_giveUpMs = ms; }

    DeviceStateNotifier &devices() const { return m_devices; }
    DeviceScanListStateNotifier &scanList() const { return m_scanList; }
    // What the links, and recordings played through them, take their time from.
    Clock &clock() const { return m_clock; }

    // How a search for devices of `transport` is spoken of; none when nothing searches for them.
    std::optional<TransportDriver::ScanWords> scanWords(Transport transport) const;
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

    // Renames a connected device and remembers the name for the next time it connects, also
    // after a restart; an empty name restores the device's own name.
    void renameDevice(const TavolinPtr &record, const QString &name);
    // Where a device's name is remembered: its transport and address.
    static QString nameKey(const Tavolin &record);
    // The name the user gave the device, remembered from an earlier connection; empty when none.
    static QString rememberedName(const Tavolin &record);
    // The name the device goes by once connected: the one it was given, else its own.
    static QString connectedName(const Tavolin &record);

signals:
    // A device went away by itself; its link is looking for it again.
    void deviceLost(const QString &name);
    void deviceStateChanged(const TavolinPtr &record, const DeviceState &state);

private:
    TransportDriver *driverFor(std::optional<Transport> transport) const;
    // Whether `record`, named `name`, and the connected `other` would send samples that clients
    // cannot tell apart beside a recording played back: the same "deviceId", and for USB devices,
    // which all send the same one, the same name.
    bool sameDeviceId(const Tavolin &record, const QString &name, const Tavolin &other) const;
    // Takes the link out of service; it is destroyed in a later turn of the event loop.
    void retire(DeviceLink *link);

    DeviceStateNotifier &m_devices;
    DeviceScanListStateNotifier &m_scanList;
    EventChannel &m_samples;
    Clock &m_clock;
    std::map<Transport, std::unique_ptr<TransportDriver>> m_drivers;
    QList<DeviceLink *> m_links; // children of this manager
    int m_giveUpMs = DeviceLink::kGiveUpMs;
};
