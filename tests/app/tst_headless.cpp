/*
 * Tests the program from outside: each test starts the real executable as a child process and
 * judges it by its output, its exit code, the files it leaves and the texts its WebSocket server
 * sends. A streaming test passes a free port, waits for a line that shows the bridge is up, lets a
 * client collect texts where it needs them, and ends the child with stop(). The recording test
 * goes full circle, from live texts to the file to replayed texts, and compares them device by
 * device. The children share one temporary work folder for the log and the data folder.
 */
#include "recording/recording_format.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

namespace
{

quint16 freePort()
{
    // Port 0 makes the system pick an unused port. The probe's destructor closes the socket on
    // return, so the child can then bind the same number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The program under test: the build's, or the one TAVOLIN_EXECUTABLE names (an installed one).
QString executable()
{
    // The quoted name is the environment variable, read at run time; the bare one is a macro
    // holding a path set at build time, used when the variable is unset.
    return qEnvironmentVariable("TAVOLIN_EXECUTABLE", QStringLiteral(TAVOLIN_EXECUTABLE));
}

// The JSON texts a WebSocket client receives, per device id.
struct Client {
    struct Text {
        QString json;
    };

    // The handler is connected before open(), so no early text is missed. It captures this, so a
    // Client has to stay where it was built. Opening returns at once: texts arrive only while the
    // event loop runs, as it does inside the QTRY waits.
    explicit Client(quint16 port)
    {
        QObject::connect(
            &socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &message) {
                // The greeting carries no device id. Without this return it would be filed under
                // an empty id, and the tests' checks for exactly four devices would miscount.
                if (message == QLatin1String("hello!"))
                    return;
                const QString id =
                    QJsonDocument::fromJson(message.toUtf8()).object().value("deviceId").toString();
                byDevice[id].append({message});
            });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
    }

    // Texts of all devices together; byDevice.size() gives the number of devices heard.
    qsizetype count() const
    {
        qsizetype n = 0;
        for (const QList<Text> &texts : byDevice)
            n += texts.size();
        return n;
    }

    QWebSocket socket;
    QHash<QString, QList<Text>> byDevice;
};

// Where `part` is found in `whole` as a run of consecutive texts, or -1.
qsizetype windowAt(const QList<Client::Text> &part, const QList<RecordedSample> &whole,
                   const QStringList &wholeTexts)
{
    // part[0] is read below, so an empty part must leave here. It also makes a device that sent
    // nothing count as not found.
    if (part.isEmpty())
        return -1;
    // A first text may occur more than once, so each occurrence is tried. With whole A B A C and
    // part A C, start 0 fails at the second text and start 2 matches, giving 2.
    for (qsizetype start = wholeTexts.indexOf(part[0].json); start >= 0;
         start = wholeTexts.indexOf(part[0].json, start + 1)) {
        // Starts only grow, so once the part would run past the end no later start can fit. This
        // also keeps start + i in range below, as whole and wholeTexts hold the same samples at
        // the same indexes.
        if (start + part.size() > whole.size())
            return -1;
        bool same = true;
        for (qsizetype i = 0; same && i < part.size(); ++i)
            same = part[i].json == wholeTexts[start + i];
        if (same)
            return start;
    }
    return -1;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name.
class TstHeadless : public QObject
{
    Q_OBJECT
private:
    // A member, so that the folder outlives every child and is removed only after the last test.
    QTemporaryDir m_workDir; // debug.log goes here; the user's data folder below it

    // Returns without waiting for the child to come up: callers wait for its start, its output or
    // its end. Destroying the QProcess kills a child that still runs, so a test that fails early
    // leaves no bridge behind.
    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    const QString &workingDirectory = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(workingDirectory.isEmpty() ? m_workDir.path()
                                                                : workingDirectory);
        // The child keeps the caller's environment, with two variables added for it alone.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVSIM_REPORT_AT_EXIT"), QStringLiteral("1"));
        // Keeps the child's data out of the real user's folder; the log test looks for debug.log
        // below this path.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_workDir.filePath("data"));
        process->setProcessEnvironment(environment);
        process->start(executable(), arguments);
        return process;
    }

    // Being killed by the signal would count as a crash exit, so the program has to handle SIGTERM
    // itself and return 0. A failed check here leaves only this function: a caller that must not
    // go on has to ask QTest::currentTestFailed().
    static void stop(QProcess &process)
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private slots:
    void demoBridgeStreamsEveryDeviceAndStopsCleanly()
    {
        const quint16 port = freePort();
        // Only feeds the qInfo line below; no limit is set on the start-up time.
        QElapsedTimer sinceStart;
        sinceStart.start();
        auto process = start({QStringLiteral("--headless"), QStringLiteral("--demo"),
                              QStringLiteral("--connect"), QStringLiteral("all"),
                              QStringLiteral("--port"), QString::number(port)});
        QVERIFY(process->waitForStarted());
        // Each read empties the process's buffer, so the pieces are added up. A phrase split over
        // two reads is still found, and the checks further down can search everything printed so
        // far.
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += process->readAllStandardOutput()).contains("Streaming 4 device(s)"), 20000);
        QVERIFY(output.contains(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port).toUtf8()));

        QWebSocket client;
        QHash<QString, int> samplesById; // two USB sensors, two Bluetooth ones
        connect(&client, &QWebSocket::textMessageReceived, this, [&](const QString &message) {
            if (message == QLatin1String("hello!"))
                return;
            // The map is empty only until the first sample is counted, so this is printed once.
            if (samplesById.isEmpty())
                qInfo("first sample %lld ms after starting the bridge", sinceStart.elapsed());
            // A new id starts at 0 and becomes 1 here.
            ++samplesById
                [QJsonDocument::fromJson(message.toUtf8()).object().value("deviceId").toString()];
        });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
        // The size is needed too, as all_of is true for an empty map. Three samples from each of
        // the four ids show that every sensor keeps sending, not just that it sent once.
        QTRY_VERIFY_WITH_TIMEOUT(
            samplesById.size() == 4 &&
                std::all_of(samplesById.begin(), samplesById.end(), [](int n) { return n >= 3; }),
            10000);
        // Two USB sensors of the same kind must get different ids, or their samples would fall
        // under one key.
        QVERIFY(samplesById.contains("Tavolin-hid") && samplesById.contains("Tavolin-hid-2"));

        stop(*process);
        if (QTest::currentTestFailed())
            return;
        // Read after the exit, to catch what the program prints while it shuts down.
        output += process->readAllStandardOutput();
        QVERIFY2(output.contains("tavsim: open HID handles at exit: 0"),
                 output.right(400).constData());
    }

    // The address the bridge prints and a name, in any letter case, pick Bluetooth sensors.
    void aSensorIsChosenByItsPrintedAddressOrName()
    {
        // The address is given in lower case but printed in upper case, and the name the other way
        // about. Repeated --connect options add up, so two of the four demo sensors are chosen.
        auto process = start({QStringLiteral("--headless"), QStringLiteral("--demo"),
                              QStringLiteral("--connect"), QStringLiteral("ble:aa:bb:cc:dd:ee:ff"),
                              QStringLiteral("--connect"), QStringLiteral("ble:TAVOLIN BLUE 02"),
                              QStringLiteral("--port"), QString::number(freePort())});
        // In the wait below the left side of && does the reading, so it must stay first: the right
        // side then searches the new output as well.
        QByteArray output;
        // Both stream before the bridge is stopped.
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += process->readAllStandardOutput()).contains("Tavolin Blue 01: streaming (") &&
                output.contains("Tavolin Blue 02: streaming ("),
            20000);
        QVERIFY(output.contains("Streaming 2 device(s)"));
        QVERIFY(output.contains("Connected Tavolin Blue 01 (BLE AA:BB:CC:DD:EE:FF)."));
        QVERIFY(output.contains("Connected Tavolin Blue 02"));
        // A target that matches no sensor is reported with "was found" at the end of the message.
        QVERIFY(!output.contains("was found"));
        stop(*process);
    }

    // Texts are compared within each device; how the devices' texts interleave is not checked.
    void aRecordingPlaysBackAsTheSameTexts()
    {
        const QString path = m_workDir.filePath(QStringLiteral("lesson.csv"));
        const quint16 port = freePort();
        auto recording = start({"--headless", "--demo", "--connect", "all", "--record", path,
                                "--port", QString::number(port)});
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += recording->readAllStandardOutput()).contains("Streaming 4 device(s)"),
            20000);
        QVERIFY(output.contains("Recording every sample to " + path.toUtf8()));
        // Joins after streaming has begun, so it can hold only a stretch of the recording, not its
        // start.
        Client live(port);
        // The 120 texts are a total over the devices, so the device count is checked separately.
        QTRY_VERIFY_WITH_TIMEOUT(live.byDevice.size() == 4 && live.count() >= 120, 20000);
        // The file is read only after the recorder has exited, when nothing more can be added to
        // it.
        stop(*recording);
        output += recording->readAllStandardOutput();
        QVERIFY2(output.contains("samples to " + path.toUtf8()), output.right(400).constData());

        // What the recording holds, per device, as the texts its devices made.
        QHash<QString, QList<RecordedSample>> recorded;
        QHash<QString, QStringList> recordedTexts;
        {
            // The reader takes over the file, and both go at the end of this block, before the
            // replay opens the same path.
            auto file = std::make_unique<QFile>(path);
            QVERIFY(file->open(QIODevice::ReadOnly));
            RecordingReader reader(std::move(file));
            QVERIFY(reader.isRecording());
            while (reader.next() == RecordingReader::Read::Sample) {
                const RecordedSample &sample = reader.sample();
                // Both lists grow together, so one index means the same sample in each; windowAt()
                // relies on this.
                recorded[sample.deviceId].append(sample);
                // Built from the recorded event, name and decoded values, so comparing it with a
                // live text checks all of these.
                recordedTexts[sample.deviceId].append(
                    sample.toEvent()->withDecoding(sample.name, sample.decoded)->json());
            }
            // The loop stops at any result other than a sample. Asking once more must still answer
            // End, which tells a complete file from one that broke off.
            QCOMPARE(reader.next(), RecordingReader::Read::End);
        }
        QCOMPARE(recorded.size(), 4);
        // The live client saw a stretch of the recording, exactly.
        for (auto it = live.byDevice.cbegin(); it != live.byDevice.cend(); ++it)
            QVERIFY2(windowAt(*it, recorded[it.key()], recordedTexts[it.key()]) >= 0,
                     qPrintable(it.key()));

        const quint16 replayPort = freePort();
        auto replay =
            start({"--headless", "--replay", path, "--port", QString::number(replayPort)});
        // The recording run printed the same "Streaming 4 device(s)" line, so with the old output
        // kept the next wait would pass at once.
        output.clear();
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += replay->readAllStandardOutput()).contains("Streaming 4 device(s)"), 20000);
        Client played(replayPort);
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += replay->readAllStandardOutput()).contains("Finished playing"), 30000);
        // The last texts may still be on their way to the client.
        QTRY_VERIFY(std::all_of(recorded.keyBegin(), recorded.keyEnd(), [&](const QString &id) {
            // value() gives an empty list for a device not heard yet, and last() may not be called
            // on that. The wait is for each device's last text, not for a count, since the first
            // texts may be missed.
            const QList<Client::Text> &texts = played.byDevice.value(id);
            return !texts.isEmpty() && texts.last().json == recordedTexts[id].last();
        }));
        stop(*replay);

        for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
            const QList<Client::Text> &texts = played.byDevice.value(it.key());
            // With 100 recorded samples and the first 2 missed, at is 2 and 98 texts came: 2 + 98
            // is 100, so nothing is lacking up to the end, and 98 is at least 97. Four missed
            // would leave 96 and fail.
            const qsizetype at = windowAt(texts, *it, recordedTexts[it.key()]);
            // The client connects as the replay starts: it may miss the first samples at most.
            QVERIFY2(at >= 0 && at + texts.size() == it->size() && texts.size() >= it->size() - 3,
                     qPrintable(QStringLiteral("%1: %2 texts from %3 of %4")
                                    .arg(it.key())
                                    .arg(texts.size())
                                    .arg(at)
                                    .arg(it->size())));
            // When each came is timed in bench/ (bench_recording): a loaded machine delays any
            // sample, and a test here would fail on the machine's load, not on the replay.
        }
    }

    void logGoesToTheDataFolderWhenTheWorkingDirectoryIsNotWritable()
    {
        // No one, root included, can create a file in /proc.
        auto process = start(
            {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(freePort())},
            QStringLiteral("/proc"));
        QVERIFY(process->waitForStarted());
        QByteArray output;
        // The address line comes after the log line, so once it is here the first line is
        // complete.
        QTRY_VERIFY_WITH_TIMEOUT((output += process->readAllStandardOutput()).contains("ws://"),
                                 10000);
        const QString logPath =
            m_workDir.filePath(QStringLiteral("data/Tavolin/Tavolin App/debug.log"));
        // Compares the whole first line, so nothing may be printed ahead of it.
        QCOMPARE(output.left(output.indexOf('\n')),
                 QStringLiteral("Log file: %1 (/proc is not writable)").arg(logPath).toUtf8());
        // Read while the program still runs: the record must reach the file by then, not only at
        // exit.
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Initializing Windows BLE support"));
        stop(*process);
    }

    // Exit code 2 stands for arguments that are refused as such, 1 for valid ones whose run cannot
    // go ahead: a missing recording, a failed write, no matching sensor.
    void optionErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "Unknown option 'bogus'";
        QTest::newRow("unknown target")
            << QStringList{"--headless", "--connect", "serial"} << 2 << "Unknown --connect serial";
        QTest::newRow("connect without headless")
            << QStringList{"--connect", "usb"} << 2 << "--connect needs --headless";
        // A port number ends at 65535.
        QTest::newRow("bad port") << QStringList{"--headless", "--port", "99999"} << 2
                                  << "--port needs a number";
        // 0 and 17 lie just outside the range of 1 to 16, and x is no number at all.
        for (const char *batch : {"0", "17", "x"})
            QTest::newRow(qPrintable(QStringLiteral("batch window %1").arg(batch)))
                << QStringList{"--headless", "--batch-ms", batch} << 2
                << "--batch-ms needs a number from 1 to 16";
        QTest::newRow("record without headless")
            << QStringList{"--record", "x.csv"} << 2 << "--record needs --headless";
        QTest::newRow("loop without replay")
            << QStringList{"--headless", "--loop"} << 2 << "--loop needs --replay";
        QTest::newRow("recording missing")
            << QStringList{"--headless", "--replay", "/nonexistent/lesson.csv", "--port",
                           QString::number(freePort())}
            << 1 << "The recording /nonexistent/lesson.csv cannot be opened";
        // /dev/full can be opened, but each write to it fails as on a full disk, so this row tests
        // the write and not the open.
        QTest::newRow("record where nothing can be written")
            << QStringList{"--headless", "--record", "/dev/full", "--port",
                           QString::number(freePort())}
            << 1 << "Cannot record: /dev/full could not be written (No space left on device).";
        QTest::newRow("nothing found")
            << QStringList{"--headless", "--demo", "--connect",
                           "ble:Nobody", "--port", QString::number(freePort())}
            << 1 << "No Bluetooth Tavolin device named or with the id Nobody was found.";
    }
    void optionErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // No stop() here: the program has to end by itself in every row.
        auto process = start(arguments);
        QVERIFY(process->waitForFinished(20000));
        QCOMPARE(process->exitCode(), exitCode);
        // Both streams are joined, so the rows do not fix which of them carries the message.
        const QString output =
            QString::fromUtf8(process->readAllStandardOutput() + process->readAllStandardError());
        QVERIFY2(output.contains(message), qPrintable(output.right(600)));
    }

    void helpAndVersion()
    {
        auto help = start({QStringLiteral("--help")});
        QVERIFY(help->waitForFinished(5000));
        QCOMPARE(help->exitCode(), 0);
        QVERIFY(help->readAllStandardOutput().contains("--headless"));
        auto version = start({QStringLiteral("--version")});
        QVERIFY(version->waitForFinished(5000));
        // TAVOLIN_VERSION is a string literal macro, joined to the text before it at compile time.
        // Apart from white space at the ends, the output must be exactly this.
        QCOMPARE(version->readAllStandardOutput().trimmed(),
                 QByteArray("Tavolin App " TAVOLIN_VERSION));
    }
};

// Runs on a QCoreApplication: sockets and processes get their event loop without a display.
QTEST_GUILESS_MAIN(TstHeadless)
#include "tst_headless.moc"
