/*
 * Runs a connecting dialog against a fake scan and checks what it shows in each stage of a search.
 * A row of states_data gives the language, the transport, the scan's ending and the expected texts
 * and counts; states() builds the dialog, clicks a transport, lets the scan end through the gate
 * and compares. Two further tests cover the Tab order and the labels of the listed sensors. The
 * scan list and the connected list are members shared by the tests, so a row that adds connected
 * sensors must take them out again before the next one.
 */
#include "base/localization.h"
#include "base/settings.h"
#include "components/tavolin_connecting_dialog.h"
#include "devices/ble_driver.h"
#include "devices/device_manager.h"
#include "devices/usb_driver.h"
#include "utils/libusb/usb_device.h"

#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

// Holds a fake scan open until the test lets it end.
class Gate : public QObject
{
    Q_OBJECT
signals:
    // The fake scan suspends on this signal; emitting it lets the scan go on to its outcome.
    void opened();
};

// How the fake scan of a row ends.
enum class Outcome { Open, Finds, Fails };
// Lets QFETCH take an Outcome out of the variant in which Qt Test keeps the cells of a row.
Q_DECLARE_METATYPE(Outcome)

class TstConnectingDialog : public QObject
{
    Q_OBJECT
private:
    // Holds the settings file of this run; the folder is deleted with the test object.
    QTemporaryDir m_dir;
    // What the dialog reads as the result of the last scan. It keeps its content from row to row
    // until the next fill.
    DeviceScanListStateNotifier m_scanList;
    // The sensors that count as connected; states() adds them per row and removes them at its end.
    DeviceStateNotifier m_connected;
    Gate m_gate;

    // Replaces the scan list with count fake sensors, built through the driver's own scanEntries
    // so that the entries have the shape of a real scan. A transport other than Usb, an empty one
    // included, takes the Bluetooth branch. A count of 0 stores the result of a scan that found
    // nothing.
    void fillScanList(std::optional<Transport> transport, int count)
    {
        if (transport == Transport::Usb) {
            QList<UsbDeviceDescription> found;
            for (int i = 0; i < count; ++i)
                found.append(
                    {std::make_shared<UsbDevice>(QString::number(3 + i), 0x04D9, 0xB564, 1),
                     std::nullopt, QStringLiteral("Tavolin Motion Sensor"), std::nullopt});
            m_scanList.setState(UsbDriver::scanEntries(found));
        } else {
            // Addresses count upwards from one base, so no two sensors share one, and the signal
            // falls by 15 per sensor: three of them get -55, -70 and -85.
            QList<BlueScanResultPtr> found;
            for (int i = 0; i < count; ++i)
                found.append(std::make_shared<const BlueScanResult>(
                    QStringLiteral("Tavolin Motion Sensor"),
                    QString::number(187723572702975ULL + i), std::nullopt, -55 - 15 * i));
            m_scanList.setState(BleDriver::scanEntries(found));
        }
    }

private slots:
    void initTestCase()
    {
        // Done before any test so that names and languages saved here go to a temporary file and
        // not to the settings of the user running the tests.
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
        qRegisterMetaType<Outcome>();
    }

    // The cells of a row must follow the order of the columns below. The entries column leaves out
    // the placeholder, which the picker holds on top of them.
    void states_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("transport"); // -1 none pressed, else a Transport
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("found");
        // Connected sensors: for USB the first ones found, for Bluetooth others (a connected
        // one does not advertise).
        QTest::addColumn<int>("connected");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("confirm");

        const int usb = int(Transport::Usb);
        const int ble = int(Transport::Ble);
        const QString en = QStringLiteral("en-US");
        const QString zh = QStringLiteral("zh-TW");
        QTest::newRow("at open, the last scan is not offered")
            << en << -1 << Outcome::Open << 0 << 0 << QString()
            << QStringLiteral("Choose USB or Bluetooth above") << 0 << false;
        QTest::newRow("usb searching")
            << en << usb << Outcome::Open << 0 << 0 << QStringLiteral("Searching…")
            << QStringLiteral("Searching for USB devices…") << 0 << false;
        QTest::newRow("usb found one: chosen at once")
            << en << usb << Outcome::Finds << 1 << 0 << QStringLiteral("1 device found")
            << QStringLiteral("Select a USB device") << 1 << true;
        QTest::newRow("usb found none") << en << usb << Outcome::Finds << 0 << 0
                                        << QStringLiteral("No Tavolin found: check the cable")
                                        << QStringLiteral("Select a USB device") << 0 << false;
        QTest::newRow("ble searching")
            << en << ble << Outcome::Open << 0 << 0 << QStringLiteral("Searching…")
            << QStringLiteral("Searching for Bluetooth devices…") << 0 << false;
        QTest::newRow("ble found three: the user chooses")
            << en << ble << Outcome::Finds << 3 << 0 << QStringLiteral("3 devices found")
            << QStringLiteral("Select a Bluetooth device") << 3 << false;
        QTest::newRow("ble found none")
            << en << ble << Outcome::Finds << 0 << 0
            << QStringLiteral("No Tavolin found: switch it on and bring it closer")
            << QStringLiteral("Select a Bluetooth device") << 0 << false;
        // The two sensors are never put in the list, because a failing scan returns before it
        // fills it. The list still holds the USB device of the earlier scan, and the row expects
        // that one not to be offered either.
        QTest::newRow("ble could not search")
            << en << ble << Outcome::Fails << 2 << 0
            << QStringLiteral("The search could not run: see the message at the bottom of the "
                              "window")
            << QStringLiteral("Select a Bluetooth device") << 0 << false;
        // The connected sensor is the one found, so it makes one entry and not two, and nothing is
        // left to confirm.
        QTest::newRow("usb found one, already connected")
            << en << usb << Outcome::Finds << 1 << 1
            << QStringLiteral("Every Tavolin found is already connected: plug in another one to "
                              "add it")
            << QStringLiteral("Select a USB device") << 1 << false;
        // Both sensors are listed, but the status counts only those that can still be chosen: 2
        // found less 1 connected gives "1 device found". That single free one is selected without
        // a click, hence the enabled Confirm.
        QTest::newRow("usb found two, the first connected: the other chosen at once")
            << en << usb << Outcome::Finds << 2 << 1 << QStringLiteral("1 device found")
            << QStringLiteral("Select a USB device") << 2 << true;
        // Nothing was found, yet the picker has two entries: connected Bluetooth sensors are added
        // to the list by the dialog. The status then differs from that of a search with no sensor
        // at all.
        QTest::newRow("ble two connected, none other found")
            << en << ble << Outcome::Finds << 0 << 2
            << QStringLiteral("Every Tavolin found is already connected: switch on another one "
                              "to add it")
            << QStringLiteral("Select a Bluetooth device") << 2 << false;
        QTest::newRow("ble one found beside one connected: chosen at once")
            << en << ble << Outcome::Finds << 1 << 1 << QStringLiteral("1 device found")
            << QStringLiteral("Select a Bluetooth device") << 2 << true;
        // After a failed search the connected sensor is not listed either, so the picker stays at
        // its placeholder.
        QTest::newRow("ble connected, could not search")
            << en << ble << Outcome::Fails << 1 << 1
            << QStringLiteral("The search could not run: see the message at the bottom of the "
                              "window")
            << QStringLiteral("Select a Bluetooth device") << 0 << false;
        QTest::newRow("zh ble all connected")
            << zh << ble << Outcome::Finds << 0 << 1
            << QStringLiteral("找到的 Tavolin 都已經連線：請打開另一個感測器再搜尋")
            << QStringLiteral("請選擇藍牙裝置") << 1 << false;
        QTest::newRow("zh at open") << zh << -1 << Outcome::Open << 0 << 0 << QString()
                                    << QStringLiteral("請先在上方選擇 USB 或藍牙") << 0 << false;
        QTest::newRow("zh searching")
            << zh << ble << Outcome::Open << 0 << 0 << QStringLiteral("搜尋中…")
            << QStringLiteral("正在搜尋藍牙裝置…") << 0 << false;
        QTest::newRow("zh usb found one")
            << zh << usb << Outcome::Finds << 1 << 0 << QStringLiteral("找到 1 個裝置")
            << QStringLiteral("請選擇USB裝置") << 1 << true;
        QTest::newRow("zh usb found none") << zh << usb << Outcome::Finds << 0 << 0
                                           << QStringLiteral("找不到 Tavolin：請檢查連接線")
                                           << QStringLiteral("請選擇USB裝置") << 0 << false;
        QTest::newRow("zh ble found none")
            << zh << ble << Outcome::Finds << 0 << 0
            << QStringLiteral("找不到 Tavolin：請打開感測器並拿近一點")
            << QStringLiteral("請選擇藍牙裝置") << 0 << false;
    }

    void states()
    {
        QFETCH(QString, locale);
        QFETCH(int, transport);
        QFETCH(Outcome, outcome);
        QFETCH(int, found);
        QFETCH(int, connected);
        QFETCH(QString, status);
        QFETCH(QString, placeholder);
        QFETCH(int, entries);
        QFETCH(bool, confirm);
        // Set before the dialog is built, so that its texts come in the language of the row.
        Localization::instance().setLocale(locale);
        // Rows without a transport have no connected sensors, so the cast of -1 is never reached
        // here. The Bluetooth addresses start from another base than those of fillScanList, which
        // keeps the connected sensors distinct from the found ones.
        for (int i = 0; i < connected; ++i)
            m_connected.addConnectedDevice(std::make_shared<Tavolin>(
                QStringLiteral("Tavolin - Tavolin Motion Sensor"),
                Transport(transport) == Transport::Usb ? UsbSensorSlots::address(i + 1)
                                                       : QString::number(287723572702975ULL + i),
                std::make_shared<UsbDevice>(QString::number(i), 1, 2, 1), Transport(transport)));

        // An earlier scan left a device in the list.
        fillScanList(Transport::Usb, 1);
        // Stays empty until the dialog calls the scan, and then tells with which transport it did.
        std::optional<Transport> scanned;
        // Captures the variables of this row by reference and outlives the click that starts it.
        // It must therefore have finished before states() returns, which is what the gate is
        // emitted for at the end of the Open rows.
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
        // The callback that takes a sensor finishes at once, so confirming would connect nothing.
        auto *dialog = new TavolinConnectingDialog(
            m_scanList, m_connected, scan,
            [](TavolinPtr, TavolinConnectingDialog::Mode) -> QCoro::Task<> { co_return; }, scan,
            [] {});
        dialog->showOver(&window, false);
        // Kept to compare at the end: status texts of different lengths and a filled picker must
        // not change the size of the dialog.
        const QSize size = dialog->size();
        // Nothing to search again before a transport is chosen.
        QVERIFY(!dialog->refreshButton()->isVisible());

        if (transport >= 0) {
            QPushButton *button = dialog->modeButton(Transport(transport));
            QTest::mouseClick(button, Qt::LeftButton);
            // Can be checked right after the click, because a QCoro task runs at once up to its
            // first wait, and scanned is set before that wait.
            QVERIFY(scanned == Transport(transport));
            QVERIFY(dialog->isSearching());
            QPushButton *other = dialog->modeButton(
                Transport(transport) == Transport::Usb ? Transport::Ble : Transport::Usb);
            // The other transport is locked while a search runs, so a second scan cannot start on
            // top of the first; it is released once the search has ended.
            QVERIFY(!other->isEnabled());
            QVERIFY(!dialog->refreshButton()->isVisible());
            if (outcome != Outcome::Open) {
                emit m_gate.opened();
                // The dialog learns of the end through its own coroutine, so the check runs the
                // event loop until that has happened.
                QTRY_VERIFY(!dialog->isSearching());
                QVERIFY(dialog->refreshButton()->isVisible());
                QVERIFY(other->isEnabled());
            }
        }
        QCOMPARE(dialog->statusLine()->text(), status);
        QCOMPARE(dialog->picker()->itemText(0), placeholder);
        // Entry 0 is the placeholder, so three sensors found make a count of 4.
        QCOMPARE(dialog->picker()->count(), 1 + entries);
        QCOMPARE(dialog->picker()->isEnabled(), entries > 0);
        // Has to come before the loop below, which changes the selection and with it the state of
        // Confirm.
        QCOMPARE(dialog->confirmButton()->isEnabled(), confirm);
        QCOMPARE(dialog->cancelButton()->isEnabled(), true);
        QCOMPARE(dialog->size(), size);
        // A connected sensor is listed as such and cannot be chosen.
        for (int entry = 1; entry <= entries; ++entry) {
            // The text is filled in with an empty device name, which leaves just the ending that
            // marks a connected entry.
            const bool held = dialog->picker()->itemText(entry).endsWith(
                trKey("dialog.connectedEntry", {{QStringLiteral("device"), QString()}}));
            const auto *model = qobject_cast<QStandardItemModel *>(dialog->picker()->model());
            QCOMPARE(model->item(entry)->isEnabled(), !held);
            // The signal is emitted directly, which works for a disabled entry too. So this also
            // checks that the dialog itself refuses a connected sensor and does not rely on the
            // picker blocking the click.
            dialog->picker()->activated(entry);
            QCOMPARE(dialog->confirmButton()->isEnabled(), !held);
            // Going back to the placeholder must disable Confirm again; it also gives the next
            // entry a fresh start.
            dialog->picker()->activated(0);
            QVERIFY(!dialog->confirmButton()->isEnabled());
        }
        // Counts the connected sensors that appear in the picker. The match is on the start of the
        // text, since a connected entry has its marking after the label. An index above 0 excludes
        // both the placeholder and the -1 for not found. Only a search that succeeded lists them.
        QCOMPARE(std::count_if(m_connected.state().begin(), m_connected.state().end(),
                               [&](const TavolinPtr &record) {
                                   return dialog->picker()->findText(
                                              TavolinConnectingDialog::entryLabel(
                                                  {record->name, record}),
                                              Qt::MatchStartsWith) > 0;
                               }),
                 outcome == Outcome::Finds ? connected : 0);
        if (outcome == Outcome::Open && transport >= 0) {
            emit m_gate.opened(); // the scan ends before the dialog and this row's data go
            QTRY_VERIFY(!dialog->isSearching());
        }
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // Goes through a copy, because removeDevice changes the list being read. Without this
        // clearing, the next row would start with sensors it did not ask for.
        for (const TavolinPtr &record : TavolinList(m_connected.state()))
            m_connected.removeDevice(record);
    }

    // Tab goes as the dialog reads, from USB and Bluetooth at the top, with its close button last.
    void tabFollowsTheDialogFromTheTop()
    {
        QMainWindow window;
        window.resize(1200, 800);
        window.show();
        // Keyboard focus exists only in an active window; without this wait focusWidget() could be
        // null in the loop below.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Only fills the parameters: no transport is clicked in this test, so no search starts.
        const auto never = [](TavolinConnectingDialog::Mode) -> QCoro::Task<bool> {
            co_return false;
        };
        auto *dialog = new TavolinConnectingDialog(
            m_scanList, m_connected, never,
            [](TavolinPtr, TavolinConnectingDialog::Mode) -> QCoro::Task<> { co_return; }, never,
            [] {});
        dialog->showOver(&window, false);
        // The list and Confirm wait for a search; the refresh button for its end.
        const QList<QWidget *> expected{dialog->modeButton(Transport::Usb),
                                        dialog->modeButton(Transport::Ble), dialog->cancelButton(),
                                        dialog->closeButton(), dialog->modeButton(Transport::Usb)};
        // Qt skips disabled and hidden widgets on Tab. The fifth step lands on the USB button
        // again, which shows that the focus goes round within the dialog and does not leave for
        // the window behind it.
        for (QWidget *stop : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), stop);
        }
        // The same round backwards: from the first stop straight to the last.
        QTest::keyClick(dialog->modeButton(Transport::Usb), Qt::Key_Tab, Qt::ShiftModifier);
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
        // The end of the address is what tells sensors of the same name apart, so neighbouring
        // addresses must differ within these five characters.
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
        // Together the four readings check that weaker signals give fewer bars, down to none at
        // -100.
        QCOMPARE(TavolinConnectingDialog::signalBars(-70), 3);
        QCOMPARE(TavolinConnectingDialog::signalBars(-85), 1);
        QCOMPARE(TavolinConnectingDialog::signalBars(-100), 0);
        // Replaces the Bluetooth entries. A USB label carries no address end.
        fillScanList(Transport::Usb, 1);
        QCOMPARE(TavolinConnectingDialog::entryLabel(m_scanList.state()[0]),
                 QStringLiteral("Tavolin - Tavolin Motion Sensor"));
    }
};

// The include after it is needed because classes with Q_OBJECT are defined in this .cpp itself:
// their generated code has to be compiled along with them.
QTEST_MAIN(TstConnectingDialog)
#include "tst_connecting_dialog.moc"
