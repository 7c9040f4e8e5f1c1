#pragma once

#include "base/transport_device.h"
#include "utils/hidapi/hid_nodes.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// A USB device as enumeration found it.
class UsbDevice : public TransportDevice
{
public:
    UsbDevice(QString identifier, quint16 vendorId, quint16 productId, quint8 configurationCount,
              quint8 busNumber = 0, QString serialNumber = {})
        : identifier(std::move(identifier)), vendorId(vendorId), productId(productId),
          configurationCount(configurationCount), busNumber(busNumber),
          serialNumber(std::move(serialNumber))
    {
    }

    const QString identifier; // the bus address, in decimal
    const quint16 vendorId;
    const quint16 productId;
    const quint8 configurationCount;
    // Not part of the printed forms: which bus the address is on, and the serial number when the
    // device could be opened to read it (empty otherwise).
    const quint8 busNumber;
    const QString serialNumber;

    // Where the device sat when it was listed.
    UsbLocation location() const { return {busNumber, quint8(identifier.toUInt())}; }

    nlohmann::ordered_json toJson() const override;
    // {identifier: 3, vendorId: 1241, productId: 46436, configurationCount: 1}
    QString toString() const override;
};

// A device with its descriptor strings (each missing when the device has none or could not be
// opened to read it).
struct UsbDeviceDescription {
    std::shared_ptr<const UsbDevice> device;
    std::optional<QString> manufacturer;
    std::optional<QString> product;
    std::optional<QString> serialNumber;

    nlohmann::ordered_json toJson() const;
    // {device: {...}, manufacturer: null, product: null, serialNumber: null}
    QString toString() const;
};

// [{device: ...}, {device: ...}]
QString toString(const QList<UsbDeviceDescription> &descriptions);
