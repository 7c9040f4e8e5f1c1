#pragma once

#include "devices/transport_driver.h"
#include "stores/event_channels.h"
#include "utils/ble_service.h"

#include <functional>

// Tavolin sensors over Bluetooth Low Energy: found by a timed scan, connected (with service
// discovery) before their link starts.
class BleDriver : public TransportDriver
{
public:
    using ServiceAccess = std::function<BleService &()>;

    // `ble` gives the BLE service, created at its first use; `notifications` is the channel the
    // links' raw notifications travel on.
    BleDriver(ServiceAccess ble, EventChannel &notifications);

    // The scan results whose name contains "tavolin" (any case), in order.
    static ScanList scanEntries(const QList<BlueScanResultPtr> &results);

    Transport transport() const override { return Transport::Ble; }
    std::optional<ScanWords> scanWords() const override
    {
        return ScanWords{QStringLiteral("Bluetooth"),
                         QStringLiteral("Scanning for Bluetooth devices..."),
                         QStringLiteral("No Tavolin device was found over Bluetooth.")};
    }
    QCoro::Task<> scan(DeviceScanListStateNotifier &scanList) override;
    QCoro::Task<bool> prepare(TavolinPtr record) override;
    std::unique_ptr<DeviceTransport> createTransport(const Tavolin &record) override;

private:
    ServiceAccess m_ble;
    EventChannel &m_notifications;
};
