#include "base/localization.h"
#include "base/settings.h"
#include "components/tavolin_connecting_dialog.h"
#include "devices/device_manager.h"
#include "utils/libusb/usb_device.h"

#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Holds a fake scan open until the test lets it end.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

// How the fake scan of a row ends.
enum class Outcome { Open, Finds, Fails };
Q_DECLARE_METATYPE(Outcome)

class TstConnectingDialog : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    DeviceScanListStateNotifier m_scanList;
    Gate m_gate;

    void fillScanList(std::optional<Transport> transport, int count)
    {
        if (transport == Transport::Usb) {
            QList<UsbDeviceDescription> found;
            if (count > 0)
                found.append({std::make_shared<UsbDevice>(QStringLiteral("3"), 0x04D9, 0xB564, 1),
                              std::nullopt, QStringLiteral("Tavolin Motion Sensor"), std::nullopt});
            m_scanList.updateScanListWithUsb(found);
        } else {
            QList<BlueScanResultPtr> found;
            for (int i = 0; i < count; ++i)
                found.append(std::make_shared<const BlueScanResult>(
                    QStringLiteral("Tavolin Motion Sensor"),
                    QString::number(187723572702975ULL + i), std::nullopt, -55 - 15 * i));
            m_scanList.updateScanListWithBle(found);
        }
    }

private slots:
    void initTestCase()
    {
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
        qRegisterMetaType<Outcome>();
    }

    void states_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("transport"); // -1 none pressed, else a Transport
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("found");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("confirm");

        const int usb = int(Transport::Usb);
        const int ble = int(Transport::Ble);
        const QString en = QStringLiteral("en-US");
        const QString zh = QStringLiteral("zh-TW");
        QTest::newRow("at open, the last scan is not offered")
            << en << -1 << Outcome::Open << 0 << QString()
            << QStringLiteral("Choose USB or Bluetooth above") << 0 << false;
        QTest::newRow("usb searching")
            << en << usb << Outcome::Open << 0 << QStringLiteral("Searching…")
            << QStringLiteral("Searching for USB devices…") << 0 << false;
        QTest::newRow("usb found one: chosen at once")
            << en << usb << Outcome::Finds << 1 << QStringLiteral("1 device found")
            << QStringLiteral("Select a USB device") << 1 << true;
        QTest::newRow("usb found none") << en << usb << Outcome::Finds << 0
                                        << QStringLiteral("No Tavolin found: check the cable")
                                        << QStringLiteral("Select a USB device") << 0 << false;
        QTest::newRow("ble searching")
            << en << ble << Outcome::Open << 0 << QStringLiteral("Searching…")
            << QStringLiteral("Searching for Bluetooth devices…") << 0 << false;
        QTest::newRow("ble found three: the user chooses")
            << en << ble << Outcome::Finds << 3 << QStringLiteral("3 devices found")
            << QStringLiteral("Select a Bluetooth device") << 3 << false;
        QTest::newRow("ble found none")
            << en << ble << Outcome::Finds << 0
            << QStringLiteral("No Tavolin found: switch it on and bring it closer")
            << QStringLiteral("Select a Bluetooth device") << 0 << false;
        QTest::newRow("ble could not search")
            << en << ble << Outcome::Fails << 2
            << QStringLiteral("The search could not run: see the message at the bottom of the "
                              "window")
            << QStringLiteral("Select a Bluetooth device") << 0 << false;
        QTest::newRow("zh at open") << zh << -1 << Outcome::Open << 0 << QString()
                                    << QStringLiteral("請先在上方選擇 USB 或藍牙") << 0 << false;
        QTest::newRow("zh searching")
            << zh << ble << Outcome::Open << 0 << QStringLiteral("搜尋中…")
            << QStringLiteral("正在搜尋藍牙裝置…") << 0 << false;
        QTest::newRow("zh usb found one")
            << zh << usb << Outcome::Finds << 1 << QStringLiteral("找到 1 個裝置")
            << QStringLiteral("請選擇USB裝置") << 1 << true;
        QTest::newRow("zh usb found none")
            << zh << usb << Outcome::Finds << 0 << QStringLiteral("找不到 Tavolin：請檢查連接線")
            << QStringLiteral("請選擇USB裝置") << 0 << false;
        QTest::newRow("zh ble found none")
            << zh << ble << Outcome::Finds << 0
            << QStringLiteral("找不到 Tavolin：請打開感測器並拿近一點")
            << QStringLiteral("請選擇藍牙裝置") << 0 << false;
    }

    void states()
    {
        QFETCH(QString, locale);
        QFETCH(int, transport);
        QFETCH(Outcome, outcome);
        QFETCH(int, found);
        QFETCH(QString, status);
        QFETCH(QString, placeholder);
        QFETCH(int, entries);
        QFETCH(bool, confirm);
        Localization::instance().setLocale(locale);

        // An earlier scan left a device in the list.
        fillScanList(Transport::Usb, 1);
        std::optional<Transport> scanned;
        const auto scan = [&](TavolinConnectingDialog::Mode mode) -> QCoro::Task<bool> {
            scanned = mode;
            co_await qCoro(&m_gate, &Gate::opened);
            if (outcome == Outcome::Fails)
                co_return false;
            fillScanList(mode, found);
            co_return true;
        };
        QMainWindow window;
        window.resize(1200, 800);
        window.show();
        auto *dialog = new TavolinConnectingDialog(
            m_scanList, scan,
            [](TavolinPtr, TavolinConnectingDialog::Mode) -> QCoro::Task<> { co_return; }, scan,
            [] {});
        dialog->showOver(&window, false);
        const QSize size = dialog->size();

        if (transport >= 0) {
            QPushButton *button =
                Transport(transport) == Transport::Usb ? dialog->usbButton() : dialog->bleButton();
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(scanned == Transport(transport));
            QVERIFY(dialog->isSearching());
            QPushButton *other =
                button == dialog->usbButton() ? dialog->bleButton() : dialog->usbButton();
            QVERIFY(!other->isEnabled());
            QVERIFY(!dialog->refreshButton()->isVisible());
            if (outcome != Outcome::Open) {
                emit m_gate.opened();
                QTRY_VERIFY(!dialog->isSearching());
                QVERIFY(dialog->refreshButton()->isVisible());
                QVERIFY(other->isEnabled());
            }
        }
        QCOMPARE(dialog->statusLine()->text(), status);
        QCOMPARE(dialog->picker()->itemText(0), placeholder);
        QCOMPARE(dialog->picker()->count(), 1 + entries);
        QCOMPARE(dialog->picker()->isEnabled(), entries > 0);
        QCOMPARE(dialog->confirmButton()->isEnabled(), confirm);
        QCOMPARE(dialog->cancelButton()->isEnabled(), true);
        QCOMPARE(dialog->size(), size);
        if (entries > 0) {
            dialog->picker()->activated(entries);
            QVERIFY(dialog->confirmButton()->isEnabled());
            dialog->picker()->activated(0);
            QVERIFY(!dialog->confirmButton()->isEnabled());
        }
        if (outcome == Outcome::Open && transport >= 0) {
            emit m_gate.opened(); // the scan ends before the dialog and this row's data go
            QTRY_VERIFY(!dialog->isSearching());
        }
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    }

    // Tab goes as the dialog reads, from USB and Bluetooth at the top, with its close button last.
    void tabFollowsTheDialogFromTheTop()
    {
        QMainWindow window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const auto never = [](TavolinConnectingDialog::Mode) -> QCoro::Task<bool> {
            co_return false;
        };
        auto *dialog = new TavolinConnectingDialog(
            m_scanList, never,
            [](TavolinPtr, TavolinConnectingDialog::Mode) -> QCoro::Task<> { co_return; }, never,
            [] {});
        dialog->showOver(&window, false);
        // The list and Confirm wait for a search; the refresh button for its end.
        const QList<QWidget *> expected{dialog->usbButton(), dialog->bleButton(),
                                        dialog->cancelButton(), dialog->closeButton(),
                                        dialog->usbButton()};
        for (QWidget *stop : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), stop);
        }
        QTest::keyClick(dialog->usbButton(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), dialog->closeButton());
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    }

    void bluetoothEntriesShowNameSignalAndAddressEnd()
    {
        Localization::instance().setLocale(QStringLiteral("en-US"));
        fillScanList(Transport::Ble, 3);
        const ScanList &list = m_scanList.state();
        QCOMPARE(TavolinConnectingDialog::entryLabel(list[0]),
                 QStringLiteral("Tavolin Motion Sensor · …") +
                     list[0].second->displayAddress().right(5));
        QVERIFY(list[0].second->displayAddress().right(5) !=
                list[1].second->displayAddress().right(5));
        // A sensor renamed on an earlier connection shows that name first.
        Settings::instance().setDeviceName(DeviceManager::nameKey(*list[1].second),
                                           QStringLiteral("Group 7"));
        QCOMPARE(TavolinConnectingDialog::entryLabel(list[1]),
                 QStringLiteral("Group 7 (Tavolin Motion Sensor) · …") +
                     list[1].second->displayAddress().right(5));
        // RSSI -55, -70, -85 dBm.
        QCOMPARE(TavolinConnectingDialog::signalBars(-55), 4);
        QCOMPARE(TavolinConnectingDialog::signalBars(-70), 3);
        QCOMPARE(TavolinConnectingDialog::signalBars(-85), 1);
        QCOMPARE(TavolinConnectingDialog::signalBars(-100), 0);
        fillScanList(Transport::Usb, 1);
        QCOMPARE(TavolinConnectingDialog::entryLabel(m_scanList.state()[0]),
                 QStringLiteral("Tavolin - Tavolin Motion Sensor"));
    }
};

QTEST_MAIN(TstConnectingDialog)
#include "tst_connecting_dialog.moc"
