/*
 * Checks the HID layer against a simulated hidapi library, from finding devices and cutting frames
 * to streaming and unplugging. The tavsim_hid_* functions play the device side, queueing input,
 * injecting faults and exposing what was written, while HidApi loads the same library for the
 * app's side. FrameCutter is also tested alone. After tavRead() an I/O thread reads the device, so
 * messages are collected under a mutex, and a test closes the device before comparing the whole
 * list. init() resets the simulator, whose state is global, ahead of each test.
 */
#include "support/log_capture.h"
#include "tavsim_hid.h"
#include "utils/hidapi/frame_cutter.h"
#include "utils/hidapi/hid.h"

#include <QCoro/QCoroTask>
#include <QtTest>

namespace
{

using Reports = QList<QByteArray>;

// Lets the tests write values above 127 without casts; each int is cut to its low eight bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A frame start and 16 data bytes 0..15 plus `offset`.
QByteArray frame(int offset = 0)
{
    QByteArray out(1, 0x10);
    for (int i = 0; i < 16; ++i)
        out.append(char(i + offset));
    return out;
}

// The hex value the app emits for frame(offset): bytes 12/13 and 14/15 exchanged.
QString frameValue(int offset = 0)
{
    QByteArray data = frame(offset).mid(1);
    std::swap(data[12], data[13]);
    std::swap(data[14], data[15]);
    return QString::fromLatin1(data.toHex().toUpper());
}

// Puts the count byte in front as the device does: a frame of 17 bytes becomes a report of 18 that
// begins with 17.
QByteArray report(const QByteArray &payload)
{
    return char(payload.size()) + payload;
}

// Blocks until the task is done while the event loop keeps running, so signals from the I/O thread
// can be delivered during the wait.
template <typename T> T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

// Queues the bytes as one report exactly as given, so a test can supply a wrong or missing count
// byte.
void push(const QByteArray &reportBytes)
{
    tavsim_hid_push_report(reinterpret_cast<const uint8_t *>(reportBytes.constData()),
                           size_t(reportBytes.size()));
}

// Here the simulator splits the data into reports and adds the count bytes itself; 100 bytes, for
// example, arrive with four of them.
void pushStream(const QByteArray &data)
{
    tavsim_hid_push_stream(reinterpret_cast<const uint8_t *>(data.constData()),
                           size_t(data.size()));
}

// One output report carrying `payload`.
QByteArray command(const QByteArray &payload)
{
    // Byte 0 is the report number hidapi expects in front, byte 1 the payload size, and the rest
    // is zero padding. "H\n" gives 0, 2, 'H', '\n' and 29 zeros. A payload may have at most 31
    // bytes to keep the size of 33.
    QByteArray out(33, 0);
    out[1] = char(payload.size());
    out.replace(2, payload.size(), payload);
    return out;
}

// The device's answer to "I" at its default configuration.
const QByteArray kDefaultAnswer = bytes({'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\n'});

const HID::ReplyCheck kAnyReply = [](const QByteArray &) { return true; };
// Relies on a candidate that is not empty, since back() has no meaning on an empty array.
const HID::ReplyCheck kEndsWithNewline = [](const QByteArray &candidate) {
    return candidate.back() == '\n';
};

// Linux lists one directory per thread of the process here. Where /proc does not exist the count
// is 0 both before and after, and the comparison proves nothing.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

class TstHid : public QObject
{
    Q_OBJECT
private:
    // One loaded library shared by the tests and by the HID objects they create.
    std::shared_ptr<HidApi> m_api;
    QMutex m_messagesMutex;
    QStringList m_messages; // written on the I/O thread: read it once the device is closed

    // The way to poll for messages while the I/O thread may still be adding to them.
    qsizetype messageCount()
    {
        QMutexLocker lock(&m_messagesMutex);
        return m_messages.size();
    }

    // Gives nullptr when the device cannot be opened, so callers verify the pointer before using
    // it; one test relies on the null to show that an unplugged device is absent.
    std::unique_ptr<HID> openDevice()
    {
        auto hid = std::make_unique<HID>(0x04D9, 0xB564, m_api);
        if (hid->open() != 0)
            return nullptr;
        return hid;
    }

    // The device streams at 1000 Hz from now on.
    static bool startFastStream(HID &hid)
    {
        tavsim_hid_set_streaming(1);
        // The rate is set before the stream is started, and the second command is sent only if the
        // first was accepted.
        return await(hid.write(command(bytes({'D', 0, 0, 6, '\n'})))) > 0 &&
               await(hid.write(command("H\n"))) > 0;
    }

private slots:
    void initTestCase()
    {
        m_api = std::make_shared<HidApi>(QStringLiteral(TAVSIM_HIDAPI_PATH));
        // The writer is static, so one installation serves all HID objects. It may be called on
        // the I/O thread, which is why it takes the mutex.
        HID::setMessageWriter([this](const QString &text) {
            QMutexLocker lock(&m_messagesMutex);
            m_messages << text;
        });
    }
    void init()
    {
        tavsim_hid_reset();
        tavsim_hid_set_sensor_count(1); // hid_open finds this one or none
        tavsim_hid_set_streaming(0);
        m_messages.clear();
    }

    // Where a hidapi path sits on the USB, for both of hidapi's Linux backends; the hidraw node
    // through a sysfs tree laid out as the kernel's.
    void usbLocationOfAPath_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("bus"); // 0: none
        QTest::addColumn<int>("address");
        QTest::newRow("hidraw node") << QByteArray("/dev/hidraw1") << 3 << 7;
        QTest::newRow("hidraw node off the USB") << QByteArray("/dev/hidraw2") << 0 << 0;
        QTest::newRow("hidraw node not in sysfs") << QByteArray("/dev/hidraw9") << 0 << 0;
        QTest::newRow("libusb backend") << QByteArray("0003:0007:00") << 3 << 7;
        // The fields of a libusb path are hexadecimal: 001a is address 26. In the row above,
        // hexadecimal and decimal would read the same.
        QTest::newRow("libusb backend, hexadecimal") << QByteArray("0001:001a:01") << 1 << 26;
        QTest::newRow("neither") << QByteArray("/dev/usb/hiddev0") << 0 << 0;
        // It begins like a valid node, so matching only the start of the path would wrongly give 3
        // and 7.
        QTest::newRow("a path that climbs") << QByteArray("/dev/hidraw1/../../x") << 0 << 0;
    }
    void usbLocationOfAPath()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, bus);
        QFETCH(int, address);
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        // Builds one hidraw node as sysfs shows it: a directory under its HID device, a link to it
        // in class/hidraw, and a "device" link back up. The lookup has to follow these links to
        // reach the USB device above.
        const auto node = [&](const QString &device, const QString &name) {
            const QString hidDevice = sys.filePath(device);
            const QString hidraw = hidDevice + QStringLiteral("/hidraw/") + name;
            QVERIFY(QDir().mkpath(hidraw) && QDir().mkpath(sys.filePath("class/hidraw")));
            QVERIFY(QFile::link(hidraw, sys.filePath("class/hidraw/" + name)));
            QVERIFY(QFile::link(hidDevice, hidraw + QStringLiteral("/device")));
        };
        const QString usbDevice = QStringLiteral("devices/pci0000:00/usb3/3-1");
        node(usbDevice + QStringLiteral("/3-1:1.0/0003:04D9:B564.0001"), QStringLiteral("hidraw1"));
        // This node exists and has valid links, but no directory above it holds a busnum or
        // devnum, so it has no place on the USB.
        node(QStringLiteral("devices/virtual/misc/uhid/0003:04D9:B564.0002"),
             QStringLiteral("hidraw2"));
        // The kernel ends these files with a newline, so the reader must accept "3\n" as 3.
        for (const auto &[file, value] : {std::pair{"/busnum", "3\n"}, {"/devnum", "7\n"}}) {
            QFile out(sys.filePath(usbDevice + QLatin1String(file)));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(value);
        }
        // The sysfs root is passed in, which keeps the test independent of the devices on the
        // machine.
        const std::optional<UsbLocation> location = usbLocationOfHidPath(path, sys.path());
        QCOMPARE(location.has_value(), bus != 0);
        if (location)
            QCOMPARE(*location, (UsbLocation{quint8(bus), quint8(address)}));
    }

    // Several sensors: each is listed with its place and serial number, its path opens it and
    // no other, and an unplugged one is no longer listed.
    void sensorsAreListedAndOpenedByPath()
    {
        tavsim_hid_set_sensor_count(2);
        QList<HidNode> nodes = m_api->enumerate(0x04D9, 0xB564);
        QCOMPARE(nodes.size(), 2);
        QCOMPARE(nodes[0].location, (UsbLocation{1, 3}));
        QCOMPARE(nodes[1].location, (UsbLocation{1, 4}));
        QCOMPARE(nodes[0].serialNumber, QStringLiteral("TV-000123"));
        QCOMPARE(nodes[1].serialNumber, QStringLiteral("TV-000124"));
        // Ids of a different device find nothing, which shows that the list is filtered by vendor
        // and product.
        QCOMPARE(m_api->enumerate(0x046d, 0xc31c).size(), 0);

        HID first(0x04D9, 0xB564, m_api);
        HID second(0x04D9, 0xB564, m_api);
        QCOMPARE(first.open(nodes[0].path), 0);
        QCOMPARE(second.open(nodes[1].path), 0);
        QVERIFY(await(second.write(command("H\n"))) > 0);
        // The simulator's counters and its unplug act on the selected sensor. Selecting changes
        // nothing for handles that are already open.
        tavsim_hid_select(1);
        QCOMPARE(tavsim_hid_written_count(), 1); // the second sensor's
        tavsim_hid_select(0);
        QCOMPARE(tavsim_hid_written_count(), 0);

        tavsim_hid_select(1);
        tavsim_hid_unplug();
        nodes = m_api->enumerate(0x04D9, 0xB564);
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(nodes[0].serialNumber, QStringLiteral("TV-000123"));
        // Only the handle of the unplugged sensor fails; the first sensor goes on accepting
        // writes.
        QCOMPARE(await(second.write(command("H\n"))), -1);
        QVERIFY(await(first.write(command("H\n"))) > 0);
        HID missing(0x04D9, 0xB564, m_api);
        QCOMPARE(missing.open(QByteArrayLiteral("0001:0009:00")), -1);
        first.close();
        // The handle of the unplugged sensor needs closing as well, or the count of open handles
        // below would not reach 0.
        second.close();
        QCOMPARE(tavsim_hid_open_handles(), 0);
    }

    void frameCutting_data()
    {
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("unaligned"); // frames found past dropped bytes
        QTest::newRow("one frame")
            << Reports{report(frame())} << QStringList{frameValue()} << 0 << 0;
        QTest::newRow("two frames, in order")
            << Reports{report(frame(1) + frame(2))} << QStringList{frameValue(1), frameValue(2)}
            << 0 << 0;
        QTest::newRow("split across reports")
            << Reports{report(frame().left(7)), report(frame().mid(7))} << QStringList{frameValue()}
            << 0 << 0;
        // 16 of the 17 bytes of a frame are there, so nothing is cut and all 16 stay pending.
        QTest::newRow("incomplete frame waits")
            << Reports{report(frame().left(16))} << QStringList{} << 16 << 0;
        QTest::newRow("count byte 0 takes all after it")
            << Reports{bytes({0}) + frame()} << QStringList{frameValue()} << 0 << 0;
        QTest::newRow("count byte too large takes all after it")
            << Reports{bytes({40}) + frame()} << QStringList{frameValue()} << 0 << 0;
        // The report holds 21 bytes, but its count admits only the 17 after it. The last three are
        // padding, even though they begin with a frame start, so nothing is left pending.
        QTest::newRow("count byte shorter than report")
            << Reports{bytes({17}) + frame() + bytes({0x10, 1, 2})} << QStringList{frameValue()}
            << 0 << 0;
        QTest::newRow("garbage before the first frame is dropped")
            << Reports{report(bytes({0x49, 0x33, 0x01}) + frame())} << QStringList{frameValue()}
            << 0 << 0; // where a stream is taken up, not noise
        // Three bytes are dropped but one frame is counted: the number is of frames found after a
        // gap, not of bytes lost.
        QTest::newRow("garbage before a later frame is dropped")
            << Reports{report(frame(1) + bytes({0x49, 0x33, 0x01}) + frame(2))}
            << QStringList{frameValue(1), frameValue(2)} << 0 << 1;
        QTest::newRow("a stray byte between frames")
            << Reports{report(frame(1)), report(frame(2) + bytes({0x20}) + frame(3))}
            << QStringList{frameValue(1), frameValue(2), frameValue(3)} << 0 << 1;
        // The last four bytes 0A 0B 0C 0D come out as 0B 0A 0D 0C, each pair exchanged. It is
        // written out in full so that the test does not depend on frameValue() alone.
        QTest::newRow("exchange of bytes 12..15")
            << Reports{report(
                   bytes({0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D}))}
            << QStringList{QStringLiteral("0000000000000000000000000B0A0D0C")} << 0 << 0;
    }
    void frameCutting()
    {
        QFETCH(Reports, reports);
        QFETCH(QStringList, values);
        QFETCH(int, pending);
        QFETCH(int, unaligned);
        FrameCutter cutter;
        QStringList cut;
        // One cutter takes all reports of a row, because a frame begun in one report may be
        // completed by the next.
        for (const QByteArray &r : reports)
            for (const QByteArray &f :
                 cutter.addReport(reinterpret_cast<const quint8 *>(r.constData()), int(r.size())))
                cut << frameToHex(f);
        QCOMPARE(cut, values);
        QCOMPARE(cutter.pendingSize(), qsizetype(pending));
        QCOMPARE(cutter.takeUnalignedCount(), unaligned);
        // Taking the count also clears it, so a second call gives 0.
        QCOMPARE(cutter.takeUnalignedCount(), 0);
    }

    // Data without any frame start must not pile up for ever. 66 reports of 31 bytes make 2046,
    // three more make 2049, and with 1024 bytes dropped 1025 remain.
    void pendingBytesAreBounded()
    {
        FrameCutter cutter;
        // The filler is not 0x10, so no frame can start in it, and the count byte of 31 matches
        // the data exactly.
        const QByteArray noise = bytes({31}) + QByteArray(31, 0x22);
        for (int i = 0; i < 66; ++i) // 2046 bytes
            cutter.addReport(reinterpret_cast<const quint8 *>(noise.constData()),
                             int(noise.size()));
        const QByteArray three = bytes({3, 0x22, 0x22, 0x22});
        cutter.addReport(reinterpret_cast<const quint8 *>(three.constData()), int(three.size()));
        QCOMPARE(cutter.pendingSize(), qsizetype(2049 - 1024));
    }

    void samplesFromNoiseAreReportedOnceASecond()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        // After a first frame, three reports of a stray byte and a frame, queued before reading
        // starts: read back to back, the first is reported at once and the other two a second
        // later, together.
        push(report(frame(9)));
        for (int i = 0; i < 3; ++i)
            push(report(bytes({0x7e}) + frame(i)));
        push(report(frame(3)));
        int samples = 0;
        // With `this` as context the lambda runs on the test's thread, so the counter needs no
        // lock.
        connect(hid.get(), &HID::frameReceived, this, [&samples] { ++samples; });
        hid->tavRead();
        QTRY_VERIFY_WITH_TIMEOUT(messageCount() >= 2, 5000);
        hid->close();
        // One aligned frame, three behind stray bytes and one more aligned frame make five; the
        // warnings add up to the three in the middle, as 1 and 2.
        QCOMPARE(samples, 5); // counted, not dropped
        const QString warning = QStringLiteral("HID TavRead Warning: %1 sample(s) were cut from "
                                               "data not aligned on a frame start; they may be "
                                               "noise");
        QCOMPARE(m_messages, (QStringList{warning.arg(1), warning.arg(2)}));
    }

    // A HID that was never opened answers each call with its failure value, logs nothing and
    // reaches no device. Closing it twice has to be harmless too.
    void unopenedHandleDoesNothing()
    {
        HID hid(0x04D9, 0xB564, m_api);
        QCOMPARE(await(hid.write(bytes({0, 2, '0', '\n'}))), -1);
        QCOMPARE(await(hid.sendFeatureReport(bytes({0, 1}))), -1);
        QCOMPARE(await(hid.discardPending()), -1);
        QCOMPARE(await(hid.readUntil(16, kAnyReply)), QByteArray());
        hid.tavRead();
        hid.close();
        hid.close();
        QCOMPARE(tavsim_hid_written_count(), 0);
        QVERIFY(m_messages.isEmpty());
    }

    void openFailureNamesTheIds()
    {
        tavsim_hid_set_open_fails(1);
        HID hid(0x04D9, 0xB564, m_api);
        QCOMPARE(hid.open(), -1);
        QVERIFY(!hid.isOpen());
        // The ids are logged in lower-case hexadecimal without leading zeros: 0x04D9 appears as
        // 0x4d9.
        QCOMPARE(m_messages,
                 QStringList{QStringLiteral("Failed to open HID device (VID 0x4d9, PID 0xb564)")});
    }

    void writesReachTheDevice()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        const QByteArray feature = bytes({0, 1, 0, 0xC2, 1, 0, 0, 0, 8});
        QCOMPARE(await(hid->sendFeatureReport(feature)), 9);
        // Laid out by hand instead of through the helper of the same name, which it hides here, so
        // that the bytes on the wire are checked independently.
        QByteArray command(33, 0);
        command[1] = 2;
        command[2] = '0';
        command[3] = '\n';
        QCOMPARE(await(hid->write(command)), 33);
        QByteArray seen(64, 0);
        // The simulator copies the stored report into the buffer and returns its length. The
        // buffer is larger than either report, so extra bytes would show in the length.
        QCOMPARE(tavsim_hid_feature(0, reinterpret_cast<uint8_t *>(seen.data()), 64), 9);
        QCOMPARE(seen.left(9), feature);
        QCOMPARE(tavsim_hid_written(0, reinterpret_cast<uint8_t *>(seen.data()), 64), 33);
        QCOMPARE(seen.left(33), command);
    }

    void writeErrorsAreReported_data()
    {
        QTest::addColumn<bool>("nullError");
        QTest::addColumn<QString>("message");
        QTest::newRow("with text") << false << "HID Write Error: The device was disconnected";
        // hidapi may have no error text to give. The null must then turn into an empty string,
        // which leaves the message ending after the colon.
        QTest::newRow("hid_error gives null") << true << "HID Write Error: ";
    }
    void writeErrorsAreReported()
    {
        QFETCH(bool, nullError);
        QFETCH(QString, message);
        auto hid = openDevice();
        QVERIFY(hid);
        tavsim_hid_unplug();
        tavsim_hid_set_error_null(nullError);
        QCOMPARE(await(hid->write(bytes({0, 2, 'H', '\n'}))), -1);
        QCOMPARE(m_messages, QStringList{message});
        QCOMPARE(hid->getError(),
                 nullError ? QString() : QStringLiteral("The device was disconnected"));
    }

    // A reply is 16 bytes long and begins at an 'I'; the rows differ in how the reports split it
    // and in what comes before it.
    void readUntil_data()
    {
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<bool>("checked"); // only a reply ending in "\n" is taken
        QTest::addColumn<QByteArray>("reply");
        const QByteArray answer = bytes({'I', 3, 2, 0, 0, 0, 0, 0, 0, 0, 0x13, 0, 0, 0, 0, '\n'});
        QTest::newRow("one report") << Reports{report(answer)} << true << answer;
        // The third report offers twelve bytes, 5 to 16, but only eleven are needed: 'I' with 1 to
        // 4 makes five, and 5 to 15 completes the sixteen.
        QTest::newRow("earlier report without I ignored")
            << Reports{bytes({1, 2, 3}), bytes({5, 'I', 1, 2, 3, 4}),
                       bytes({12, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}
            << false << bytes({'I', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        QTest::newRow("bytes before I dropped")
            << Reports{bytes({0x33, 0x44, 'I', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})}
            << false << bytes({'I', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        // The three parts carry 5, 7 and 4 bytes. A count byte taken for data would shift the rest
        // and spoil the comparison.
        QTest::newRow("count bytes of later reports left out")
            << Reports{report(answer.left(5)), report(answer.mid(5, 7)), report(answer.mid(12))}
            << true << answer;
        // Sixteen bytes from the first stray 'I' end on the fourteenth byte of the answer, from
        // the second on the fifteenth, and both are 0. Only those from the real 'I' end in a
        // newline, so the search must move on by one candidate at a time.
        QTest::newRow("refused candidates passed over")
            << Reports{report(frame(0x40)), report(bytes({'I', 'I'}) + answer)} << true << answer;
    }
    void readUntil()
    {
        QFETCH(Reports, reports);
        QFETCH(bool, checked);
        QFETCH(QByteArray, reply);
        auto hid = openDevice();
        QVERIFY(hid);
        for (const QByteArray &r : reports)
            push(r);
        QCOMPARE(await(hid->readUntil(16, checked ? kEndsWithNewline : kAnyReply)), reply);
    }

    void readUntilIsBounded_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("nothing like a reply") << frame() << QByteArray();
        // When time runs out, the incomplete reply is returned as far as it came, not thrown away.
        QTest::newRow("a reply that never ends") << bytes({'I', 1, 2, 3}) << bytes({'I', 1, 2, 3});
        // The data has no newline, so each full candidate is refused. The last 0x49 is at index 10
        // of its 17-byte frame, which leaves seven bytes, 0x49 to 0x4F.
        QTest::newRow("only sample bytes: what follows the last 0x49")
            << frame(0x40) + frame(0x40) + frame(0x40) << frame(0x40).mid(10);
    }
    void readUntilIsBounded()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, reply);
        constexpr int limitMs = 300;
        auto hid = openDevice();
        QVERIFY(hid);
        pushStream(input);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(await(hid->readUntil(16, kEndsWithNewline, limitMs)), reply);
        // With no acceptable reply the call has to use its whole time. No upper bound is checked,
        // as a slow machine could exceed one.
        QVERIFY(timer.elapsed() >= limitMs);
    }

    // The device answers behind the samples it had sent before: a 0x49 among their bytes is no
    // answer.
    void answerQueuesBehindWaitingInput()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        pushStream(frame(0x40)); // 0x49 at its tenth data byte
        QVERIFY(await(hid->write(command("I\n"))) > 0);
        // The check accepts anything, so it cannot be what keeps the 0x49 in the waiting sample
        // from being taken for the start of the answer.
        QCOMPARE(await(hid->readUntil(16, kAnyReply)), kDefaultAnswer);
    }

    void discardPendingEmptiesTheInput()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        push(report(frame()));
        pushStream(QByteArray(100, 'I'));
        // The result counts raw report bytes: 18 for the framed report and 104 for the stream, 122
        // in all.
        QCOMPARE(await(hid->discardPending()), 17 + 1 + 100 + 4); // with the count bytes
        QCOMPARE(await(hid->readUntil(1, kAnyReply, 100)), QByteArray());

        QVERIFY(startFastStream(*hid)); // a device that keeps streaming still ends the drain
        int drained = 0;                // QTRY_VERIFY evaluates once more at the end
        // Each call has to return although new samples keep coming, and the sum must reach 340
        // bytes, the size of twenty frames.
        QTRY_VERIFY((drained += await(hid->discardPending())) >= 20 * 17);

        tavsim_hid_unplug();
        QCOMPARE(await(hid->discardPending()), -1);
        QCOMPARE(m_messages,
                 QStringList{QStringLiteral("HID Drain Error: The device was disconnected")});
    }

    void readUntilStopsOnError()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        tavsim_hid_fail_reads(1000);
        QCOMPARE(await(hid->readUntil(16, kAnyReply)), QByteArray());
        // A single message shows that the call ends at the failure and does not report it again
        // until its time is up.
        QCOMPARE(m_messages,
                 QStringList{QStringLiteral("HID ReadUntil Error: Simulated read failure")});
    }

    void streamsSamplesInOrderAndClosesMidStream()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        QVERIFY(startFastStream(*hid));
        QStringList values;
        connect(hid.get(), &HID::frameReceived, this,
                [&](const QByteArray &frame) { values << frameToHex(frame); });
        hid->tavRead();
        QTRY_VERIFY(values.size() >= 200);
        // Closing has to stop the reading thread before the handle is released. The checks after
        // it are that no handle is left and that the list no longer grows.
        hid->close(); // while the I/O thread reads
        QCOMPARE(tavsim_hid_open_handles(), 0);
        QCOMPARE(m_messages, QStringList()); // a clean stream has nothing unaligned
        const qsizetype seen = values.size();
        // A frame signal still queued from the I/O thread would be delivered during this wait and
        // change the count.
        QTest::qWait(50);
        QCOMPARE(values.size(), seen);
        for (qsizetype i = 0; i < values.size(); ++i) {
            QCOMPARE(values[i].size(), 32);
            // The last four data bytes, after the exchange, hold a number that starts at 0 and
            // rises by one. Equality with the index shows at once that no sample was lost, doubled
            // or reordered.
            QCOMPARE(values[i].right(8).toUInt(nullptr, 16), uint(i)); // sequence numbers
        }
    }

    // The thread keeps trying after the unplug, and the pause between attempts is what keeps the
    // log from being flooded.
    void unpluggedDeviceReportsOncePerSecond()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        hid->tavRead();
        QElapsedTimer clock;
        clock.start();
        tavsim_hid_unplug();
        QTRY_VERIFY_WITH_TIMEOUT(messageCount() >= 3, 10000);
        const qint64 elapsed = clock.elapsed();
        hid->close();
        // Three reports are two pauses of a second apart, however slowly the machine runs.
        QVERIFY2(elapsed >= 1900, qPrintable(QString::number(elapsed)));
        for (const QString &m : m_messages)
            QCOMPARE(m, QStringLiteral("HID TavRead Error: The device was disconnected"));
    }

    // The owner hears of an unplug once, after every frame read before it.
    void unplugMidStreamFailsTheReadOnce()
    {
        auto hid = openDevice();
        QVERIFY(hid);
        QVERIFY(startFastStream(*hid));
        QStringList events;
        connect(hid.get(), &HID::frameReceived, this, [&] { events << QStringLiteral("frame"); });
        // Both signals append to one list, so the list records their order relative to each other
        // as well as their number.
        connect(hid.get(), &HID::readFailed, this, [&](const QString &error) { events << error; });
        hid->tavRead();
        QTRY_VERIFY(events.size() >= 20);
        tavsim_hid_unplug();
        const QString failure = QStringLiteral("The device was disconnected");
        // The failure being the last entry shows that the frames read earlier were delivered
        // first.
        QTRY_COMPARE(events.last(), failure);
        QTRY_VERIFY(m_messages.size() >= 2); // the I/O thread has failed again since
        // Later failures in the thread add messages to the log but no further signal to the owner.
        QCOMPARE(events.count(failure), 1);
        hid->close();
        QCOMPARE(tavsim_hid_open_handles(), 0);
    }

    void replugGivesAFreshDevice()
    {
        // Taken before the first device is opened, so that the comparison at the end reveals a
        // reading thread left behind by either handle.
        const int threads = threadCount();
        auto before = openDevice();
        QVERIFY(before);
        QVERIFY(startFastStream(*before));
        before->tavRead();
        QTRY_VERIFY(tavsim_hid_frames_sent() > 10);

        tavsim_hid_unplug();
        // While unplugged the device cannot be opened at all, in contrast to the old handle, which
        // still exists but fails its writes.
        QVERIFY(!openDevice());
        QCOMPARE(await(before->write(command("H\n"))), -1);
        tavsim_hid_replug();
        QCOMPARE(await(before->write(command("H\n"))), -1); // a handle from before stays dead
        // The replugged device has not been told to stream, and its count of frames starts over.
        QCOMPARE(tavsim_hid_frames_sent(), 0u);

        auto after = openDevice();
        QVERIFY(after);
        QVERIFY(await(after->write(command("I\n"))) > 0);
        // The default answer proves that the rate set through the old handle did not survive the
        // replug.
        QCOMPARE(await(after->readUntil(16, kEndsWithNewline)), kDefaultAnswer);
        QVERIFY(await(after->write(command("H\n"))) > 0);
        QStringList values;
        connect(after.get(), &HID::frameReceived, this,
                [&](const QByteArray &frame) { values << frameToHex(frame); });
        after->tavRead();
        QTRY_VERIFY(!values.isEmpty());
        // The numbering restarts with the device. A frame left over from the old stream would
        // carry a higher number.
        QCOMPARE(values.first().right(8), QStringLiteral("00000000")); // its first frame

        before->close();
        after->close();
        QCOMPARE(tavsim_hid_open_handles(), 0);
        QCOMPARE(threadCount(), threads);
    }

    // The load error has to help the user: it names the file that was asked for and also a
    // libhidapi-hidraw0 library.
    void missingLibraryNamesTheFile()
    {
        try {
            HidApi api(QStringLiteral("libhidapi-missing.so.0"));
            QFAIL("no error");
        } catch (const LibraryLoadError &error) {
            const QString text = QString::fromStdString(error.what());
            QVERIFY2(text.contains(QStringLiteral("libhidapi-missing.so.0")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("libhidapi-hidraw0")), qPrintable(text));
        }
    }
};

// Runs on a QCoreApplication without a display; the event loop it provides is what delivers the
// signals of the I/O thread.
QTEST_GUILESS_MAIN(TstHid)
#include "tst_hid.moc"
