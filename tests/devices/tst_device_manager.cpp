/*
 * Drives the device manager through scans, connects, refusals, drops and disconnects, on simulated
 * USB and Bluetooth sensors. Tests build their own fixture, which bundles the manager with its
 * scan list, connected devices, sample channel and Bluetooth backend. The usual path is a scan
 * that fills the list, a record from it handed to connectDevice, and the link from linkFor, whose
 * phase, attempt and event count show what happened. Tests that wait for a lost device to return
 * run on m_clock, so the seconds between attempts need not pass in real time. The USB simulation
 * is set through free functions outside the fixture, so init() resets it before each run.
 */
#include "app/headless_bridge.h"
#include "base/settings.h"
#include "devices/replay_driver.h"
#include "devices/usb_sensor_slots.h"
#include "recording/recording_format.h"
#include "support/await_on_clock.h"
#include "support/await_task.h"
#include "support/device_fixture.h"
#include "support/simulated_usb.h"
#include "support/log_capture.h"
#include "tavsim_hid.h"
#include "tavsim_usb.h"
#include "utils/hidapi/hid.h"

#include <QTemporaryDir>
#include <QtTest>

using Result = DeviceManager::ConnectResult;

class TstDeviceManager : public QObject
{
    Q_OBJECT
private:
    // Holds settings.ini for the whole run and the recording that the replay rows write; it is
    // removed with the test object.
    QTemporaryDir m_dir;
    // Set once in initTestCase and shared by the fixtures, so no fixture may be made before that.
    std::shared_ptr<HidApi> m_hidApi;

    // Where the links wait for a device that went away or stalled, the test moves this clock.
    ManualClock m_clock;

    // Without an argument the links wait in real time. A test that passes m_clock has to move it,
    // with runUntil or awaitOnClock, or no wait of a link ever ends.
    std::unique_ptr<DeviceFixture> fixture(Clock &clock = Clock::system())
    {
        return std::make_unique<DeviceFixture>(m_hidApi, clock);
    }

    // The record of the first scan entry, or null when the scan found nothing. Callers use the
    // result at once, so they need a scan with at least one sensor.
    static TavolinPtr firstFound(DeviceFixture &f)
    {
        return f.scanList.state().isEmpty() ? nullptr : f.scanList.state().first().second;
    }

    // What the device manager logs while connecting, without the sample lines (how many arrive
    // depends on timing), sorted (the USB chain runs beside the Bluetooth scan).
    static QStringList connectionLines(const LogCapture &log)
    {
        QStringList lines;
        for (const QString &line : log.linesOf(QStringLiteral("DevicesPage")))
            if (!line.contains(QLatin1String("[_processTavStream]")))
                lines << line;
        // Two runs that log the same lines in another order compare equal after this, so the
        // comparison covers which lines appear and how often, not their sequence.
        lines.sort();
        return lines;
    }

private slots:
    void initTestCase()
    {
        m_hidApi = useSimulatedUsb(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    // Qt Test calls this before each test function and again before each data row, so a row that
    // makes opening fail or silences the sensor does not pass that on to the next.
    void init()
    {
        tavsim_hid_reset();
        tavsim_usb_reset();
    }

    void connectsEachTransportAndRefusesTheSameDeviceTwice_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<int>("found");
        // Two is what the simulation offers untouched; tests that need another number add
        // Bluetooth sensors or set the USB counts themselves.
        QTest::newRow("USB") << Transport::Usb << 2;
        QTest::newRow("BLE") << Transport::Ble << 2;
    }
    void connectsEachTransportAndRefusesTheSameDeviceTwice()
    {
        QFETCH(Transport, transport);
        QFETCH(int, found);
        auto f = fixture();
        // A scan answers with an optional error, so nullopt means that it succeeded.
        QCOMPARE(awaitTask(f->manager.scan(transport)), std::nullopt);
        QCOMPARE(f->scanList.state().size(), found);
        const TavolinPtr record = firstFound(*f);
        QCOMPARE(record->connectMode, transport);

        QCOMPARE(awaitTask(f->manager.connectDevice(record)), Result::Connected);
        QCOMPARE(f->devices.state(), TavolinList{record});
        DeviceLink *link = f->manager.linkFor(*record);
        QVERIFY(link);
        // The Connected result can come before the record is marked as connected, hence the wait
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(record->isConnected, 5000);
        QTRY_VERIFY(link->eventCount() > 2);
        // Attached after samples have already arrived, so what it records is new traffic on the
        // shared channel and not the first burst.
        QSignalSpy samples(&f->samples, &EventChannel::posted);
        QTRY_VERIFY(!samples.isEmpty());

        // Another record of the same device (as a later scan makes): refused.
        const auto again = std::make_shared<Tavolin>(record->name, record->address, record->device,
                                                     record->connectMode);
        // The record is another object with the same address and transport, so this passes only if
        // the manager compares devices and not pointers.
        QCOMPARE(awaitTask(f->manager.connectDevice(again)), Result::AlreadyConnected);
        QCOMPARE(f->devices.state().size(), 1);

        awaitTask(f->manager.disconnectDevice(record));
        QVERIFY(f->devices.state().isEmpty());
        QVERIFY(!f->manager.linkFor(*record));
        // Checked without a retry: the sensor has to be closed by the time the disconnect task
        // ends.
        QCOMPARE(tavsim_hid_open_handles(), 0);
    }

    // Two USB sensors at once: each card opens its own sensor and sends its own samples under
    // its own "deviceId"; a sensor unplugged comes back on its card, not on the other's sensor.
    void twoUsbSensorsStreamTheirOwn()
    {
        auto f = fixture(m_clock);
        QCOMPARE(awaitTask(f->manager.scan(Transport::Usb)), std::nullopt);
        const ScanList found = f->scanList.state();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].second->address, QStringLiteral("TAVOLINUSB"));
        QCOMPARE(found[1].second->address, QStringLiteral("TAVOLINUSB-2"));
        // The second first: it still sends as the first USB sensor connected.
        const TavolinPtr second = found[1].second;
        const TavolinPtr first = found[0].second;
        QCOMPARE(awaitTask(f->manager.connectDevice(second)), Result::Connected);
        QCOMPARE(awaitTask(f->manager.connectDevice(first)), Result::Connected);

        // Sets, so size() counts distinct motions and not samples. With the sequence number left
        // in, every sample would look different and two cards reading the same sensor could go
        // unnoticed.
        QMap<QString, QSet<QString>> values; // by deviceId
        connect(&f->samples, &EventChannel::posted, this, [&](const SampleEventPtr &event) {
            values[event->deviceId].insert(event->value.left(24)); // the motion, no sequence
        });
        // Reads with value(), which does not insert a missing key; operator[] would create the ids
        // that the next check is meant to find.
        QTRY_VERIFY_WITH_TIMEOUT(values.value("Tavolin-hid").size() > 3 &&
                                     values.value("Tavolin-hid-2").size() > 3,
                                 8000);
        // QMap returns its keys sorted, so this also proves that no sample came under a third id.
        QCOMPARE(values.keys(), (QStringList{"Tavolin-hid", "Tavolin-hid-2"}));
        QVERIFY(!values["Tavolin-hid"].intersects(values["Tavolin-hid-2"])); // their own motion
        for (const int sensor : {0, 1}) {
            // Chooses which simulated sensor the following tavsim_hid calls act on, here the one
            // whose written reports are counted.
            tavsim_hid_select(sensor);
            QVERIFY(tavsim_hid_written_count() >= 4); // its start commands and the "I" request
        }

        // A later scan shows the connected sensors as they are known; neither connects twice.
        QCOMPARE(awaitTask(f->manager.scan(Transport::Usb)), std::nullopt);
        const ScanList again = f->scanList.state();
        QCOMPARE(again.size(), 2);
        QCOMPARE(again[0].second->address, QStringLiteral("TAVOLINUSB"));
        QCOMPARE(again[1].second->address, QStringLiteral("TAVOLINUSB-2"));
        for (const ScanEntry &entry : again)
            QCOMPARE(awaitTask(f->manager.connectDevice(entry.second)), Result::AlreadyConnected);

        // The first connected sensor (the second on the bus) is unplugged and plugged in again.
        tavsim_hid_select(1);
        // Acts on the sensor selected just above, index 1, which is the one listed as
        // TAVOLINUSB-2.
        tavsim_hid_unplug();
        DeviceLink *secondLink = f->manager.linkFor(*second);
        // This polls in real time while m_clock stands still, so no wait for the next attempt can
        // run out before the phase is seen.
        QTRY_COMPARE(secondLink->state().phase, DeviceState::Phase::Reconnecting);
        // The count starts at 1 for the first try still to come, so reaching 2 means that one try
        // has failed while the sensor was unplugged.
        QVERIFY(runUntil(m_clock, [&] { return secondLink->state().attempt >= 2; }));
        // The loss must stay with its own card: the other sensor keeps its link throughout.
        QVERIFY(f->manager.linkFor(*first)->state().phase != DeviceState::Phase::Reconnecting);
        tavsim_hid_replug();
        QVERIFY(runUntil(
            m_clock, [&] { return secondLink->state().phase == DeviceState::Phase::Streaming; }));
        // Drops the samples from before the unplugging, so that the checks below rest on samples
        // sent after the return.
        values.clear();
        QTRY_VERIFY(values.value("Tavolin-hid").size() > 3);
        QCOMPARE(values.keys(), (QStringList{"Tavolin-hid", "Tavolin-hid-2"}));

        // Once disconnected, its id and address are free for the next sensor connected.
        awaitTask(f->manager.disconnectDevice(second));
        QCOMPARE(awaitTask(f->manager.scan(Transport::Usb)), std::nullopt);
        // Index 1 again, because the scan lists the sensors in bus order and not in the order they
        // were connected.
        const TavolinPtr back = f->scanList.state().at(1).second;
        QCOMPARE(back->address, QStringLiteral("TAVOLINUSB-2"));
        QCOMPARE(awaitTask(f->manager.connectDevice(back)), Result::Connected);
        // Emptied once more, so that the samples awaited next come from the new connection and
        // show that the freed id is in use again.
        values.clear();
        QTRY_VERIFY_WITH_TIMEOUT(values.value("Tavolin-hid").size() > 3, 5000);
        awaitTask(f->manager.disconnectAll());
        QTRY_COMPARE(tavsim_hid_open_handles(), 0);
    }

    // Three sensors are added to the two that the backend starts with, which makes five: four fill
    // the manager and the fifth has to be refused without disturbing them.
    void atMostFourDevices()
    {
        auto f = fixture();
        for (int i = 3; i <= 5; ++i)
            f->backend.addDevice(QStringLiteral("Tavolin Blue 0%1").arg(i),
                                 QString::number(1000 + i), quint32(i));
        awaitTask(f->manager.scan(Transport::Ble));
        const ScanList found = f->scanList.state();
        QCOMPARE(found.size(), 5);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(awaitTask(f->manager.connectDevice(found[i].second)), Result::Connected);
        QCOMPARE(awaitTask(f->manager.connectDevice(found[4].second)), Result::TooManyDevices);
        QCOMPARE(f->devices.state().size(), 4);
        awaitTask(f->manager.disconnectAll());
        QVERIFY(f->devices.state().isEmpty());
    }

    // A recording of a sensor played beside the sensor itself would reach the clients under the
    // same "deviceId" (and for USB, whose devices all share one, the same name).
    void aRecordingIsNotPlayedBesideItsOwnSensor_data()
    {
        QTest::addColumn<Transport>("transport");
        // Tells which of the two connects first. The column "second" is the result for the later
        // one; the earlier one is expected to connect in every row.
        QTest::addColumn<bool>("sensorFirst");
        QTest::addColumn<bool>("sameSensor");
        QTest::addColumn<Result>("second");
        QTest::newRow("BLE sensor, then its recording")
            << Transport::Ble << true << true << Result::SameDeviceId;
        QTest::newRow("BLE recording, then its sensor")
            << Transport::Ble << false << true << Result::SameDeviceId;
        QTest::newRow("BLE sensor, then another's recording")
            << Transport::Ble << true << false << Result::Connected;
        QTest::newRow("USB sensor, then its recording")
            << Transport::Usb << true << true << Result::SameDeviceId;
        QTest::newRow("USB recording, then its sensor")
            << Transport::Usb << false << true << Result::SameDeviceId;
        // Both share the same id here, so it is the differing name alone that lets the second one
        // connect.
        QTest::newRow("USB sensor, then another USB sensor's recording")
            << Transport::Usb << true << false << Result::Connected;
    }
    void aRecordingIsNotPlayedBesideItsOwnSensor()
    {
        QFETCH(Transport, transport);
        QFETCH(bool, sensorFirst);
        QFETCH(bool, sameSensor);
        QFETCH(Result, second);
        auto f = fixture();
        // The records made from a recording further down need this driver; the fixture's manager
        // is given it here.
        f->manager.addDriver(std::make_unique<ReplayDriver>());
        QCOMPARE(awaitTask(f->manager.scan(transport)), std::nullopt);
        const TavolinPtr sensor = firstFound(*f);
        const bool ble = transport == Transport::Ble;
        // A Bluetooth recording carries the sensor's address, or a made-up one for another sensor.
        // A USB recording carries the same id in every row, so only the name below tells two USB
        // sensors apart.
        const QString id =
            ble ? (sameSensor ? sensor->address : QStringLiteral("AA:BB:CC:00:11:22"))
                : UsbSensorSlots::kFirstSampleId;
        const QString name = sameSensor ? sensor->name : QStringLiteral("Other sensor");
        const QString path = m_dir.filePath(QStringLiteral("recorded.csv"));
        QFile file(path);
        // WriteOnly empties an existing file, so each row replaces the recording of the row before
        // under the same path.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One header line and one sample, for example "0,<address>,<name>,BLE,0a0b,0,0,1,0,0,0,0".
        // The arg() call with three strings fills all places in one pass, so a percent sign in a
        // name is not taken for a place.
        file.write(QByteArray(kRecordingHeader) + '\n' +
                   QStringLiteral("0,%1,%2,%3,0a0b,0,0,1,0,0,0,0\n")
                       .arg(id, name, ble ? QStringLiteral("BLE") : QStringLiteral("USB"))
                       .toUtf8());
        // Closing writes out what is still buffered; the player opened next has to find the whole
        // line.
        file.close();
        const auto player = awaitTask(RecordingPlayer::open(path, Clock::system()));
        const TavolinPtr recorded = ReplayDriver::records(player).first();

        const TavolinPtr first = sensorFirst ? sensor : recorded;
        const TavolinPtr then = sensorFirst ? recorded : sensor;
        QCOMPARE(awaitTask(f->manager.connectDevice(first)), Result::Connected);
        QCOMPARE(awaitTask(f->manager.connectDevice(then)), second);
        QCOMPARE(f->devices.state().size(), second == Result::Connected ? 2 : 1);
        // Whichever came first keeps its place, also when the second is refused.
        QCOMPARE(f->devices.state().first(), first);
        awaitTask(f->manager.disconnectAll());
    }

    void lostDeviceComesBackUnderTheSameRecord()
    {
        auto f = fixture(m_clock);
        awaitOnClock(m_clock, f->manager.scan(Transport::Ble));
        const TavolinPtr gone = f->scanList.state()[0].second;
        const TavolinPtr stays = f->scanList.state()[1].second;
        QCOMPARE(awaitOnClock(m_clock, f->manager.connectDevice(gone)), Result::Connected);
        QCOMPARE(awaitOnClock(m_clock, f->manager.connectDevice(stays)), Result::Connected);
        QVERIFY(runUntil(m_clock, [&] { return gone->isConnected && stays->isConnected; }));
        DeviceLink *link = f->manager.linkFor(*gone);
        link->updateConfig(4, 500, 100);
        // The new rate shows in the record only after the sensor has taken it, so the drop must
        // wait for this; otherwise there would be no changed configuration to bring back.
        QVERIFY(runUntil(m_clock, [&] { return gone->dataRate == 100; }));
        // Created after the set-up, so it counts only losses from the drop below.
        QSignalSpy lost(&f->manager, &DeviceManager::deviceLost);
        QSignalSpy states(&f->manager, &DeviceManager::deviceStateChanged);

        f->backend.dropConnection(gone->address);
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(lost[0][0].toString(), gone->name);
        // The lost sensor keeps its card and its position; it is not removed and added again.
        QCOMPARE(f->devices.state(), (TavolinList{gone, stays}));
        QCOMPARE(link->state().phase, DeviceState::Phase::Reconnecting);
        QVERIFY(!gone->isConnected);
        QVERIFY(runUntil(m_clock,
                         [&] { return link->state().phase == DeviceState::Phase::Streaming; }));
        // Back with the configuration it had, under the same record and link.
        QVERIFY(runUntil(m_clock, [&] { return gone->dataRate == 100; }));
        QCOMPARE(gone->accScale, 4);
        // The same link object serves before and after the loss, so whoever holds a pointer to it
        // or listens to its signals need not look it up again.
        QCOMPARE(f->manager.linkFor(*gone), link);
        const quint64 before = link->eventCount();
        QVERIFY(runUntil(m_clock, [&] { return link->eventCount() > before + 2; }));
        // Still one: the loss is announced once, and neither the attempts nor the return announce
        // it again.
        QCOMPARE(lost.count(), 1);
    }

    void scanFailures()
    {
        auto f = fixture();
        f->backend.setBluetoothAvailable(false);
        const auto ble = awaitTask(f->manager.scan(Transport::Ble));
        QVERIFY(ble && ble->bluetoothUnavailable);
        QVERIFY(f->scanList.state().isEmpty());

        // Changed after the fixture was made and still effective, so the library name is read when
        // the scan runs.
        Settings::instance().setValue(Settings::Key::LibusbLibrary,
                                      QStringLiteral("libusb-missing.so.0"));
        const auto usb = awaitTask(f->manager.scan(Transport::Usb));
        // Put back before the checks, because a failed QVERIFY leaves the function at once and the
        // tests after it would then scan with the missing library.
        Settings::instance().setValue(Settings::Key::LibusbLibrary,
                                      QStringLiteral(TAVSIM_USB_PATH));
        QVERIFY(usb && !usb->bluetoothUnavailable);
        QVERIFY2(usb->error.contains(QLatin1String("libusb-missing.so.0")), qPrintable(usb->error));
    }

    // Faults a classroom meets, through the bridge (whose console shows the states the cards
    // show): each ends in the right state and says so.
    void faults_data()
    {
        // "fault" selects what faults() plays, "target" is what the bridge is told to connect,
        // "end" is the phase to reach, and "console" is the start of a line that must appear at
        // some time. That line may describe a phase passed on the way, as in the rows that
        // reconnect and end streaming.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("target");
        QTest::addColumn<DeviceState::Phase>("end");
        QTest::addColumn<QString>("console");
        QTest::newRow("USB cannot be opened")
            << "openFails"
            << "usb" << DeviceState::Phase::Failed
            << "No device is streaming: Tavolin - Tavolin Motion Sensor is failed: Failed to open "
               "HID device: result=-1. Check the cable.";
        QTest::newRow("USB cannot be opened, then Retry")
            << "openFailsThenRetry"
            << "usb" << DeviceState::Phase::Streaming
            << "Tavolin - Tavolin Motion Sensor: streaming (";
        QTest::newRow("USB unplugged mid-stream, plugged in again")
            << "unplugReplug"
            << "usb" << DeviceState::Phase::Streaming
            << "Tavolin - Tavolin Motion Sensor: reconnecting (attempt 1, next try in 1 s)";
        QTest::newRow("USB device silent")
            << "silent"
            << "usb" << DeviceState::Phase::Stalled
            << "Tavolin - Tavolin Motion Sensor: stalled: no sample for 2 s";
        QTest::newRow("BLE drops and returns")
            << "drop"
            << "ble:Tavolin Blue 01" << DeviceState::Phase::Streaming
            << "Tavolin Blue 01: reconnecting (attempt 1, next try in 1 s)";
        // The 3 seconds in the text come from the limit of 3000 ms that faults() sets.
        QTest::newRow("BLE never returns")
            << "neverReturns"
            << "ble:Tavolin Blue 01" << DeviceState::Phase::Failed
            << "Tavolin Blue 01: failed: the device did not come back. It did not come back "
               "within 3 seconds.";
        QTest::newRow("BLE write characteristic missing")
            << "writeMissing"
            << "ble:Tavolin Blue 01" << DeviceState::Phase::Streaming
            << "Tavolin Blue 01: streaming (";
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, target);
        QFETCH(DeviceState::Phase, end);
        QFETCH(QString, console);
        auto f = fixture(m_clock);
        // Short, yet long enough for the rows that return. With a try each second, the unplugged
        // sensor is missed at 1 s, plugged in again during attempt 2 and found at about 2 s,
        // before the limit.
        f->manager.setGiveUpMs(3000);
        const QString ble = QStringLiteral("187723572702975");
        // Declared before the bridge, whose callback appends to it, so it is destroyed after the
        // bridge.
        QStringList lines;
        HeadlessBridge bridge(f->manager, [&](const QString &line) { lines << line; });
        tavsim_usb_set_tavolin_count(1); // one device at a time here
        tavsim_hid_set_sensor_count(1);
        // Matches openFails and openFailsThenRetry alike: Retry starts from the same failure.
        const bool opens = !fault.startsWith(QLatin1String("openFails"));
        tavsim_hid_set_open_fails(!opens);
        tavsim_hid_set_streaming(fault != QLatin1String("silent"));
        f->backend.setWriteCharacteristicMissing(ble, fault == QLatin1String("writeMissing"));

        // The bridge says a device is connected only once it streams.
        QCOMPARE(awaitOnClock(m_clock, bridge.start({target})), opens);
        // Either both announcements appear, or none when the sensor cannot be opened. The anchor
        // keeps out lines that merely contain these words after a device's name.
        QCOMPARE(lines
                     .filter(QRegularExpression(QStringLiteral("^(Connected|Streaming 1 "
                                                               "device)")))
                     .size(),
                 opens ? 2 : 0);
        // A device that failed to open still has its card, which is why first() works in the rows
        // where start() returned false.
        const TavolinPtr record = f->devices.state().first();
        DeviceLink *link = f->manager.linkFor(*record);
        QVERIFY(runUntil(m_clock,
                         [&] { return link->state().phase != DeviceState::Phase::Connecting; }));
        if (fault == QLatin1String("openFailsThenRetry")) {
            QCOMPARE(link->state().phase, DeviceState::Phase::Failed);
            // Opening has to work again before retry() is called, or the new attempt would fail
            // like the first.
            tavsim_hid_set_open_fails(0);
            link->retry();
        } else if (fault == QLatin1String("unplugReplug")) {
            // Makes sure that samples have flowed, so that the unplugging happens in mid-stream
            // and not during the start-up.
            QTRY_VERIFY(link->eventCount() > 2);
            tavsim_hid_unplug();
            QTRY_COMPARE(link->state().phase, DeviceState::Phase::Reconnecting);
            // Looked for every second meanwhile.
            QVERIFY(runUntil(m_clock, [&] { return link->state().attempt >= 2; }));
            tavsim_hid_replug();
        } else if (fault == QLatin1String("drop")) {
            // The sensor stays reachable, so an attempt can find it as soon as the clock has moved
            // on far enough.
            f->backend.dropConnection(ble);
            QTRY_COMPARE(link->state().phase, DeviceState::Phase::Reconnecting);
        } else if (fault == QLatin1String("neverReturns")) {
            // Out of reach before the link drops, so that no attempt can find it in between.
            f->backend.setReachable(ble, false);
            f->backend.dropConnection(ble);
        }
        // The rows without a branch above, such as the silent sensor, get here with nothing more
        // done to them: moving the clock is enough to bring their end phase about.
        QVERIFY(runUntil(m_clock, [&] { return link->state().phase == end; }));
        if (end == DeviceState::Phase::Streaming) {
            const quint64 before = link->eventCount();
            QVERIFY(runUntil(m_clock, [&] { return link->eventCount() > before + 2; }));
        }
        // A streaming device's line comes with its first measured rate.
        QVERIFY2(runUntil(m_clock,
                          [&] {
                              // Compares only the beginning, since a streaming line goes on with a
                              // measured rate that differs from run to run. Lines are kept from
                              // the start, so an early one counts too.
                              return std::any_of(
                                  lines.begin(), lines.end(),
                                  [&](const QString &line) { return line.startsWith(console); });
                          }),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(f->devices.state(), TavolinList{record}); // one card, whatever happened
        if (fault == QLatin1String("writeMissing")) {
            // Nothing was accepted: the record keeps what the scan gave, and says so.
            QCOMPARE(record->accScale, 2);
            // In place before the request, so that a refusal cannot be missed.
            QSignalSpy refused(link, &DeviceLink::configRefused);
            link->updateConfig(8, 500, 100);
            QVERIFY(runUntil(m_clock, [&] { return refused.count() == 1; }));
            // Still 10 and not the 100 asked for: a refused configuration must not reach the
            // record.
            QCOMPARE(record->dataRate, 10);
        }
        awaitOnClock(m_clock, f->manager.disconnectAll());
        QTRY_COMPARE(tavsim_hid_open_handles(), 0);
    }

    // A Bluetooth link that drops while the start-up chain runs: the chain stops, the device is
    // looked for again and streams once it is back.
    void dropDuringStartUp()
    {
        auto f = fixture(m_clock);
        awaitOnClock(m_clock, f->manager.scan(Transport::Ble));
        const TavolinPtr record = firstFound(*f);
        QCOMPARE(awaitOnClock(m_clock, f->manager.connectDevice(record)), Result::Connected);
        // A QPointer turns null if the link is deleted, which would show here as a failure and not
        // as a read of freed memory.
        QPointer<DeviceLink> link = f->manager.linkFor(*record);
        // The drop has to fall inside the start-up chain; once the link streams, this would be the
        // ordinary loss tested above.
        QTRY_COMPARE_WITH_TIMEOUT(link->state().step, QStringLiteral("_connectTav"), 6000);
        f->backend.dropConnection(record->address);
        QTRY_COMPARE(link->state().phase, DeviceState::Phase::Reconnecting);
        QVERIFY(runUntil(m_clock,
                         [&] { return link->state().phase == DeviceState::Phase::Streaming; }));
        const quint64 before = link->eventCount();
        QVERIFY(runUntil(m_clock, [&] { return link->eventCount() > before + 2; }));
    }

    void disconnectWhileReconnectingStopsLookingForTheDevice()
    {
        auto f = fixture();
        awaitTask(f->manager.scan(Transport::Ble));
        const TavolinPtr record = firstFound(*f);
        QCOMPARE(awaitTask(f->manager.connectDevice(record)), Result::Connected);
        // The link is deleted as a result of the disconnect below; the QPointer lets the test
        // watch for that.
        QPointer<DeviceLink> link = f->manager.linkFor(*record);
        QTRY_COMPARE_WITH_TIMEOUT(link->state().phase, DeviceState::Phase::Streaming, 6000);
        // Keeps the link in Reconnecting, since this test runs on the system clock and a reachable
        // sensor could be back before the disconnect.
        f->backend.setReachable(record->address, false);
        f->backend.dropConnection(record->address);
        QTRY_COMPARE(link->state().phase, DeviceState::Phase::Reconnecting);
        awaitTask(f->manager.disconnectDevice(record));
        QVERIFY(f->devices.state().isEmpty());
        // Retried, as the link may outlive the disconnect task for a moment. Once it is gone,
        // nothing is left that could look for the device.
        QTRY_VERIFY(!link);
    }

    void bridgeLogsWhatTheManagerLogs()
    {
        tavsim_usb_set_tavolin_count(1); // the bridge connects every USB sensor it finds
        tavsim_hid_set_sensor_count(1);
        // Filled by the run without the bridge. That run has its own block, so its fixture and log
        // capture are gone before the second run begins.
        QStringList direct;
        {
            auto f = fixture();
            LogCapture log;
            awaitTask(f->manager.scan(Transport::Usb));
            const TavolinPtr usb = firstFound(*f);
            QCOMPARE(awaitTask(f->manager.connectDevice(usb)), Result::Connected);
            awaitTask(f->manager.scan(Transport::Ble));
            const TavolinPtr ble = firstFound(*f);
            QCOMPARE(awaitTask(f->manager.connectDevice(ble)), Result::Connected);
            QTRY_VERIFY_WITH_TIMEOUT(usb->isConnected && ble->isConnected, 6000);
            // Taken before disconnectAll, so that lines about disconnecting stay out, and after
            // both sensors are connected, so that none of the start-up is missing.
            direct = connectionLines(log);
            awaitTask(f->manager.disconnectAll());
        }
        tavsim_hid_reset();
        // The reset brings back the second HID sensor, so the count is set again. The count of USB
        // devices is not reset here and is still 1.
        tavsim_hid_set_sensor_count(1);
        auto f = fixture();
        LogCapture log;
        HeadlessBridge bridge(f->manager);
        QVERIFY(awaitTask(
            bridge.start({QStringLiteral("usb"), QStringLiteral("ble:Tavolin Blue 01")})));
        QCOMPARE(f->devices.state().size(), 2);
        // The second log must cover the same stretch as the first, up to the moment when both
        // sensors are connected.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(f->devices.state().begin(), f->devices.state().end(),
                                             [](const TavolinPtr &r) { return r->isConnected; }),
                                 6000);
        QCOMPARE(connectionLines(log), direct);
        awaitTask(f->manager.disconnectAll());
    }
};

// Runs the tests on a QCoreApplication, which provides the event loop that the tasks, timers and
// signals need but requires no display.
QTEST_GUILESS_MAIN(TstDeviceManager)
#include "tst_device_manager.moc"
