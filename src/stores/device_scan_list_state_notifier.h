#pragma once

#include "stores/device_state_notifier.h"
#include "utils/ble_service.h"
#include "utils/libusb/usb_device.h"

#include <QObject>
#include <QPair>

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
    // Keeps the first Tavolin sensor (vendor 0x04D9, product 0xB564), if any.
    void updateScanListWithUsb(const QList<UsbDeviceDescription> &descriptions);

signals:
    void stateChanged(const ScanList &state);

private:
    void setState(ScanList state);

    ScanList m_state;
};
