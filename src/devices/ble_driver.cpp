#include "devices/ble_driver.h"

#include "base/log_categories.h"
#include "devices/ble_transport.h"

BleDriver::BleDriver(ServiceAccess ble, EventChannel &notifications)
    : m_ble(std::move(ble)), m_notifications(notifications)
{
}

ScanList BleDriver::scanEntries(const QList<BlueScanResultPtr> &results)
{
    qCDebug(lcDeviceScan).noquote()
        << QStringLiteral("updateScanListWithBle: %1 devices").arg(results.size());
    ScanList entries;
    for (const BlueScanResultPtr &result : results) {
        if (!result->name.toLower().contains(QLatin1String("tavolin")))
            continue;
        entries.append({result->name, std::make_shared<Tavolin>(result->name, result->deviceId,
                                                                result, Transport::Ble)});
    }
    qCDebug(lcDeviceScan).noquote()
        << QStringLiteral("Found %1 Tavolin BLE devices").arg(entries.size());
    return entries;
}

QCoro::Task<> BleDriver::scan(DeviceScanListStateNotifier &scanList)
{
    BleService &ble = m_ble();
    qCDebug(lcDevices) << "_scanDevices Mode: BLE";
    QList<BlueScanResultPtr> found;
    // Listen before starting, so that no result of this scan is missed.
    QObject context;
    QObject::connect(
        &ble, &BleService::scanResultsChanged, &context,
        [&found](const QList<BlueScanResultPtr> &results) {
            for (const BlueScanResultPtr &result : results) {
                const bool known =
                    std::any_of(found.begin(), found.end(), [&](const BlueScanResultPtr &r) {
                        return r->deviceId == result->deviceId;
                    });
                if (known)
                    continue;
                found.append(result);
                qCDebug(lcDevices).noquote()
                    << QStringLiteral("Found BLE device: %1 (%2)")
                           .arg(result->name.isEmpty() ? QStringLiteral("Unknown") : result->name,
                                result->deviceId);
            }
        });
    try {
        auto start = ble.startScan();
        co_await start;
        qCDebug(lcDevices) << "Started BLE scan";
        auto ended = ble.waitForScanEnd();
        co_await ended;
        if (!ble.scanError().isEmpty())
            throw std::runtime_error(ble.scanError().toStdString());
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        qCCritical(lcDevices).noquote() << QStringLiteral("BLE scan failed: ") + text;
        scanList.setState({});
        throw ScanError(text, dynamic_cast<const BleStateError *>(&error) != nullptr);
    }
    qCDebug(lcDevices).noquote()
        << QStringLiteral("BLE scan completed with %1 devices").arg(found.size());
    scanList.setState(scanEntries(found));
}

QCoro::Task<bool> BleDriver::prepare(TavolinPtr record)
{
    auto connecting = m_ble().connectDevice(record->address);
    const bool ok = co_await connecting;
    if (!ok) {
        qCWarning(lcDevices).noquote()
            << QStringLiteral("BLE connection failed: %1 (%2)").arg(record->name, record->address);
        co_return false;
    }
    qCInfo(lcDevices).noquote()
        << QStringLiteral("BLE device connected: %1 (%2)").arg(record->name, record->address);
    co_return true;
}

std::unique_ptr<DeviceTransport> BleDriver::createTransport(const Tavolin &record)
{
    return std::make_unique<BleTransport>(record.address, m_ble(), m_notifications);
}
