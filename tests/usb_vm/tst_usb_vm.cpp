// The USB path against the real Linux USB stack. Runs as root in the VM of scripts/vm/run.sh,
// where tavolin-usb-gadget processes are Tavolin sensors on dummy_hcd's bus: the kernel
// enumerates them (usbcore, usbhid, hidraw), the app lists them through Debian's libusb and
// opens them through Debian's hidapi (hidraw backend), and a WebSocket client of the data server
// checks every sample against the frame the gadget made. The cases run in order on one app, as
// in a classroom: a sensor plugged in, streaming, its settings changed, noise on the wire,
// unplugged and plugged in again, a second sensor beside it, then sensors whose configuration
// answer the app cannot take.

#include "app/headless_bridge.h"
#include "device_model.h"
#include "support/await_task.h"
#include "support/gadget_process.h"
#include "support/real_usb_app.h"
#include "support/sample_client.h"
#include "utils/libusb/quick_usb.h"

#include <QFile>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

using Codes = std::array<int, 3>;

// How long to wait for the kernel and the app, which run under emulation: generous, and never a
// measure.
constexpr int kWaitMs = 60000;
const QString kFirstId = QStringLiteral("Tavolin-hid");
const QString kSecondId = QStringLiteral("Tavolin-hid-2");
const QStringList kStartUp = {QStringLiteral("300a"), QStringLiteral("320a"),
                              QStringLiteral("480a"), QStringLiteral("490a")};

bool eventually(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, kWaitMs);
}

tavsim::DeviceModel modelOf(quint32 seed, const Codes &codes)
{
    tavsim::DeviceModel model(seed);
    model.setConfigCodes(codes[0], codes[1], codes[2]);
    return model;
}

// The "value" of a gadget's frame `sequence`: its 16 bytes after the host's exchange of bytes
// 12/13 and 14/15, in upper-case hex.
QString expectedValue(const tavsim::DeviceModel &model, quint32 sequence)
{
    const auto frame = model.usbFrame(double(sequence) / model.dataRateHz(), sequence);
    QByteArray bytes(reinterpret_cast<const char *>(frame.data()) + 1, 16);
    std::swap(bytes[12], bytes[13]);
    std::swap(bytes[14], bytes[15]);
    return QString::fromLatin1(bytes.toHex().toUpper());
}

double wordAt(const QString &value, int index, int range)
{
    const auto word = qint16(value.mid(index * 4, 4).toUShort(nullptr, 16));
    return double(word) * range / 32768.0;
}

// Where the gadget's frame `from` is among `samples` (stale samples of another sensor, or of
// this one before it was plugged in again, do not match its content); -1 when it is not.
qsizetype indexOfFrame(const QList<ReceivedSample> &samples, const tavsim::DeviceModel &model,
                       quint32 from)
{
    const QString value = expectedValue(model, from);
    for (qsizetype i = 0; i < samples.size(); ++i)
        if (samples[i].value == value)
            return i;
    return -1;
}

// What is wrong with `samples` from the gadget's frame `from` on: the next `count` must be its
// frames `from`, `from` + 1, ... made with `codes`, none missing, repeated or made up, each
// decoded at the ranges of `codes`. Empty when all is well.
QString streamProblems(const QList<ReceivedSample> &samples, quint32 seed, const Codes &codes,
                       quint32 from, int count)
{
    const tavsim::DeviceModel model = modelOf(seed, codes);
    const qsizetype start = indexOfFrame(samples, model, from);
    if (start < 0)
        return QStringLiteral("frame %1 never came (%2 samples, the last frame %3)")
            .arg(from)
            .arg(samples.size())
            .arg(samples.isEmpty() ? -1 : qint64(samples.last().sequence()));
    if (samples.size() - start < count)
        return QStringLiteral("only %1 samples from frame %2 on")
            .arg(samples.size() - start)
            .arg(from);
    for (int i = 0; i < count; ++i) {
        const ReceivedSample &sample = samples[start + i];
        const quint32 sequence = from + quint32(i);
        if (sample.value != expectedValue(model, sequence))
            return QStringLiteral("sample %1 after frame %2 is %3, not frame %4 (%5)")
                .arg(i)
                .arg(from)
                .arg(sample.value)
                .arg(sequence)
                .arg(expectedValue(model, sequence));
        for (int axis = 0; axis < 3; ++axis)
            if (sample.acc[axis] != wordAt(sample.value, axis, model.accRange()) ||
                sample.gyr[axis] != wordAt(sample.value, axis + 3, model.gyrRange()))
                return QStringLiteral("frame %1 (%2) is decoded as acc %3 %4 %5, gyr %6 %7 %8, not "
                                      "at %9 g and %10")
                    .arg(sequence)
                    .arg(sample.value)
                    .arg(sample.acc[0])
                    .arg(sample.acc[1])
                    .arg(sample.acc[2])
                    .arg(sample.gyr[0])
                    .arg(sample.gyr[1])
                    .arg(sample.gyr[2])
                    .arg(model.accRange())
                    .arg(model.gyrRange());
    }
    return {};
}

// The samples that are none of the gadget's frames made with `codes`: each must be the frame
// its sequence number names.
QStringList madeUp(const QList<ReceivedSample> &samples, quint32 seed, const Codes &codes)
{
    const tavsim::DeviceModel model = modelOf(seed, codes);
    QStringList values;
    for (const ReceivedSample &sample : samples)
        if (sample.value != expectedValue(model, sample.sequence()))
            values << sample.value;
    return values;
}

// The record's configuration as the sensor's codes.
Codes codesOf(const Tavolin &record)
{
    for (int acc = 0; acc < 4; ++acc)
        for (int gyr = 0; gyr < 4; ++gyr)
            for (const int rate : {0x10, 0x11, 0, 1, 0x13, 2, 3, 4, 5, 6}) {
                const tavsim::DeviceModel model = modelOf(1, {acc, gyr, rate});
                if (model.accRange() == record.accScale && model.gyrRange() == record.gyrScale &&
                    model.dataRateHz() == record.dataRate)
                    return {acc, gyr, rate};
            }
    return {-1, -1, -1};
}

// Whether the last configuration `gadget` took (since its last log line `since`) is `codes`.
bool takes(const GadgetProcess &gadget, const Codes &codes, const QString &since = {})
{
    const auto taken = GadgetProcess::lastConfiguration(gadget.logSince(since));
    return taken && taken->codes == codes;
}

} // namespace

Q_DECLARE_METATYPE(Codes)

class TstUsbVm : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<AppContext> m_app;
    std::unique_ptr<HeadlessBridge> m_bridge;
    QStringList m_bridgeLines;
    std::unique_ptr<SampleClient> m_client;
    std::unique_ptr<GadgetProcess> m_first;
    std::unique_ptr<GadgetProcess> m_second;
    TavolinPtr m_firstRecord;

    // The gadget once it has plugged itself in; null (with a warning saying why) when it did not.
    std::unique_ptr<GadgetProcess> plugGadget(const GadgetProcess::Sensor &sensor)
    {
        auto gadget = std::make_unique<GadgetProcess>(
            QStringLiteral(TAVOLIN_USB_GADGET), sensor,
            vmShareFolder() + QStringLiteral("/gadget-%1.log").arg(sensor.name));
        QString why;
        if (gadget->waitPlugged(kWaitMs, &why))
            return gadget;
        qWarning().noquote() << why;
        return nullptr;
    }

    // The lines the app has logged so far, as "[LEVEL](logger) message".
    QStringList appLog() const
    {
        QFile file(m_app->logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList messages;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (const qsizetype colon = line.indexOf(QLatin1String(": ")); colon > 0)
                messages << line.left(line.indexOf(QLatin1Char(')')) + 1) + QLatin1Char(' ') +
                                line.mid(colon + 2);
        return messages;
    }

    // Scans until the scan lists `count` sensors (the kernel enumerates a gadget a while after
    // it plugs itself in).
    bool scanFinds(int count)
    {
        return eventually([&] {
            awaitTask(m_app->deviceManager().scan(Transport::Usb));
            return m_app->scanList().state().size() == count;
        });
    }

    DeviceLink *linkOf(const TavolinPtr &record) const
    {
        return m_app->deviceManager().linkFor(*record);
    }

    bool waitStreaming(const TavolinPtr &record)
    {
        return eventually([&] {
            const DeviceLink *link = linkOf(record);
            return link && link->state().phase == DeviceState::Phase::Streaming;
        });
    }

    // The frame after the last sample of `deviceId` so far, once there is one.
    quint32 nextFrame(const QString &deviceId)
    {
        eventually([&] { return !m_client->samplesOf(deviceId).isEmpty(); });
        const QList<ReceivedSample> samples = m_client->samplesOf(deviceId);
        return samples.isEmpty() ? 0 : samples.last().sequence() + 1;
    }

    // Waits until the client has `count` samples of `deviceId` from the gadget's frame `from` on,
    // then checks them against the frames it made with `codes`.
    QString checkStream(const QString &deviceId, const GadgetProcess &gadget, const Codes &codes,
                        quint32 from, int count)
    {
        const tavsim::DeviceModel model = modelOf(gadget.sensor().seed, codes);
        // Whether they all came in time or not, the check says what did.
        eventually([&] {
            const QList<ReceivedSample> samples = m_client->samplesOf(deviceId);
            const qsizetype start = indexOfFrame(samples, model, from);
            return start >= 0 && samples.size() - start >= count;
        });
        return streamProblems(m_client->samplesOf(deviceId), gadget.sensor().seed, codes, from,
                              count);
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/sys/kernel/config/usb_gadget")))
            QSKIP("Needs the USB gadget stack of the VM: run it through scripts/vm/run.sh");
        m_app = startAppWithRealUsb(QString());
        QVERIFY2(m_app->serverError().isEmpty(), qPrintable(m_app->serverError()));
        m_bridge = std::make_unique<HeadlessBridge>(
            m_app->deviceManager(), [this](const QString &line) { m_bridgeLines << line; });
        m_client = std::make_unique<SampleClient>(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_app->serverPort())));
        QVERIFY(eventually([this] { return m_client->greeted(); }));
    }

    void cleanupTestCase()
    {
        if (m_app)
            awaitTask(m_app->deviceManager().disconnectAll());
        m_first.reset();
        m_second.reset();
    }

    // The sensor holds 8 g / 500 / 100 Hz.
    void scanListsTheGadgetWithItsStrings()
    {
        m_first = plugGadget({QStringLiteral("dummy_udc.0"),
                              QStringLiteral("first"),
                              QStringLiteral("TV-VM0001"),
                              11,
                              {2, 1, 3}});
        QVERIFY(m_first);
        QVERIFY(scanFinds(1));
        QCOMPARE(m_app->scanList().state().first().first,
                 QStringLiteral("Tavolin - Tavolin Motion Sensor"));

        awaitTask(QuickUsb::init());
        const QList<UsbDeviceDescription> attached =
            awaitTask(QuickUsb::getDevicesWithDescription());
        awaitTask(QuickUsb::exit());
        const auto sensor = std::find_if(attached.begin(), attached.end(), [](const auto &d) {
            return d.device->vendorId == 0x04d9 && d.device->productId == 0xb564;
        });
        QVERIFY(sensor != attached.end());
        QCOMPARE(sensor->manufacturer.value_or(QString()), QStringLiteral("Velto Link"));
        QCOMPARE(sensor->product.value_or(QString()), QStringLiteral("Tavolin Motion Sensor"));
        QCOMPARE(sensor->serialNumber.value_or(QString()), QStringLiteral("TV-VM0001"));
    }

    // Through the bridge, as `tavolin --headless --connect usb` connects.
    void startUpReachesTheSensorInOrderAndItsAnswerSetsTheRecord()
    {
        QVERIFY(awaitTask(m_bridge->start({QStringLiteral("usb")})));
        QCOMPARE(m_app->devices().state().size(), 1);
        m_firstRecord = m_app->devices().state().first();
        QVERIFY(waitStreaming(m_firstRecord));

        // The sensor refuses the feature report (with an interrupt OUT endpoint the kernel's HID
        // function stalls SET_REPORT), and the app carries on.
        const QStringList log = appLog();
        const qsizetype opening =
            log.indexOf(QStringLiteral("[INFO](DevicesPage) [USB] Opening HID device..."));
        const qsizetype feature = log.indexOf(
            QStringLiteral("[INFO](DevicesPage) [USB] Feature report sent, result: -1"));
        QVERIFY2(opening >= 0 && feature > opening, qPrintable(log.join(QLatin1Char('\n'))));
        QCOMPARE(GadgetProcess::outputs(m_first->log()).mid(0, 4), kStartUp);
        QVERIFY(m_first->log().contains(QStringLiteral("answer 4902010000000000000003000000000a")));

        QCOMPARE(m_firstRecord->accScale, 8);
        QCOMPARE(m_firstRecord->gyrScale, 500);
        QCOMPARE(m_firstRecord->dataRate, 100);
        // Not one made up while the stream starts behind the answer.
        QVERIFY(eventually([this] { return m_client->samplesOf(kFirstId).size() >= 50; }));
        const QStringList madeUpSamples = madeUp(m_client->samplesOf(kFirstId), 11, {2, 1, 3});
        QVERIFY2(madeUpSamples.isEmpty(), qPrintable(madeUpSamples.join(QLatin1Char(' '))));
        QVERIFY2(m_bridgeLines.contains(QStringLiteral(
                     "Streaming 1 device(s) to the WebSocket clients. Press Ctrl-C to stop.")),
                 qPrintable(m_bridgeLines.join(QLatin1Char('\n'))));
    }

    void samplesReachTheClientWithoutGaps_data()
    {
        QTest::addColumn<int>("accScale");
        QTest::addColumn<int>("gyrScale");
        QTest::addColumn<int>("dataRate");
        QTest::addColumn<QString>("written"); // the set-configuration payload, in hex
        QTest::addColumn<Codes>("codes");
        QTest::newRow("100 Hz, as the sensor answered")
            << 8 << 500 << 100 << QString() << Codes{2, 1, 3};
        QTest::newRow("200 Hz, changed in the settings")
            << 16 << 2000 << 200 << QStringLiteral("440303040a") << Codes{3, 3, 4};
    }
    void samplesReachTheClientWithoutGaps()
    {
        QFETCH(int, accScale);
        QFETCH(int, gyrScale);
        QFETCH(int, dataRate);
        QFETCH(QString, written);
        QFETCH(Codes, codes);
        QVERIFY(m_firstRecord);
        quint32 from = nextFrame(kFirstId);
        if (!written.isEmpty()) {
            linkOf(m_firstRecord)->updateConfig(accScale, gyrScale, dataRate);
            QVERIFY(eventually([&] { return takes(*m_first, codes); }));
            QCOMPARE(GadgetProcess::outputs(m_first->log()).last(), written);
            // From a second after the change on: by then the record has it too.
            from =
                GadgetProcess::lastConfiguration(m_first->log())->fromSequence + quint32(dataRate);
        }
        QVERIFY(eventually([&] { return m_firstRecord->dataRate == dataRate; }));
        QCOMPARE(m_firstRecord->accScale, accScale);
        QCOMPARE(m_firstRecord->gyrScale, gyrScale);
        const QString problems = checkStream(kFirstId, *m_first, codes, from, 3 * dataRate);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QVERIFY2(m_client->unreadable().isEmpty(),
                 qPrintable(m_client->unreadable().join(QLatin1Char('\n'))));
    }

    // Stray bytes between the frames, and a frame start and random bytes after the stream bytes
    // of every report.
    void noiseFromTheSensorMakesNoSamples()
    {
        QVERIFY(m_firstRecord);
        QString why;
        QVERIFY2(m_first->command(QStringLiteral("noise on"), &why), qPrintable(why));
        const QString problems =
            checkStream(kFirstId, *m_first, {3, 3, 4}, nextFrame(kFirstId), 600);
        QVERIFY2(m_first->command(QStringLiteral("noise off"), &why), qPrintable(why));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(m_client->deviceIds(), QStringList{kFirstId});
    }

    void anUnpluggedSensorComesBackOnItsCard()
    {
        QVERIFY(m_firstRecord);
        DeviceLink *link = linkOf(m_firstRecord);
        QString why;
        QVERIFY2(m_first->command(QStringLiteral("unplug"), &why), qPrintable(why));
        QVERIFY(
            eventually([&] { return link->state().phase == DeviceState::Phase::Reconnecting; }));
        const QString reconnecting = m_firstRecord->name + QStringLiteral(": reconnecting");
        QVERIFY2(std::any_of(m_bridgeLines.begin(), m_bridgeLines.end(),
                             [&](const QString &line) { return line.startsWith(reconnecting); }),
                 qPrintable(m_bridgeLines.join(QLatin1Char('\n'))));
        m_client->clear();

        QVERIFY2(m_first->command(QStringLiteral("plug"), &why), qPrintable(why));
        QVERIFY(waitStreaming(m_firstRecord));
        QCOMPARE(linkOf(m_firstRecord), link);
        QCOMPARE(m_app->devices().state(), TavolinList{m_firstRecord});
        // Plugged in again, the sensor starts from its power-on configuration, and the app gives
        // it the card's configuration back.
        const QString plugged = QStringLiteral("plugged");
        QCOMPARE(GadgetProcess::outputs(m_first->logSince(plugged)).mid(0, 4), kStartUp);
        QVERIFY(eventually([&] {
            return takes(*m_first, {3, 3, 4}, plugged) && codesOf(*m_firstRecord) == Codes{3, 3, 4};
        }));
        const quint32 from =
            GadgetProcess::lastConfiguration(m_first->logSince(plugged))->fromSequence + 200;
        const QString problems = checkStream(kFirstId, *m_first, {3, 3, 4}, from, 400);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(m_client->deviceIds(), QStringList{kFirstId});
    }

    // The first at 100 Hz, the second at 200 Hz with other ranges and its own motion.
    void twoSensorsStreamTheirOwnData()
    {
        QVERIFY(m_firstRecord);
        linkOf(m_firstRecord)->updateConfig(8, 500, 100);
        QVERIFY(eventually([&] {
            return takes(*m_first, {2, 1, 3}) && m_firstRecord->dataRate == 100;
        }));
        m_second = plugGadget({QStringLiteral("dummy_udc.1"),
                               QStringLiteral("second"),
                               QStringLiteral("TV-VM0002"),
                               23,
                               {1, 2, 4}});
        QVERIFY(m_second);
        QVERIFY(scanFinds(2));
        // The first is connected already; the other one is the second sensor.
        QList<DeviceManager::ConnectResult> results;
        TavolinPtr second;
        for (const ScanEntry &entry : m_app->scanList().state()) {
            results << awaitTask(m_app->deviceManager().connectDevice(entry.second));
            if (results.last() == DeviceManager::ConnectResult::Connected)
                second = entry.second;
        }
        QCOMPARE(results.count(DeviceManager::ConnectResult::AlreadyConnected), 1);
        QCOMPARE(results.count(DeviceManager::ConnectResult::Connected), 1);
        QVERIFY(waitStreaming(second));
        QCOMPARE(second->accScale, 4);
        QCOMPARE(second->gyrScale, 1000);
        QCOMPARE(second->dataRate, 200);
        QCOMPARE(GadgetProcess::outputs(m_second->log()).mid(0, 4), kStartUp);

        const quint32 firstFrom =
            std::max(nextFrame(kFirstId),
                     GadgetProcess::lastConfiguration(m_first->log())->fromSequence + 100);
        QString problems = checkStream(kFirstId, *m_first, {2, 1, 3}, firstFrom, 300);
        QVERIFY2(problems.isEmpty(), qPrintable(kFirstId + QStringLiteral(": ") + problems));
        problems = checkStream(kSecondId, *m_second, {1, 2, 4}, nextFrame(kSecondId), 600);
        QVERIFY2(problems.isEmpty(), qPrintable(kSecondId + QStringLiteral(": ") + problems));
        const QStringList madeUpSamples = madeUp(m_client->samplesOf(kSecondId), 23, {1, 2, 4});
        QVERIFY2(madeUpSamples.isEmpty(), qPrintable(madeUpSamples.join(QLatin1Char(' '))));
        QCOMPARE(m_client->deviceIds(), (QStringList{kFirstId, kSecondId}));
    }

    // A sensor at 16 g / 250 / 20 Hz whose answer the app cannot take: the app writes the card's
    // configuration to it (with a warning), and what the card and the clients scale by is what
    // the sensor sends.
    void aRefusedAnswerLeavesTheSensorAndTheRecordAgreeing_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("no answer")
            << QStringLiteral("none") << QStringLiteral("no answer") << quint32(37);
        QTest::newRow("10 bytes, then samples")
            << QStringLiteral("49030001020304050601")
            << QStringLiteral("answer 49030001020304050601") << quint32(41);
    }
    void aRefusedAnswerLeavesTheSensorAndTheRecordAgreeing()
    {
        QFETCH(QString, answer);
        QFETCH(QString, logged);
        QFETCH(quint32, seed);
        awaitTask(m_app->deviceManager().disconnectAll());
        m_first.reset();
        m_second.reset();
        m_client->clear();
        m_first = plugGadget({QStringLiteral("dummy_udc.0"),
                              QStringLiteral("refusing"),
                              QStringLiteral("TV-VM0003"),
                              seed,
                              {3, 0, 1}});
        QVERIFY(m_first);
        QString why;
        QVERIFY2(m_first->command(QStringLiteral("answer ") + answer, &why), qPrintable(why));
        QVERIFY(scanFinds(1));
        const TavolinPtr record = m_app->scanList().state().first().second;
        const auto warnings = [this] {
            return appLog().filter(QStringLiteral("[WARNING](DevicesPage)")).size();
        };
        const qsizetype warningsBefore = warnings();
        QCOMPARE(awaitTask(m_app->deviceManager().connectDevice(record)),
                 DeviceManager::ConnectResult::Connected);
        QVERIFY(waitStreaming(record));

        QVERIFY(m_first->log().contains(logged));
        QVERIFY(eventually([&] { return takes(*m_first, codesOf(*record)); }));
        QCOMPARE(warnings(), warningsBefore + 1);
        const GadgetProcess::Configuration taken =
            *GadgetProcess::lastConfiguration(m_first->log());
        const QString problems =
            checkStream(kFirstId, *m_first, taken.codes,
                        taken.fromSequence + quint32(record->dataRate), 3 * record->dataRate);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_GUILESS_MAIN(TstUsbVm)
#include "tst_usb_vm.moc"
