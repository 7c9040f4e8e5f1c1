/*
 * Drives BleService through scanning, connecting, notifications and writes against a fake plugin,
 * or in two tests against a real or simulated backend. Both sides meet only in the shared
 * BleChannels: the service's calls reach the plugin there, and the plugin's events come back
 * through the event loop, so the tests poll for their effects with the QTRY macros. Waits that run
 * on the ManualClock end when a test advances it or awaits through awaitOnClock. init() builds a
 * fresh plugin and service for each test, and the service is torn down before whatever backend it
 * talks to.
 */
#include "ble_backends/qt_bluetooth_backend.h"
#include "ble_backends/simulated_ble_backend.h"
#include "support/await_on_clock.h"
#include "support/await_task.h"
#include "support/fake_ble_plugin.h"
#include "support/log_capture.h"
#include "utils/ble_service.h"

#include <QBluetoothLocalDevice>
#include <QCoro/QCoroTask>
#include <QtTest>

namespace
{

// The warnings expected in connectFailures_data() spell this id out, and
// simulatedDevicesStreamSamples() connects to it as one of the simulated devices, so a change here
// has to be made there too.
const QString kDevice = QStringLiteral("187723572702975");

// Milliseconds, kept well under a second. One visible effect is that the connect time-out of 300
// ms is logged in whole seconds, as "0s".
BleService::Timeouts shortTimeouts()
{
    BleService::Timeouts t;
    t.scanMs = 400;
    t.connectMs = 300;
    t.discoveryMs = 300;
    t.settleMs = 100;
    t.mtuMs = 200;
    return t;
}

QVariantMap scanEvent(const QString &name, const QString &id)
{
    return {{"name", name}, {"deviceId", id}, {"rssi", -50}};
}

// Reports two services with one characteristic each, in two separate calls, so the service sees
// discovery results arrive piecemeal.
void tavolinServices(FakeBlePlugin &plugin, const QString &id, bool windowsStyle = false)
{
    // The Windows form is upper case in braces: 0000fff7-… becomes {0000FFF7-…}. The service has
    // to treat both spellings as the same UUID.
    const auto form = [windowsStyle](const QString &uuid) {
        return windowsStyle ? QLatin1Char('{') + uuid.toUpper() + QLatin1Char('}') : uuid;
    };
    plugin.service(id, form(kNotifyService), {form(kNotifyCharacteristic)});
    plugin.service(id, form(kWriteService), {form(kWriteCharacteristic)});
}

} // namespace

class TstBleService : public QObject
{
    Q_OBJECT
private:
    // Declared first, so it is destroyed last: the plugin and the service are both built on a
    // reference to these channels.
    BleChannels m_channels;
    std::unique_ptr<FakeBlePlugin> m_plugin;
    ManualClock m_clock; // the scan time-out and the discovery settle time run on it
    std::unique_ptr<BleService> m_service;

    // A device known from a scan, so that its services are kept.
    void seen(const QString &id, const QString &name = QStringLiteral("Tavolin A"))
    {
        m_plugin->scanResult(scanEvent(name, id));
        // The result arrives through the event loop, hence the polling. A failure here returns
        // from this helper only, and the calling test runs on.
        QTRY_VERIFY(!m_service->scanResults().isEmpty());
    }

    // Connects `id` with the plugin answering as scripted by `answer`, which runs right after
    // the connect request.
    bool connectWith(const QString &id, std::function<void()> answer)
    {
        // The task is started before the answer is given and awaited after it. Awaiting first
        // would block with nobody left to send the plugin's reply.
        auto connecting = m_service->connectDevice(id);
        answer();
        return awaitOnClock(m_clock, std::move(connecting));
    }

    // The plugin answers as a Tavolin device does: connected, MTU 180, its services.
    void answerLikeADevice(bool windowsStyle = false)
    {
        // The responder is called for each method the service invokes and takes the device id from
        // the arguments, so the answers come in the order the service asks. Methods not named here
        // get no scripted answer.
        m_plugin->respond = [this, windowsStyle](const QString &method,
                                                 const QVariantMap &arguments) {
            const QString id = arguments.value("deviceId").toString();
            if (method == QLatin1String("connect"))
                m_plugin->connection(id, QStringLiteral("connected"));
            else if (method == QLatin1String("requestMtu"))
                m_plugin->connector({{"mtuConfig", 180}});
            else if (method == QLatin1String("discoverServices"))
                tavolinServices(*m_plugin, id, windowsStyle);
        };
    }

private slots:
    void init()
    {
        m_plugin = std::make_unique<FakeBlePlugin>(m_channels);
        m_service = std::make_unique<BleService>(m_channels, shortTimeouts(), m_clock);
        // Events are sent by the tests straight away, so none may begin before the plugin reports
        // that it is listening.
        QTRY_VERIFY(m_plugin->listening());
    }
    // The members outlive a single test, so they are reset by hand: first the service, then the
    // plugin it talks to.
    void cleanup()
    {
        m_service.reset();
        m_plugin.reset();
    }

    // Stopping without a scan still announces the state once, as false, but neither calls the
    // plugin nor logs anything.
    void stopScanWhileIdle()
    {
        QSignalSpy scanning(m_service.get(), &BleService::scanningChanged);
        LogCapture log;
        awaitTask(m_service->stopScan());
        // Gives a late second signal or a late plugin call the time to show up, since the checks
        // below are about things that must not happen.
        QTest::qWait(20);
        QCOMPARE(scanning.count(), 1);
        QCOMPARE(scanning[0][0].toBool(), false);
        QVERIFY(!m_plugin->methods().contains(QStringLiteral("stopScan")));
        QVERIFY(log.linesOf(QStringLiteral("BleService")).isEmpty());
    }

    // The availability check comes before the scan request: the error is thrown to the caller, the
    // same text is logged, and startScan never reaches the plugin.
    void unavailableBluetoothFailsTheScan()
    {
        m_plugin->available = false;
        LogCapture log;
        try {
            awaitTask(m_service->startScan());
            QFAIL("no error");
        } catch (const BleStateError &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(BleService::kUnavailable));
        }
        QVERIFY(!m_service->isScanning());
        QCOMPARE(log.linesOf(QStringLiteral("BleService")).first(),
                 QStringLiteral("WARNING|") + BleService::kUnavailable);
        QVERIFY(!m_plugin->methods().contains(QStringLiteral("startScan")));
    }

    // A platform error arrives after startScan() has already succeeded, so there is no caller left
    // to throw to. It is kept in scanError() as "code: message", and the plugin is still told to
    // stop.
    void aScanErrorOfThePlatformEndsTheScanAsAnError()
    {
        LogCapture log;
        awaitTask(m_service->startScan());
        QVERIFY(m_service->isScanning());
        m_plugin->scanError(QStringLiteral("ScanFailed"), QStringLiteral("Resource Not Ready"));
        QTRY_VERIFY(!m_service->isScanning());
        QCOMPARE(m_service->scanError(), QStringLiteral("ScanFailed: Resource Not Ready"));
        QVERIFY(m_plugin->methods().contains(QStringLiteral("stopScan")));
        QVERIFY(log.linesOf(QStringLiteral("BleService"))
                    .contains(
                        QStringLiteral("WARNING|BLE scan error: ScanFailed: Resource Not Ready")));
    }

    void realBackendWithoutAdapterSaysUnavailableAtOnce()
    {
        const QBluetoothLocalDevice adapter;
        // An adapter that is present but switched off counts as unavailable too, so the test runs
        // on such a machine and is skipped only where a scan could really start.
        if (adapter.isValid() && adapter.hostMode() != QBluetoothLocalDevice::HostPoweredOff)
            QSKIP("this machine has a powered Bluetooth adapter");
        // The fake plugin has to leave the channels before the real backend is attached to them,
        // and the service leaves before the plugin as in cleanup().
        m_service.reset();
        m_plugin.reset();
        QtBluetoothBackend backend(m_channels);
        m_service = std::make_unique<BleService>(m_channels, shortTimeouts(), m_clock);
        // At once: the clock does not move, so the scan's time-out cannot be what ends it.
        QVERIFY_THROWS_EXCEPTION(BleStateError, awaitTask(m_service->startScan()));
        QVERIFY(!m_service->isScanning());
        // The backend is a local and would be gone before cleanup() runs, so the service is
        // destroyed here while its backend still exists.
        m_service.reset();
    }

    // Follows one scan from start to time-out: results for the same id replace each other in the
    // list, while a name once heard is remembered separately for the log.
    void scanMergesResultsAndStopsByItself()
    {
        // The "FINE" lines are debug output and are captured only while this category's debug
        // level is on.
        QLoggingCategory::setFilterRules(QStringLiteral("BleService.debug=true"));
        LogCapture log;
        QSignalSpy lists(m_service.get(), &BleService::scanResultsChanged);
        awaitTask(m_service->startScan());
        QVERIFY(m_service->isScanning());
        m_plugin->scanResult(scanEvent(QStringLiteral("TAVOLIN one"), QStringLiteral("1")));
        m_plugin->scanResult(scanEvent(QString(), QStringLiteral("2")));
        m_plugin->scanResult(scanEvent(QString(), QStringLiteral("1"))); // same device, no name now
        // Three results give three list signals although only two devices exist: the repeated id
        // "1" updates its entry instead of adding one, which leaves a size of 2.
        QTRY_COMPARE(lists.count(), 3);
        const QList<BlueScanResultPtr> results = m_service->scanResults();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0]->deviceId, QStringLiteral("1"));
        QCOMPARE(results[0]->name, QString()); // the newest result
        QVERIFY(log.linesOf(QStringLiteral("BleService"))
                    .contains(QStringLiteral("FINE|New device found: Unknown (2)")));
        // Brackets the time-out of 400 ms from both sides: at 399 ms the scan is still running,
        // and the single millisecond after it ends the scan.
        m_clock.advance(shortTimeouts().scanMs - 1);
        QVERIFY(m_service->isScanning());
        m_clock.advance(1); // the scan time-out
        QVERIFY(!m_service->isScanning());
        QVERIFY(m_plugin->methods().contains(QStringLiteral("stopScan")));
        // The cached name survives the nameless result.
        connectWith(QStringLiteral("1"), [this] {
            // An immediate "disconnected" ends the attempt without a discovery. Only the line
            // logged at its start matters here, so the result is ignored.
            m_plugin->connection(QStringLiteral("1"), QStringLiteral("disconnected"));
        });
        QVERIFY(log.linesOf(QStringLiteral("BleService"))
                    .contains(QStringLiteral("INFO|Connecting to device: TAVOLIN one (1)")));
        QLoggingCategory::setFilterRules(QStringLiteral("BleService.debug=false"));
    }

    void connectDiscoversServicesWithWindowsStyleUuids()
    {
        // A name that looks like placeholders is logged as it is.
        seen(kDevice, QStringLiteral("Tavolin %1%2 %99"));
        QLoggingCategory::setFilterRules(QStringLiteral("BleService.debug=true"));
        // A failing QVERIFY returns from the test early, and the guard switches the debug output
        // off on that path as well.
        const auto quiet = qScopeGuard(
            [] { QLoggingCategory::setFilterRules(QStringLiteral("BleService.debug=false")); });
        LogCapture log;
        // Read before connecting, so that the difference taken later covers the whole connection
        // on the manual clock, including the settle time of 100 ms.
        const qint64 startMs = m_clock.nowMs();
        answerLikeADevice(true);
        const bool connected = awaitOnClock(m_clock, m_service->connectDevice(kDevice));
        QVERIFY(connected);
        // Discovery is taken as done the settle time after the first service is reported.
        QVERIFY(m_clock.nowMs() - startMs >= shortTimeouts().settleMs);
        QVERIFY(m_service->hasCharacteristic(kDevice, kNotifyService, kNotifyCharacteristic));
        // Short ids are accepted as well, in either case, although the plugin reported full UUIDs
        // in braces and capitals.
        QVERIFY(
            m_service->hasCharacteristic(kDevice, QStringLiteral("fff0"), QStringLiteral("FFF6")));
        // The write characteristic does exist on the device, but under the other service: a lookup
        // has to match the pair, not just the characteristic.
        QVERIFY(!m_service->hasCharacteristic(kDevice, kNotifyService, kWriteCharacteristic));
        QVERIFY(m_plugin->methods().contains(QStringLiteral("requestMtu")));
        QVERIFY(log.linesOf(QStringLiteral("BleService"))
                    .contains(QStringLiteral(
                        "FINE|Service discovery completed for Tavolin %1%2 %99 (2 services)")));
    }

    // The answer column is a connection state, optionally followed by "+services"; an empty one
    // means that the plugin stays silent. An empty warning means that no "Connection failed" line
    // may appear.
    void connectFailures_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("cancelled"); // the connection given up is taken down
        // The 300 ms time-out in whole seconds gives the "0s" in the text.
        QTest::newRow("no answer")
            << ""
            << "WARNING|Connection failed for 187723572702975: Connection timeout after 0s" << true;
        // The device ended the connection itself, so nothing remains to be taken down and no
        // disconnect call is expected.
        QTest::newRow("disconnected while connecting") << "disconnected"
                                                       << "" << false;
        QTest::newRow("no services")
            << "connected"
            << "WARNING|Connection failed for 187723572702975: Service discovery timeout" << true;
        // Both events are sent right after the connect request, before discovery has been asked
        // for. Services reported that early do not count, and discovery runs into its time-out.
        QTest::newRow("services before the request are not awaited")
            << "connected+services"
            << "WARNING|Connection failed for 187723572702975: Service discovery timeout" << true;
    }
    void connectFailures()
    {
        QFETCH(QString, answer);
        QFETCH(QString, warning);
        QFETCH(bool, cancelled);
        seen(kDevice);
        LogCapture log;
        const bool connected = connectWith(kDevice, [this, answer] {
            // For "connected+services" the first section, "connected", is the state; the suffix is
            // looked at separately below.
            if (!answer.isEmpty())
                m_plugin->connection(kDevice, answer.section('+', 0, 0));
            if (answer.endsWith(QLatin1String("+services")))
                tavolinServices(*m_plugin, kDevice);
        });
        QVERIFY(!connected);
        QStringList warnings = log.linesOf(QStringLiteral("BleService"))
                                   .filter(QStringLiteral("WARNING|Connection failed"));
        QCOMPARE(warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
        // The disconnect call may follow after the failed result, hence the polling. Where none is
        // expected, the comparison holds at once.
        QTRY_COMPARE(m_plugin->methods().contains(QStringLiteral("disconnect")), cancelled);
    }

    void mtuFailureIsLoggedAndTheConnectionGoesOn()
    {
        seen(kDevice);
        LogCapture log;
        answerLikeADevice();
        // A copy of the full responder, which the new one wraps. Calling m_plugin->respond from
        // inside the lambda would call the lambda itself.
        const auto answer = m_plugin->respond;
        m_plugin->respond = [answer](const QString &method, const QVariantMap &arguments) {
            if (method != QLatin1String("requestMtu")) // a plugin that never reports the MTU
                answer(method, arguments);
        };
        const bool connected = awaitOnClock(m_clock, m_service->connectDevice(kDevice));
        QVERIFY(connected);
        // The warning uses the scanned name rather than the id, and it appears once. Its reason,
        // after the colon, is left open.
        QVERIFY(log.linesOf(QStringLiteral("BleService"))
                    .filter(QStringLiteral("WARNING|Failed to request MTU for Tavolin A: "))
                    .size() == 1);
    }

    // Each subscription is for the same characteristic, so the second takes over from the first
    // even though both are still held.
    void notificationsFollowTheLatestSubscription()
    {
        seen(kDevice);
        answerLikeADevice();
        QVERIFY(awaitOnClock(m_clock, m_service->connectDevice(kDevice)));
        QStringList first, second;
        auto a = awaitTask(m_service->setupTavolinNotifications(
            kDevice, [&](const QString &, const QString &, const QByteArray &v) {
                first << QString::fromLatin1(v.toHex());
            }));
        auto b = awaitTask(m_service->setupTavolinNotifications(
            kDevice, [&](const QString &id, const QString &c, const QByteArray &v) {
                QCOMPARE(id, kDevice);
                QCOMPARE(c, kNotifyCharacteristic);
                second << QString::fromLatin1(v.toHex());
            }));
        QVERIFY(a && b);
        // Sent in the Windows spelling, yet the callback compares with kNotifyCharacteristic: the
        // UUID is normalised on the way through the service.
        m_plugin->value(kDevice, QStringLiteral("{00001601-0000-1000-8000-00805F9B34FB}"),
                        QByteArray::fromHex("0102"));
        m_plugin->value(kDevice, QStringLiteral("0000fff7-0000-1000-8000-00805f9b34fb"),
                        QByteArray::fromHex("ff")); // no channel
        QTRY_COMPARE(second, QStringList{QStringLiteral("0102")});
        // Meaningful only after the wait for `second`, which proves that the value has been
        // delivered.
        QVERIFY(first.isEmpty());

        // After a disconnect nothing more is delivered, and the state channel has ended.
        ConnectionStateChannel *states = m_service->getConnectionState(kDevice);
        QSignalSpy closed(states, &ConnectionStateChannel::closed);
        awaitTask(m_service->disconnectDevice(kDevice));
        QCOMPARE(closed.count(), 1);
        // Asking again after a disconnect gives a new channel. It is held in a QPointer because
        // the next disconnect ends this one too, and a plain pointer could be left dangling.
        QPointer<ConnectionStateChannel> fresh = m_service->getConnectionState(kDevice);
        QSignalSpy laterStates(fresh.data(), &ConnectionStateChannel::stateChanged);
        awaitTask(m_service->disconnectDevice(kDevice)); // the fresh channel goes too
        m_plugin->connection(kDevice, QStringLiteral("disconnected"));
        m_plugin->value(kDevice, kNotifyCharacteristic, QByteArray::fromHex("0304"));
        // Lets anything still queued arrive before checking that no value and no state got
        // through; the count of 1 is the "0102" from before.
        QTest::qWait(30);
        QCOMPARE(second.size(), 1);
        QVERIFY(laterStates.isEmpty());
    }

    // An id that was never connected has no known characteristics. Both calls then return a false
    // result with one warning each and do not throw.
    void writesNeedTheCharacteristic()
    {
        LogCapture log;
        QVERIFY(!awaitTask(
            m_service->writeTavolinConfig(QStringLiteral("unknown"), QByteArray(15, 0))));
        QVERIFY(!awaitTask(m_service->setupTavolinNotifications(QStringLiteral("unknown"), {})));
        QCOMPARE(log.linesOf(QStringLiteral("BleService")),
                 (QStringList{"WARNING|Cannot write: characteristic not found",
                              "WARNING|Cannot enable notifications: characteristic not found"}));
    }

    void simulatedDevicesStreamSamples()
    {
        m_service.reset();
        m_plugin.reset();
        SimulatedBleBackend backend(m_channels);
        // The simulated sensors answer in real time while the service waits on the manual
        // clock, which runs ten times as fast: the usual time-outs leave them room.
        m_service = std::make_unique<BleService>(m_channels, BleService::Timeouts{}, m_clock);
        awaitTask(m_service->startScan());
        QTRY_COMPARE(m_service->scanResults().size(), 2);
        QVERIFY(m_service->scanResults()[0]->name.contains(QStringLiteral("Tavolin")));
        QVERIFY(awaitOnClock(m_clock, m_service->connectDevice(kDevice)));
        QList<QByteArray> values;
        // The returned subscription is kept in a variable while values are collected, and the
        // callback fills a list that must outlive it.
        auto subscription = awaitTask(m_service->setupTavolinNotifications(
            kDevice, [&](const QString &, const QString &c, const QByteArray &v) {
                QCOMPARE(c, QStringLiteral("00001601-0000-1000-8000-00805f9b34fb"));
                values << v;
            }));
        QVERIFY(subscription);
        QVERIFY(awaitTask(m_service->writeTavolinConfig(
            kDevice, QByteArray::fromHex("4503020112010100000100000009C4"))));
        // Five samples at this rate take about a quarter of a second of real time, well within the
        // default five seconds of QTRY_VERIFY.
        QTRY_VERIFY(values.size() >= 5); // 20 Hz
        QCOMPARE(backend.writesTo(kDevice).size(), 1);
        QCOMPARE(values.last().size(), 16);

        // A refused connection and a dropped one.
        backend.setBehaviour(QStringLiteral("95540464832802"),
                             SimulatedBleBackend::Behaviour::RefusesConnection);
        // Awaited without moving the clock: a refusal is an answer in itself and needs no
        // time-out.
        QVERIFY(!awaitTask(m_service->connectDevice(QStringLiteral("95540464832802"))));
        // The spy is attached after the connection is up, so the only state it can count is the
        // drop.
        QSignalSpy states(m_service->getConnectionState(kDevice),
                          &ConnectionStateChannel::stateChanged);
        backend.dropConnection(kDevice);
        QTRY_COMPARE(states.count(), 1);
        QVERIFY(states[0][0].value<BlueConnectionState>() == BlueConnectionState::disconnected);
        // As with the real backend, the local simulated backend dies at the end of this function,
        // so the service has to go first.
        m_service.reset();
    }
};

QTEST_GUILESS_MAIN(TstBleService)
#include "tst_ble_service.moc"
