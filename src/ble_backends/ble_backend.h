#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Starts what answers the BLE plugin channels: "simulated" gives virtual Tavolin devices,
// anything else real devices through Qt Bluetooth. Create it before the BLE service.
std::unique_ptr<QObject> createBleBackend(const QString &name);
