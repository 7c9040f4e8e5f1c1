/*
 * Checks the store of connected devices by its list and by how often it publishes a change.
 * Devices are shared pointers, so a rename through the store is visible in the test's own pointer.
 */
#include "stores/device_scan_list_state_notifier.h"
#include "utils/ble_service.h"

#include <QtTest>

namespace
{

BlueScanResultPtr scan(const QString &name, const QString &id)
{
    return std::make_shared<const BlueScanResult>(name, id, std::nullopt, -50);
}

} // namespace

class TstStores : public QObject
{
    Q_OBJECT
private slots:
    void connectedDevices()
    {
        DeviceStateNotifier store;
        QSignalSpy published(&store, &DeviceStateNotifier::stateChanged);
        const auto a = std::make_shared<Tavolin>("A", "1", scan("A", "1"), Transport::Ble);
        const auto b = std::make_shared<Tavolin>("B", "2", scan("B", "2"), Transport::Ble);
        store.addConnectedDevice(a);
        store.addConnectedDevice(b);
        // The store does not weed out duplicates: adding a again gives three entries.
        store.addConnectedDevice(a);
        QCOMPARE(store.state().size(), 3);
        store.removeDevice(a); // both copies
        QCOMPARE(store.state(), TavolinList{b});
        store.removeDevice(a); // not there: still publishes
        // Three additions and two removals, the one without effect included.
        QCOMPARE(published.count(), 5);

        store.updateDeviceName(QStringLiteral("2"), QStringLiteral("Bee"));
        QCOMPARE(b->name, QStringLiteral("Bee"));
        QCOMPARE(published.count(), 6);
        // Unlike a removal, a rename that matches no id publishes nothing, so the count stays at
        // 6.
        store.updateDeviceName(QStringLiteral("9"), QStringLiteral("nobody"));
        QCOMPARE(published.count(), 6);
    }
};

QTEST_GUILESS_MAIN(TstStores)
#include "tst_stores.moc"
