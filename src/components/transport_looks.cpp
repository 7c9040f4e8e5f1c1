#include "components/transport_looks.h"

#include "devices/usb_sensor_slots.h"

#include <algorithm>
#include <array>

namespace
{

// Further USB sensors are told apart by their address.
QString usbEntryAddress(const QString &address)
{
    return address == UsbSensorSlots::address(1) ? QString() : address;
}

QString bleEntryAddress(const QString &address)
{
    return QStringLiteral("…") + address.right(5);
}

const std::array kLooks{
    TransportLook{Transport::Usb, ":/icons/usb.svg", "dialog.usb", "dialog.noneUsb",
                  "dialog.allConnectedUsb", "message.usbScanFailed", &usbEntryAddress},
    TransportLook{Transport::Ble, ":/icons/bluetooth.svg", "dialog.bluetooth", "dialog.noneBle",
                  "dialog.allConnectedBle", "message.bluetoothScanFailed", &bleEntryAddress},
};

} // namespace

std::span<const TransportLook> transportLooks()
{
    return kLooks;
}

const TransportLook *transportLook(std::optional<Transport> transport)
{
    const auto row = std::find_if(kLooks.begin(), kLooks.end(), [&](const TransportLook &look) {
        return look.transport == transport;
    });
    return row == kLooks.end() ? nullptr : &*row;
}
