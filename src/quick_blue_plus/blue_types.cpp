#include "quick_blue_plus/blue_types.h"

#include <QStringList>

namespace
{

QVariant required(const QVariantMap &map, const char *key, QMetaType::Type type)
{
    const QVariant value = map.value(QLatin1String(key));
    if (!value.isValid() || value.isNull() || value.typeId() != type)
        throw MalformedMessage(std::string("scan result: \"") + key + "\" is missing or not a " +
                               QMetaType(type).name());
    return value;
}

std::optional<QByteArray> optionalBytes(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() != QMetaType::QByteArray)
        throw MalformedMessage(std::string("scan result: \"") + key + "\" is not bytes");
    return value.toByteArray();
}

} // namespace

BlueScanResult BlueScanResult::fromMap(const QVariantMap &map)
{
    const QString name = required(map, "name", QMetaType::QString).toString();
    const QString deviceId = required(map, "deviceId", QMetaType::QString).toString();
    const QVariant rssi = map.value(QStringLiteral("rssi"));
    if (rssi.typeId() != QMetaType::Int && rssi.typeId() != QMetaType::LongLong)
        throw MalformedMessage("scan result: \"rssi\" is missing or not an integer");
    optionalBytes(map, "manufacturerData"); // only its type is checked
    return BlueScanResult(name, deviceId, optionalBytes(map, "manufacturerDataHead"), rssi.toInt());
}

nlohmann::ordered_json BlueScanResult::toJson() const
{
    nlohmann::ordered_json json;
    json["name"] = name.toStdString();
    json["deviceId"] = deviceId.toStdString();
    nlohmann::ordered_json head = nlohmann::ordered_json::array();
    if (manufacturerDataHead)
        for (const char byte : *manufacturerDataHead)
            head.push_back(quint8(byte));
    json["manufacturerDataHead"] = manufacturerDataHead ? head : nlohmann::ordered_json(nullptr);
    json["rssi"] = rssi;
    return json;
}

QString BlueScanResult::toString() const
{
    QStringList bytes;
    if (manufacturerDataHead)
        for (const char byte : *manufacturerDataHead)
            bytes << QString::number(quint8(byte));
    return QStringLiteral(
               "BlueScanResult{name: %1, deviceId: %2, manufacturerDataHead: [%3], rssi: %4}")
        .arg(name, deviceId, bytes.join(QStringLiteral(", ")), QString::number(rssi));
}

BlueConnectionState parseConnectionState(const QString &text)
{
    if (text == QLatin1String("connected"))
        return BlueConnectionState::connected;
    if (text == QLatin1String("disconnected"))
        return BlueConnectionState::disconnected;
    throw MalformedMessage("Invalid argument: unknown connection state \"" + text.toStdString() +
                           "\"");
}

QString toString(BlueConnectionState state)
{
    return state == BlueConnectionState::connected ? QStringLiteral("connected")
                                                   : QStringLiteral("disconnected");
}
