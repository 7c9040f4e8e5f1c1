#pragma once

#include <nlohmann/json.hpp>

#include <QString>

// What a transport found: a BLE scan result or a USB device. A record keeps the one it was made
// from; two records are the same device exactly when they hold the same object.
class TransportDevice
{
public:
    virtual ~TransportDevice() = default;
    virtual nlohmann::ordered_json toJson() const = 0;
    virtual QString toString() const = 0;
};
