#pragma once

#include "base/transport_device.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

// A message from the plugin whose keys or value types are not what the protocol says.
class MalformedMessage : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// One device seen by a BLE scan.
class BlueScanResult : public TransportDevice
{
public:
    BlueScanResult(QString name, QString deviceId, std::optional<QByteArray> manufacturerDataHead,
                   int rssi)
        : name(std::move(name)), deviceId(std::move(deviceId)),
          manufacturerDataHead(std::move(manufacturerDataHead)), rssi(rssi)
    {
    }

    // Reads a scan-result event; throws MalformedMessage when "name", "deviceId" or "rssi" is
    // missing or of the wrong type, or a manufacturer field is neither bytes nor null.
    static BlueScanResult fromMap(const QVariantMap &map);

    const QString name;
    const QString deviceId;
    const std::optional<QByteArray> manufacturerDataHead;
    const int rssi;

    nlohmann::ordered_json toJson() const override;
    // BlueScanResult{name: ..., deviceId: ..., manufacturerDataHead: [1, 2], rssi: -60}
    QString toString() const override;
};

enum class BlueConnectionState { connected, disconnected };

// One notified value on the connector channel, as the backends send it: the same content as the
// message {"deviceId", "characteristicValue": {"characteristic", "value"}}, without building two
// maps per notification.
struct BlueCharacteristicValue {
    QString deviceId;
    QString characteristic;
    QByteArray value;
};

// "connected" or "disconnected"; throws MalformedMessage for any other text.
BlueConnectionState parseConnectionState(const QString &text);
QString toString(BlueConnectionState state);

// What "setNotifiable" asks for.
struct BleInputProperty {
    static inline const QString notification = QStringLiteral("notification");
    static inline const QString disabled = QStringLiteral("disabled");
};

// How "writeValue" writes.
struct BleOutputProperty {
    static inline const QString withResponse = QStringLiteral("withResponse");
};
