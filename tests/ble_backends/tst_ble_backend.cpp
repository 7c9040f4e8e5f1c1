/*
 * Checks the two-way translation between the plugin's method channel and a backend's typed
 * interface, without a real radio. In one direction a method name and a map of arguments go in at
 * the channel, and the test compares the text of the typed call that a recording backend noted and
 * the reply that came back. In the other direction the backend's report methods are called
 * directly, and the test listens at the application's end of the same channels. Both ends share
 * one BleChannels object, which is created before the backend and outlives it. Replies and reports
 * may need the event loop, so the tests process events before they compare.
 */
#include "ble_backends/ble_backend.h"
#include "quick_blue_plus/method_channel_quick_blue_plus.h"
#include "support/await_task.h"

#include <QtTest>

namespace
{

// A backend that writes down each typed call it gets and answers as told, and reports on demand.
class RecordingBackend : public BleBackend
{
public:
    explicit RecordingBackend(BleChannels &channels) : BleBackend(channels, nullptr) {}

    // One text per call, in the order of arrival, with the arguments separated by spaces; the
    // expected texts in the test table use the same form.
    QStringList calls;
    // Only record() reads this, so it has no effect on calls that carry no Answer, such as
    // stopScan or connectDevice. Unset means success.
    std::optional<QString> failWith; // the error code the answered requests get

    // Leaves no trace in calls, which is why the "available" row expects an empty call.
    bool isBluetoothAvailable() override { return true; }
    void startScan(const Answer &answer) override { record("startScan", answer); }
    void stopScan() override { calls << QStringLiteral("stopScan"); }
    void connectDevice(const QString &deviceId) override { calls << "connectDevice " + deviceId; }
    void disconnectDevice(const QString &deviceId) override
    {
        calls << "disconnectDevice " + deviceId;
    }
    void discoverServices(const QString &deviceId) override
    {
        calls << "discoverServices " + deviceId;
    }
    // The on/off text shows which bool the channel's bleInputProperty string was turned into.
    void setNotifiable(const QString &deviceId, const QString &service,
                       const QString &characteristic, bool notify, const Answer &answer) override
    {
        record(QStringLiteral("setNotifiable %1 %2 %3 %4")
                   .arg(deviceId, service, characteristic, notify ? "on" : "off"),
               answer);
    }
    void requestMtu(const QString &deviceId, int expectedMtu) override
    {
        calls << QStringLiteral("requestMtu %1 %2").arg(deviceId).arg(expectedMtu);
    }
    // The bytes are noted as hex, so that values outside printable text, such as ff, can be
    // compared exactly.
    void writeValue(const QString &deviceId, const QString &service, const QString &characteristic,
                    const QByteArray &value, const Answer &answer) override
    {
        record(QStringLiteral("writeValue %1 %2 %3 %4")
                   .arg(deviceId, service, characteristic, QString::fromLatin1(value.toHex())),
               answer);
    }

    using BleBackend::reportConnection;
    using BleBackend::reportMtu;
    using BleBackend::reportScanError;
    using BleBackend::reportScanResult;
    using BleBackend::reportService;
    using BleBackend::reportValue;

private:
    // Notes the call before answering, so a refused request still appears in calls. Each request
    // gets exactly one answer, either fail or done.
    void record(const QString &call, const Answer &answer)
    {
        calls << call;
        if (failWith)
            answer.fail(*failWith, QStringLiteral("refused"));
        else
            answer.done();
    }
};

// The reply to one call on the method channel: its value as text, or "error CODE: MESSAGE".
QString replyTo(BleChannels &channels, const QString &method, const QVariantMap &arguments)
{
    QFuture<QVariant> reply = channels.methods.invokeMethod(method, arguments);
    // Waiting on the future without processing events would block this thread, and with it an
    // answer that has to come through its event loop.
    while (!reply.isFinished())
        QCoreApplication::processEvents();
    // result() throws the exception stored in the future, so a failed call lands in the catch
    // branch below instead of giving a value.
    try {
        const QVariant value = reply.result();
        // A call that succeeds without a value gives a null variant, shown as "null"; a bool true
        // becomes "true".
        return value.isNull() ? QStringLiteral("null") : value.toString();
    } catch (const PlatformError &error) {
        // what() already holds the code and the message, so a refusal with Unavailable reads
        // "error Unavailable: refused".
        return QStringLiteral("error ") + QString::fromUtf8(error.what());
    }
}

} // namespace

// The one place where the plugin channels' method calls become typed calls of a backend, and the
// backend's reports become the channels' events and messages again.
class TstBleBackend : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a channel method with its arguments, whether the backend is told to refuse,
    // the typed call expected and the reply expected. An empty call means that the backend must
    // have recorded nothing.
    void methodCallsBecomeTypedCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("reply");
        const QVariantMap device{{"deviceId", "d"}};
        const QVariantMap notify{{"deviceId", "d"},
                                 {"service", "s"},
                                 {"characteristic", "c"},
                                 {"bleInputProperty", "notification"}};
        // Starts as a copy of the map above; insert() replaces the value of an existing key, so
        // the two differ only in bleInputProperty.
        QVariantMap off = notify;
        off.insert("bleInputProperty", "disabled");
        const QVariantMap write{{"deviceId", "d"},
                                {"service", "s"},
                                {"characteristic", "c"},
                                {"value", QByteArray::fromHex("45ff")},
                                {"bleOutputProperty", "withResponse"}};
        QTest::newRow("available") << "isBluetoothAvailable" << QVariantMap{} << false << ""
                                   << "true";
        QTest::newRow("scan") << "startScan" << QVariantMap{} << false << "startScan"
                              << "null";
        QTest::newRow("scan refused") << "startScan" << QVariantMap{} << true << "startScan"
                                      << "error Unavailable: refused";
        // Refusal is switched on here and the reply is still "null": stopScan has no Answer
        // through which a backend could fail it.
        QTest::newRow("stop") << "stopScan" << QVariantMap{} << true << "stopScan"
                              << "null";
        QTest::newRow("connect") << "connect" << device << false << "connectDevice d"
                                 << "null";
        QTest::newRow("disconnect") << "disconnect" << device << false << "disconnectDevice d"
                                    << "null";
        QTest::newRow("discover") << "discoverServices" << device << false << "discoverServices d"
                                  << "null";
        // The number travels as an int in the map and must come out unchanged as the second
        // argument.
        QTest::newRow("mtu") << "requestMtu" << QVariantMap{{"deviceId", "d"}, {"expectedMtu", 180}}
                             << false << "requestMtu d 180"
                             << "null";
        QTest::newRow("notify on") << "setNotifiable" << notify << false << "setNotifiable d s c on"
                                   << "null";
        QTest::newRow("notify off") << "setNotifiable" << off << false << "setNotifiable d s c off"
                                    << "null";
        QTest::newRow("write") << "writeValue" << write << false << "writeValue d s c 45ff"
                               << "null";
        QTest::newRow("write refused") << "writeValue" << write << true << "writeValue d s c 45ff"
                                       << "error Unavailable: refused";
        // A method with no typed counterpart must be answered with an error that names it, and
        // must not reach the backend.
        QTest::newRow("unknown method") << "readValue" << device << false << ""
                                        << "error NotImplemented: readValue";
    }
    void methodCallsBecomeTypedCalls()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(bool, refuse);
        QFETCH(QString, call);
        QFETCH(QString, reply);
        BleChannels channels;
        // Declared after the channels it refers to, so it is destroyed before them.
        RecordingBackend backend(channels);
        if (refuse)
            backend.failWith = QStringLiteral("Unavailable");
        // Comes before the check of calls because it waits for the reply; by then the backend has
        // been called.
        QCOMPARE(replyTo(channels, method, arguments), reply);
        // Compares the whole list, so a call made twice or an additional call fails the row too.
        QCOMPARE(backend.calls, call.isEmpty() ? QStringList{} : QStringList{call});
    }

    // What a backend reports reaches the application's end of the channels as the plugin's
    // messages would.
    void reportsReachTheApplication()
    {
        BleChannels channels;
        RecordingBackend backend(channels);
        MethodChannelQuickBluePlus platform(channels, Clock::system());
        // One list for all callbacks, so the final comparison also checks the order across
        // different kinds of report.
        QStringList heard;
        platform.onConnectionChanged = [&heard](const QString &id, BlueConnectionState state) {
            heard << QStringLiteral("connection %1 %2").arg(id, toString(state));
        };
        platform.onServiceDiscovered = [&heard](const QString &id, const QString &service,
                                                const QStringList &characteristics) {
            heard
                << QStringLiteral("service %1 %2 [%3]").arg(id, service, characteristics.join(','));
        };
        platform.onValueChanged = [&heard](const QString &id, const QString &characteristic,
                                           const QByteArray &value) {
            heard << QStringLiteral("value %1 %2 %3")
                         .arg(id, characteristic, QString::fromLatin1(value.toHex()));
        };
        // The three callbacks use different prefixes, so the test can tell a result that could not
        // be read from a scan that failed.
        platform.listenScanResults(
            [&heard](const BlueScanResult &result) { heard << result.toString(); },
            [&heard](const QString &error) { heard << "malformed " + error; },
            [&heard](const QString &error) { heard << "failed " + error; });
        QCoreApplication::processEvents(); // the subscription reaches the backend

        // The length is given explicitly, so the array holds exactly the bytes 1 and 2, which
        // appear as [1, 2] in the expected text.
        backend.reportScanResult(QStringLiteral("Tavolin A"), QStringLiteral("1"), -60,
                                 QByteArray("\x01\x02", 2), std::nullopt);
        // A device without a name or manufacturer data must still be reported: the name comes out
        // empty and the data as [].
        backend.reportScanResult(QString(), QStringLiteral("2"), -70, std::nullopt, std::nullopt);
        backend.reportScanError(QStringLiteral("ScanFailed"), QStringLiteral("busy"));
        backend.reportConnection(QStringLiteral("1"), BlueConnectionState::connected);
        backend.reportService(QStringLiteral("1"), QStringLiteral("s"), {"a", "b"});
        backend.reportValue(QStringLiteral("1"), QStringLiteral("c"), QByteArray::fromHex("00ab"));
        // The request is started before the report, so that somebody is waiting for the MTU when
        // it arrives. The result is the reported 23, not the 180 asked for.
        auto mtu = platform.requestMtu(QStringLiteral("1"), 180, 1000);
        backend.reportMtu(QStringLiteral("1"), 23);
        QCOMPARE(awaitTask(std::move(mtu)), 23);

        // Retries while processing events, since reports need not have arrived when the report
        // calls return. The extra parentheses keep the commas of the list from splitting the
        // macro's arguments.
        QTRY_COMPARE(heard, (QStringList{
                                "BlueScanResult{name: Tavolin A, deviceId: 1, "
                                "manufacturerDataHead: [1, 2], rssi: -60}",
                                "BlueScanResult{name: , deviceId: 2, manufacturerDataHead: [], "
                                "rssi: -70}",
                                "failed ScanFailed: busy",
                                "connection 1 connected",
                                "service 1 s [a,b]",
                                "value 1 c 00ab",
                            }));
    }

    // Once the backend is gone, nothing answers: the application hears that no plugin is there.
    void aBackendAnswersOnlyWhileItLives()
    {
        BleChannels channels;
        // reset() destroys the backend at once, while the channels live on; the call below
        // therefore meets channels whose backend has come and gone.
        std::make_unique<RecordingBackend>(channels).reset();
        QCOMPARE(replyTo(channels, QStringLiteral("connect"), {{"deviceId", "d"}}),
                 QStringLiteral("error MissingPlugin: No implementation found for method connect "
                                "on channel quick_blue_plus/method"));
    }
};

QTEST_GUILESS_MAIN(TstBleBackend)
#include "tst_ble_backend.moc"
