#include "utils/libusb/usb_device.h"

#include <QStringList>

namespace
{

QString textOrNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

nlohmann::ordered_json jsonOrNull(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace

nlohmann::ordered_json UsbDevice::toJson() const
{
    nlohmann::ordered_json json;
    json["identifier"] = identifier.toStdString();
    json["vendorId"] = vendorId;
    json["productId"] = productId;
    json["configurationCount"] = configurationCount;
    return json;
}

QString UsbDevice::toString() const
{
    return QStringLiteral("{identifier: %1, vendorId: %2, productId: %3, configurationCount: %4}")
        .arg(identifier, QString::number(vendorId), QString::number(productId),
             QString::number(configurationCount));
}

nlohmann::ordered_json UsbDeviceDescription::toJson() const
{
    nlohmann::ordered_json json;
    json["device"] = device->toJson();
    json["manufacturer"] = jsonOrNull(manufacturer);
    json["product"] = jsonOrNull(product);
    json["serialNumber"] = jsonOrNull(serialNumber);
    return json;
}

QString UsbDeviceDescription::toString() const
{
    return QStringLiteral("{device: %1, manufacturer: %2, product: %3, serialNumber: %4}")
        .arg(device->toString(), textOrNull(manufacturer), textOrNull(product),
             textOrNull(serialNumber));
}

QString toString(const QList<UsbDeviceDescription> &descriptions)
{
    QStringList parts;
    for (const UsbDeviceDescription &description : descriptions)
        parts << description.toString();
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
