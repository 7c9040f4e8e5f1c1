#pragma once

#include "devices/transport_driver.h"
#include "devices/usb_sensor_slots.h"
#include "utils/hidapi/hid_api.h"

// Tavolin sensors on USB: found by a libusb enumeration, opened through hidapi, several at once
// (each card its own sensor).
class UsbDriver : public TransportDriver
{
public:
    static constexpr quint16 kVendorId = 0x04D9;
    static constexpr quint16 kProductId = 0xB564;
    // How long a USB scan keeps the dialog in its searching state after enumerating.
    static constexpr int kScanSettleMs = 2000;

    // Without `hidApi`, the hidapi named by the settings is loaded when a device is opened; without
    // `libusbLibrary`, scans list the devices through the libusb the settings name.
    explicit UsbDriver(std::shared_ptr<HidApi> hidApi = {}, int scanSettleMs = kScanSettleMs,
                       QString libusbLibrary = {});

    // Every Tavolin sensor (vendor 0x04D9, product 0xB564), in order, addressed by `addressing`,
    // else by their place in the list (UsbSensorSlots::address).
    static ScanList scanEntries(const QList<UsbDeviceDescription> &descriptions,
                                const UsbSensorSlots::Addressing &addressing = {});

    Transport transport() const override { return Transport::Usb; }
    std::optional<ScanWords> scanWords() const override
    {
        return ScanWords{
            QStringLiteral("USB"), {}, QStringLiteral("No Tavolin device is attached by USB.")};
    }
    QCoro::Task<> scan(DeviceScanListStateNotifier &scanList) override;
    QCoro::Task<bool> prepare(TavolinPtr record) override;
    std::unique_ptr<DeviceTransport> createTransport(const Tavolin &record) override;
    // "Tavolin-hid" for the first sensor connected, then "Tavolin-hid-2"...
    QString sampleDeviceId(const Tavolin &record) const override;
    void forget(const Tavolin &record) override;

private:
    std::shared_ptr<UsbSensorSlots> m_slots = std::make_shared<UsbSensorSlots>();
    std::shared_ptr<HidApi> m_hidApi;
    int m_scanSettleMs;
    QString m_libusbLibrary;
};
