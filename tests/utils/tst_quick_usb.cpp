#include "base/settings.h"
#include "tavsim_usb.h"
#include "utils/libusb/quick_usb.h"

#include <QTemporaryDir>
#include <QtTest>

class TstQuickUsb : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    Libusb m_libusb{QStringLiteral(TAVSIM_USB_PATH)};

private slots:
    void initTestCase() { Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini"))); }
    void init() { tavsim_usb_reset(); }
    void cleanup() { QCOMPARE(tavsim_usb_live_allocations(), 0); }

    void textForm()
    {
        const UsbDeviceDescription description{
            std::make_shared<UsbDevice>(QStringLiteral("3"), 1241, 46436, 1), std::nullopt,
            std::nullopt, std::nullopt};
        QCOMPARE(
            description.toString(),
            QStringLiteral(
                "{device: {identifier: 3, vendorId: 1241, productId: 46436, "
                "configurationCount: 1}, manufacturer: null, product: null, serialNumber: null}"));
        QCOMPARE(
            QString::fromStdString(description.toJson().dump()),
            QStringLiteral(
                R"({"device":{"identifier":"3","vendorId":1241,"productId":46436,"configurationCount":1},"manufacturer":null,"product":null,"serialNumber":null})"));
        QCOMPARE(toString({description, description}).count(QStringLiteral("}, {device")), 1);
    }

    void enumeratesTheBus()
    {
        const QList<UsbDeviceDescription> list = QuickUsbDesktop::enumerate(m_libusb);
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[1].toString(), QStringLiteral("{device: {identifier: 3, vendorId: 1241, "
                                                    "productId: 46436, configurationCount: 1}, "
                                                    "manufacturer: Velto Link, product: Tavolin "
                                                    "Motion Sensor, serialNumber: TV-000123}"));
        // Where each sensor sits, to be opened there.
        QCOMPARE(list[1].device->location(), (UsbLocation{1, 3}));
        QCOMPARE(list[2].device->location(), (UsbLocation{1, 4}));
        QCOMPARE(list[2].device->serialNumber, QStringLiteral("TV-000124"));
        // The keyboard cannot be opened: all its strings are missing.
        QCOMPARE(list[3].device->vendorId, quint16(0x046d));
        QVERIFY(!list[3].manufacturer && !list[3].product && !list[3].serialNumber);
    }

    void missingProductStringKeepsTheOthers()
    {
        tavsim_usb_set_tavolin_product(nullptr);
        const auto list = QuickUsbDesktop::enumerate(m_libusb);
        QVERIFY(!list[1].product);
        QCOMPARE(list[1].manufacturer, std::optional(QStringLiteral("Velto Link")));
    }

    void failedListGivesNothing()
    {
        tavsim_usb_set_list_fails(1);
        QVERIFY(QuickUsbDesktop::enumerate(m_libusb).isEmpty());
    }

    void facadeUsesTheLibraryFromTheSettings()
    {
        Settings::instance().setValue(Settings::Key::LibusbLibrary,
                                      QStringLiteral(TAVSIM_USB_PATH));
        tavsim_usb_set_tavolin_count(2);
        QVERIFY(QCoro::waitFor(QuickUsb::init()));
        const auto list = QCoro::waitFor(QuickUsb::getDevicesWithDescription());
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[2].device->identifier, QStringLiteral("4"));
        QCoro::waitFor(QuickUsb::exit());
        tavsim_usb_set_init_fails(1);
        QVERIFY(!QCoro::waitFor(QuickUsb::init()));
    }

    void missingLibraryIsAnError()
    {
        Settings::instance().setValue(Settings::Key::LibusbLibrary,
                                      QStringLiteral("libusb-missing.so.0"));
        QVERIFY_THROWS_EXCEPTION(LibraryLoadError, QuickUsbLinux());
    }

    void bundledLibraryComesFirst()
    {
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("lib/utils/libusb")));
        QFile bundled(work.filePath(QStringLiteral("lib/utils/libusb/libusb-x.so")));
        QVERIFY(bundled.open(QIODevice::WriteOnly));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(work.path());
        QCOMPARE(QuickUsbLinux::locate(QStringLiteral("libusb-x.so")),
                 QFileInfo(bundled).absoluteFilePath());
        QCOMPARE(QuickUsbLinux::locate(QStringLiteral("libusb-y.so")),
                 QStringLiteral("libusb-y.so"));
        QDir::setCurrent(previous);
    }
};

QTEST_GUILESS_MAIN(TstQuickUsb)
#include "tst_quick_usb.moc"
