// The window's side of the devices with the core on a thread of its own, as the window runs it:
// the stores' copies, the links' states and live values, and the commands, with several sensors
// at once.

#include "app/core_thread.h"
#include "app/devices_front.h"
#include "base/settings.h"
#include "support/await_task.h"
#include "support/device_fixture.h"
#include "support/simulated_usb.h"
#include "tavsim_hid.h"
#include "tavsim_usb.h"
#include "utils/hidapi/hid.h"

#include <QTemporaryDir>
#include <QtTest>

using Phase = DeviceState::Phase;
using Result = DeviceManager::ConnectResult;

namespace
{

// The simulated devices' side of the application, made, used and destroyed on a core thread.
struct CoreSide {
    explicit CoreSide(std::shared_ptr<HidApi> hidApi)
    {
        fixture = callOn(thread.context(),
                         [&] { return std::make_unique<DeviceFixture>(std::move(hidApi)); });
    }
    ~CoreSide()
    {
        callOn(thread.context(), [this] { fixture.reset(); });
    }
    template <typename F> auto onCore(F &&fn)
    {
        return callOn(thread.context(), std::forward<F>(fn));
    }

    CoreThread thread;
    std::unique_ptr<DeviceFixture> fixture;
};

} // namespace

class TstDevicesFront : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::shared_ptr<HidApi> m_hidApi;

    // Scans `transport` through `front` and connects everything it found, all at once.
    static QList<TavolinPtr> connectAll(DevicesFront &front, Transport transport)
    {
        if (awaitTask(front.scan(transport)))
            return {};
        QList<TavolinPtr> records;
        std::vector<QCoro::Task<Result>> connecting;
        for (const ScanEntry &entry : front.scanList().state()) {
            records << entry.second;
            connecting.push_back(front.connectDevice(entry.second));
        }
        for (auto &task : connecting)
            if (awaitTask(std::move(task)) != Result::Connected)
                return {};
        return records;
    }

private slots:
    void initTestCase()
    {
        m_hidApi = useSimulatedUsb(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void init()
    {
        tavsim_hid_reset();
        tavsim_usb_reset();
    }

    // Two sensors of one kind connected together: each streams to its own link's front; one that
    // goes away and comes back returns on the same front while the other streams on; one
    // disconnected from the window leaves its front and the store, the other stays.
    void twoSensorsConnectedTogetherKeepTheirOwnFronts_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::newRow("USB, unplugged and plugged in again") << Transport::Usb;
        QTest::newRow("Bluetooth, out of reach and back") << Transport::Ble;
    }
    void twoSensorsConnectedTogetherKeepTheirOwnFronts()
    {
        QFETCH(Transport, transport);
        CoreSide core(m_hidApi);
        DevicesFront front(core.fixture->manager);
        const QList<TavolinPtr> records = connectAll(front, transport);
        QCOMPARE(records.size(), 2);
        QList<QPointer<LinkFront>> links;
        for (const TavolinPtr &record : records) {
            QTRY_VERIFY(front.linkFor(*record));
            links << front.linkFor(*record);
            QTRY_COMPARE_WITH_TIMEOUT(links.last()->state().phase, Phase::Streaming, 8000);
            QTRY_VERIFY(links.last()->eventCount() > 5);
            QVERIFY(links.last()->acc() != (std::array<double, 3>{}));
        }
        if (transport == Transport::Usb)
            QCOMPARE(tavsim_hid_open_handles(), 2); // each opened once, its own
        // The window's records are its own objects, in the order the core holds its own.
        QCOMPARE(front.devices().state(), TavolinList(records));
        const TavolinList coreRecords = core.onCore([&] { return core.fixture->devices.state(); });
        QVERIFY(coreRecords[0] != records[0]);
        QCOMPARE(coreRecords[1]->address, records[1]->address);

        const QString away = records[0]->address;
        const auto setPresent = [&](bool present) {
            if (transport == Transport::Usb) {
                tavsim_hid_select(0);
                present ? tavsim_hid_replug() : tavsim_hid_unplug();
                return;
            }
            core.onCore([&] {
                core.fixture->backend.setReachable(away, present);
                if (!present)
                    core.fixture->backend.dropConnection(away);
            });
        };
        setPresent(false);
        QTRY_COMPARE_WITH_TIMEOUT(links[0]->state().phase, Phase::Reconnecting, 5000);
        const quint64 before = links[1]->eventCount();
        QTRY_VERIFY(links[1]->eventCount() > before + 20);
        QCOMPARE(links[1]->state().phase, Phase::Streaming);
        setPresent(true);
        QTRY_COMPARE_WITH_TIMEOUT(links[0]->state().phase, Phase::Streaming, 10000);
        QVERIFY(links[0]);
        QCOMPARE(front.linkFor(*records[0]), links[0].data());
        const quint64 back = links[0]->eventCount();
        QTRY_VERIFY(links[0]->eventCount() > back + 5);

        awaitTask(front.disconnectDevice(records[0]));
        QTRY_VERIFY(!links[0]);
        QCOMPARE(front.devices().state(), TavolinList{records[1]});
        QCOMPARE(links[1]->state().phase, Phase::Streaming);
        if (transport == Transport::Usb)
            QTRY_COMPARE(tavsim_hid_open_handles(), 1);
    }

    // What the core changes in its records shows in the window's, and what the window asks
    // reaches the core's: a scan entry becomes the connected record, a rename, a configuration.
    void theWindowsRecordsFollowTheCore()
    {
        CoreSide core(m_hidApi);
        DevicesFront front(core.fixture->manager);
        QSignalSpy scanned(&front.scanList(), &DeviceScanListStateNotifier::stateChanged);
        const QList<TavolinPtr> records = connectAll(front, Transport::Ble);
        QVERIFY(scanned.count() >= 1);
        QVERIFY(!records.isEmpty());
        const TavolinPtr record = records.first();
        QTRY_VERIFY(front.devices().state().contains(record)); // the entry's own object
        QTRY_VERIFY(front.linkFor(*record));
        LinkFront *link = front.linkFor(*record);
        QTRY_COMPARE_WITH_TIMEOUT(link->state().phase, Phase::Streaming, 8000);

        QSignalSpy changed(link, &LinkFront::changed);
        front.renameDevice(record, QStringLiteral("Left hand"));
        QTRY_COMPARE(record->name, QStringLiteral("Left hand"));
        QCOMPARE(core.onCore([&] { return core.fixture->devices.state().first()->name; }),
                 QStringLiteral("Left hand"));

        link->updateConfig(4, 500, 50);
        QTRY_COMPARE_WITH_TIMEOUT(record->dataRate, 50, 8000);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(record->accScale, 4);
        QCOMPARE(core.onCore([&] { return core.fixture->devices.state().first()->gyrScale; }), 500);

        // A record the core does not know is refused, not sent on.
        const auto stranger = std::make_shared<Tavolin>(*record);
        QCOMPARE(awaitTask(front.connectDevice(stranger)), Result::NoDriver);
    }
};

QTEST_GUILESS_MAIN(TstDevicesFront)
#include "tst_devices_front.moc"
