#include "quick_blue_plus/method_channel_quick_blue_plus.h"

#include <QtTest>

class TstPlatformChannel : public QObject
{
    Q_OBJECT
private:
    MethodChannelQuickBluePlus *m_platform = nullptr;
    QStringList m_calls;

private slots:
    void init()
    {
        m_platform = new MethodChannelQuickBluePlus;
        m_calls.clear();
        m_platform->onConnectionChanged = [this](const QString &id, BlueConnectionState s) {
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
        connect(m_platform, &MethodChannelQuickBluePlus::mtuReported, this,
                [this](int mtu) { m_calls << QStringLiteral("mtu %1").arg(mtu); });
    }
    void cleanup() { delete m_platform; }

    void dispatch_data()
    {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<QStringList>("calls");
        const QVariantMap value{{"characteristic", "fff6"}, {"value", QVariantList{0, 171, 16}}};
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
        QTest::newRow("mtu") << QVariantMap{{"mtuConfig", 180}} << QStringList{"mtu 180"};
        QTest::newRow("unknown state")
            << QVariantMap{{"deviceId", "d"}, {"ConnectionState", "connecting"}} << QStringList{};
        QTest::newRow("device id not a text")
            << QVariantMap{{"deviceId", 7}, {"ConnectionState", "connected"}} << QStringList{};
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
        m_platform->handleConnectorMessage(QVariantMap{{"mtuConfig", 23}});
        QCOMPARE(m_calls.last(), QStringLiteral("mtu 23"));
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
        const BlueScanResult bare =
            BlueScanResult::fromMap({{"name", ""}, {"deviceId", "42"}, {"rssi", -60}});
        QVERIFY(!bare.manufacturerDataHead);
        QCOMPARE(bare.toString(),
                 QStringLiteral(
                     "BlueScanResult{name: , deviceId: 42, manufacturerDataHead: [], rssi: -60}"));
        const BlueScanResult odd =
            BlueScanResult::fromMap({{"name", "Tavolin %1 %4"}, {"deviceId", "%2"}, {"rssi", -60}});
        QCOMPARE(odd.toString(), QStringLiteral("BlueScanResult{name: Tavolin %1 %4, deviceId: %2, "
                                                "manufacturerDataHead: [], rssi: -60}"));
        QVERIFY_THROWS_EXCEPTION(MalformedMessage,
                                 BlueScanResult::fromMap({{"deviceId", "42"}, {"rssi", -60}}));
        QVERIFY_THROWS_EXCEPTION(
            MalformedMessage,
            BlueScanResult::fromMap({{"name", "x"}, {"deviceId", "42"}, {"rssi", "loud"}}));
        QVERIFY_THROWS_EXCEPTION(
            MalformedMessage,
            BlueScanResult::fromMap(
                {{"name", "x"}, {"deviceId", "42"}, {"rssi", 1}, {"manufacturerData", 5}}));
        QVERIFY(parseConnectionState(QStringLiteral("disconnected")) ==
                BlueConnectionState::disconnected);
        QVERIFY_THROWS_EXCEPTION(MalformedMessage,
                                 parseConnectionState(QStringLiteral("Connected")));
    }
};

QTEST_GUILESS_MAIN(TstPlatformChannel)
#include "tst_platform_channel.moc"
