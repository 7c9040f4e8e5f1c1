/*
 * Tests the link that keeps a motion sensor streaming, and the USB and Bluetooth transports below
 * it, from the command bytes up to the JSON a WebSocket client receives. Samples pass from a
 * transport to its DeviceLink, which posts decoded ones to a shared event channel that the test
 * server sends on to clients. The end-to-end cases drive a simulated HID library or Bluetooth
 * backend in real time, so they poll with QTRY macros. The reconnect, give-up and stall cases use
 * scripted devices on a manual clock, where time moves only when the test advances it. The HID
 * simulator's state is global and is reset before each test row.
 */
#include "ble_backends/simulated_ble_backend.h"
#include "devices/ble_driver.h"
#include "devices/ble_transport.h"
#include "devices/device_link.h"
#include "devices/usb_driver.h"
#include "devices/usb_transport.h"
#include "server/tav_server.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "tavsim_hid.h"
#include "utils/hidapi/hid.h"
#include "utils/libusb/usb_device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWebSocket>
#include <QtTest>

namespace
{

// The address under which the simulated backend offers its sensor. The Bluetooth tests connect to
// it, read its writes back by it and expect it as the deviceId of the samples.
const QString kBleDevice = QStringLiteral("187723572702975");

// Reads back one report the HID simulator recorded, cut to its real length. A negative result from
// the simulator becomes an empty array, so a wrong index shows up as a failed comparison.
QByteArray written(int index)
{
    QByteArray out(64, 0);
    const int n = tavsim_hid_written(index, reinterpret_cast<uint8_t *>(out.data()), 64);
    return n < 0 ? QByteArray() : out.left(n);
}

// Byte 1 of a report holds the payload length and the payload starts at byte 2: 00 05 44 02 01 03
// 0a gives the five bytes 44 02 01 03 0a. The report must have at least two bytes, so an empty
// result of written() must not be passed in.
QByteArray payloadOf(const QByteArray &report)
{
    return report.mid(2, quint8(report[1]));
}

// The device's answer to "I" at 16 g / 1000 / 1000 Hz.
const QByteArray kUsbAnswer =
    QByteArray::fromHex("49 03 02 00 00 00 00 00 00 00 06 00 00 00 00 0a");

// Takes the array by value, so changing a byte detaches a copy and the shared constant answer
// stays as it was for the other rows.
QByteArray withByte(QByteArray bytes, int index, char value)
{
    bytes[index] = value;
    return bytes;
}

// The sensor the stand-in lists first, as a scan finds it.
const Tavolin kFirstSensor(QStringLiteral("Tavolin - Tavolin Motion Sensor"),
                           QStringLiteral("TAVOLINUSB"),
                           std::make_shared<UsbDevice>(QStringLiteral("3"), 0x04D9, 0xB564, 1, 1,
                                                       QStringLiteral("TV-000123")),
                           Transport::Usb);

// A USB transport on the first sensor, not opened yet.
std::unique_ptr<UsbTransport> usbTransport(const std::shared_ptr<HidApi> &api)
{
    // Each transport gets slots of its own, so two transports made here do not share them.
    return std::make_unique<UsbTransport>(kFirstSensor, std::make_shared<UsbSensorSlots>(), api);
}

// A USB transport through its start commands.
std::unique_ptr<UsbTransport> startedUsb(const std::shared_ptr<HidApi> &api)
{
    // The order matters: initTav opens the device and connectTav then sends the start commands.
    // Streaming is left to the caller, who can attach its signal spies before calling startStream.
    auto usb = usbTransport(api);
    awaitTask(usb->initTav());
    awaitTask(usb->connectTav());
    return usb;
}

// A device that answers every step at once, and holds its samples back when told.
class ScriptedTransport : public DeviceTransport
{
public:
    // Only the answer of heldBack(). A test that changes it must also emit heldBackChanged, or the
    // link is not told.
    DeviceState::HeldBack held = DeviceState::HeldBack::None;

    QCoro::Task<> initTav() override { co_return; }
    QCoro::Task<std::optional<DeviceConfig>> connectTav() override { co_return std::nullopt; }
    QCoro::Task<std::optional<DeviceConfig>> getTavConfig(DeviceConfig) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> applyConfig(DeviceConfig) override { co_return true; }
    // Nothing flows by itself after a start: the link gets a sample only when the test calls
    // sample(), which makes event counts and stall times exact.
    void startStream() override {}
    QCoro::Task<> disconnectDevice() override { co_return; }
    DeviceState::HeldBack heldBack() const override { return held; }

    // Emits a well-formed sample of 12 bytes in hex, the same value that decodes to 1 g on the
    // third axis at a 2 g range, so the link accepts and counts it.
    void sample()
    {
        auto event = std::make_shared<SampleEvent>();
        event->deviceId = QStringLiteral("scripted");
        event->value = QStringLiteral("000000004000000000000000");
        emit sampleReceived(event);
    }
};

// Makes scripted devices, reachable again after a loss when told.
class ScriptedDriver : public TransportDriver
{
public:
    // One driver class plays both kinds of device: the transport it reports is what makes the link
    // choose the USB or the Bluetooth waits.
    explicit ScriptedDriver(Transport transport) : m_transport(transport) {}

    bool reachable = true;
    // Counts the calls of prepare, failed ones included. The tests compare it before and after
    // moving the clock to see whether an attempt took place.
    int prepared = 0;
    // The link owns the transport, and each reconnect makes a new one. The QPointer follows the
    // latest and turns null when that is destroyed, so it must be read afresh after a reconnect
    // and not kept.
    QPointer<ScriptedTransport> current; // the last transport made

    Transport transport() const override { return m_transport; }
    QCoro::Task<> scan(DeviceScanListStateNotifier &) override { co_return; }
    QCoro::Task<bool> prepare(TavolinPtr) override
    {
        ++prepared;
        co_return reachable;
    }
    std::unique_ptr<DeviceTransport> createTransport(const Tavolin &) override
    {
        auto transport = std::make_unique<ScriptedTransport>();
        current = transport.get();
        return transport;
    }

private:
    Transport m_transport;
};

// A link to a scripted device, on a manual clock.
struct ScriptedLink {
    explicit ScriptedLink(Transport transport, int giveUpMs = DeviceLink::kGiveUpMs)
        : driver(transport),
          record(std::make_shared<Tavolin>(QStringLiteral("Sensor"), QStringLiteral("AA"), nullptr,
                                           transport)),
          link(record, driver, samples, clock)
    {
        // The limit is set and the state recorder connected before start(), so the start-up
        // already runs under the chosen limit and its states are recorded too.
        link.setGiveUpMs(giveUpMs);
        QObject::connect(&link, &DeviceLink::stateChanged,
                         [this](const DeviceState &state) { states << state; });
        link.start();
        // Delivers what start() queued without running an event loop. The scripted steps finish at
        // once, so the link is streaming when the constructor returns, and the tests rely on that.
        QCoreApplication::sendPostedEvents();
    }

    // The device goes away and is not reachable.
    void lose()
    {
        // Reachability is cleared before the loss is announced, so that no attempt following it
        // can succeed. Needs a live transport in driver.current.
        driver.reachable = false;
        emit driver.current->lost();
        QCoreApplication::sendPostedEvents();
    }

    // The waits between attempts, as the link said them.
    QList<int> delays() const
    {
        // Gives one entry for each Reconnecting state the link published. After a loss and five
        // failed attempts that makes six entries, the last being the wait still running.
        QList<int> out;
        for (const DeviceState &state : states)
            if (state.phase == DeviceState::Phase::Reconnecting)
                out << state.nextTrySeconds;
        return out;
    }

    // The declaration order is needed: members are constructed in this order, and the link is
    // built from the clock, channel, driver and record above it.
    ManualClock clock;
    EventChannel samples;
    ScriptedDriver driver;
    TavolinPtr record;
    DeviceLink link;
    QList<DeviceState> states;
};

int threadCount()
{
    // Linux lists one directory per thread of the process here. Without /proc the list is empty
    // and the count is 0.
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

// Holds what the test functions share: one HID library, one sample channel and one server on it.
// Links and records are made anew in each test.
class TstDeviceLink : public QObject
{
    Q_OBJECT
private:
    std::shared_ptr<HidApi> m_hidApi;
    // Joins the two halves under test: links post decoded samples here, and the server reads them
    // from here for its clients.
    EventChannel m_samples;
    EventChannel m_notifications;
    std::unique_ptr<UsbDriver> m_usb;
    std::unique_ptr<BleDriver> m_ble;
    std::unique_ptr<TavServer> m_server;
    quint16 m_port = 0;

    // Makes a new record on each call, holding 2 g, 250 and 10 Hz, so a configuration read or set
    // in one test does not carry over to the next.
    TavolinPtr usbRecord()
    {
        return std::make_shared<Tavolin>(
            QStringLiteral("Tavolin - Tavolin Motion Sensor"), QStringLiteral("TAVOLINUSB"),
            std::make_shared<UsbDevice>(QStringLiteral("3"), 0x04D9, 0xB564, 1), Transport::Usb);
    }

    // Returns a link whose start-up chain has begun but not ended; it goes on as the event loop
    // runs. A record already marked as connected skips the chain.
    std::unique_ptr<DeviceLink> usbLink(const TavolinPtr &record)
    {
        auto link = std::make_unique<DeviceLink>(record, *m_usb, m_samples, Clock::system());
        link->start();
        return link;
    }

    std::unique_ptr<DeviceLink> bleLink(const TavolinPtr &record, BleService &ble)
    {
        // Replaces the driver of an earlier call, which destroys it, so a link made by that call
        // must be gone first. The new driver reaches the caller's service by reference, so the
        // service has to outlive the link.
        m_ble =
            std::make_unique<BleDriver>([&ble]() -> BleService & { return ble; }, m_notifications);
        auto link = std::make_unique<DeviceLink>(record, *m_ble, m_samples, Clock::system());
        link->start();
        return link;
    }

private slots:
    void initTestCase()
    {
        m_hidApi = std::make_shared<HidApi>(QStringLiteral(TAVSIM_HIDAPI_PATH));
        HID::setMessageWriter([](const QString &) {});
        // Sensors are looked for on the pool's threads: idle ones end at once, so that a count of
        // threads shows the I/O threads alone.
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        m_usb = std::make_unique<UsbDriver>(m_hidApi, 0);
        m_server = std::make_unique<TavServer>(m_samples, Clock::system());
        m_server->setRequestLogger([](const QByteArray &) {});
        // Port 0 lets the system choose a free port, so runs side by side do not collide. The
        // clients need the number returned here, and 0 would mean that the server did not start.
        m_port = m_server->start(QHostAddress::LocalHost, 0);
        QVERIFY(m_port);
    }
    // Qt Test calls this before each data row as well as each plain test. The tests rely on it,
    // since some of them leave a fault such as "never answers" switched on.
    void init() { tavsim_hid_reset(); }

    void commandBytes_data()
    {
        // Each row gives the three settings and the bytes they become. For 8/500/100 the codes are
        // 02, 01 and 03: the USB report carries them one after the other behind 44, while the
        // Bluetooth message has the first two at bytes 1 and 2 and the rate at byte 9. The rate
        // codes do not rise with the rate: 40 Hz is 13 and 1 Hz is 10, in hex.
        QTest::addColumn<int>("acc");
        QTest::addColumn<int>("gyr");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QByteArray>("usbStart");
        QTest::addColumn<QByteArray>("ble");
        QTest::newRow("8/500/100")
            << 8 << 500 << 100 << QByteArray::fromHex("000544020103 0a")
            << QByteArray::fromHex("45 02 01 01 12 01 01 00 00 03 00 00 00 09 c4");
        QTest::newRow("16/1000/40")
            << 16 << 1000 << 40 << QByteArray::fromHex("000544030213 0a")
            << QByteArray::fromHex("45 03 02 01 12 01 01 00 00 13 00 00 00 09 c4");
        QTest::newRow("2/250/10") << 2 << 250 << 10 << QByteArray::fromHex("000544000000 0a")
                                  << QByteArray::fromHex(
                                         "45 00 00 01 12 01 01 00 00 00 00 00 00 09 c4");
        QTest::newRow("16/1000/20")
            << 16 << 1000 << 20 << QByteArray::fromHex("000544030201 0a")
            << QByteArray::fromHex("45 03 02 01 12 01 01 00 00 01 00 00 00 09 c4");
        // Values without a code fall back to code 0 one by one, so the row after this one,
        // 3/251/7, gives the same bytes as 2/250/10.
        QTest::newRow("4/2000/1") << 4 << 2000 << 1 << QByteArray::fromHex("000544010310 0a")
                                  << QByteArray::fromHex(
                                         "45 01 03 01 12 01 01 00 00 10 00 00 00 09 c4");
        QTest::newRow("not in table")
            << 3 << 251 << 7 << QByteArray::fromHex("000544000000 0a")
            << QByteArray::fromHex("45 00 00 01 12 01 01 00 00 00 00 00 00 09 c4");
    }
    void commandBytes()
    {
        QFETCH(int, acc);
        QFETCH(int, gyr);
        QFETCH(int, rate);
        QFETCH(QByteArray, usbStart);
        QFETCH(QByteArray, ble);
        const QByteArray report = usbSetConfigReport(acc, gyr, rate);
        // A USB report has a fixed size: 7 bytes that mean something and 26 zeros behind them.
        // Checking the zeros too catches stray bytes in the padding.
        QCOMPARE(report.size(), 33);
        QCOMPARE(report.left(7), usbStart);
        QCOMPARE(report.mid(7), QByteArray(26, 0));
        QCOMPARE(bleConfigMessage(acc, gyr, rate), ble);
        // The last byte, c2, must print as 194. Read as a signed char it would come out as -62.
        QCOMPARE(byteList(QByteArray::fromHex("000100c2")), QStringLiteral("[0, 1, 0, 194]"));
    }

    void usbEndToEnd()
    {
        // The device was left at 16 g / 1000 / 40 Hz.
        {
            // The block ends the life of this handle before the link opens its own, and the count
            // of open handles at the end of the test includes it.
            HID setup(0x04D9, 0xB564, m_hidApi);
            QCOMPARE(setup.open(), 0);
            awaitTask(setup.write(usbSetConfigReport(16, 1000, 40)));
        }
        // Reports are counted from this mark on, so the setup's own write is left out of the
        // command list below.
        const int before = tavsim_hid_written_count();
        QWebSocket client;
        QStringList messages;
        connect(&client, &QWebSocket::textMessageReceived, this,
                [&](const QString &m) { messages << m; });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_port)));
        // The server greets a new client with one message before any sensor runs. Waiting for it
        // proves the client is connected, and it is why the loop over samples below starts at 1.
        QTRY_COMPARE(messages.size(), 1);

        LogCapture log;
        const TavolinPtr record = usbRecord();
        const auto link = usbLink(record);
        link->updateConfig(16, 1000, 40); // waits for the start-up chain
        QTRY_VERIFY(record->isConnected);
        QCOMPARE(record->accScale, 16);
        QCOMPARE(record->gyrScale, 1000);
        QCOMPARE(record->dataRate, 40);

        QByteArray feature(16, 0);
        QCOMPARE(tavsim_hid_feature(0, reinterpret_cast<uint8_t *>(feature.data()), 16), 9);
        QCOMPARE(feature.left(9), QByteArray::fromHex("000100c20100000008"));
        QTRY_COMPARE(tavsim_hid_written_count(), before + 5);
        QStringList commands;
        for (int i = before; i < before + 5; ++i)
            commands << QString::fromLatin1(payloadOf(written(i)).left(1));
        // The first payload byte names the command. D is 0x44, the set-configuration report, and
        // comes last because updateConfig lets the start-up chain finish, including I, which asks
        // for the configuration.
        QCOMPARE(commands, (QStringList{"0", "2", "H", "I", "D"}));
        QCOMPARE(log.linesOf(QStringLiteral("DevicesPage"))
                     .filter(QStringLiteral("[USB] Config parsed")),
                 QStringList{QStringLiteral(
                     "INFO|[USB] Config parsed: accScale=16, gyrScale=1000, dataRate=40")});

        QTRY_VERIFY(messages.size() >= 5); // 40 Hz
        // The rename happens while samples flow, so it shows that the name is read from the record
        // for each sample. The quotes in it would break the JSON if they were not escaped.
        record->name = QStringLiteral("Renamed \"one\"");
        // The message at this index may have been under way when the name changed, so it is not
        // checked. Waiting for three more leaves at least two that must carry the new name.
        const qsizetype renamedAt = messages.size();
        QTRY_VERIFY(messages.size() >= renamedAt + 3);
        for (qsizetype i = 1; i < messages.size(); ++i) {
            const QJsonObject sample = QJsonDocument::fromJson(messages[i].toUtf8()).object();
            QCOMPARE(sample.keys().size(), 6);
            QCOMPARE(sample.value("deviceId").toString(), QStringLiteral("Tavolin-hid"));
            // Decodes the raw value a second time at 16 g and 1000 and compares exactly, so a
            // sample decoded at another range, or one losing digits on its way through JSON,
            // fails.
            const auto expected = decodeSample(sample.value("value").toString(), 16, 1000);
            QVERIFY(expected);
            for (int axis = 0; axis < 3; ++axis) {
                QCOMPARE(sample.value("acc").toArray()[axis].toDouble(), expected->acc[axis]);
                QCOMPARE(sample.value("gyr").toArray()[axis].toDouble(), expected->gyr[axis]);
            }
            if (i > renamedAt)
                QCOMPARE(sample.value("name").toString(), QStringLiteral("Renamed \"one\""));
        }
        // The log stops at ten sample lines however many events follow, so the count is taken only
        // once more than eleven events have been processed.
        QTRY_VERIFY(link->eventCount() > 11);
        QCOMPARE(log.linesOf(QStringLiteral("DevicesPage"))
                     .filter(QStringLiteral("[_processTavStream]"))
                     .size(),
                 10);
        awaitTask(link->disconnectDevice());
        QCOMPARE(tavsim_hid_open_handles(), 0);
    }

    void usbFailures_data()
    {
        QTest::addColumn<bool>("openFails");
        QTest::addColumn<DeviceState::Phase>("phase");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("cannot open")
            << true << DeviceState::Phase::Failed
            << QStringList{"SEVERE|Error during device initialization: Failed to open HID device: "
                           "result=-1",
                           "SEVERE|Stack trace: in _initTav of Tavolin(name: Tavolin - Tavolin "
                           "Motion Sensor, address: TAVOLINUSB, dim: [2,250,10])[USB]"};
        QTest::newRow("never answers")
            << false << DeviceState::Phase::Streaming
            << QStringList{"WARNING|[USB] Received invalid config response: length=0; writing 2 "
                           "G, 250, 10 Hz to the sensor"};
    }
    void usbFailures()
    {
        QFETCH(bool, openFails);
        QFETCH(DeviceState::Phase, phase);
        QFETCH(QStringList, expected);
        // Each row plays just one of the two faults: the device either cannot be opened, or opens
        // and never answers.
        tavsim_hid_set_open_fails(openFails);
        tavsim_hid_set_never_answers(!openFails);
        LogCapture log;
        const TavolinPtr record = usbRecord();
        const auto link = usbLink(record);
        QSignalSpy samples(link.get(), &DeviceLink::sampleProcessed);
        // Leaving Connecting ends the wait in both rows. A device that never answers still ends up
        // streaming, because the link writes the record's own 2 g, 250 and 10 Hz to it and can
        // then decode its samples.
        QTRY_VERIFY_WITH_TIMEOUT(link->state().phase != DeviceState::Phase::Connecting, 5000);
        QCOMPARE(link->state().phase, phase);
        // A device that could not be opened never looks connected.
        QCOMPARE(record->isConnected, !openFails);
        // Collects every line that is neither INFO nor FINE, so an unexpected extra warning fails
        // the test as well as a missing one.
        QStringList problems;
        for (const QString &line : log.linesOf(QStringLiteral("DevicesPage")))
            if (!line.startsWith(QStringLiteral("INFO|")) &&
                !line.startsWith(QStringLiteral("FINE|")))
                problems << line;
        QCOMPARE(problems, expected);
        QCOMPARE(record->accScale, 2);
        if (openFails) {
            QCOMPARE(link->state().failure, DeviceState::Failure::OpenFailed);
            QCOMPARE(samples.count(), 0);
            // The fault clears and the user presses Retry.
            tavsim_hid_set_open_fails(0);
            link->retry();
            QTRY_VERIFY_WITH_TIMEOUT(link->state().phase == DeviceState::Phase::Streaming, 5000);
            QVERIFY(record->isConnected);
            QTRY_VERIFY(samples.count() > 0);
        }
    }

    // The device streams at 1000 Hz, behind its samples, while the configuration is read. An
    // answer counts from its 0x49 on, when it holds more than 10 bytes (the codes are at bytes
    // 1, 2 and 10), and not when that 0x49 is a sample byte. Without one, the sensor is given the
    // configuration its samples will be read with.
    void usbConfigRead_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the device's own
        QTest::addColumn<bool>("neverAnswers");
        QTest::addColumn<bool>("garbage");
        QTest::addColumn<int>("accScale"); // as read; 0: no answer taken
        QTest::newRow("own answer, noise between samples") << QByteArray() << false << true << 16;
        QTest::newRow("behind sample bytes that look like an answer")
            << QByteArray::fromHex("10 49 03 02 00 00 00 00 00 00 00 06 00 00 00 00") + kUsbAnswer
            << false << false << 16;
        // Eleven bytes are the shortest answer taken: the rate code sits at byte 10, the last of
        // them. The ten-byte row below lacks it, and what follows there are sample bytes, so no
        // answer counts.
        QTest::newRow("11 bytes, samples behind it") << kUsbAnswer.left(11) << false << false << 16;
        QTest::newRow("15 bytes") << kUsbAnswer.left(15) << false << false << 16;
        QTest::newRow("20 bytes") << kUsbAnswer + QByteArray::fromHex("01 02 03 0a") << false
                                  << false << 16;
        QTest::newRow("no line end") << withByte(kUsbAnswer, 15, 0) << false << false << 16;
        // Only the acceleration code is changed, to 7, which stands for no range. It reads as 2 g,
        // while the other two codes still give 1000 and 1000 Hz.
        QTest::newRow("unknown acceleration code reads as 2 g")
            << withByte(kUsbAnswer, 1, 7) << false << false << 2;
        QTest::newRow("10 bytes, samples behind it") << kUsbAnswer.left(10) << false << false << 0;
        QTest::newRow("never answers, noise between samples") << QByteArray() << true << true << 0;
    }
    void usbConfigRead()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, neverAnswers);
        QFETCH(bool, garbage);
        QFETCH(int, accScale);
        {
            HID setup(0x04D9, 0xB564, m_hidApi);
            QCOMPARE(setup.open(), 0);
            awaitTask(setup.write(usbSetConfigReport(16, 1000, 1000)));
        }
        tavsim_hid_set_config_answer(reinterpret_cast<const uint8_t *>(answer.constData()),
                                     size_t(answer.size()));
        tavsim_hid_set_never_answers(neverAnswers);
        tavsim_hid_set_garbage(garbage);
        LogCapture log;
        const auto usb = startedUsb(m_hidApi);
        // Differs in all three values from the 16/1000/1000 set on the device and from a new
        // record's 2/250/10, so the report written as a fallback cannot be mistaken for either.
        const DeviceConfig held{4, 500, 100}; // what the record holds
        const auto config = awaitTask(usb->getTavConfig(held));
        const QStringList lines = log.linesOf(QStringLiteral("DevicesPage"));
        const QStringList warnings =
            lines.filter(QRegularExpression(QStringLiteral("^WARNING\\|")));
        QCOMPARE(config.has_value(), accScale != 0);
        if (config) {
            QCOMPARE(*config, (DeviceConfig{accScale, 1000, 1000}));
            QCOMPARE(warnings, QStringList());
        } else {
            // One warning, and the sensor now holds what the record says.
            QCOMPARE(warnings.size(), 1);
            // The length in the message depends on how many sample bytes had come in, so only the
            // text before and after it is compared.
            QVERIFY2(
                warnings[0].startsWith("WARNING|[USB] Received invalid config response: length="),
                qPrintable(warnings[0]));
            QVERIFY2(warnings[0].endsWith("; writing 4 G, 500, 100 Hz to the sensor"),
                     qPrintable(warnings[0]));
            QCOMPARE(written(tavsim_hid_written_count() - 1),
                     usbSetConfigReport(held.accScale, held.gyrScale, held.dataRate));
        }
        awaitTask(usb->disconnectDevice());
        QCOMPARE(tavsim_hid_open_handles(), 0);
    }

    void usbUnplugAndReplug()
    {
        const int threads = threadCount();
        // The message writer is global and stays in place until it is replaced, so it shares
        // ownership of the counter instead of referring to a local variable.
        const auto readFailures = std::make_shared<int>(0);
        HID::setMessageWriter([readFailures](const QString &text) {
            *readFailures += text.startsWith(QStringLiteral("HID TavRead Error"));
        });
        auto usb = startedUsb(m_hidApi);
        QSignalSpy samples(usb.get(), &DeviceTransport::sampleReceived);
        QSignalSpy lost(usb.get(), &DeviceTransport::lost);
        usb->startStream();
        QTRY_VERIFY(!samples.isEmpty());

        LogCapture log;
        tavsim_hid_unplug();
        QTRY_COMPARE(lost.count(), 1);
        // The reader keeps failing after the unplug. Waiting for a second failure makes the next
        // check meaningful: the loss must still have been announced once.
        QTRY_VERIFY(*readFailures >= 2); // the stream has failed again since
        QCOMPARE(lost.count(), 1);
        QCOMPARE(log.linesOf(QStringLiteral("DevicesPage")),
                 QStringList{"WARNING|[USB] Device lost: The device was disconnected"});
        awaitTask(usb->disconnectDevice());
        QCOMPARE(tavsim_hid_open_handles(), 0);

        usb = usbTransport(m_hidApi);
        // While unplugged, a new transport must fail with an exception at its first step, which a
        // link can turn into a failed attempt.
        QVERIFY_THROWS_EXCEPTION(TransportError, awaitTask(usb->initTav()));
        tavsim_hid_replug();
        usb = startedUsb(m_hidApi);
        QSignalSpy resumed(usb.get(), &DeviceTransport::sampleReceived);
        usb->startStream();
        QTRY_VERIFY(!resumed.isEmpty());
        // Destroyed without disconnectDevice on purpose: the destructor alone has to close the
        // handle and end the I/O thread, which the two checks below look at. The thread count may
        // take a moment to fall, hence the polling.
        usb.reset();
        QCOMPARE(tavsim_hid_open_handles(), 0);
        QTRY_COMPARE(threadCount(), threads);
        // Puts the silent writer back, or later tests would go on counting through this one.
        HID::setMessageWriter([](const QString &) {});
    }

    void malformedSamplesAreDroppedAndReportedSparingly()
    {
        const TavolinPtr record = usbRecord();
        record->isConnected = true; // no chain
        const auto link = usbLink(record);
        QSignalSpy posted(&m_samples, &EventChannel::posted);
        LogCapture log;
        auto raw = [](const QString &value) {
            auto e = std::make_shared<SampleEvent>();
            e->deviceId = QStringLiteral("Tavolin-hid");
            e->value = value;
            return e;
        };
        // This value holds 11 bytes, one short of a sample; the next is long enough but starts
        // with digits that are not hex. Both must be refused without being posted.
        QVERIFY(!link->processTavStream(raw(QStringLiteral("0011223344556677889900"))));
        QVERIFY(!link->processTavStream(raw(QStringLiteral("zz00000040000000000000000000000000"))));
        QVERIFY(link->processTavStream(raw(QStringLiteral("000000004000000000000000"))));
        // The third axis is 0x4000, half of 0x8000, and half of the record's 2 g range is 1 g.
        QCOMPARE(link->acc(), (std::array<double, 3>{0.0, 0.0, 1.0}));
        QCOMPARE(posted.count(), 1);
        QCOMPARE(
            log.linesOf(QStringLiteral("DevicesPage")).filter(QStringLiteral("WARNING|")).size(),
            1);
        // Refused samples count as events too: two bad ones and a good one make 3, though only one
        // was posted and the two bad ones share a single warning.
        QCOMPARE(link->eventCount(), quint64(3));
    }

    void bleEndToEnd()
    {
        BleChannels channels;
        SimulatedBleBackend backend(channels);
        BleService::Timeouts timeouts;
        timeouts.scanMs = 300;
        BleService ble(channels, timeouts, Clock::system());
        awaitTask(ble.startScan());
        QTRY_COMPARE(ble.scanResults().size(), 2);
        // The Bluetooth connection is made here by the test itself. The link started below finds
        // it in place and only runs its own start-up chain.
        QVERIFY(awaitTask(ble.connectDevice(kBleDevice)));

        QWebSocket client;
        QStringList messages;
        connect(&client, &QWebSocket::textMessageReceived, this,
                [&](const QString &m) { messages << m; });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_port)));
        QTRY_COMPARE(messages.size(), 1);

        const TavolinPtr record = std::make_shared<Tavolin>(
            QStringLiteral("Tavolin Blue 01"), kBleDevice, ble.scanResults()[0], Transport::Ble);
        auto link = bleLink(record, ble);
        QTRY_VERIFY_WITH_TIMEOUT(record->isConnected, 6000);
        QCOMPARE(record->accScale, 16);
        QCOMPARE(record->gyrScale, 1000);
        QCOMPARE(record->dataRate, 20);
        QTRY_VERIFY(messages.size() >= 4);
        const QJsonObject sample = QJsonDocument::fromJson(messages.last().toUtf8()).object();
        QCOMPARE(sample.value("characteristicId").toString(),
                 QStringLiteral("00001601-0000-1000-8000-00805f9b34fb"));
        QCOMPARE(sample.value("deviceId").toString(), kBleDevice);

        // On the way the device streams at its defaults (2 G): nothing of that reaches clients.
        int passedOnMeanwhile = 0;
        // Counts samples passed on before the record holds the new range. Those would be measured
        // in one range and labelled with another, so the count has to stay 0.
        connect(link.get(), &DeviceLink::sampleProcessed, this, [&] {
            if (record->accScale != 4)
                ++passedOnMeanwhile;
        });
        link->updateConfig(4, 2000, 1);
        QTRY_COMPARE_WITH_TIMEOUT(record->accScale, 4, 4000);
        QCOMPARE(passedOnMeanwhile, 0);
        QCOMPARE(record->dataRate, 1);
        const QList<QByteArray> writes = backend.writesTo(kBleDevice);
        // The first two writes belong to the start-up chain. The update adds the other two: first
        // back to 2/250 with the rate left at 20 Hz, then the wanted 4/2000/1.
        QCOMPARE(writes,
                 (QList<QByteArray>{bleConfigMessage(2, 250, 10), bleConfigMessage(16, 1000, 20),
                                    bleConfigMessage(2, 250, 20), bleConfigMessage(4, 2000, 1)}));

        // The device goes away: the link says so, once.
        QSignalSpy lost(link.get(), &DeviceLink::lost);
        backend.dropConnection(kBleDevice);
        QTRY_COMPARE(lost.count(), 1);
    }

    void linkDestroyedDuringItsChain()
    {
        BleChannels channels;
        SimulatedBleBackend backend(channels);
        BleService ble(channels, BleService::Timeouts{}, Clock::system());
        awaitTask(ble.startScan());
        QTRY_VERIFY(!ble.scanResults().isEmpty());
        QVERIFY(awaitTask(ble.connectDevice(kBleDevice)));
        auto record = std::make_shared<Tavolin>(QStringLiteral("x"), kBleDevice,
                                                ble.scanResults()[0], Transport::Ble);
        auto link = bleLink(record, ble);
        // One write means that the chain has begun and is now in one of its pauses, which is the
        // moment the link must survive being destroyed.
        QTRY_COMPARE(backend.writesTo(kBleDevice).size(), 1);
        link.reset(); // in the middle of the chain
        // The chain's remaining pauses run out with nobody to resume: nothing may happen then.
        QTest::qWait(2 * BleTransport::kFirstPauseMs + 4 * BleTransport::kStepPauseMs);
        QVERIFY(!record->isConnected);
        QCOMPARE(backend.writesTo(kBleDevice).size(), 1);

        tavsim_hid_set_never_answers(1);
        auto usb = usbLink(usbRecord());
        // With the answers switched off, the chain stays at this step long enough for the link to
        // be destroyed inside it. The handle must be closed all the same.
        QTRY_COMPARE(usb->state().step, QStringLiteral("_getTavConfig"));
        usb.reset(); // waiting for the configuration answer
        QCOMPARE(tavsim_hid_open_handles(), 0);
    }

    // A device that went away is looked for after each wait, and comes back under the same
    // record once it can be reached.
    void reconnectsAfterTheBackOff_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QList<int>>("delays");
        QTest::newRow("USB") << Transport::Usb << QList<int>{1, 1, 1, 1, 1, 1};
        // Bluetooth waits double from 1 s and stop growing at 8 s, while USB looks again every
        // second.
        QTest::newRow("BLE") << Transport::Ble << QList<int>{1, 2, 4, 8, 8, 8};
    }
    void reconnectsAfterTheBackOff()
    {
        QFETCH(Transport, transport);
        QFETCH(QList<int>, delays);
        ScriptedLink s(transport);
        QCOMPARE(s.link.state().phase, DeviceState::Phase::Streaming);
        QSignalSpy lost(&s.link, &DeviceLink::lost);
        LogCapture log;
        s.lose();
        QCOMPARE(lost.count(), 1);
        QVERIFY(!s.record->isConnected);
        // Each attempt starts when its wait is over, not a millisecond before.
        for (int attempt = 1; attempt < delays.size(); ++attempt) {
            const int prepared = s.driver.prepared;
            // Stops one millisecond short of the wait, where no attempt may have started, then
            // takes the last step. For the 4 s wait that is 3999 ms and 1 ms.
            s.clock.advance(delays[attempt - 1] * 1000 - 1);
            QCOMPARE(s.driver.prepared, prepared);
            s.clock.advance(1);
            QCOMPARE(s.driver.prepared, prepared + 1);
        }
        QCOMPARE(s.delays(), delays);
        s.driver.reachable = true;
        s.clock.advance(delays.last() * 1000);
        QCOMPARE(s.link.state().phase, DeviceState::Phase::Streaming);
        QVERIFY(s.record->isConnected);
        // Failed attempts belong to the same loss and must not announce it again.
        QCOMPARE(lost.count(), 1);
        QVERIFY(log.linesOf(QStringLiteral("DevicesPage"))
                    .contains(QStringLiteral("INFO|Sensor is back after 6 attempt(s)")));
        // Back, the samples count again.
        s.driver.current->sample();
        QCOMPARE(s.link.eventCount(), quint64(1));
    }

    // Looking for a device that went away ends at the give-up time, whose length the messages
    // give; then Retry tries again.
    void givesUpAtItsTime_data()
    {
        QTest::addColumn<int>("giveUpMs");
        QTest::addColumn<int>("lastAttemptMs"); // after which the link gives up
        QTest::addColumn<QString>("within");
        // The link gives up at the last attempt that fits, not at the limit itself. The waits 1,
        // 2, 4 and 8 add up to 15 s, and thirteen more of 8 s reach 119 s; the next would fall at
        // 127 s, past 120. With 60 s the last is at 55, and with 10 s at 7, since 15 would be too
        // late.
        QTest::newRow("default") << DeviceLink::kGiveUpMs << 119'000 << "2 minutes";
        QTest::newRow("one minute") << 60'000 << 55'000 << "1 minute";
        QTest::newRow("seconds") << 10'000 << 7'000 << "10 seconds";
    }
    void givesUpAtItsTime()
    {
        QFETCH(int, giveUpMs);
        QFETCH(int, lastAttemptMs);
        QFETCH(QString, within);
        ScriptedLink s(Transport::Ble, giveUpMs);
        LogCapture log;
        s.lose();
        s.clock.advance(lastAttemptMs - 1);
        QCOMPARE(s.link.state().phase, DeviceState::Phase::Reconnecting);
        s.clock.advance(1);
        QCOMPARE(s.link.state().phase, DeviceState::Phase::Failed);
        QCOMPARE(s.link.state().failure, DeviceState::Failure::NotBack);
        QCOMPARE(log.linesOf(QStringLiteral("DevicesPage")).filter(QStringLiteral("WARNING|")),
                 QStringList{"WARNING|Sensor did not come back within " + within});
        QCOMPARE(describeState(s.link.state()),
                 "failed: the device did not come back. It did not come back within " + within +
                     ". Check that it is switched on and near, or plugged in, then press Retry.");
        const int prepared = s.driver.prepared;
        s.clock.advance(10 * 60'000);
        QCOMPARE(s.driver.prepared, prepared); // no more attempts

        s.driver.reachable = true;
        s.link.retry();
        // A retry starts at once and needs no move of the clock, only the delivery of queued
        // events.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(s.link.state().phase, DeviceState::Phase::Streaming);
        QVERIFY(s.record->isConnected);
    }

    void disconnectWhileWaitingEndsTheSearch()
    {
        ScriptedLink s(Transport::Ble);
        s.lose();
        s.clock.advance(1000); // the first attempt, which fails
        const int prepared = s.driver.prepared;
        awaitTask(s.link.disconnectDevice());
        s.clock.advance(DeviceLink::kGiveUpMs);
        QCOMPARE(s.driver.prepared, prepared);
        // Disconnecting stops the search but leaves the last published phase as it was, so the
        // phase alone does not tell whether a search is still running.
        QCOMPARE(s.link.state().phase, DeviceState::Phase::Reconnecting);
        s.link.retry(); // not from there
        QCOMPARE(s.driver.prepared, prepared);
    }

    // A device that sends nothing for 2 s is stalled, unless it holds its samples back on
    // purpose, which its state then says.
    void stallsUnlessHeldBack_data()
    {
        QTest::addColumn<DeviceState::HeldBack>("held");
        QTest::newRow("sending") << DeviceState::HeldBack::None;
        QTest::newRow("paused") << DeviceState::HeldBack::Paused;
        QTest::newRow("not yet") << DeviceState::HeldBack::NotYet;
        QTest::newRow("ended") << DeviceState::HeldBack::Ended;
    }
    void stallsUnlessHeldBack()
    {
        QFETCH(DeviceState::HeldBack, held);
        ScriptedLink s(Transport::Usb);
        // The sample comes half a second after the start, so the silence is measured from the
        // sample and not from the start of the stream.
        s.clock.advance(500);
        s.driver.current->sample();
        s.driver.current->held = held;
        emit s.driver.current->heldBackChanged();
        QCOMPARE(s.link.state().heldBack, held);
        // Goes half a second beyond the permitted silence. A device that holds its samples back
        // stays in Streaming for as long as it says so.
        s.clock.advance(DeviceLink::kStallMs + 500);
        const bool stalls = held == DeviceState::HeldBack::None;
        QCOMPARE(s.link.state().phase,
                 stalls ? DeviceState::Phase::Stalled : DeviceState::Phase::Streaming);
        QCOMPARE(s.link.state().heldBack, held);
        // Sending again ends both.
        s.driver.current->held = DeviceState::HeldBack::None;
        emit s.driver.current->heldBackChanged();
        s.driver.current->sample();
        // Compares the whole state with a fresh streaming one, so neither the stalled phase nor a
        // held-back reason may linger.
        QCOMPARE(s.link.state(), DeviceState::streaming());
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include has to follow
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstDeviceLink)
#include "tst_device_link.moc"
