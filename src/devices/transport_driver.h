#pragma once

#include "base/transport.h"
#include "devices/device_transport.h"
#include "stores/device_scan_list_state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

// Raised by a scan that could not run; `bluetoothUnavailable` when Bluetooth is off or absent.
class ScanError : public std::runtime_error
{
public:
    ScanError(const QString &text, bool bluetoothUnavailable = false)
        : std::runtime_error(text.toStdString()), bluetoothUnavailable(bluetoothUnavailable)
    {
    }
    const bool bluetoothUnavailable;
};

// One way of reaching devices, as the device manager uses it: finding devices, making a chosen one
// reachable, and making the transport its link talks through. A new kind of device is one more
// driver registered with the manager.
class TransportDriver
{
public:
    virtual ~TransportDriver() = default;

    virtual Transport transport() const = 0;
    // How the window-less bridge speaks of a search for these devices.
    struct ScanWords {
        QString name;      // "<name> scan failed: <error>"
        QString starting;  // said as the search starts; nothing when empty
        QString noneFound; // said when it found none
    };
    // None for devices that are not searched for.
    virtual std::optional<ScanWords> scanWords() const { return std::nullopt; }
    // Replaces the scan list with the devices found. Throws ScanError when the scan cannot run.
    virtual QCoro::Task<> scan(DeviceScanListStateNotifier &scanList) = 0;
    // Makes a chosen device ready for its link; false when it cannot be reached.
    virtual QCoro::Task<bool> prepare(TavolinPtr record) = 0;
    virtual std::unique_ptr<DeviceTransport> createTransport(const Tavolin &record) = 0;
    // The "deviceId" that the device's samples carry to the clients.
    virtual QString sampleDeviceId(const Tavolin &record) const { return record.address; }
    // The device was disconnected by the user: whatever the driver kept for it goes.
    virtual void forget(const Tavolin &) {}
};
