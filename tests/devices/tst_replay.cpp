#include "base/settings.h"
#include "devices/device_manager.h"
#include "devices/replay_driver.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>
#include <QtTest>

using Result = DeviceManager::ConnectResult;

namespace
{

const QByteArray kHeader = QByteArray(kRecordingHeader) + '\n';

// One line of device `id` (BLE when `ble`) at `timeUs`, its acceleration x being `x`.
QByteArray line(qint64 timeUs, const char *id, bool ble, double x)
{
    return QStringLiteral("%1,%2,Dev %2,%3,0a0b,%4,0,1,0,-250,0,0\n")
        .arg(timeUs)
        .arg(QLatin1String(id), ble ? QStringLiteral("BLE") : QStringLiteral("USB"))
        .arg(x)
        .toUtf8();
}

// The device side with recordings only, on a manual clock.
struct ReplayFixture {
    ReplayFixture() : manager(devices, scanList, samples, clock)
    {
        manager.addDriver(std::make_unique<ReplayDriver>());
        samples.listen(&listener, [this](const SampleEventPtr &event) {
            received.append({event->json(), (clock.nowNs() - startNs) / 1000});
        });
    }

    // Opens the recording at `path` and connects every device of it in one go, as the window
    // and the bridge do.
    std::shared_ptr<RecordingPlayer> play(const QString &path, bool loop = false,
                                          QList<Result> *results = nullptr)
    {
        auto player = awaitTask(RecordingPlayer::open(path, clock, loop));
        const QList<Result> connected = awaitTask(
            [](DeviceManager &manager, QList<TavolinPtr> records) -> QCoro::Task<QList<Result>> {
                QList<Result> out;
                for (const TavolinPtr &record : records) {
                    auto connecting = manager.connectDevice(record);
                    out << co_await connecting;
                }
                co_return out;
            }(manager, ReplayDriver::records(player)));
        if (results)
            *results = connected;
        return player;
    }

    // Plays on until `done` holds, for at most `limitMs` of the recording's time.
    bool playUntil(const std::function<bool()> &done, qint64 limitMs = 10'000)
    {
        return clock.advanceUntil(done, limitMs, 1);
    }

    QStringList texts() const
    {
        QStringList out;
        for (const auto &[text, atUs] : received)
            out << text;
        return out;
    }

    ManualClock clock;
    const qint64 startNs = clock.nowNs();
    EventChannel samples;
    DeviceStateNotifier devices;
    DeviceScanListStateNotifier scanList;
    DeviceManager manager;
    QObject listener;
    QList<std::pair<QString, qint64>> received; // JSON text, microseconds since the start
};

} // namespace

class TstReplay : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase() { Settings::useFile(m_dir.filePath(QStringLiteral("settings.ini"))); }

    void playsEachDeviceAtItsRecordedTimesAsTheSameJson()
    {
        QByteArray content = kHeader;
        for (int i = 0; i < 10; ++i) {
            content += line(40'000 * i, "Tavolin-hid", false, i);
            content += line(40'000 * i + 15'000, "112233", true, -(i + 1) / 4.0);
        }
        ReplayFixture f;
        QList<Result> results;
        const auto player = f.play(write("two.csv", content), false, &results);
        QCOMPARE(results, (QList<Result>{Result::Connected, Result::Connected}));
        QCOMPARE(f.devices.state().size(), 2);
        const TavolinPtr usb = f.devices.state().first();
        QCOMPARE(usb->name, QStringLiteral("Dev Tavolin-hid"));
        QCOMPARE(usb->connectMode, Transport::Replay);
        QCOMPARE(usb->dataRate, 25); // a sample every 40 ms, as recorded
        QSignalSpy finished(player.get(), &RecordingPlayer::finished);
        QVERIFY(f.playUntil([&] { return finished.size() == 1; }));
        QCOMPARE(f.received.size(), 20);

        QCOMPARE(f.received[0].first,
                 QStringLiteral("{\"deviceId\":\"Tavolin-hid\",\"value\":\"0a0b\",\"name\":\"Dev "
                                "Tavolin-hid\",\"acc\":[0.0,0.0,1.0],\"gyr\":[0.0,-250.0,0.0],"
                                "\"trigger\":false}"));
        QCOMPARE(f.received[1].first,
                 QStringLiteral("{\"deviceId\":\"112233\",\"characteristicId\":\"00001601-0000-"
                                "1000-8000-00805f9b34fb\",\"value\":\"0a0b\",\"name\":\"Dev "
                                "112233\",\"acc\":[-0.25,0.0,1.0],\"gyr\":[0.0,-250.0,0.0],"
                                "\"trigger\":false}"));
        QVERIFY(f.received[19].first.contains("\"acc\":[-2.5,"));
        // In the order of their recorded times, the two devices' samples interleaved (when each
        // comes is timed in bench/, bench_recording).
        for (int i = 0; i < 20; ++i)
            QVERIFY2(f.received[i].first.startsWith(
                         i % 2 ? QStringLiteral("{\"deviceId\":\"112233\"")
                               : QStringLiteral("{\"deviceId\":\"Tavolin-hid\"")),
                     qPrintable(f.received[i].first));
    }

    void countsTowardTheDeviceLimitAndOnlyConnectedDevicesPlay()
    {
        QByteArray content = kHeader;
        const char *ids[] = {"a", "b", "c", "d", "e"};
        for (const char *id : ids)
            content += line(0, id, false, 1);
        ReplayFixture f;
        QList<Result> results;
        f.play(write("five.csv", content), false, &results);
        QCOMPARE(results, (QList<Result>{Result::Connected, Result::Connected, Result::Connected,
                                         Result::Connected, Result::TooManyDevices}));
        QVERIFY(f.playUntil([&] { return f.received.size() == 4; }));
        QVERIFY(!f.texts().join(' ').contains("\"deviceId\":\"e\""));
        // The same recording again is already connected.
        auto again = awaitTask(RecordingPlayer::open(m_dir.filePath("five.csv"), f.clock));
        QCOMPARE(awaitTask(f.manager.connectDevice(ReplayDriver::records(again).first())),
                 Result::AlreadyConnected);
    }

    void pausesRestartsAndLoops()
    {
        QByteArray content = kHeader;
        for (int i = 0; i < 4; ++i)
            content += line(50'000 * i, "d", false, i);
        ReplayFixture f;
        // Paused at the first sample for 300 ms.
        std::shared_ptr<RecordingPlayer> player;
        QObject pauser;
        f.samples.listen(&pauser, [&](const SampleEventPtr &) {
            if (player && f.received.size() == 1 && !player->isPaused()) {
                player->pause();
                f.clock.singleShot(300, player.get(), [&] { player->resume(); });
            }
        });
        player = f.play(write("pause.csv", content));
        const DeviceLink *link = f.manager.linkFor(*f.devices.state().first());
        QVERIFY(link);
        QVERIFY(f.playUntil([&] { return player->isPaused(); }));
        QCOMPARE(link->state().heldBack, DeviceState::HeldBack::Paused);
        QVERIFY(f.playUntil([&] { return f.received.size() == 4; }));
        QCOMPARE(f.received[1].second - f.received[0].second, 350'000); // 50 ms after 300 paused
        QVERIFY(f.playUntil([&] { return player->isFinished(); }));
        QCOMPARE(player->positionUs(), 150'000);
        // A recording played to its end is silent on purpose, not stalled, and says so.
        f.clock.advance(DeviceLink::kStallMs + 1200);
        QCOMPARE(link->state().phase, DeviceState::Phase::Streaming);
        QCOMPARE(link->state().heldBack, DeviceState::HeldBack::Ended);

        player->restart();
        QVERIFY(f.playUntil([&] { return f.received.size() == 8; }));
        QCOMPARE(f.texts().mid(4), f.texts().mid(0, 4));
        QCOMPARE(link->state().heldBack, DeviceState::HeldBack::Ended);

        ReplayFixture looping;
        const auto loop = looping.play(write("loop.csv", content), true);
        QVERIFY(looping.playUntil([&] { return looping.received.size() >= 9; }));
        QVERIFY(!loop->isFinished());
        QCOMPARE(looping.texts().mid(4, 4), looping.texts().mid(0, 4));
        QCOMPARE(looping.texts()[8], looping.texts()[0]);
    }

    // A device connected part of the lesson: "a" ends early, "b" starts late. Before its first
    // sample and after its last, a device is silent on purpose, and says why.
    void aDeviceOutsideItsPartOfTheRecordingIsNotStalled()
    {
        QByteArray content = kHeader;
        for (int i = 0; i < 3; ++i)
            content += line(100'000 * i, "a", false, i);
        for (int i = 0; i < 2; ++i)
            content += line(3'500'000 + 100'000 * i, "b", true, i);
        ReplayFixture f;
        const auto player = f.play(write("parts.csv", content));
        const auto &a = player->survey().devices[0];
        const auto &b = player->survey().devices[1];
        bool stalled = false;
        for (const TavolinPtr &record : f.devices.state())
            connect(f.manager.linkFor(*record), &DeviceLink::stateChanged, this,
                    [&](const DeviceState &state) {
                        stalled = stalled || state.phase == DeviceState::Phase::Stalled;
                    });
        QSignalSpy changes(player.get(), &RecordingPlayer::stateChanged);

        QVERIFY(f.playUntil([&] { return f.received.size() == 3; }));
        // Told when a's last sample has played, so that its card can say so.
        QVERIFY(!changes.isEmpty());
        QCOMPARE(player->silenceOf(a), DeviceState::HeldBack::Ended);
        QCOMPARE(player->silenceOf(b), DeviceState::HeldBack::NotYet);
        const auto heldBack = [&f](int device) {
            return f.manager.linkFor(*f.devices.state()[device])->state().heldBack;
        };
        QCOMPARE(heldBack(0), DeviceState::HeldBack::Ended);
        QCOMPARE(heldBack(1), DeviceState::HeldBack::NotYet);
        QVERIFY(f.playUntil([&] { return f.received.size() == 4; }));
        QCOMPARE(heldBack(1), DeviceState::HeldBack::None);
        QVERIFY(f.playUntil([&] { return player->isFinished(); }));
        QCOMPARE(f.received.size(), 5);
        QCOMPARE(heldBack(1), DeviceState::HeldBack::Ended);
        QVERIFY(!stalled);
    }

    void playsFromTheFirstSampleAndLoopsWithoutTheLeadIn()
    {
        // Recorded from 3 s after the recording began (the devices were being set up).
        QByteArray content = kHeader;
        for (int i = 0; i < 4; ++i)
            content += line(3'000'000 + 50'000 * i, "d", false, i);
        ReplayFixture f;
        const auto player = f.play(write("late.csv", content), true);
        QCOMPARE(player->survey().firstUs, 3'000'000);
        QCOMPARE(player->survey().durationUs, 150'000);
        // Far sooner than the 3 s lead-in, also between the rounds of the loop.
        QVERIFY(f.playUntil([&] { return f.received.size() >= 5; }, 2000));
        QVERIFY2(f.received[4].second - f.received[3].second < 1'000'000,
                 qPrintable(QString::number(f.received[4].second - f.received[3].second)));
        QCOMPARE(f.texts()[4], f.texts()[0]);
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // when it cannot be played
        QTest::addColumn<int>("played");
        QTest::addColumn<QString>("problems");
        const QByteArray good = line(0, "d", false, 1) + line(1000, "d", false, 2);
        QTest::newRow("not a recording")
            << QByteArray("a,b\n1,2\n") << "bad.csv is not a Tavolin recording: line 1 is \"a,b\""
            << 0 << QString();
        // Bytes that are not text show as the replacement character, not as themselves.
        QTest::newRow("binary, not a recording")
            << QByteArray("\x01\x1b[2J\xff\xfe"
                          "ab\n")
            << "bad.csv is not a Tavolin recording: line 1 is \"\uFFFD\uFFFD[2J\uFFFD\uFFFDab\""
            << 0 << QString();
        QTest::newRow("nothing playable")
            << kHeader + "1,d,n,USB"
            << "has no sample that can be played: line 2 is cut short" << 0 << QString();
        QTest::newRow("truncated last line")
            << kHeader + good + "2000,d,Dev d,USB,0a" << QString() << 2
            << "line 4 is cut short (no line break at the end of the file); it is skipped";
        QByteArray many = kHeader;
        for (int i = 0; i < 8; ++i)
            many += "x\n";
        QTest::newRow("many bad lines, unknown column")
            << QByteArray(kRecordingHeader) + ",mood\n" + line(0, "d", false, 1).trimmed() +
                   ",ok\n" + many.mid(kHeader.size())
            << QString() << 1
            << "line 1: unknown columns \"mood\" are ignored; line 3 has 1 field where the header "
               "has 13; it is skipped; line 4 has 1 field where the header has 13; it is "
               "skipped; line 5 has 1 field where the header has 13; it is skipped; line 6 has 1 "
               "field where the header has 13; it is skipped; line 7 has 1 field where the "
               "header has 13; it is skipped; 3 more lines are skipped";
        QTest::newRow("time goes back")
            << kHeader + good + line(500, "d", false, 3) << QString() << 2
            << "line 4 goes back in time (500 µs after 1000 µs on an earlier line); it is skipped";
    }
    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(int, played);
        QFETCH(QString, problems);
        const QString path = write(QStringLiteral("bad.csv"), content);
        ReplayFixture f;
        try {
            const auto player = f.play(path);
            QVERIFY2(error.isEmpty(), "the file was played");
            QCOMPARE(player->survey().describeProblems(TextLanguage::English), problems);
            QVERIFY(f.playUntil([&] { return player->isFinished(); }));
            QCOMPARE(f.received.size(), played);
        } catch (const std::runtime_error &e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(!error.isEmpty() && message.contains(path.section('/', 0, -2)) &&
                         message.contains(error),
                     qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(TstReplay)
#include "tst_replay.moc"
