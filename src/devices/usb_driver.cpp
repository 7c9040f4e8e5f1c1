#include "devices/usb_driver.h"

#include "base/log_categories.h"
#include "devices/usb_transport.h"
#include "utils/libusb/quick_usb.h"

#include <QCoro/QCoroTimer>

UsbDriver::UsbDriver(std::shared_ptr<HidApi> hidApi, int scanSettleMs)
    : m_hidApi(std::move(hidApi)), m_scanSettleMs(scanSettleMs)
{
}

QCoro::Task<> UsbDriver::scan(DeviceScanListStateNotifier &scanList)
{
    const int settleMs = m_scanSettleMs;
    qCDebug(lcDevicesPage) << "_scanDevices Mode: USB";
    QList<UsbDeviceDescription> devices;
    try {
        auto init = QuickUsb::init();
        co_await init;
        auto listing = QuickUsb::getDevicesWithDescription();
        devices = co_await listing;
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        qCWarning(lcDevicesPage).noquote() << QStringLiteral("USB scan failed: ") + text;
        throw ScanError(text);
    }
    qCDebug(lcDevicesPage).noquote()
        << QStringLiteral("_scanDevices QuickUsb.getDevicesWithDescription ") + toString(devices);
    scanList.updateScanListWithUsb(devices);
    auto settle = QCoro::sleepFor(std::chrono::milliseconds(settleMs));
    co_await settle;
    auto exit = QuickUsb::exit();
    co_await exit;
}

QCoro::Task<bool> UsbDriver::prepare(TavolinPtr)
{
    co_return true; // the device link opens it
}

QString UsbDriver::sampleDeviceId(const Tavolin &) const
{
    return UsbTransport::kDeviceId;
}

std::unique_ptr<DeviceTransport> UsbDriver::createTransport(const Tavolin &record)
{
    const auto usb = std::dynamic_pointer_cast<const UsbDevice>(record.device);
    return std::make_unique<UsbTransport>(
        usb ? usb->vendorId : DeviceScanListStateNotifier::kVendorId,
        usb ? usb->productId : DeviceScanListStateNotifier::kProductId, m_hidApi);
}
