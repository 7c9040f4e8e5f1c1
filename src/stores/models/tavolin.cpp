#include "stores/models/tavolin.h"

#include <QHash>
#include <QStringList>

Tavolin::Tavolin(QString name, QString address, std::shared_ptr<const TransportDevice> device,
                 std::optional<Transport> connectMode)
    : defaultName(name), name(std::move(name)), address(std::move(address)),
      device(std::move(device)), connectMode(connectMode)
{
}

std::shared_ptr<Tavolin> Tavolin::blank()
{
    return std::make_shared<Tavolin>(QString(), QString(), nullptr, std::nullopt);
}

QString Tavolin::displayAddress() const
{
    if (connectMode != Transport::Ble)
        return address;
    bool ok = false;
    const qulonglong number = address.toULongLong(&ok, 10);
    if (!ok || address.isEmpty() || !address.front().isDigit())
        return address;
    const QString digits =
        QStringLiteral("%1").arg(number, 12, 16, QLatin1Char('0')).toUpper().left(12);
    QStringList pairs;
    for (int i = 0; i < 12; i += 2)
        pairs.append(digits.mid(i, 2));
    return pairs.join(QLatin1Char(':'));
}

QString Tavolin::connectModeText() const
{
    return connectMode ? transportText(*connectMode) : QString();
}

nlohmann::ordered_json Tavolin::toJson() const
{
    nlohmann::ordered_json json;
    json["name"] = name.toStdString();
    json["address"] = address.toStdString();
    json["device"] = device ? device->toJson() : nlohmann::ordered_json(nullptr);
    json["connectMode"] = connectModeText().toStdString();
    json["isConnected"] = isConnected;
    json["batteryLevel"] = batteryLevel;
    json["accScale"] = accScale;
    json["gyrScale"] = gyrScale;
    json["dataRate"] = dataRate;
    return json;
}

QString Tavolin::toString() const
{
    // One multi-argument arg(): inserted names are never scanned for placeholders.
    return QStringLiteral("Tavolin(name: %1, address: %2, dim: [%3,%4,%5])[%6]")
        .arg(name, address, QString::number(accScale), QString::number(gyrScale),
             QString::number(dataRate), connectModeText());
}

size_t qHash(const Tavolin &record, size_t seed)
{
    return qHash(record.device.get(), seed); // as operator==: the same device object
}
