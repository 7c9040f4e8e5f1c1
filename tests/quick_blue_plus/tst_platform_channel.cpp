/*
 * Feeds connector messages to a MethodChannelQuickBluePlus and checks what comes out of it. A
 * dispatched message travels through handleConnectorMessage() to one of three callbacks, which
 * write a text line into m_calls, so a row can compare content and order as plain strings. MTU
 * reports take another way out: they complete the pending requestMtu() coroutines, and a request
 * left without an answer ends in an exception. The remaining tests parse scan results and
 * connection states directly, without the platform object.
 */
#include "quick_blue_plus/method_channel_quick_blue_plus.h"
#include "support/await_task.h"
#include "support/fake_ble_plugin.h"

#include <QtTest>

class TstPlatformChannel : public QObject
{
    Q_OBJECT
private:
    // Declared before m_platform, so it is destroyed after it. The MTU test also gives these
    // channels to its fake plugin, which is how that plugin sees the platform's calls.
    BleChannels m_channels;
    std::unique_ptr<MethodChannelQuickBluePlus> m_platform;
    QStringList m_calls;

private slots:
    void init()
    {
        // Qt Test runs init() before each data row, so neither callbacks nor recorded calls carry
        // over from one row to the next.
        m_platform = std::make_unique<MethodChannelQuickBluePlus>(m_channels, Clock::system());
        m_calls.clear();
        m_platform->onConnectionChanged = [this](const QString &id, BlueConnectionState s) {
            // Both arguments go into a single arg() call, so a percent sign inside an id would not
            // be taken as a placeholder for the next argument.
            m_calls << QStringLiteral("connection %1 %2").arg(id, toString(s));
        };
        m_platform->onServiceDiscovered = [this](const QString &id, const QString &service,
                                                 const QStringList &list) {
            m_calls << QStringLiteral("service %1 %2 [%3]").arg(id, service, list.join(','));
        };
        m_platform->onValueChanged = [this](const QString &id, const QString &c,
                                            const QByteArray &v) {
            m_calls << QStringLiteral("value %1 %2 %3").arg(id, c, QString::fromLatin1(v.toHex()));
        };
    }
    void cleanup() { m_platform.reset(); }

    void dispatch_data()
    {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<QStringList>("calls");
        // The bytes 0, 171 and 16 are 00, ab and 10 in hexadecimal, hence the 00ab10 expected
        // below. The leading zero byte shows that the value is not cut at a null.
        const QVariantMap value{{"characteristic", "fff6"}, {"value", QVariantList{0, 171, 16}}};
        // Both keys are valid here, yet just one callback may run: the connection state takes
        // precedence and the value is dropped.
        QTest::newRow("connection wins over value") << QVariantMap{{"deviceId", "d"},
                                                                   {"ConnectionState", "connected"},
                                                                   {"characteristicValue", value}}
                                                    << QStringList{"connection d connected"};
        QTest::newRow("service discovered")
            << QVariantMap{{"deviceId", "d"},
                           {"ServiceState", "discovered"},
                           {"service", "s"},
                           {"characteristics", QStringList{"a", "b"}}}
            << QStringList{"service d s [a,b]"};
        // An empty list is still reported, as []. The list type differs from the row above too:
        // QVariantList here, QStringList there, and both must be accepted.
        QTest::newRow("empty characteristics") << QVariantMap{{"deviceId", "d"},
                                                              {"ServiceState", "discovered"},
                                                              {"service", "s"},
                                                              {"characteristics", QVariantList{}}}
                                               << QStringList{"service d s []"};
        QTest::newRow("other service state ignored")
            << QVariantMap{{"deviceId", "d"}, {"ServiceState", "discovering"}, {"service", "s"}}
            << QStringList{};
        QTest::newRow("value as byte list")
            << QVariantMap{{"deviceId", "d"}, {"characteristicValue", value}}
            << QStringList{"value d fff6 00ab10"};
        QTest::newRow("unknown state")
            << QVariantMap{{"deviceId", "d"}, {"ConnectionState", "connecting"}} << QStringList{};
        // QVariant could turn 7 into the text "7". The row demands that the type itself is checked
        // and the message dropped.
        QTest::newRow("device id not a text")
            << QVariantMap{{"deviceId", 7}, {"ConnectionState", "connected"}} << QStringList{};
        // A byte ends at 255. Narrowing 300 without a range check would deliver 44 (300 - 256) as
        // if it were real data.
        QTest::newRow("byte out of range")
            << QVariantMap{{"deviceId", "d"},
                           {"characteristicValue",
                            QVariantMap{{"characteristic", "c"}, {"value", QVariantList{300}}}}}
            << QStringList{};
        QTest::newRow("no known key") << QVariantMap{{"deviceId", "d"}} << QStringList{};
    }
    void dispatch()
    {
        QFETCH(QVariantMap, message);
        QFETCH(QStringList, calls);
        m_platform->handleConnectorMessage(message);
        QCOMPARE(m_calls, calls);
        // A malformed message fails alone: the next one is handled.
        m_platform->handleConnectorMessage(
            QVariantMap{{"deviceId", "e"}, {"ConnectionState", "disconnected"}});
        // For rows that expect no calls this is the sole entry in m_calls, so it also proves that
        // the callbacks still work after a rejected message.
        QCOMPARE(m_calls.last(), QStringLiteral("connection e disconnected"));
    }

    // Three devices ask for their MTU at once (as sensors that come back together do), and the
    // reports arrive in one turn: each request gets the report of its own device, or, from a
    // plugin that names no device, the reports in the order asked. A report nobody waits for, or
    // that comes again or after the wait ended, reaches nobody.
    void mtuReportsAnswerTheirOwnRequest_data()
    {
        QTest::addColumn<QVariantList>("reports");
        QTest::addColumn<QStringList>("answers"); // of devices a, b and c
        // An invalid QVariant, written {} in the rows, leaves the deviceId key out altogether.
        // That is the form of a plugin that names no device.
        const auto report = [](const QVariant &device, int mtu) {
            QVariantMap map{{"mtuConfig", mtu}};
            if (device.isValid())
                map.insert("deviceId", device);
            return QVariant(map);
        };
        // Reports arrive as b, c, a, while the answers are listed as a, b, c. Matching by arrival
        // would give 185, 100, 23 instead.
        QTest::newRow("named, in another order")
            << QVariantList{report("b", 185), report("c", 100), report("a", 23)}
            << QStringList{"23", "185", "100"};
        // The second report for a finds no waiting request of a. It must not fall through to b,
        // which is still waiting and therefore ends with "none".
        QTest::newRow("named, twice for one")
            << QVariantList{report("a", 23), report("a", 50), report("c", 100)}
            << QStringList{"23", "none", "100"};
        QTest::newRow("without a device, in the order asked")
            << QVariantList{report({}, 23), report({}, 185), report({}, 100)}
            << QStringList{"23", "185", "100"};
        QTest::newRow("for a device that did not ask")
            << QVariantList{report("d", 23), report("b", 185)}
            << QStringList{"none", "185", "none"};
        // A device id of the wrong type is not the same as no device id. Treated as unnamed, this
        // report would hand 23 to a, the first in the queue.
        QTest::newRow("device id not a text")
            << QVariantList{report(7, 23), report("c", 100)} << QStringList{"none", "none", "100"};
    }
    void mtuReportsAnswerTheirOwnRequest()
    {
        QFETCH(QVariantList, reports);
        QFETCH(QStringList, answers);
        FakeBlePlugin plugin(m_channels);
        std::vector<QCoro::Task<int>> requests;
        // All three requests are started before the first report is delivered, so they are pending
        // together and a mix-up between devices can show.
        for (const char *device : {"a", "b", "c"})
            requests.push_back(m_platform->requestMtu(QString::fromLatin1(device), 180, 200));
        for (const QVariant &report : reports)
            m_platform->handleConnectorMessage(report);
        QStringList got;
        for (QCoro::Task<int> &request : requests) {
            try {
                // A Task can only be moved, so each is handed over once and its element is not
                // touched again. A request without a report throws from here and becomes "none".
                got << QString::number(awaitTask(std::move(request)));
            } catch (const std::runtime_error &) {
                got << QStringLiteral("none");
            }
        }
        QCOMPARE(got, answers);
        // One call per device must have reached the plugin: requests that wait at the same time
        // are not merged into one.
        QCOMPARE(plugin.methods(), (QStringList{"requestMtu", "requestMtu", "requestMtu"}));
        // Reports once every wait has ended.
        for (const QVariant &report : reports)
            m_platform->handleConnectorMessage(report);
        // Turns the event loop for 20 ms while the plugin still exists, so that anything the late
        // reports have queued runs inside this test and not in a later one.
        QTest::qWait(20);
    }
    void dispatchTypedValue()
    {
        // The backends' form of a notified value: the same call as the map form.
        m_platform->handleConnectorMessage(QVariant::fromValue(BlueCharacteristicValue{
            QStringLiteral("d"), QStringLiteral("fff6"), QByteArray::fromHex("00ab10")}));
        QCOMPARE(m_calls, QStringList{"value d fff6 00ab10"});
    }

    void scanResultFromMap()
    {
        const BlueScanResult full =
            BlueScanResult::fromMap({{"name", "Tavolin A"},
                                     {"deviceId", "42"},
                                     {"rssi", -60},
                                     {"manufacturerDataHead", QByteArray("\x01\x02", 2)}});
        QCOMPARE(full.toString(), QStringLiteral("BlueScanResult{name: Tavolin A, deviceId: 42, "
                                                 "manufacturerDataHead: [1, 2], rssi: -60}"));
        // The name is empty but present, which is accepted. Leaving the key out, as further down,
        // is an error.
        const BlueScanResult bare =
            BlueScanResult::fromMap({{"name", ""}, {"deviceId", "42"}, {"rssi", -60}});
        // Absent data stays distinguishable from present data in the field, although toString()
        // prints [] for it.
        QVERIFY(!bare.manufacturerDataHead);
        QCOMPARE(bare.toString(),
                 QStringLiteral(
                     "BlueScanResult{name: , deviceId: 42, manufacturerDataHead: [], rssi: -60}"));
        // Placeholders inside the texts must come out unchanged. Building the string with chained
        // arg() calls would replace the %1 or %2 of a name or id with a later field.
        const BlueScanResult odd =
            BlueScanResult::fromMap({{"name", "Tavolin %1 %4"}, {"deviceId", "%2"}, {"rssi", -60}});
        QCOMPARE(odd.toString(), QStringLiteral("BlueScanResult{name: Tavolin %1 %4, deviceId: %2, "
                                                "manufacturerDataHead: [], rssi: -60}"));
        QVERIFY_THROWS_EXCEPTION(MalformedMessage,
                                 BlueScanResult::fromMap({{"deviceId", "42"}, {"rssi", -60}}));
        QVERIFY_THROWS_EXCEPTION(
            MalformedMessage,
            BlueScanResult::fromMap({{"name", "x"}, {"deviceId", "42"}, {"rssi", "loud"}}));
        // manufacturerData may be missing, as the results above show, but a value of the wrong
        // type is rejected instead of being treated as missing.
        QVERIFY_THROWS_EXCEPTION(
            MalformedMessage,
            BlueScanResult::fromMap(
                {{"name", "x"}, {"deviceId", "42"}, {"rssi", 1}, {"manufacturerData", 5}}));
        QVERIFY(parseConnectionState(QStringLiteral("disconnected")) ==
                BlueConnectionState::disconnected);
        // State names are matched with their case: "connected" is a state, "Connected" is
        // malformed.
        QVERIFY_THROWS_EXCEPTION(MalformedMessage,
                                 parseConnectionState(QStringLiteral("Connected")));
    }
};

QTEST_GUILESS_MAIN(TstPlatformChannel)
#include "tst_platform_channel.moc"
