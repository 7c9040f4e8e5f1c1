#pragma once

#include "ble_backends/simulated_ble_backend.h"
#include "devices/usb_driver.h"
#include "support/ble_device_side.h"

// The simulated BLE backend, first in a fixture so that it answers the BLE channels for as long
// as the device side lives.
struct SimulatedBackend {
    SimulatedBleBackend backend;
};

// The device side of the application on the simulated devices: the simulated BLE backend, the
// BLE service, the event channels, the stores and a device manager with both drivers, whose
// timers run on `clock`.
struct DeviceFixture : SimulatedBackend, BleDeviceSide {
    explicit DeviceFixture(std::shared_ptr<HidApi> hidApi, Clock &clock = Clock::system(),
                           int bleScanMs = 400, int usbSettleMs = 0)
        : BleDeviceSide(bleScanMs, clock)
    {
        manager.addDriver(std::make_unique<UsbDriver>(std::move(hidApi), usbSettleMs));
    }
};
