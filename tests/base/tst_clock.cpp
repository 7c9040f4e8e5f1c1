/*
 * Moves a ManualClock by hand and checks what Timer, singleShot and Stopwatch make of it.
 * Callbacks run inside advance(), with nowMs() standing at their own due time, so a test covers
 * seconds without waiting.
 */
#include "support/manual_clock.h"

#include <QTest>

// The manual clock is what every virtual-time test stands on: timers fire at their own time, in
// order, repeat, stop, and die with their owner.
class TestClock : public QObject
{
    Q_OBJECT
private slots:
    void timersFireInOrderAtTheirOwnTime()
    {
        ManualClock clock;
        QList<std::pair<QString, qint64>> fired;
        // Times are taken relative to this, so the clock's starting value does not matter.
        const qint64 origin = clock.nowMs();
        Timer repeating(clock);
        repeating.setInterval(300);
        connect(&repeating, &Timer::timeout, this, [&] {
            fired.append({"repeat", clock.nowMs() - origin});
        });
        repeating.start();
        QObject owner;
        clock.singleShot(450, &owner, [&] { fired.append({"once", clock.nowMs() - origin}); });
        // Armed from inside a firing, still in this advance.
        clock.singleShot(100, &owner, [&] {
            // Armed at 100 for 100 more, so it is due at 200, within the advance already under
            // way.
            clock.singleShot(100, &owner, [&] {
                fired.append({"nested", clock.nowMs() - origin});
            });
        });

        // The repeating timer fires at 300, 600 and 900; its next turn, at 1200, lies beyond.
        clock.advance(1000);
        const QList<std::pair<QString, qint64>> expected{
            {"nested", 200}, {"repeat", 300}, {"once", 450}, {"repeat", 600}, {"repeat", 900}};
        QCOMPARE(fired, expected);
        QCOMPARE(clock.nowMs() - origin, 1000);
    }

    void stoppedOrDeadTimersStaySilent()
    {
        ManualClock clock;
        int fired = 0;
        Timer stopped(clock);
        connect(&stopped, &Timer::timeout, this, [&] { ++fired; });
        stopped.start(10);
        stopped.stop();
        {
            // The owner's end must cancel its single shot, and deleting a running timer must
            // silence it, both before the clock moves.
            QObject owner;
            clock.singleShot(10, &owner, [&] { ++fired; });
            auto *dying = new Timer(clock);
            connect(dying, &Timer::timeout, this, [&] { ++fired; });
            dying->start(10);
            delete dying;
        }
        // Ten times the interval, so a timer still alive would show.
        clock.advance(100);
        QCOMPARE(fired, 0);
        QVERIFY(!stopped.isActive());
    }

    void aStopwatchReadsTheClock()
    {
        ManualClock clock;
        Stopwatch watch(clock);
        QVERIFY(!watch.isValid());
        watch.start();
        clock.advance(2500);
        QCOMPARE(watch.elapsed(), 2500);
        QVERIFY(watch.hasExpired(2000));
        // Returns the time so far and begins again from zero in one call.
        QCOMPARE(watch.restart(), 2500);
        QCOMPARE(watch.elapsed(), 0);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
