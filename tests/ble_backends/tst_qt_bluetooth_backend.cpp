// The Qt Bluetooth backend for real, through Qt's BlueZ D-Bus code, against the BlueZ stand-in on
// a private system bus: the application's BLE path from the scan to the WebSocket client, and
// the faults a real adapter and sensor play.

#include "app/app_context.h"
#include "app/devices_front.h"
#include "base/settings.h"
#include "support/await_task.h"
#include "support/bluez_standin_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

using Phase = DeviceState::Phase;
using Result = DeviceManager::ConnectResult;

namespace
{

const QString kBlue01 = QStringLiteral("Tavolin Blue 01");
// The start-up chain's configuration (16 G, 1000 degrees/s, 20 Hz) as the sensor runs it.
constexpr int kStartRateHz = 20;

} // namespace

class TstQtBluetoothBackend : public QObject
{
    Q_OBJECT
private:
    BluezStandInFixture m_standIn{QStringLiteral(TAVOLIN_BLUEZ_STANDIN),
                                  QStringLiteral(TAVOLIN_PRIVATE_BUS_CONFIG)};
    // Holds the log and the settings of one test; replaced in init().
    std::unique_ptr<QTemporaryDir> m_dir;
    // Empty until a test calls startApp(), and reset in cleanup() or earlier by the test itself.
    std::unique_ptr<AppContext> m_app;

    // The application on the Qt Bluetooth backend, with short scans and a short give-up time.
    AppContext &startApp(int connectMs = 10000, bool ownThread = false)
    {
        AppContext::Options options;
        options.ownThread = ownThread;
        options.logPath = m_dir->filePath(QStringLiteral("debug.log"));
        options.oldLogPath = m_dir->filePath(QStringLiteral("debug.log.old"));
        options.port = 0;
        options.bleBackend = QStringLiteral("qt_bluetooth");
        options.bleTimeouts.scanMs = 1500;
        options.bleTimeouts.connectMs = connectMs;
        m_app = AppContext::start(options);
        callOn(m_app->coreObject(), [this] { m_app->deviceManager().setGiveUpMs(4000); });
        return *m_app;
    }

    // Reads the whole file again on each call, so it can be polled for a line still to come. A
    // file that cannot be opened gives an empty text, so a polling check simply goes on.
    QString log() const
    {
        QFile file(m_dir->filePath(QStringLiteral("debug.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Opens `client` on the data server at `port`; it counts its samples by sensor name.
    void countSamples(QWebSocket &client, quint16 port, QHash<QString, int> &byName)
    {
        connect(&client, &QWebSocket::textMessageReceived, this, [&byName](const QString &message) {
            const QJsonObject sample = QJsonDocument::fromJson(message.toUtf8()).object();
            if (!sample.isEmpty())
                ++byName[sample.value(QStringLiteral("name")).toString()];
        });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
    }

    // Scans and gives the record of the device named `name`, or null.
    TavolinPtr find(const QString &name)
    {
        // The scan gives an optional failure: a value here means that it failed, and an empty
        // optional that it ran.
        if (awaitTask(m_app->deviceManager().scan(Transport::Ble)))
            return nullptr;
        for (const ScanEntry &entry : m_app->scanList().state())
            if (entry.second->name == name)
                return entry.second;
        return nullptr;
    }

    // Finds and connects the device; its link, or null.
    DeviceLink *connectNamed(const QString &name)
    {
        const TavolinPtr record = find(name);
        // A missing record ends the evaluation before connectDevice is called. Any result other
        // than Connected gives null, so this helper suits only tests that expect the connection to
        // succeed.
        if (!record || awaitTask(m_app->deviceManager().connectDevice(record)) != Result::Connected)
            return nullptr;
        return m_app->deviceManager().linkFor(*record);
    }

private slots:
    void initTestCase()
    {
        const QString error = m_standIn.startBus();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Runs before each test and each data row. A fresh directory keeps log lines and settings of
    // an earlier run out of the checks, some of which count lines.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        Settings::useFile(m_dir->filePath(QStringLiteral("settings.ini")));
    }

    void cleanup()
    {
        m_app.reset();
        m_standIn.stopStandIn();
    }

    void scanListsTheSensorsByName()
    {
        QVERIFY(
            m_standIn.startStandIn({QStringLiteral("--devices"), QStringLiteral("3")}).isEmpty());
        startApp();
        QCOMPARE(awaitTask(m_app->deviceManager().scan(Transport::Ble)), std::nullopt);
        QStringList names;
        for (const ScanEntry &entry : m_app->scanList().state())
            names << entry.second->name;
        // Sorted because the test makes no claim about the order in which devices are found.
        names.sort();
        QCOMPARE(names, (QStringList{kBlue01, QStringLiteral("Tavolin Blue 02"),
                                     QStringLiteral("Tavolin Blue 03")}));
    }

    void connectsConfiguresAndStreamsToAWebSocketClient()
    {
        QVERIFY(m_standIn.startStandIn().isEmpty());
        AppContext &app = startApp();
        QWebSocket client;
        QHash<QString, int> samplesByName;
        countSamples(client, app.serverPort(), samplesByName);
        QTRY_VERIFY(client.state() == QAbstractSocket::ConnectedState);

        DeviceLink *link = connectNamed(kBlue01);
        QVERIFY(link);
        QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == Phase::Streaming, 20000);
        QVariantMap sensor = m_standIn.inspect(kBlue01);
        QCOMPARE(sensor.value(QStringLiteral("RateHz")).toInt(), kStartRateHz);
        QVERIFY(sensor.value(QStringLiteral("Notifying")).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(samplesByName.value(kBlue01) >= 10, 10000);
        QVERIFY(
            log().contains(QStringLiteral("MTU for Tavolin Blue 01: negotiated by the platform")));

        // A configuration from the user reaches the sensor through both stages.
        link->updateConfig(4, 500, 50);
        QTRY_COMPARE_WITH_TIMEOUT(link->record()->dataRate, 50, 10000);
        QCOMPARE(m_standIn.inspect(kBlue01).value(QStringLiteral("RateHz")).toInt(), 50);
        const int before = samplesByName.value(kBlue01);
        QTRY_VERIFY_WITH_TIMEOUT(samplesByName.value(kBlue01) >= before + 50, 10000);

        // Quitting takes the link down, so that the sensor advertises again.
        m_app.reset();
        QVERIFY(!m_standIn.inspect(kBlue01).value(QStringLiteral("Connected")).toBool());
    }

    // The window's arrangement: the core, Qt Bluetooth's D-Bus conversation included, on a
    // thread of its own, driven from this one as the window drives it. Two sensors connect, stream
    // to the window's cards and to a client, one drops and comes back, one is disconnected.
    void theCoreOnItsOwnThreadRunsTwoSensors()
    {
        QVERIFY(
            m_standIn.startStandIn({QStringLiteral("--devices"), QStringLiteral("2")}).isEmpty());
        AppContext &app = startApp(10000, true);
        QCOMPARE_NE(app.coreObject()->thread(), QThread::currentThread());
        DevicesFront front(app.deviceManager());
        QWebSocket client;
        QHash<QString, int> samplesByName;
        countSamples(client, app.serverPort(), samplesByName);
        QTRY_VERIFY(client.state() == QAbstractSocket::ConnectedState);

        const QString kBlue02 = QStringLiteral("Tavolin Blue 02");
        QCOMPARE(awaitTask(front.scan(Transport::Ble)), std::nullopt);
        QList<TavolinPtr> records;
        for (const ScanEntry &entry : front.scanList().state())
            records << entry.second;
        QCOMPARE(records.size(), 2);
        // Both at once, as a class connects them.
        auto first = front.connectDevice(records[0]);
        auto second = front.connectDevice(records[1]);
        QCOMPARE(awaitTask(std::move(first)), Result::Connected);
        QCOMPARE(awaitTask(std::move(second)), Result::Connected);
        for (const TavolinPtr &record : records) {
            QTRY_VERIFY_WITH_TIMEOUT(front.linkFor(*record) &&
                                         front.linkFor(*record)->state().phase == Phase::Streaming,
                                     20000);
            QTRY_VERIFY_WITH_TIMEOUT(front.linkFor(*record)->eventCount() >= 10, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            samplesByName.value(kBlue01) >= 10 && samplesByName.value(kBlue02) >= 10, 10000);

        // One drops and comes back on its own card; the other streams on meanwhile.
        const TavolinPtr &blue01 = records[0]->name == kBlue01 ? records[0] : records[1];
        const TavolinPtr &blue02 = records[0]->name == kBlue01 ? records[1] : records[0];
        LinkFront *link01 = front.linkFor(*blue01);
        QSignalSpy left(link01, &LinkFront::stateChanged);
        m_standIn.control(QStringLiteral("Drop"), {kBlue01});
        QTRY_VERIFY_WITH_TIMEOUT(link01->state().phase == Phase::Reconnecting, 10000);
        const int before = samplesByName.value(kBlue02);
        QTRY_VERIFY_WITH_TIMEOUT(samplesByName.value(kBlue02) >= before + 10, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(link01->state().phase == Phase::Streaming, 20000);
        QCOMPARE(front.linkFor(*blue01), link01);

        // A new configuration reaches the sensor from this thread.
        link01->updateConfig(4, 500, 50);
        QTRY_COMPARE_WITH_TIMEOUT(blue01->dataRate, 50, 10000);
        QCOMPARE(m_standIn.inspect(kBlue01).value(QStringLiteral("RateHz")).toInt(), 50);

        // Disconnected from here, it leaves the store; the other stays.
        awaitTask(front.disconnectDevice(blue02));
        QTRY_COMPARE(front.devices().state().size(), 1);
        QVERIFY(!front.linkFor(*blue02));
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_standIn.inspect(kBlue02).value(QStringLiteral("Connected")).toBool(), 10000);
        QCOMPARE(front.linkFor(*blue01)->state().phase, Phase::Streaming);
    }

    // Quitting the window's arrangement while two sensors stream takes the links down on the
    // core's thread, so that the sensors advertise again.
    void quittingWithTheCoreOnItsThreadLetsTheSensorsGo()
    {
        QVERIFY(
            m_standIn.startStandIn({QStringLiteral("--devices"), QStringLiteral("2")}).isEmpty());
        startApp(10000, true);
        {
            DevicesFront front(m_app->deviceManager());
            QCOMPARE(awaitTask(front.scan(Transport::Ble)), std::nullopt);
            const ScanList found = front.scanList().state();
            for (const ScanEntry &entry : found)
                QCOMPARE(awaitTask(front.connectDevice(entry.second)), Result::Connected);
            for (const ScanEntry &entry : found)
                QTRY_VERIFY_WITH_TIMEOUT(front.linkFor(*entry.second) &&
                                             front.linkFor(*entry.second)->state().phase ==
                                                 Phase::Streaming,
                                         20000);
            for (const QString &name : {kBlue01, QStringLiteral("Tavolin Blue 02")})
                QVERIFY(m_standIn.inspect(name).value(QStringLiteral("Notifying")).toBool());
        }
        m_app.reset();
        for (const QString &name : {kBlue01, QStringLiteral("Tavolin Blue 02")})
            QVERIFY(!m_standIn.inspect(name).value(QStringLiteral("Connected")).toBool());
    }

    // Faults met while connecting: each ends in the connection result, the rate the sensor runs
    // at (0: it does not stream) and the log line that says what happened.
    void connectFaults_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<Result>("result");
        QTest::addColumn<int>("connectCalls");
        QTest::addColumn<QString>("message");
        // One failure is used up by the first call, and the second call connects: 2 calls in all.
        QTest::newRow("connection aborted once")
            << "SetConnectFailures" << QVariant(1) << 10000 << Result::Connected << 2
            << "Connecting to Tavolin Blue 01 failed (Unknown Error); trying once more";
        // Nine failures are more than the application uses up: it stops after the second call and
        // reports the sensor as unreachable.
        QTest::newRow("connection aborted every time")
            << "SetConnectFailures" << QVariant(9) << 10000 << Result::Unreachable << 2
            << "BLE connection failed: Tavolin Blue 01";
        QTest::newRow("write service resolved 2.5 s late")
            << "SetSlowStatusRead" << QVariant(2500) << 10000 << Result::Connected << 1
            << "Write Set Config response: true";
        QTest::newRow("a characteristic read fails")
            << "SetStatusReadFails" << QVariant(true) << 10000 << Result::Connected << 1
            << "Write Set Config response: true";
        // The answer takes 4000 ms and the limit is 1500 ms, so the attempt ends first. One call
        // only: a timeout is not followed by the retry that an aborted connection gets. The log
        // gives the limit in whole seconds, hence 1s.
        QTest::newRow("connection never completes")
            << "SetConnectDelay" << QVariant(4000) << 1500 << Result::Unreachable << 1
            << "Connection timeout after 1s";
    }
    void connectFaults()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QFETCH(int, connectMs);
        QFETCH(Result, result);
        QFETCH(int, connectCalls);
        QFETCH(QString, message);
        QVERIFY(m_standIn.startStandIn().isEmpty());
        // Set before the application starts, so the fault is in place for the first connection
        // attempt.
        m_standIn.control(control, {kBlue01, value});
        startApp(connectMs);
        const TavolinPtr record = find(kBlue01);
        QVERIFY(record);
        QCOMPARE(awaitTask(m_app->deviceManager().connectDevice(record)), result);
        if (result == Result::Connected) {
            DeviceLink *link = m_app->deviceManager().linkFor(*record);
            QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == Phase::Streaming, 20000);
            // Being in the streaming phase is not enough; some events must really have arrived.
            QTRY_VERIFY_WITH_TIMEOUT(link->eventCount() >= 5, 10000);
            QCOMPARE(m_standIn.inspect(kBlue01).value(QStringLiteral("RateHz")).toInt(),
                     kStartRateHz);
        } else {
            // Nothing is left pending: the sensor ends unconnected, also after a late answer.
            QTRY_VERIFY_WITH_TIMEOUT(
                !m_standIn.inspect(kBlue01).value(QStringLiteral("Connecting")).toBool(), 10000);
            QVERIFY(!m_standIn.inspect(kBlue01).value(QStringLiteral("Connected")).toBool());
        }
        // Read last, when the connection has settled, so that a late additional call would be
        // counted too.
        QCOMPARE(m_standIn.inspect(kBlue01).value(QStringLiteral("ConnectCalls")).toInt(),
                 connectCalls);
        // If the check fails, the end of the log is printed to show what happened instead.
        QVERIFY2(log().contains(message), qPrintable(log().right(1500)));
    }

    // Faults while streaming: each is reported once, and ends streaming again or failed.
    void streamFaults_data()
    {
        // The arguments are a list because the controls differ: Drop and Vanish take a device
        // name, while SetPowered takes a bool and acts on the adapter.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<Phase>("endPhase");
        QTest::addColumn<QString>("message");
        QTest::newRow("link lost, sensor still near")
            << "Drop" << QVariantList{kBlue01} << Phase::Streaming << "is back after 1 attempt(s)";
        QTest::newRow("sensor vanished") << "Vanish" << QVariantList{kBlue01} << Phase::Failed
                                         << "Tavolin Blue 01 did not come back within 4 seconds";
        QTest::newRow("adapter powered off") << "SetPowered" << QVariantList{false} << Phase::Failed
                                             << "Bluetooth error on Tavolin Blue 01";
    }
    void streamFaults()
    {
        QFETCH(QString, control);
        QFETCH(QVariantList, arguments);
        QFETCH(Phase, endPhase);
        QFETCH(QString, message);
        QVERIFY(m_standIn.startStandIn().isEmpty());
        startApp();
        DeviceLink *link = connectNamed(kBlue01);
        QVERIFY(link);
        QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == Phase::Streaming, 20000);
        // The spy has to exist before the fault is triggered, or the signal could be missed.
        QSignalSpy lost(link, &DeviceLink::lost);
        m_standIn.control(control, arguments);
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
        // The first reconnection attempt starts a second "Connecting to device" line; by then
        // the loss has been reported, and only once.
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count(QStringLiteral("Connecting to device: "))), 2,
                                  10000);
        // Keeps the text before the second "Connecting to device: ", that is, fields 0 and 1. For
        // a log of the form a|b|c with | as the separator this gives a|b: the first connection and
        // the loss, without the retry.
        const QString upToRetry = log().section(QStringLiteral("Connecting to device: "), 0, 1);
        QCOMPARE(int(upToRetry.count(QStringLiteral("-> disconnected"))), 1);
        // Checked only after the loss was seen, because for the row that ends in Streaming the
        // phase was already right before the fault.
        QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == endPhase, 20000);
        QVERIFY2(log().contains(message), qPrintable(log().right(1500)));
    }

    // BlueZ forgets a sensor that goes out of reach; once it is back, the app finds it again
    // without a scan of the user's.
    void aForgottenSensorIsFoundAgainWhenItIsBack()
    {
        QVERIFY(m_standIn.startStandIn().isEmpty());
        // Replaces the 4 seconds set by startApp(), which could run out during the search and the
        // scan below and end in Failed.
        startApp().deviceManager().setGiveUpMs(60000);
        DeviceLink *link = connectNamed(kBlue01);
        QVERIFY(link);
        QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == Phase::Streaming, 20000);
        m_standIn.control(QStringLiteral("Vanish"), {kBlue01});
        QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == Phase::Reconnecting, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            log().contains(QStringLiteral(
                "Bluetooth does not know Tavolin Blue 01 any more; searching for it")),
            10000);
        // A scan of the user's meanwhile works as ever, beside that search.
        QVERIFY(find(QStringLiteral("Tavolin Blue 02")));
        m_standIn.control(QStringLiteral("Return"), {kBlue01});
        // No scan or connect call is made here after the sensor returns; the link must get back to
        // streaming by itself.
        QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == Phase::Streaming, 30000);
        QVERIFY2(log().contains(QStringLiteral("is back after")), qPrintable(log().right(1500)));
    }

    void aScanThatBlueZRefusesSaysWhyAndTheNextOneWorks()
    {
        QVERIFY(m_standIn.startStandIn().isEmpty());
        startApp();
        m_standIn.control(QStringLiteral("SetDiscoveryFails"), {true});
        // Calls scan directly because find() would turn the failure into a null record and lose
        // its reason.
        const auto failure = awaitTask(m_app->deviceManager().scan(Transport::Ble));
        QVERIFY(failure);
        // The adapter is there and merely refused, so this must not be reported as missing
        // Bluetooth.
        QVERIFY(!failure->bluetoothUnavailable);
        QVERIFY2(failure->error.contains(QStringLiteral("did not start searching")),
                 qPrintable(failure->error));
        // The same application is used again, which shows that the refused scan left nothing
        // behind that blocks the next.
        m_standIn.control(QStringLiteral("SetDiscoveryFails"), {false});
        QVERIFY(find(kBlue01));
    }

    void withoutAnAdapterTheScanSaysBluetoothIsUnavailable()
    {
        QVERIFY(m_standIn.startStandIn({QStringLiteral("--no-adapter")}).isEmpty());
        startApp();
        const auto failure = awaitTask(m_app->deviceManager().scan(Transport::Ble));
        QVERIFY(failure);
        // The flag separates this case from a refused search, where it stays false although the
        // scan fails as well.
        QVERIFY(failure->bluetoothUnavailable);
        QVERIFY(failure->error.contains(BleService::kUnavailable));
    }
};

QTEST_GUILESS_MAIN(TstQtBluetoothBackend)
#include "tst_qt_bluetooth_backend.moc"
