/*
 * Tests the log on real temporary files and on a device made to fail: rotation by size, the line
 * format, and what still reaches the console when the file cannot be opened or written. A sink
 * passes each record to a console callback as it is and to the file with a line feed added, and
 * several tests compare the two. Rotation works on paths and is a step of its own, to be done
 * before the sink opens the file.
 */
#include "base/log_sink.h"

#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace
{

// A log device whose first write fails, as a full disk would.
class FailingOnceDevice : public QBuffer
{
public:
    // Can be set again to make a later write fail too.
    bool failNext = true;

protected:
    // QIODevice::write() ends up here. Returning -1 marks the failure, and the error string is the
    // reason the sink is expected to quote.
    qint64 writeData(const char *data, qint64 length) override
    {
        if (failNext) {
            failNext = false;
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        return QBuffer::writeData(data, length);
    }
};

// resize() gives the length without writing the content. Only the first byte is set, as a mark
// that tells later which file this was.
void writeFileOfSize(const QString &path, qint64 size, char fill)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
    // Writing the mark into an empty file would make it one byte long.
    if (size > 0) {
        file.seek(0);
        file.write(QByteArray(1, fill));
    }
}

// Empty when the file is missing or has no bytes, so a comparison with a mark fails plainly.
QByteArray firstByte(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(1) : QByteArray();
}

} // namespace

class TstLogSink : public QObject
{
    Q_OBJECT
private slots:
    void rotation_data()
    {
        QTest::addColumn<qint64>("size"); // -1: no log file
        QTest::addColumn<bool>("hadOld");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("no file") << qint64(-1) << false << false;
        // A log of exactly the threshold stays; rotation begins one byte above it.
        QTest::newRow("at threshold") << LogSink::kRotateThreshold << true << false;
        QTest::newRow("one byte over, replaces old")
            << LogSink::kRotateThreshold + 1 << true << true;
        QTest::newRow("one byte over, no old") << LogSink::kRotateThreshold + 1 << false << true;
    }
    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, hadOld);
        QFETCH(bool, rotated);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("debug.log"));
        const QString old = dir.filePath(QStringLiteral("debug.log.old"));
        if (size >= 0)
            writeFileOfSize(log, size, 'N');
        if (hadOld)
            writeFileOfSize(old, 10, 'O');

        // An empty string means no error, also when there was nothing to rotate.
        QCOMPARE(LogSink::rotate(log, old), QString());
        auto sink = LogSink::openFile(log, [](const QByteArray &) {});
        sink->write(QStringLiteral("line"));

        // "line" and its line feed make 5 bytes. After a rotation they are the whole new log,
        // otherwise they are appended to the old content. The sink is still open here, so the
        // write must reach the file at once.
        if (rotated) {
            // The size and the N show that this is the former log and not the 10-byte file marked
            // O that was there before.
            QCOMPARE(QFileInfo(old).size(), size);
            QCOMPARE(firstByte(old), QByteArray("N"));
            QCOMPARE(QFileInfo(log).size(), 5);
        } else {
            // qMax turns the -1 for "no file" into 0, so the expected size is then 5.
            QCOMPARE(QFileInfo(log).size(), qMax<qint64>(size, 0) + 5);
            QCOMPARE(QFile::exists(old), hadOld);
        }
    }

    void rotationFailureIsReported()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("debug.log"));
        // One byte over the threshold, so that a rotation is due and can fail.
        writeFileOfSize(log, LogSink::kRotateThreshold + 1, 'N');
        // An old file that is a non-empty directory cannot be deleted.
        const QString old = dir.filePath(QStringLiteral("debug.log.old"));
        QVERIFY(QDir().mkpath(old + QStringLiteral("/keep")));
        QVERIFY(!LogSink::rotate(log, old).isEmpty());
        // A failed rotation must leave the log as it was.
        QCOMPARE(QFileInfo(log).size(), LogSink::kRotateThreshold + 1);
    }

    void lineFormat_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("stamp");
        // Local time in microseconds, ending in 123 ms; the rows add what comes after the
        // milliseconds.
        const qint64 base =
            QDateTime(QDate(2024, 5, 6), QTime(14, 3, 27, 123)).toMSecsSinceEpoch() * 1000;
        // The fraction has six digits, or three if no microseconds are left over. They are padded
        // with zeros: 123 ms and 7 microseconds give .123007.
        QTest::newRow("microseconds") << base + 456 << "2024-05-06 14:03:27.123456";
        QTest::newRow("whole milliseconds") << base << "2024-05-06 14:03:27.123";
        QTest::newRow("leading zero micros") << base + 7 << "2024-05-06 14:03:27.123007";
    }
    void lineFormat()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, stamp);
        QCOMPARE(formatLogLine(QStringLiteral("INFO"), QStringLiteral("main"), micros,
                               QStringLiteral("Serving at http://127.0.0.1:50500")),
                 QStringLiteral("[INFO](main) ") + stamp +
                     QStringLiteral(": Serving at http://127.0.0.1:50500"));
        QCOMPARE(logLevelName(QtCriticalMsg), QStringLiteral("SEVERE"));
        QCOMPARE(logLevelName(QtWarningMsg), QStringLiteral("WARNING"));
    }

    void failedWriteIsReportedAndNextRecordWritten()
    {
        auto device = std::make_unique<FailingOnceDevice>();
        // The sink takes over the device; this pointer stays valid as long as the sink lives.
        FailingOnceDevice *file = device.get();
        QVERIFY(file->open(QIODevice::WriteOnly));
        QList<QByteArray> console;
        LogSink sink(std::move(device), [&](const QByteArray &line) { console << line; });
        sink.write(QStringLiteral("first"));
        sink.write(QStringLiteral("second"));
        // The record goes to the console before the error about it, and the next record follows as
        // usual.
        QCOMPARE(console,
                 (QList<QByteArray>{"first", "Error writing to log file: No space left on device",
                                    "second"}));
        // The failed record is not tried again, so the file has only the second one.
        QCOMPARE(file->data(), QByteArray("second\n"));
        // A failure after the file was written again is said again.
        file->failNext = true;
        sink.write(QStringLiteral("third"));
        // Three entries so far, then "third" and a new error at index 4. The good write in between
        // is what lets the same error be reported again.
        QCOMPARE(console.size(), 5);
        QCOMPARE(console[4], console[1]);
    }

    void unopenableFileStillPrintsToConsole_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing directory") << "missing/dir/debug.log"
                                           << "No such file or directory";
        QTest::newRow("a directory of that name") << "debug.log"
                                                  << "Is a directory";
    }
    void unopenableFileStillPrintsToConsole()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // Made for both rows, but only the second one opens this name; the first fails because the
        // parent folders do not exist.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("debug.log")));
        QList<QByteArray> console;
        // A sink comes back even if the file cannot be opened; the reason is kept and given with
        // the first record.
        auto sink =
            LogSink::openFile(dir.filePath(path), [&](const QByteArray &line) { console << line; });
        sink->write(QStringLiteral("hello"));
        sink->write(QStringLiteral("again"));
        // Said once, with the reason, not for every record.
        QCOMPARE(console.size(), 3);
        QCOMPARE(console[0], QByteArray("hello"));
        QCOMPARE(console[2], QByteArray("again"));
        QVERIFY2(console[1].startsWith("Error writing to log file: log file is not open: "),
                 console[1].constData());
        QVERIFY2(console[1].contains(reason.toUtf8()), console[1].constData());
    }

    void recordsFromSeveralThreadsStayWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("debug.log"));
        // The callback appends to a plain list without a lock, so the sink itself has to let in
        // one thread at a time.
        QList<QByteArray> console;
        {
            // The sink is gone at the end of this block, so the file is closed before it is read.
            auto sink = LogSink::openFile(path, [&](const QByteArray &line) { console << line; });
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&sink, t] {
                    for (int i = 0; i < 500; ++i)
                        sink->write(QStringLiteral("thread %1 record %2 %3")
                                        .arg(t)
                                        .arg(i)
                                        .arg(QString(40, u'x')));
                });
            // The threads hold a reference to the sink and must end before it does.
            for (auto &thread : threads)
                thread.join();
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // 4 threads with 500 records give 2000 lines, and split() adds an empty piece after the
        // last line feed.
        QCOMPARE(lines.size(), 2001);          // ends with a line feed
        QCOMPARE(lines.mid(0, 2000), console); // console and file in the same order
        // The record number expected next from each thread.
        QList<int> next(4, 0);
        for (const QByteArray &line : lines.mid(0, 2000)) {
            const QList<QByteArray> words = line.split(' ');
            // "thread 2 record 17 xxx" has five words; records mixed into each other would break
            // this count or the numbers.
            QCOMPARE(words.size(), 5);
            const int t = words[1].toInt();
            // Threads may take turns in any way, but the records of one thread must come in order,
            // with none lost or doubled.
            QCOMPARE(words[3].toInt(), next[t]++);
        }
    }
};

QTEST_GUILESS_MAIN(TstLogSink)
#include "tst_log_sink.moc"
