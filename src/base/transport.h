#pragma once

#include <QString>

#include <optional>

// How a device is reached; Replay is a device played back from a recording. The texts "USB",
// "BLE" and "REPLAY" appear only where a person or a peer reads them: on screen, in the log and in
// the JSON of a device record.
enum class Transport { Usb, Ble, Replay };

inline QString transportText(Transport transport)
{
    switch (transport) {
    case Transport::Usb:
        return QStringLiteral("USB");
    case Transport::Ble:
        return QStringLiteral("BLE");
    case Transport::Replay:
        break;
    }
    return QStringLiteral("REPLAY");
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
