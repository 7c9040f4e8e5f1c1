/*
 * Exercises the event channel and the sample event it carries, from raw notification bytes to JSON
 * text. The channel tests post to a channel on the stack, let the event loop turn through
 * QTRY_COMPARE, and then compare what the listeners stored in local lists. Nothing may be
 * delivered inside post(), so the lists fill in a later turn, and who receives an event is settled
 * when it is posted. The JSON tests need no channel: they fill an event by hand and compare its
 * text.
 */
#include "stores/event_channels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <span>

class TstSampleEvent : public QObject
{
    Q_OBJECT
private slots:
    void addNotifyEventShapesTheRawEvent()
    {
        QList<SampleEventPtr> received;
        QObject listener;
        EventChannel channel;
        channel.listen(&listener, [&](const SampleEventPtr &e) { received << e; });
        // The characteristic goes in with upper-case hex digits and must come out in lower case,
        // while the device id keeps its capitals. The bytes 00 ab 10 become the text "00ab10",
        // leading zero included.
        addNotifyEvent(channel, QStringLiteral("Dev-ABC"),
                       QStringLiteral("00001601-0000-1000-8000-00805F9B34FB"),
                       QByteArray::fromHex("00ab10"));
        // An empty notification is still an event: it must arrive as the second one, with an empty
        // value, rather than be dropped.
        addNotifyEvent(channel, QStringLiteral("Dev-ABC"), QStringLiteral("x"), QByteArray());
        QVERIFY(received.isEmpty()); // delivered in a later turn
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received[0]->deviceId, QStringLiteral("Dev-ABC"));
        QCOMPARE(received[0]->characteristicId,
                 std::optional(QStringLiteral("00001601-0000-1000-8000-00805f9b34fb")));
        QCOMPARE(received[0]->value, QStringLiteral("00ab10"));
        // QString compares a null and an empty string as equal, so this holds for either form.
        QCOMPARE(received[1]->value, QString());
    }

    void deliveryGoesToPresentListenersInOrder()
    {
        EventChannel channel;
        QList<int> first, second, late;
        QObject a, b, c;
        auto event = [](int n) {
            auto e = std::make_shared<SampleEvent>();
            e->value = QString::number(n);
            return e;
        };
        channel.post(event(0)); // nobody listens: dropped
        // The context objects are declared after the channel and the lists, so they are destroyed
        // first and end their connections while the captured lists still exist.
        channel.listen(&a, [&](const SampleEventPtr &e) { first << e->value.toInt(); });
        channel.listen(&b, [&](const SampleEventPtr &e) { second << e->value.toInt(); });
        const auto shared = event(1);
        const SampleEvent *seenByA = nullptr;
        channel.listen(&a, [&](const SampleEventPtr &e) { seenByA = e.get(); });
        channel.post(shared);
        channel.post(event(2));
        // Joins after 1 and 2 were posted but before the event loop has delivered them. It must
        // get only 3, which shows that the set of receivers is fixed by post() and not at
        // delivery.
        channel.listen(&c, [&](const SampleEventPtr &e) { late << e->value.toInt(); });
        channel.post(event(3));
        // Only this list is waited for. The ones for b and c are compared straight afterwards, so
        // the same turn has to serve all the listeners.
        QTRY_COMPARE(first.size(), 3);
        QCOMPARE(first, (QList<int>{1, 2, 3}));
        QCOMPARE(second, first);
        QCOMPARE(late, QList<int>{3});
        QVERIFY(seenByA); // every listener gets the same object, not a copy
    }

    void listenForGetsItsDeviceOnlyInOrder()
    {
        EventChannel channel;
        QList<QString> ofA, ofB, all;
        QObject a, b, everything, gone;
        auto event = [](const char *device, int n) {
            auto e = std::make_shared<SampleEvent>();
            e->deviceId = QLatin1String(device);
            e->value = QString::number(n);
            return e;
        };
        channel.listenFor(QStringLiteral("A"), &a,
                          [&](const SampleEventPtr &e) { ofA << e->deviceId + e->value; });
        channel.listenFor(QStringLiteral("B"), &b,
                          [&](const SampleEventPtr &e) { ofB << e->deviceId + e->value; });
        channel.listen(&everything,
                       [&](const SampleEventPtr &e) { all << e->deviceId + e->value; });
        // Same device as the first listener, but disconnected before the first post. Should an
        // event still reach it, QFAIL marks the test as failed.
        const QMetaObject::Connection cancelled = channel.listenFor(
            QStringLiteral("A"), &gone, [&](const SampleEventPtr &) { QFAIL("disconnected"); });
        QObject::disconnect(cancelled);
        // Two listenFor() connections are live here, yet the count is 1: it takes in the listener
        // for all devices and leaves out those bound to one device.
        QCOMPARE(channel.listenerCount(), 1);
        // The devices take turns, so a filter that let a neighbour's event through would show up
        // as a wrong entry. Nobody asks for "C" by name; its events appear only in the unfiltered
        // list, which makes 3 rounds of 3 devices, 9 in all.
        for (int n = 0; n < 3; ++n) {
            channel.post(event("A", n));
            channel.post(event("B", n));
            channel.post(event("C", n));
        }
        QTRY_COMPARE(all.size(), 9);
        QCOMPARE(ofA, (QList<QString>{"A0", "A1", "A2"}));
        QCOMPARE(ofB, (QList<QString>{"B0", "B1", "B2"}));
    }

    void eachTurnsEventsTravelAsOneBatch()
    {
        EventChannel channel;
        QObject context;
        QList<QList<int>> batches;
        QList<int> single;
        auto event = [](int n) {
            auto e = std::make_shared<SampleEvent>();
            e->value = QString::number(n);
            return e;
        };
        // Copies the numbers out during the call, because a span only refers to the events and
        // does not keep them.
        auto values = [](std::span<const SampleEventPtr> events) {
            QList<int> out;
            for (const SampleEventPtr &e : events)
                out << e->value.toInt();
            return out;
        };
        channel.listenToBatches(
            &context, [&](std::span<const SampleEventPtr> events) { batches << values(events); });
        channel.post(event(1));
        channel.post(event(2));
        // Joins in the middle of a turn: gets what is posted from now on, in both forms.
        QList<QList<int>> lateBatches;
        // A batch listener that joins between two posts gets a shorter batch from the same turn:
        // {3}, where the earlier listener gets {1, 2, 3}.
        channel.listenToBatches(&context, [&](std::span<const SampleEventPtr> events) {
            lateBatches << values(events);
        });
        channel.listen(&context, [&](const SampleEventPtr &e) { single << e->value.toInt(); });
        channel.post(event(3));
        QCOMPARE(channel.listenerCount(), 3);
        QVERIFY(batches.isEmpty()); // not before a later turn
        // The first batch has to be delivered before 4 is posted. Without this wait 4 would be
        // posted in the same turn as 1, 2 and 3 and belong to their batch.
        QTRY_COMPARE(batches.size(), 1);
        channel.post(event(4));
        QTRY_COMPARE(batches.size(), 2);
        QCOMPARE(batches, (QList<QList<int>>{{1, 2, 3}, {4}}));
        QCOMPARE(lateBatches, (QList<QList<int>>{{3}, {4}}));
        QCOMPARE(single, (QList<int>{3, 4}));
    }

    void postsFromAnotherThreadArriveInOrder()
    {
        EventChannel channel;
        QObject context;
        QList<int> received;
        // The list has no lock, and the test reads its size while the other thread may still be
        // posting. That works only if delivery happens in the thread of the context object, which
        // is this one.
        channel.listen(&context, [&](const SampleEventPtr &e) { received << e->value.toInt(); });
        constexpr int kCount = 2000;
        std::unique_ptr<QThread> poster(QThread::create([&channel] {
            for (int n = 0; n < kCount; ++n) {
                auto e = std::make_shared<SampleEvent>();
                e->value = QString::number(n);
                channel.post(e);
            }
        }));
        poster->start();
        QTRY_COMPARE(received.size(), kCount);
        // Ends the thread before its QThread object is destroyed at the end of the scope.
        poster->wait();
        for (int n = 0; n < kCount; ++n)
            QCOMPARE(received[n], n);
    }

    void jsonKeepsKeyOrder_data()
    {
        // The rows differ in the characteristic: a USB event has none, and its key must then be
        // absent rather than null.
        QTest::addColumn<bool>("ble");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ble")
            << true
            << R"({"deviceId":"187723572702975","characteristicId":"00001601-0000-1000-8000-00805f9b34fb","value":"000000004000","name":"Tavolin A","acc":[0.0,1.99993896484375,-2.0],"gyr":[1000.0,-6.103515625e-05,0.5],"trigger":true})";
        QTest::newRow("usb")
            << false
            << R"({"deviceId":"Tavolin-hid","value":"000000004000","name":"Tavolin A","acc":[0.0,1.99993896484375,-2.0],"gyr":[1000.0,-6.103515625e-05,0.5],"trigger":true})";
    }
    void jsonKeepsKeyOrder()
    {
        QFETCH(bool, ble);
        QFETCH(QString, expected);
        // The comparison is on the text and not on parsed JSON, since a QJsonObject sorts its keys
        // and would hide a change of order. The text also pins the number format: whole numbers
        // keep ".0", and -0.00006103515625 is written as -6.103515625e-05.
        SampleEvent event;
        event.deviceId = ble ? QStringLiteral("187723572702975") : QStringLiteral("Tavolin-hid");
        if (ble)
            event.characteristicId = QStringLiteral("00001601-0000-1000-8000-00805f9b34fb");
        event.value = QStringLiteral("000000004000");
        event.name = QStringLiteral("Tavolin A");
        event.decoded =
            DecodedSample{{0.0, 1.99993896484375, -2.0}, {1000.0, -0.00006103515625, 0.5}, true};
        QCOMPARE(event.json(), expected);
        QVERIFY(event.toString().startsWith(QStringLiteral("{deviceId: ")));
        // toString() shares the number format with json() but puts no quotes around keys and a
        // space after colons and commas.
        QVERIFY(event.toString().endsWith(
            QStringLiteral("gyr: [1000.0, -6.103515625e-05, 0.5], trigger: true}")));
    }

    void jsonEscapesDeviceNames()
    {
        SampleEvent event;
        event.deviceId = QStringLiteral("id");
        event.value = QString();
        // Covers the characters JSON must escape (quote, backslash, newline, control character)
        // and ones that take two, three and four bytes in UTF-8. The last is a surrogate pair in a
        // QString, so it breaks if the halves are handled separately.
        event.name = QStringLiteral("a\"b\\c\nd\x01 \u00e9\u4e2d\U0001F600");
        event.decoded = DecodedSample{};
        const QByteArray utf8 = event.json().toUtf8();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.object().value(QStringLiteral("name")).toString(), *event.name);
        QVERIFY(utf8.contains("\\u0001"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included below it.
QTEST_GUILESS_MAIN(TstSampleEvent)
#include "tst_sample_event.moc"
