#pragma once

#include "ble_backends/simulated_ble_backend.h"
#include "devices/usb_driver.h"
#include "support/ble_device_side.h"

// The BLE channels and the simulated backend that answers them, first in a fixture so that they
// outlive the device side.
struct SimulatedBackend {
    BleChannels channels;
    SimulatedBleBackend backend{channels};
};

// The device side of the application on the simulated devices: the simulated BLE backend, the
// BLE service, the event channels, the stores and a device manager with both drivers, whose
// timers run on `clock`.
struct DeviceFixture : SimulatedBackend, BleDeviceSide {
    explicit DeviceFixture(std::shared_ptr<HidApi> hidApi, Clock &clock = Clock::system(),
                           int bleScanMs = 400, int usbSettleMs = 0)
        : BleDeviceSide(channels, bleScanMs, clock)
    {
        manager.addDriver(std::make_unique<UsbDriver>(std::move(hidApi), usbSettleMs));
    }
};
