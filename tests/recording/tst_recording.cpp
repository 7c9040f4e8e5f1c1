/*
 * Checks that samples posted on an EventChannel reach a CSV file through Recorder and come back
 * through RecordingReader with the same JSON text. The writing tests start a recorder, post
 * events, wait for it to stop or fail, and then read the file independently of it. Failures are
 * provoked with a file of limited capacity, a device that is always full, a folder and an existing
 * file. The reading tests hand whole files to the reader as bytes and compare the samples, the
 * problems and the line numbers it reports.
 */
#include "app/recorder.h"
#include "recording/recording_format.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace
{

// A decoded sample as a device link posts it.
SampleEventPtr decodedEvent(const QString &deviceId, std::optional<QString> characteristic,
                            const QString &name, const QString &value, DecodedSample values)
{
    SampleEvent raw;
    raw.deviceId = deviceId;
    raw.characteristicId = std::move(characteristic);
    raw.value = value;
    return raw.withDecoding(name, values);
}

// A file that takes `capacity` bytes and then fails as a full disk does: the write that fills
// it takes what fits and says nothing, the next one fails.
class FullFile : public QFile
{
public:
    FullFile(const QString &path, qint64 capacity) : QFile(path), m_capacity(capacity) {}

protected:
    // With a capacity of 100 and 90 bytes in the file, a write of 30 stores 10 and returns 10. The
    // caller has to notice the short count itself, as the error comes only with the following
    // write.
    qint64 writeData(const char *data, qint64 length) override
    {
        const qint64 room = m_capacity - size();
        if (room > 0)
            return QFile::writeData(data, std::min(length, room));
        // This text must survive up to the recorder's failed signal, where the full-disk test
        // looks for it.
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }

private:
    qint64 m_capacity;
};

// The buffer is filled before it is opened, because QBuffer ignores setData() while open. The
// reader then owns the device, so the caller keeps nothing alive but the reader.
std::unique_ptr<RecordingReader> readerOf(const QByteArray &content)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(content);
    buffer->open(QIODevice::ReadOnly);
    return std::make_unique<RecordingReader>(std::move(buffer));
}

std::unique_ptr<RecordingReader> readerOf(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    file->open(QIODevice::ReadOnly);
    return std::make_unique<RecordingReader>(std::move(file));
}

// The JSON text a recorded sample makes once its device link has named it.
QString replayedJson(const RecordedSample &sample)
{
    // Name and decoded values are stored beside the event, so they are put back with
    // withDecoding(), the same call decodedEvent() uses. Both sides of the comparison thus get
    // their JSON in the same way.
    return sample.toEvent()->withDecoding(sample.name, sample.decoded)->json();
}

const QByteArray kHeader = QByteArray(kRecordingHeader) + '\n';

// A problem or an error in English, or empty when there is none.
QString english(const std::optional<TrText> &text)
{
    return text ? text->in(TextLanguage::English) : QString();
}

} // namespace

class TstRecording : public QObject
{
    Q_OBJECT
private:
    // One folder serves all tests of this object and is removed with it. Tests that create files
    // need different names, since a recording refuses a path that already exists.
    QTemporaryDir m_dir;

private slots:
    void recordingReadsBackAsTheSameJsonTexts()
    {
        // The smallest positive double, together with -2/3 and -0.0, shows up any loss in the text
        // form: too few digits, a flush to zero or a dropped sign. The names do the same for CSV
        // quoting, with a comma, quotes and a line break, and the last event has an empty value.
        const double tiny = std::numeric_limits<double>::denorm_min();
        const QList<SampleEventPtr> events = {
            decodedEvent("Tavolin-hid", std::nullopt, "Desk, \"left\"", "0001fffe8000",
                         {{0.1, -2.0 / 3.0, 6.103515625e-05}, {250.0, -0.0, tiny}, true}),
            decodedEvent("112233445566", QStringLiteral("00001601-0000-1000-8000-00805f9b34fb"),
                         "Blue\nline", "7fff00000000", {{1e300, -1e-300, 3}, {0, 1, 2}, false}),
            decodedEvent("Tavolin-hid", std::nullopt, "Desk, \"left\"", "", {}),
        };
        EventChannel samples;
        Recorder recorder(samples);
        QSignalSpy stopped(&recorder, &Recorder::stopped);
        const QString path = m_dir.filePath("round trip/lesson.csv"); // the folder is created
        // start() returns a problem text, so an empty optional means that recording has begun.
        QVERIFY(!recorder.start(path));
        QVERIFY(recorder.isRecording());
        for (const SampleEventPtr &event : events)
            samples.post(event);
        // Stopping comes before the file is read, since samples may still sit in the writer's
        // buffer until then. The second argument of the signal is the number of samples.
        recorder.stop();
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped[0][1].toLongLong(), qint64(events.size()));
        QVERIFY(!recorder.isRecording());

        const auto reader = readerOf(path);
        QVERIFY2(reader->isRecording(), qPrintable(english(reader->problem())));
        QCOMPARE(english(reader->headerRemark()), QString());
        qint64 lastTime = 0;
        for (const SampleEventPtr &event : events) {
            QCOMPARE(reader->next(), RecordingReader::Read::Sample);
            const RecordedSample &sample = reader->sample();
            // Times may repeat, as events posted in quick succession can fall into the same
            // microsecond, but they may not decrease.
            QVERIFY(sample.timeUs >= lastTime);
            lastTime = sample.timeUs;
            // The line break of the name is the one thing a recording does not keep.
            QCOMPARE(replayedJson(sample), QString(event->json()).replace("\\n", " "));
        }
        QCOMPARE(reader->next(), RecordingReader::Read::End);
        QVERIFY(reader->rewind());
        QCOMPARE(reader->next(), RecordingReader::Read::Sample);
        QCOMPARE(reader->lineNumber(), 2);
    }

    void aFullDiskStopsTheRecordingAndKeepsAValidFile()
    {
        EventChannel samples;
        Recorder recorder(samples);
        QSignalSpy failed(&recorder, &Recorder::failed);
        const QString path = m_dir.filePath("full.csv");
        // One and a half times kFlushBytes holds one block of that size and half of a second, so
        // the space runs out inside a block and most likely in the middle of a line.
        const qint64 capacity = RecordingWriter::kFlushBytes * 3 / 2;
        QVERIFY(!recorder.start(std::make_unique<FullFile>(path, capacity)));
        const SampleEventPtr event =
            decodedEvent("Tavolin-hid", std::nullopt, "Desk", "000100020003000400050006",
                         {{0.25, 0.5, 0.75}, {1, 2, 3}, false});
        // Far more than the file takes: a write that fits, then one that does not.
        for (int i = 0; i < 3000; ++i)
            samples.post(event);
        // Waits with the event loop running, so the signal may also arrive some time after the
        // last post().
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("No space left on device"));
        const qint64 samplesKept = failed[0][1].toLongLong();
        QVERIFY(!recorder.isRecording());

        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        QVERIFY(content.size() <= capacity);
        // The part of a line that still fitted has to be removed again. Otherwise the reader would
        // report a last line that is cut short.
        QVERIFY(content.endsWith('\n'));
        const auto reader = readerOf(content);
        QVERIFY(reader->isRecording());
        qint64 kept = 0;
        while (reader->next() == RecordingReader::Read::Sample)
            ++kept;
        // End is repeatable: asking again after the last sample gives End once more.
        QCOMPARE(reader->next(), RecordingReader::Read::End);
        QVERIFY(kept > 0);
        // The count announced by the signal covers the samples that are whole in the file, not the
        // 3000 that were posted. The check before it rules out an agreement of 0 with 0.
        QCOMPARE(kept, samplesKept);
    }

    void aFileThatCannotBeWrittenIsRefusedAtTheStart()
    {
        EventChannel samples;
        Recorder recorder(samples);
        // On Linux, /dev/full opens normally and fails on writing. To refuse it here, start() has
        // to get its first bytes to the device before it returns, and not leave them in a buffer.
        const QString full = english(recorder.start(QStringLiteral("/dev/full")));
        QVERIFY2(full.contains("No space left on device"), qPrintable(full));
        // A folder cannot be opened for writing, and the message must name the path. The same
        // recorder is used for all three attempts, so a refused start must not block the next.
        const QString folder = english(recorder.start(m_dir.path()));
        QVERIFY2(folder.contains(m_dir.path()), qPrintable(folder));
        QVERIFY(!recorder.isRecording());

        // An earlier recording (or the one being played back) is never replaced.
        const QString earlier = m_dir.filePath(QStringLiteral("earlier.csv"));
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kHeader + "1,2,3\n");
        file.close();
        const QString exists = english(recorder.start(earlier));
        QVERIFY2(exists.contains(QStringLiteral("already exists")), qPrintable(exists));
        QVERIFY(!recorder.isRecording());
        // The 6 bytes are "1,2,3" and its line break. An unchanged size shows that the file was
        // not truncated before the refusal.
        QCOMPARE(QFileInfo(earlier).size(), kHeader.size() + 6);
    }

    void recordingsStartedWithinOneSecondGetTwoFiles()
    {
        const QString first = m_dir.filePath(QStringLiteral("Tavolin recording 1.csv"));
        QCOMPARE(Recorder::unusedPath(first), first);
        // The temporary QFile closes at the end of the statement and leaves an empty file behind.
        // unusedPath() itself only picks a name, so calling it twice without creating the file
        // gives the same answer.
        QFile(first).open(QIODevice::WriteOnly);
        const QString second = m_dir.filePath(QStringLiteral("Tavolin recording 1 (2).csv"));
        QCOMPARE(Recorder::unusedPath(first), second);
        QFile(second).open(QIODevice::WriteOnly);
        // The number is counted up from the original name, giving (3) and not "(2) (2)".
        QCOMPARE(Recorder::unusedPath(first),
                 m_dir.filePath(QStringLiteral("Tavolin recording 1 (3).csv")));
    }

    void defaultPathIsInTheDocumentsFolder()
    {
        const QString path =
            Recorder::defaultPath(QDateTime(QDate(2026, 12, 17), QTime(8, 30, 15)));
        QVERIFY(
            path.startsWith(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
        // Date and time are padded to two digits and use hyphens in place of colons, so the names
        // are valid on file systems that forbid colons and sort by time.
        QVERIFY(path.endsWith(QStringLiteral("/Tavolin recording 2026-12-17 08-30-15.csv")));
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("notARecording"); // why, when it is not one
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QList<qint64>>("times"); // of the samples read
        QTest::addColumn<QStringList>("problems");

        const QByteArray a = "1000,Tavolin-hid,Desk,USB,00,0.5,0,0,0,0,0,0\n";
        const QByteArray b = "2000,42,Blue,BLE,00,0,0,1,0,0,0,1\n";
        QTest::newRow("empty") << QByteArray() << "the file is empty" << QString()
                               << QList<qint64>{} << QStringList{};
        QTest::newRow("another CSV") << QByteArray("name,score\nAnn,3\n")
                                     << "line 1 is \"name,score\", not a recording's header"
                                     << QString() << QList<qint64>{} << QStringList{};
        // The quoted part of the message is limited to 80 characters plus an ellipsis, so a file
        // without line breaks near its start cannot flood the message.
        QTest::newRow("a long first line, cut where it is quoted")
            << QByteArray(200, 'x') + "\n"
            << "line 1 is \"" + QString(80, QLatin1Char('x')) + QChar(0x2026) + "\", not a"
            << QString() << QList<qint64>{} << QStringList{};
        // The length is given because the content holds null bytes, at which a plain C string
        // would end.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)
                                << "not a recording's header" << QString() << QList<qint64>{}
                                << QStringList{};
        QTest::newRow("missing columns") << QByteArray("time_us,device_id,value\n1,a,00\n")
                                         << "line 1 lacks the columns name, transport, acc_x"
                                         << QString() << QList<qint64>{} << QStringList{};
        QTest::newRow("complete") << kHeader + a + b << QString() << QString()
                                  << QList<qint64>{1000, 2000} << QStringList{};
        // The text after the last line break is dropped even if its fields look usable: 0.5 might
        // be the start of a longer number. The lines before it remain valid.
        QTest::newRow("truncated last line")
            << kHeader + a + b + "3000,Tavolin-hid,Desk,USB,00,0.5" << QString() << QString()
            << QList<qint64>{1000, 2000}
            << QStringList{"line 4 is cut short (no line break at the end of the file)"};
        // Columns are found by their names, so order does not matter. Extra ones cause a remark
        // and do not stop the file from being a recording.
        QTest::newRow("unknown columns, reordered")
            << QByteArray("device_id,time_us,note,name,transport,value,acc_x,acc_y,acc_z,gyr_x,"
                          "gyr_y,gyr_z,trigger,extra\n"
                          "42,5,hi,Blue,BLE,00,0,0,1,0,0,0,1,x\n")
            << QString() << "line 1: unknown columns \"note\", \"extra\" are ignored"
            << QList<qint64>{5} << QStringList{};
        QTest::newRow("time goes back")
            << kHeader + b + a + "2000,42,Blue,BLE,00,0,0,1,0,0,0,1\n"
            << QString() << QString() << QList<qint64>{2000, 2000}
            << QStringList{"line 3 goes back in time (1000 µs after 2000 µs on an earlier line)"};
        QTest::newRow("bad fields")
            << kHeader + "x1,a,n,USB,00,0,0,0,0,0,0,0\n" + "1,a,n,USB,00,0,zero,0,0,0,0,0\n" +
                   "2,a,n,SERIAL,00,0,0,0,0,0,0,0\n" + "3,a,n,USB,00,0,0,0,0,0,0,yes\n" +
                   "4,a,n,USB,00,0,0,0\n" + "5,\"a,n,USB,00,0,0,0,0,0,0,0\n" +
                   "6,,n,USB,00,0,0,0,0,0,0,0\n" + "\n" + a
            << QString() << QString() << QList<qint64>{1000}
            << QStringList{
                   "line 2 has \"x1\" in the column time_us, not a count of microseconds",
                   "line 3 has \"zero\" in the column acc_y, not a number",
                   "line 4 has the transport \"SERIAL\", not USB or BLE",
                   "line 5 has \"yes\" in the column trigger, not 0 or 1",
                   "line 6 has 8 fields where the header has 12",
                   "line 7 has a quoted text that is not closed properly",
                   "line 8 has no device id",
               };
        // Common number parsers accept nan and -inf, but JSON has no form for them, so the reader
        // has to refuse them. The value abc has valid digits but an odd count, which leaves half a
        // byte.
        QTest::newRow("numbers JSON cannot carry, a value that is not bytes")
            << kHeader + "-5,a,n,USB,00,0,0,0,0,0,0,0\n" + "1,a,n,USB,00,nan,0,0,0,0,0,0\n" +
                   "2,a,n,USB,00,0,0,0,0,-inf,0,0\n" + "3,a,n,USB,zz,0,0,0,0,0,0,0\n" +
                   "4,a,n,USB,abc,0,0,0,0,0,0,0\n" + a
            << QString() << QString() << QList<qint64>{1000}
            << QStringList{
                   "line 2 has \"-5\" in the column time_us, not a count of microseconds",
                   "line 3 has \"nan\" in the column acc_x, not a number",
                   "line 4 has \"-inf\" in the column gyr_y, not a number",
                   "line 5 has \"zz\" in the column value, not bytes in hexadecimal",
                   "line 6 has \"abc\" in the column value, not bytes in hexadecimal",
               };
        // The three bytes of the UTF-8 mark stand before time_us and would make the first column
        // unknown if they were not removed.
        QTest::newRow("saved by a spreadsheet, with a byte order mark")
            << "\xEF\xBB\xBF" + kHeader + a << QString() << QString() << QList<qint64>{1000}
            << QStringList{};
        QTest::newRow("a line far too long")
            << kHeader + QByteArray(100'000, '7') + "\n" + a << QString() << QString()
            << QList<qint64>{1000}
            << QStringList{"line 2 is longer than 4096 characters, too long for a sample"};
    }
    void badInput()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, notARecording);
        QFETCH(QString, remark);
        QFETCH(QList<qint64>, times);
        QFETCH(QStringList, problems);
        const auto reader = readerOf(content);
        QCOMPARE(reader->isRecording(), notARecording.isEmpty());
        // Before the first next(), problem() speaks about the header. Inside the loop it belongs
        // to the line just read.
        const QString problem = english(reader->problem());
        QVERIFY2(problem.contains(notARecording), qPrintable(problem));
        QCOMPARE(english(reader->headerRemark()), remark);
        QList<qint64> readTimes;
        QStringList reported;
        // Runs to the end in every row. For content that is not a recording, next() has to return
        // End at once, as those rows expect neither samples nor problems. The common ending of
        // line problems is cut off, so the rows list just the reason.
        for (RecordingReader::Read read; (read = reader->next()) != RecordingReader::Read::End;) {
            if (read == RecordingReader::Read::Sample)
                readTimes << reader->sample().timeUs;
            else
                reported
                    << english(reader->problem()).chopped(QStringLiteral("; it is skipped").size());
        }
        QCOMPARE(readTimes, times);
        QCOMPARE(reported, problems);
    }
};

QTEST_GUILESS_MAIN(TstRecording)
#include "tst_recording.moc"
