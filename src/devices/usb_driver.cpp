/*
 * Finds the attached Tavolin sensors through libusb and makes the transports that open them
 * through hidapi. A scan enumerates, filters by vendor and product, and fills the scan list with
 * new records. The driver and its transports share one UsbSensorSlots, which is how a scan knows
 * the addresses that connected records already have.
 */
#include "devices/usb_driver.h"

#include "base/log_categories.h"
#include "devices/usb_transport.h"
#include "utils/libusb/quick_usb.h"

#include <QCoro/QCoroTimer>

UsbDriver::UsbDriver(std::shared_ptr<HidApi> hidApi, int scanSettleMs, QString libusbLibrary)
    : m_hidApi(std::move(hidApi)), m_scanSettleMs(scanSettleMs),
      m_libusbLibrary(std::move(libusbLibrary))
{
}

ScanList UsbDriver::scanEntries(const QList<UsbDeviceDescription> &descriptions,
                                const UsbSensorSlots::Addressing &addressing)
{
    ScanList entries;
    for (const UsbDeviceDescription &d : descriptions) {
        if (d.device->vendorId != kVendorId || d.device->productId != kProductId)
            continue;
        // Without a product text the ids are shown in hex without leading zeros: "Tavolin - USB
        // Device (4D9:B564)".
        const QString name = d.product && !d.product->isEmpty()
                                 ? QStringLiteral("Tavolin - ") + *d.product
                                 : QStringLiteral("Tavolin - USB Device (%1:%2)")
                                       .arg(QString::number(kVendorId, 16).toUpper(),
                                            QString::number(kProductId, 16).toUpper());
        // The entry is not yet in the list, hence the + 1: the first match gets address(1).
        // Devices skipped above use up no number.
        const QString address =
            addressing ? addressing(*d.device) : UsbSensorSlots::address(int(entries.size()) + 1);
        entries.append({name, std::make_shared<Tavolin>(name, address, d.device, Transport::Usb)});
    }
    return entries;
}

QCoro::Task<> UsbDriver::scan(DeviceScanListStateNotifier &scanList)
{
    const int settleMs = m_scanSettleMs;
    const QString library = m_libusbLibrary;
    qCDebug(lcDevices) << "_scanDevices Mode: USB";
    QList<UsbDeviceDescription> devices;
    try {
        auto init = QuickUsb::init(library);
        co_await init;
        auto listing = QuickUsb::getDevicesWithDescription(library);
        devices = co_await listing;
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        qCWarning(lcDevices).noquote() << QStringLiteral("USB scan failed: ") + text;
        // Thrown before setState(), so a failed enumeration leaves the scan list as it was.
        throw ScanError(text);
    }
    qCDebug(lcDevices).noquote() << QStringLiteral(
                                        "_scanDevices QuickUsb.getDevicesWithDescription ") +
                                        toString(devices);
    // The list is filled before the settle wait, so the sensors found can be shown while the scan
    // is still running.
    scanList.setState(scanEntries(devices, m_slots->addressing()));
    auto settle = QCoro::sleepFor(std::chrono::milliseconds(settleMs));
    co_await settle;
    auto exit = QuickUsb::exit(library);
    co_await exit;
}

QCoro::Task<bool> UsbDriver::prepare(TavolinPtr)
{
    co_return true; // the device link opens it
}

QString UsbDriver::sampleDeviceId(const Tavolin &record) const
{
    // Peeking reserves nothing: asking for the id of a record that never connects takes no number
    // from another.
    return m_slots->peekSampleId(record);
}

void UsbDriver::forget(const Tavolin &record)
{
    m_slots->forget(record);
}

std::unique_ptr<DeviceTransport> UsbDriver::createTransport(const Tavolin &record)
{
    return std::make_unique<UsbTransport>(record, m_slots, m_hidApi);
}
