#pragma once

#include "stores/device_state_notifier.h"
#include "utils/ble_service.h"
#include "utils/libusb/usb_device.h"

#include <QObject>
#include <QPair>

#include <functional>

// One entry of the scan list: the name to show and the record.
using ScanEntry = QPair<QString, TavolinPtr>;
using ScanList = QList<ScanEntry>;

// The Tavolin devices found by the last scan; replaced as a whole after every scan.
class DeviceScanListStateNotifier : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kVendorId = 0x04D9;
    static constexpr quint16 kProductId = 0xB564;

    using QObject::QObject;

    const ScanList &state() const { return m_state; }

    // Keeps the results whose name contains "tavolin" (any case), in order.
    void updateScanListWithBle(const QList<BlueScanResultPtr> &results);
    // The address a USB sensor's record takes; called once per sensor found, in order.
    using UsbAddressing = std::function<QString(const UsbDevice &device)>;
    // The address of the n-th USB sensor of a scan (from 1): "TAVOLINUSB", then "TAVOLINUSB-2"...
    static QString usbAddress(int n);

    // Keeps every Tavolin sensor (vendor 0x04D9, product 0xB564), in order, addressed by
    // `addressing`, else by their place in the list (usbAddress).
    void updateScanListWithUsb(const QList<UsbDeviceDescription> &descriptions,
                               const UsbAddressing &addressing = {});

signals:
    void stateChanged(const ScanList &state);

private:
    void setState(ScanList state);

    ScanList m_state;
};
