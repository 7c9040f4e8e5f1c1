#include "devices/ble_driver.h"
#include "devices/usb_driver.h"

#include <QtTest>

namespace
{

BlueScanResultPtr scan(const QString &name, const QString &id)
{
    return std::make_shared<const BlueScanResult>(name, id, std::nullopt, -50);
}

UsbDeviceDescription usb(quint16 vendor, quint16 product, std::optional<QString> productName,
                         const QString &address = QStringLiteral("3"))
{
    return {std::make_shared<UsbDevice>(address, vendor, product, 1), QStringLiteral("Velto Link"),
            productName, std::nullopt};
}

} // namespace

// What a scan's findings become in the scan list, for each transport.
class TstScanEntries : public QObject
{
    Q_OBJECT
private slots:
    void bleScanList()
    {
        const auto first = scan(QStringLiteral("TAVOLIN 1"), QStringLiteral("1"));
        const ScanList entries = BleDriver::scanEntries(
            {first, scan(QStringLiteral("my TaVoLiN two"), QStringLiteral("2")),
             scan(QStringLiteral("Headphones"), QStringLiteral("3")),
             scan(QString(), QStringLiteral("4")),
             scan(QStringLiteral("my TaVoLiN two"), QStringLiteral("5"))});
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].first, QStringLiteral("TAVOLIN 1"));
        QCOMPARE(entries[1].first, entries[2].first);
        const TavolinPtr record = entries[0].second;
        QCOMPARE(record->address, QStringLiteral("1"));
        QCOMPARE(record->connectMode, Transport::Ble);
        QVERIFY(record->device == first);
        QCOMPARE(record->toString(),
                 QStringLiteral("Tavolin(name: TAVOLIN 1, address: 1, dim: [2,250,10])[BLE]"));
        QVERIFY(BleDriver::scanEntries({}).isEmpty());
    }

    void usbScanList_data()
    {
        QTest::addColumn<QList<UsbDeviceDescription>>("descriptions");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("product string")
            << QList<UsbDeviceDescription>{usb(0x1d6b, 2, "hub"),
                                           usb(0x04D9, 0xB564, "Motion Sensor")}
            << QStringList{"Tavolin - Motion Sensor"} << QStringList{"TAVOLINUSB"};
        QTest::newRow("no product string")
            << QList<UsbDeviceDescription>{usb(0x04D9, 0xB564, std::nullopt)}
            << QStringList{"Tavolin - USB Device (4D9:B564)"} << QStringList{"TAVOLINUSB"};
        QTest::newRow("empty product string")
            << QList<UsbDeviceDescription>{usb(0x04D9, 0xB564, QString())}
            << QStringList{"Tavolin - USB Device (4D9:B564)"} << QStringList{"TAVOLINUSB"};
        QTest::newRow("every sensor, in order")
            << QList<UsbDeviceDescription>{usb(0x04D9, 0xB564, "One", "3"), usb(0x1d6b, 2, "hub"),
                                           usb(0x04D9, 0xB564, "Two", "4")}
            << QStringList{"Tavolin - One", "Tavolin - Two"}
            << QStringList{"TAVOLINUSB", "TAVOLINUSB-2"};
        QTest::newRow("none") << QList<UsbDeviceDescription>{usb(0x04D9, 0x0001, "Other")}
                              << QStringList() << QStringList();
    }
    void usbScanList()
    {
        QFETCH(QList<UsbDeviceDescription>, descriptions);
        QFETCH(QStringList, names);
        QFETCH(QStringList, addresses);
        QStringList shownNames;
        QStringList shownAddresses;
        for (const ScanEntry &entry : UsbDriver::scanEntries(descriptions)) {
            shownNames << entry.first;
            shownAddresses << entry.second->address;
            QCOMPARE(entry.second->connectMode, Transport::Usb);
        }
        QCOMPARE(shownNames, names);
        QCOMPARE(shownAddresses, addresses);
    }
};

QTEST_GUILESS_MAIN(TstScanEntries)
#include "tst_scan_entries.moc"
