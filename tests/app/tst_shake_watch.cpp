/*
 * Checks shake detection at two levels. The detector gets made-up samples with their times as
 * arguments, so no time has to pass; then the whole demo bridge runs until its output names a
 * shaken sensor.
 */
#include "app/shake_watch.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using std::chrono::milliseconds;
// Samples as (trigger, time in ms).
using Samples = QList<QPair<bool, int>>;

class TstShakeWatch : public QObject
{
    Q_OBJECT
private slots:
    // The times of the samples that are shakes.
    void aShakeLightsTheLampAfterStillness_data()
    {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<QList<int>>("shakes");
        // The trigger must have been off for 1000 ms: 0 to 1000 is enough, while 0 to 999 in a
        // later row is not.
        QTest::newRow("still, then lit") << Samples{{false, 0}, {true, 1000}} << QList<int>{1000};
        // Stillness counts from the first off sample, at 100; the one at 900 does not restart it,
        // so 1100 is a shake. At 1150 the lamp is merely still lit.
        QTest::newRow("lit while still held") << Samples{{true, 0},    {true, 50},   {false, 100},
                                                         {false, 900}, {true, 1100}, {true, 1150}}
                                              << QList<int>{1100};
        QTest::newRow("lit from the first sample")
            << Samples{{true, 0}, {true, 5000}} << QList<int>{};
        QTest::newRow("not still long enough")
            << Samples{{false, 0}, {true, 999}, {false, 1200}, {true, 1500}} << QList<int>{};
        // Off for only 10 ms before 2020, so that is the same shake. From 2400 to 3500 is 1100 ms,
        // a new one; of the two samples at 3500, the off one comes first.
        QTest::newRow("one shake, its lamp flickering")
            << Samples{{false, 0},    {true, 2000},  {false, 2010}, {true, 2020},
                       {false, 2400}, {false, 3500}, {true, 3500}}
            << QList<int>{2000, 3500};
    }
    void aShakeLightsTheLampAfterStillness()
    {
        QFETCH(Samples, samples);
        QFETCH(QList<int>, shakes);
        // Made anew for each row, since it remembers earlier samples.
        ShakeDetector detector;
        QList<int> found;
        for (const auto &[trigger, at] : samples)
            if (detector.sample(trigger, milliseconds(at)))
                found << at;
        QCOMPARE(found, shakes);
    }

    // The bridge names a simulated sensor that shakes now and then.
    void theBridgeSaysWhichSensorWasShaken()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(probe.serverPort());
        // Frees the port for the bridge.
        probe.close();
        QTemporaryDir dir;
        QProcess bridge;
        bridge.setWorkingDirectory(dir.path());
        bridge.start(QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--headless"), QStringLiteral("--demo"),
                      QStringLiteral("--connect"), QStringLiteral("all"), QStringLiteral("--port"),
                      port});
        // The line feeds on both sides keep a half-printed line from matching.
        static const QRegularExpression shaken(QStringLiteral("\\n(.+) was shaken\\n"));
        // peek() leaves the output in place, so each try searches it from the start, up to 1 MiB.
        QTRY_VERIFY_WITH_TIMEOUT(shaken.match(QString::fromUtf8(bridge.peek(1 << 20))).hasMatch(),
                                 30000);
        const QString name = shaken.match(QString::fromUtf8(bridge.peek(1 << 20))).captured(1);
        QVERIFY2(bridge.peek(1 << 20).contains(name.toUtf8() + ": "), qPrintable(name));
        bridge.terminate();
        QVERIFY(bridge.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TstShakeWatch)
#include "tst_shake_watch.moc"
