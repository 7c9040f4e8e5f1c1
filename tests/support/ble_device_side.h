#pragma once

// The app's Bluetooth device side as tests and benchmarks run it: the BLE service and its channel
// of notifications, the sample channel, the stores and a device manager with the BLE driver. It
// talks to whichever backend answers the BLE plugin channels it is given, and runs its timers on
// the clock it is given.

#include "devices/ble_driver.h"
#include "devices/device_manager.h"

struct BleDeviceSide {
    BleDeviceSide(BleChannels &channels, int scanMs, Clock &clock = Clock::system())
        : ble(channels, timeouts(scanMs), clock), manager(devices, scanList, samples, clock)
    {
        manager.addDriver(
            std::make_unique<BleDriver>([this]() -> BleService & { return ble; }, notifications));
    }

    static BleService::Timeouts timeouts(int scanMs)
    {
        BleService::Timeouts t;
        t.scanMs = scanMs;
        return t;
    }

    BleService ble;
    EventChannel notifications;
    EventChannel samples;
    DeviceStateNotifier devices;
    DeviceScanListStateNotifier scanList;
    DeviceManager manager;
};
