#pragma once

#include <QString>

#include <optional>

// How a device is reached. The texts "USB" and "BLE" appear only where a person or a peer reads
// them: on screen, in the log and in the JSON of a device record.
enum class Transport { Usb, Ble };

inline QString transportText(Transport transport)
{
    return transport == Transport::Usb ? QStringLiteral("USB") : QStringLiteral("BLE");
}

// The transport named by "USB" or "BLE"; none for anything else (the empty text included).
inline std::optional<Transport> transportFromText(const QString &text)
{
    if (text == QLatin1String("USB"))
        return Transport::Usb;
    if (text == QLatin1String("BLE"))
        return Transport::Ble;
    return std::nullopt;
}
