#pragma once

// The benchmarks' Bluetooth set-up: the app's device side (support/ble_device_side.h) and four
// simulated bench sensors.

#include "ble_backends/simulated_ble_backend.h"
#include "support/ble_device_side.h"

#include <QMap>
#include <QString>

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
