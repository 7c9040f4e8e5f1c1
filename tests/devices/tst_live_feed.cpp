// The lock-free feed between a device's link and the window's card: what one thread writes the
// other reads whole and in order, and a reader that falls a ring behind costs the writer nothing.

#include "devices/live_feed.h"

#include <QtTest>

#include <thread>

namespace
{

LiveSample numbered(quint64 n)
{
    LiveSample sample;
    sample.acc[0] = double(n);
    sample.trigger = n % 2 == 0;
    return sample;
}

} // namespace

class TstLiveFeed : public QObject
{
    Q_OBJECT
private slots:
    // Written, read in parts; more than a ring left unread: the newest are left out and counted.
    void keepsOrderAndLeavesOutWhatDoesNotFit_data()
    {
        QTest::addColumn<quint64>("written");
        QTest::addColumn<quint64>("read");
        QTest::newRow("nothing") << quint64(0) << quint64(0);
        QTest::newRow("a few") << quint64(5) << quint64(5);
        QTest::newRow("a whole ring")
            << quint64(LiveFeed::kCapacity) << quint64(LiveFeed::kCapacity);
        QTest::newRow("a ring and more")
            << quint64(LiveFeed::kCapacity + 7) << quint64(LiveFeed::kCapacity);
    }
    void keepsOrderAndLeavesOutWhatDoesNotFit()
    {
        QFETCH(quint64, written);
        QFETCH(quint64, read);
        LiveFeed feed;
        for (quint64 n = 0; n < written; ++n)
            feed.push(numbered(n));
        quint64 next = 0;
        const std::size_t taken = feed.drain([&](const LiveSample &sample) {
            QCOMPARE(sample.acc[0], double(next));
            QCOMPARE(sample.trigger, next % 2 == 0);
            ++next;
        });
        QCOMPARE(quint64(taken), read);
        QCOMPARE(feed.leftOut(), written - read);
        // Room again: what comes next is read after what was read.
        feed.push(numbered(99));
        QCOMPARE(feed.drain([](const LiveSample &sample) { QCOMPARE(sample.acc[0], 99.0); }),
                 std::size_t(1));
        QCOMPARE(feed.drain([](const LiveSample &) { QFAIL("read twice"); }), std::size_t(0));
    }

    // A writer and a reader on two threads: every sample the writer did not leave out is read
    // once, in the order written.
    void aReaderOnAnotherThreadReadsEverySampleInOrder()
    {
        constexpr quint64 kSamples = 200'000;
        LiveFeed feed;
        std::thread writer([&feed] {
            for (quint64 n = 0; n < kSamples; ++n)
                feed.push(numbered(n));
        });
        quint64 read = 0;
        double last = -1;
        bool ordered = true;
        const auto take = [&](const LiveSample &sample) {
            ordered = ordered && sample.acc[0] > last;
            last = sample.acc[0];
            ++read;
        };
        while (last < double(kSamples - 1) && read + feed.leftOut() < kSamples)
            feed.drain(take);
        writer.join();
        feed.drain(take);
        QVERIFY(ordered);
        QCOMPARE(read + feed.leftOut(), kSamples);
    }
};

QTEST_GUILESS_MAIN(TstLiveFeed)
#include "tst_live_feed.moc"
