#pragma once

#include "ble_backends/simulated_ble_backend.h"
#include "devices/ble_driver.h"
#include "devices/device_manager.h"
#include "devices/usb_driver.h"

// The device side of the application on the simulated devices: the simulated BLE backend, the
// BLE service, the event channels, the stores and a device manager with both drivers.
struct DeviceFixture {
    explicit DeviceFixture(std::shared_ptr<HidApi> hidApi, int bleScanMs = 400, int usbSettleMs = 0)
        : ble(timeouts(bleScanMs)), manager(devices, scanList, samples)
    {
        manager.addDriver(std::make_unique<UsbDriver>(std::move(hidApi), usbSettleMs));
        manager.addDriver(
            std::make_unique<BleDriver>([this]() -> BleService & { return ble; }, notifications));
    }

    static BleService::Timeouts timeouts(int scanMs)
    {
        BleService::Timeouts t;
        t.scanMs = scanMs;
        return t;
    }

    SimulatedBleBackend backend;
    BleService ble;
    EventChannel notifications;
    EventChannel samples;
    DeviceStateNotifier devices;
    DeviceScanListStateNotifier scanList;
    DeviceManager manager;
};
