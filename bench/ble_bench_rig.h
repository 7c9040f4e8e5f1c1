#pragma once

// The app's Bluetooth device side as the benchmarks run it: the BLE service and its channel of
// notifications, the sample channel, the stores and a device manager with the BLE driver. It
// talks to whichever backend answers the BLE plugin channels while it lives.

#include "ble_backends/simulated_ble_backend.h"
#include "devices/ble_driver.h"
#include "devices/device_manager.h"

#include <QMap>
#include <QString>

struct BleBenchRig {
    explicit BleBenchRig(int scanMs) : ble(timeouts(scanMs)), manager(devices, scanList, samples)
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

// Replaces the simulated backend's devices with four sensors, "Tavolin Bench 0" to "Tavolin
// Bench 3"; their device ids by name.
inline QMap<QString, QString> addBenchSensors(SimulatedBleBackend &backend)
{
    QMap<QString, QString> ids;
    backend.removeAllDevices();
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("Tavolin Bench %1").arg(i);
        ids.insert(name, QString::number(187723572702975ULL + quint64(i)));
        backend.addDevice(name, ids.value(name), 100 + i);
    }
    return ids;
}
