#include "stores/device_scan_list_state_notifier.h"

#include "base/log_categories.h"

#include <QStringList>

void DeviceScanListStateNotifier::setState(ScanList state)
{
    if (lcMain().isDebugEnabled()) {
        QStringList entries;
        for (const ScanEntry &entry : m_state)
            entries << QStringLiteral("{%1: %2}").arg(entry.first, entry.second->toString());
        rpLog("DeviceScanListStateNotifier",
              QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    m_state = std::move(state);
    emit stateChanged(m_state);
}

void DeviceScanListStateNotifier::updateScanListWithBle(const QList<BlueScanResultPtr> &results)
{
    qCDebug(lcAppState).noquote()
        << QStringLiteral("updateScanListWithBle: %1 devices").arg(results.size());
    ScanList next;
    for (const BlueScanResultPtr &result : results) {
        if (!result->name.toLower().contains(QLatin1String("tavolin")))
            continue;
        next.append({result->name, std::make_shared<Tavolin>(result->name, result->deviceId, result,
                                                             Transport::Ble)});
    }
    qCDebug(lcAppState).noquote()
        << QStringLiteral("Found %1 Tavolin BLE devices").arg(next.size());
    setState(std::move(next));
}

QString DeviceScanListStateNotifier::usbAddress(int n)
{
    const QString first = QStringLiteral("TAVOLINUSB");
    return n <= 1 ? first : first + QLatin1Char('-') + QString::number(n);
}

void DeviceScanListStateNotifier::updateScanListWithUsb(
    const QList<UsbDeviceDescription> &descriptions, const UsbAddressing &addressing)
{
    ScanList next;
    for (const UsbDeviceDescription &d : descriptions) {
        if (d.device->vendorId != kVendorId || d.device->productId != kProductId)
            continue;
        const QString name = d.product && !d.product->isEmpty()
                                 ? QStringLiteral("Tavolin - ") + *d.product
                                 : QStringLiteral("Tavolin - USB Device (%1:%2)")
                                       .arg(QString::number(kVendorId, 16).toUpper(),
                                            QString::number(kProductId, 16).toUpper());
        const QString address =
            addressing ? addressing(*d.device) : usbAddress(int(next.size()) + 1);
        next.append({name, std::make_shared<Tavolin>(name, address, d.device, Transport::Usb)});
    }
    setState(std::move(next));
}
