#pragma once

#include "base/transport.h"
#include "base/transport_device.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>

// One Tavolin device, listed or connected. The object is shared between the stores, its card
// and its link, which all see changes made in place.
class Tavolin
{
public:
    Tavolin(QString name, QString address, std::shared_ptr<const TransportDevice> device,
            std::optional<Transport> connectMode);

    // name "", address "", no device, no transport, default configuration.
    static std::shared_ptr<Tavolin> blank();

    // The name the device gave itself, shown unless the user renamed it.
    const QString defaultName;
    QString name;
    const QString address;
    const std::shared_ptr<const TransportDevice> device;
    const std::optional<Transport> connectMode;
    bool isConnected = false;
    int batteryLevel = 0;
    int accScale = 2;
    int gyrScale = 250;
    int dataRate = 10;

    // BLE identifiers that are 48-bit numbers show as AA:BB:CC:DD:EE:FF; anything else as it is.
    QString displayAddress() const;
    // "USB", "BLE", or the empty text without a transport.
    QString connectModeText() const;

    nlohmann::ordered_json toJson() const;
    QString toString() const;

    // Same device object (both without one counts as the same).
    bool operator==(const Tavolin &other) const { return device == other.device; }
};

size_t qHash(const Tavolin &record, size_t seed = 0);
