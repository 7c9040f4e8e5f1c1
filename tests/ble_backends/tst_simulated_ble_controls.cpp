/*
 * Tests the switches that make a simulated device misbehave, seen through the BleService that sits
 * on the same channels. Each test flips a switch on the backend and then checks what scanning,
 * connecting or writing gives at the service. Changes made during a connection are polled for,
 * because they reach the service through events.
 */
#include "base/ble_uuids.h"
#include "ble_backends/simulated_ble_backend.h"
#include "support/await_task.h"
#include "utils/ble_service.h"

#include <QtTest>

namespace
{

const QString kDevice = QStringLiteral("187723572702975");
const QString kOther = QStringLiteral("95540464832802");

// Shortens only the scan; the other timeouts keep their defaults.
BleService::Timeouts quickScan()
{
    BleService::Timeouts timeouts;
    timeouts.scanMs = 300;
    return timeouts;
}

// Waits for the end of the scan before reading the results, so the list is complete.
QStringList scannedIds(BleService &ble)
{
    awaitTask(ble.startScan());
    awaitTask(ble.waitForScanEnd());
    QStringList ids;
    for (const auto &result : ble.scanResults())
        ids << result->deviceId;
    return ids;
}

} // namespace

// The simulated BLE devices' fault controls, as the device manager's tests use them.
class TstSimulatedBleControls : public QObject
{
    Q_OBJECT
private slots:
    void unreachableDeviceStaysAwayUntilReachable()
    {
        BleChannels channels;
        SimulatedBleBackend backend(channels);
        BleService ble(channels, quickScan(), Clock::system());
        QVERIFY(scannedIds(ble).contains(kDevice));
        QVERIFY(awaitTask(ble.connectDevice(kDevice)));

        backend.setReachable(kDevice, false);
        backend.dropConnection(kDevice);
        // Tried twice to show that the fault lasts until it is lifted and is not used up by one
        // attempt.
        QVERIFY(!awaitTask(ble.connectDevice(kDevice)));
        QVERIFY(!awaitTask(ble.connectDevice(kDevice)));
        // An exact comparison: the other device must still be found, and only the unreachable one
        // be absent.
        QCOMPARE(scannedIds(ble), QStringList{kOther});

        backend.setReachable(kDevice, true);
        QVERIFY(awaitTask(ble.connectDevice(kDevice)));
    }

    void missingWriteCharacteristicRefusesWrites()
    {
        BleChannels channels;
        SimulatedBleBackend backend(channels);
        BleService ble(channels, quickScan(), Clock::system());
        scannedIds(ble);
        const QByteArray config = QByteArray::fromHex("450302011201010000130000000009c4");

        backend.setWriteCharacteristicMissing(kDevice, true);
        QVERIFY(awaitTask(ble.connectDevice(kDevice)));
        QVERIFY(!awaitTask(ble.writeTavolinConfig(kDevice, config)));
        // The write must fail before it reaches the device, not merely report failure.
        QVERIFY(backend.writesTo(kDevice).isEmpty());

        // Asks the service anew on each call, as the polling checks below need.
        const auto writable = [&] {
            return ble.hasCharacteristic(kDevice, kWriteService, kWriteCharacteristic);
        };
        backend.setWriteCharacteristicMissing(kDevice, false); // while connected
        QTRY_VERIFY(writable());
        QVERIFY(awaitTask(ble.writeTavolinConfig(kDevice, config)));
        // Holds the one accepted write; the earlier refused one must not turn up late.
        QTRY_COMPARE(backend.writesTo(kDevice), QList<QByteArray>{config});

        // The opposite change on the same connection: the service must drop what it knew and
        // refuse again.
        backend.setWriteCharacteristicMissing(kDevice, true);
        QTRY_VERIFY(!writable());
        QVERIFY(!awaitTask(ble.writeTavolinConfig(kDevice, config)));
    }
};

QTEST_GUILESS_MAIN(TstSimulatedBleControls)
#include "tst_simulated_ble_controls.moc"
