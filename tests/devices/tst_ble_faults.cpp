// Faults a classroom plays on four Bluetooth sensors at once, through the simulated backend and
// through Qt Bluetooth against the BlueZ stand-in: every link dropped at once, the adapter off and
// on, the sensors back in the same second, a drop while another sensor connects, a Disconnect
// while all reconnect. Each row ends with every sensor streaming again, and a WebSocket client
// meanwhile sees only right samples. The rows run one after the other on the same application:
// each starts from four streaming sensors. With the simulated sensors the application runs on a
// manual clock, moved on as the test waits; the stand-in, a process of its own, runs on real time.

#include "app/app_context.h"
#include "base/settings.h"
#include "ble_backends/simulated_ble_backend.h"
#include "support/await_on_clock.h"
#include "support/await_task.h"
#include "support/bluez_standin_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <cmath>
#include <numeric>

using Phase = DeviceState::Phase;
using Result = DeviceManager::ConnectResult;

namespace
{

constexpr int kSensors = 4;
constexpr int kAdapterOffMs = 3000;
// Long enough for the back-off's attempts at 1, 2 and 4 s and a start-up chain.
constexpr int kBackMs = 30000;

// What a WebSocket client of the app receives, checked sample by sample: each from a sensor that
// is connected, under its name, after the sensor's earlier samples (the sensors number what they
// send), and with a plausible acceleration (a sensor at rest measures 1 g; one decoded with
// another range than it measured in is off by a factor of 2 at least).
class SampleWatch : public QObject
{
public:
    void open(quint16 port)
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &SampleWatch::check);
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // From now on, samples of `deviceId` are right under `name` only.
    void expect(const QString &deviceId, const QString &name) { m_names.insert(deviceId, name); }
    void forget(const QString &deviceId) { m_names.remove(deviceId); }
    int received(const QString &deviceId) const { return m_received.value(deviceId); }
    int receivedInAll() const { return std::accumulate(m_received.begin(), m_received.end(), 0); }
    const QStringList &wrong() const { return m_wrong; }

private:
    void check(const QString &message)
    {
        const QJsonObject sample = QJsonDocument::fromJson(message.toUtf8()).object();
        const QString id = sample.value(QStringLiteral("deviceId")).toString();
        if (id.isEmpty())
            return;
        ++m_received[id];
        const auto wrong = [&](const QString &why) {
            m_wrong << why + QStringLiteral(": ") + message;
        };
        if (!m_names.contains(id))
            return wrong(QStringLiteral("a sensor that is not connected"));
        if (sample.value(QStringLiteral("name")).toString() != m_names.value(id))
            return wrong(QStringLiteral("another name than ") + m_names.value(id));
        bool ok = false;
        const quint32 sequence =
            sample.value(QStringLiteral("value")).toString().right(8).toUInt(&ok, 16);
        if (!ok)
            return wrong(QStringLiteral("no sequence number"));
        if (m_sequences.contains(id) && sequence <= m_sequences.value(id))
            return wrong(QStringLiteral("not after sample %1").arg(m_sequences.value(id)));
        m_sequences.insert(id, sequence);
        const QJsonArray acc = sample.value(QStringLiteral("acc")).toArray();
        double squares = 0;
        for (const QJsonValue &axis : acc)
            squares += axis.toDouble() * axis.toDouble();
        const double g = std::sqrt(squares);
        if (acc.size() != 3 || !(g > 0.5 && g < 4))
            wrong(QStringLiteral("an acceleration of %1 g").arg(g));
    }

    QWebSocket m_socket;
    QHash<QString, QString> m_names;
    QHash<QString, quint32> m_sequences;
    QHash<QString, int> m_received;
    QStringList m_wrong;
};

} // namespace

class TstBleFaults : public QObject
{
    Q_OBJECT
public:
    enum class Backend { Simulated, StandIn };

private:
    BluezStandInFixture m_standIn{QStringLiteral(TAVOLIN_BLUEZ_STANDIN),
                                  QStringLiteral(TAVOLIN_PRIVATE_BUS_CONFIG)};
    QTemporaryDir m_dir;
    Backend m_backend = Backend::Simulated;
    ManualClock m_clock; // the application's, with the simulated sensors
    std::unique_ptr<AppContext> m_app;
    std::unique_ptr<SampleWatch> m_watch;

    SimulatedBleBackend &simulated()
    {
        return *qobject_cast<SimulatedBleBackend *>(m_app->bleBackend());
    }
    DeviceManager &manager() { return m_app->deviceManager(); }

    // Whether `done` holds within `ms`, on the application's clock.
    bool waitFor(const std::function<bool()> &done, int ms)
    {
        return m_backend == Backend::Simulated ? runUntil(m_clock, done, ms)
                                               : QTest::qWaitFor(done, ms);
    }
    template <typename T> T await(QCoro::Task<T> task)
    {
        return m_backend == Backend::Simulated ? awaitOnClock(m_clock, std::move(task))
                                               : awaitTask(std::move(task));
    }

    void stopApp()
    {
        if (m_watch)
            qInfo("The WebSocket client checked %d samples", m_watch->receivedInAll());
        m_watch.reset();
        m_app.reset();
        m_standIn.stopStandIn();
    }

    // The application on `backend` with four sensors around, and a WebSocket client.
    void startApp(Backend backend)
    {
        stopApp();
        m_backend = backend;
        if (backend == Backend::StandIn) {
            const QString error =
                m_standIn.startStandIn({QStringLiteral("--devices"), QString::number(kSensors)});
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        AppContext::Options options;
        options.logPath = m_dir.filePath(QStringLiteral("debug.log"));
        options.oldLogPath = m_dir.filePath(QStringLiteral("debug.log.old"));
        options.port = 0;
        options.bleBackend = backend == Backend::StandIn ? QStringLiteral("qt_bluetooth")
                                                         : QStringLiteral("simulated");
        options.bleTimeouts.scanMs = 1200;
        if (backend == Backend::Simulated)
            options.clock = &m_clock;
        m_app = AppContext::start(options);
        if (backend == Backend::Simulated)
            for (int i = 3; i <= kSensors; ++i)
                simulated().addDevice(QStringLiteral("Tavolin Blue %1").arg(i, 2, 10, QChar('0')),
                                      QString::number(1000 + i), quint32(i * 11));
        m_watch = std::make_unique<SampleWatch>();
        m_watch->open(m_app->serverPort());
        QTRY_VERIFY(m_watch->isOpen());
    }

    // The sensors a scan finds now, by name.
    QMap<QString, TavolinPtr> scan()
    {
        QMap<QString, TavolinPtr> found;
        if (await(manager().scan(Transport::Ble)))
            return found;
        for (const ScanEntry &entry : m_app->scanList().state())
            found.insert(entry.second->name, entry.second);
        return found;
    }

    QList<DeviceLink *> links()
    {
        QList<DeviceLink *> out;
        for (const TavolinPtr &record : m_app->devices().state())
            out << manager().linkFor(*record);
        return out;
    }

    bool all(Phase phase)
    {
        const QList<DeviceLink *> current = links();
        return std::all_of(current.begin(), current.end(),
                           [phase](DeviceLink *link) { return link->state().phase == phase; });
    }

    // Connects, all at once, the sensors that a scan finds and that are not connected.
    void connectTheMissing()
    {
        QMap<QString, TavolinPtr> found = scan();
        for (const TavolinPtr &record : m_app->devices().state())
            found.remove(record->name);
        std::vector<QCoro::Task<Result>> connecting;
        for (const TavolinPtr &record : std::as_const(found)) {
            m_watch->expect(record->address, record->name);
            connecting.push_back(manager().connectDevice(record));
        }
        for (QCoro::Task<Result> &task : connecting)
            QCOMPARE(await(std::move(task)), Result::Connected);
    }

    // Every sensor streams, and the client receives samples of each again.
    void expectAllStreaming(int sensors)
    {
        QVERIFY(waitFor([&] { return m_app->devices().state().size() == sensors; }, kBackMs));
        QVERIFY(waitFor([&] { return all(Phase::Streaming); }, kBackMs));
        QHash<QString, int> before;
        for (const TavolinPtr &record : m_app->devices().state())
            before.insert(record->address, m_watch->received(record->address));
        QVERIFY(waitFor(
            [&] {
                return std::all_of(before.keyBegin(), before.keyEnd(), [&](const QString &id) {
                    return m_watch->received(id) > before.value(id) + 5;
                });
            },
            kBackMs));
        QVERIFY2(m_watch->wrong().isEmpty(), qPrintable(m_watch->wrong().mid(0, 5).join('\n')));
    }

    // The faults, as each backend plays them.
    void dropAll()
    {
        if (m_backend == Backend::StandIn) {
            m_standIn.control(QStringLiteral("DropAll"));
            return;
        }
        for (const TavolinPtr &record : m_app->devices().state())
            simulated().dropConnection(record->address);
    }
    void drop(const Tavolin &sensor)
    {
        if (m_backend == Backend::StandIn)
            m_standIn.control(QStringLiteral("Drop"), {sensor.defaultName});
        else
            simulated().dropConnection(sensor.address);
    }
    void setAdapterPowered(bool powered)
    {
        if (m_backend == Backend::StandIn) {
            m_standIn.control(QStringLiteral("SetPowered"), {powered});
            return;
        }
        // The simulated sensors: unreachable while the adapter is off.
        simulated().setBluetoothAvailable(powered);
        setAllInReach(powered);
    }
    // Sensors carried out of reach, or back: Bluetooth forgets those it no longer sees.
    void setAllInReach(bool inReach)
    {
        for (const TavolinPtr &record : m_app->devices().state()) {
            if (m_backend == Backend::StandIn) {
                m_standIn.control(inReach ? QStringLiteral("Return") : QStringLiteral("Vanish"),
                                  {record->defaultName});
            } else {
                simulated().setReachable(record->address, inReach);
                if (!inReach)
                    simulated().dropConnection(record->address);
            }
        }
    }

    void faultRows()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("every link drops at once") << "dropAll";
        QTest::newRow("the adapter goes off for 3 s and on") << "adapterOffAndOn";
        QTest::newRow("four sensors return in the same second") << "returnTogether";
        QTest::newRow("a sensor drops while another connects") << "dropWhileAnotherConnects";
        QTest::newRow("Disconnect pressed on one while all reconnect")
            << "disconnectWhileAllReconnect";
    }

    void play(Backend backend)
    {
        QFETCH(QString, fault);
        if (!m_app || m_backend != backend)
            startApp(backend);
        if (QTest::currentTestFailed())
            return;
        connectTheMissing();
        if (QTest::currentTestFailed())
            return;
        expectAllStreaming(kSensors);
        if (QTest::currentTestFailed())
            return;
        const TavolinList sensors = m_app->devices().state();

        if (fault == QLatin1String("dropAll")) {
            dropAll();
        } else if (fault == QLatin1String("adapterOffAndOn")) {
            setAdapterPowered(false);
            QVERIFY(waitFor([&] { return all(Phase::Reconnecting); }, kBackMs));
            waitFor([] { return false; }, kAdapterOffMs); // off for that long
            setAdapterPowered(true);
        } else if (fault == QLatin1String("returnTogether")) {
            setAllInReach(false);
            // Each has been looked for in vain at least once.
            QVERIFY(waitFor(
                [&] {
                    return std::all_of(
                        sensors.begin(), sensors.end(), [&](const TavolinPtr &record) {
                            const DeviceState &state = manager().linkFor(*record)->state();
                            return state.phase == Phase::Reconnecting && state.attempt >= 2;
                        });
                },
                kBackMs));
            setAllInReach(true);
        } else if (fault == QLatin1String("dropWhileAnotherConnects")) {
            const TavolinPtr last = sensors.last();
            await(manager().disconnectDevice(last));
            const TavolinPtr again = scan().value(last->name);
            QVERIFY(again);
            auto connecting = manager().connectDevice(again);
            drop(*sensors.first());
            QCOMPARE(await(std::move(connecting)), Result::Connected);
        } else if (fault == QLatin1String("disconnectWhileAllReconnect")) {
            // Pressed as the sensor's Bluetooth link is back, before its link streams again.
            const TavolinPtr leaving = sensors.first();
            std::optional<QCoro::Task<>> disconnecting;
            std::optional<Phase> phaseWhenPressed;
            QObject pressed;
            connect(m_app->ble().getConnectionState(leaving->address),
                    &ConnectionStateChannel::stateChanged, &pressed,
                    [&](BlueConnectionState state) {
                        if (state != BlueConnectionState::connected)
                            return;
                        QTimer::singleShot(0, &pressed, [&] {
                            if (disconnecting)
                                return;
                            phaseWhenPressed = manager().linkFor(*leaving)->state().phase;
                            disconnecting = manager().disconnectDevice(leaving);
                        });
                    });
            dropAll();
            QVERIFY(waitFor([&] { return disconnecting.has_value(); }, kBackMs));
            QCOMPARE(phaseWhenPressed, Phase::Reconnecting);
            await(std::move(*disconnecting));
            m_watch->forget(leaving->address);
            expectAllStreaming(kSensors - 1);
            if (QTest::currentTestFailed())
                return;
            // The sensor is free again: a scan finds it (a connected one does not advertise).
            QVERIFY(scan().contains(leaving->name));
            return;
        }
        expectAllStreaming(kSensors);
    }

private slots:
    void initTestCase()
    {
        const QString error = m_standIn.startBus();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void cleanupTestCase() { stopApp(); }

    void simulatedBackend_data() { faultRows(); }
    void simulatedBackend() { play(Backend::Simulated); }
    void bluezStandIn_data() { faultRows(); }
    void bluezStandIn() { play(Backend::StandIn); }
};

QTEST_GUILESS_MAIN(TstBleFaults)
#include "tst_ble_faults.moc"
