#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Where a device sits on the USB: its bus number and its address on that bus, as libusb lists
// them. The address changes each time the device is plugged in.
struct UsbLocation {
    quint8 bus = 0;
    quint8 address = 0;
    bool operator==(const UsbLocation &) const = default;
};

// One HID device node of a vendor and product, as hidapi lists it.
struct HidNode {
    QByteArray path; // what hid_open_path takes
    QString serialNumber;
    std::optional<UsbLocation> location;
};

// The USB location of the device behind a hidapi path: for the hidraw backend ("/dev/hidraw3")
// the sysfs parents of the node that carry "busnum" and "devnum" (under `sysfsRoot`), for the
// libusb backend ("0001:0005:00", hexadecimal bus, address and interface) the path itself.
// Nothing when the path says neither.
std::optional<UsbLocation> usbLocationOfHidPath(const QByteArray &path,
                                                const QString &sysfsRoot = QStringLiteral("/sys"));
