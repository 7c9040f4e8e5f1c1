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
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The program under test: the build's, or the one TAVOLIN_EXECUTABLE names (an installed one).
QString executable()
{
    return qEnvironmentVariable("TAVOLIN_EXECUTABLE", QStringLiteral(TAVOLIN_EXECUTABLE));
}

} // namespace

class TstHeadless : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_workDir; // debug.log goes here; the user's data folder below it

    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    const QString &workingDirectory = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(workingDirectory.isEmpty() ? m_workDir.path()
                                                                : workingDirectory);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVSIM_REPORT_AT_EXIT"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_workDir.filePath("data"));
        process->setProcessEnvironment(environment);
        process->start(executable(), arguments);
        return process;
    }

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
        QElapsedTimer sinceStart;
        sinceStart.start();
        auto process = start({QStringLiteral("--headless"), QStringLiteral("--demo"),
                              QStringLiteral("--connect"), QStringLiteral("all"),
                              QStringLiteral("--port"), QString::number(port)});
        QVERIFY(process->waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += process->readAllStandardOutput()).contains("Streaming 3 device(s)"), 20000);
        QVERIFY(output.contains(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port).toUtf8()));

        QWebSocket client;
        QHash<QString, int> samplesByName;
        connect(&client, &QWebSocket::textMessageReceived, this, [&](const QString &message) {
            if (message == QLatin1String("hello!"))
                return;
            if (samplesByName.isEmpty())
                qInfo("first sample %lld ms after starting the bridge", sinceStart.elapsed());
            ++samplesByName
                [QJsonDocument::fromJson(message.toUtf8()).object().value("name").toString()];
        });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
        QTRY_VERIFY_WITH_TIMEOUT(samplesByName.size() == 3 &&
                                     std::all_of(samplesByName.begin(), samplesByName.end(),
                                                 [](int n) { return n >= 3; }),
                                 10000);

        stop(*process);
        if (QTest::currentTestFailed())
            return;
        output += process->readAllStandardOutput();
        QVERIFY2(output.contains("tavsim: open HID handles at exit: 0"),
                 output.right(400).constData());
    }

    void logGoesToTheDataFolderWhenTheWorkingDirectoryIsNotWritable()
    {
        // No one, root included, can create a file in /proc.
        auto process = start(
            {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(freePort())},
            QStringLiteral("/proc"));
        QVERIFY(process->waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += process->readAllStandardOutput()).contains("ws://"),
                                 10000);
        const QString logPath =
            m_workDir.filePath(QStringLiteral("data/Tavolin/Tavolin App/debug.log"));
        QCOMPARE(output.left(output.indexOf('\n')),
                 QStringLiteral("Log file: %1 (/proc is not writable)").arg(logPath).toUtf8());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Initializing Windows BLE support"));
        stop(*process);
    }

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
        QTest::newRow("bad port") << QStringList{"--headless", "--port", "99999"} << 2
                                  << "--port needs a number";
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
        auto process = start(arguments);
        QVERIFY(process->waitForFinished(20000));
        QCOMPARE(process->exitCode(), exitCode);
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
        QCOMPARE(version->readAllStandardOutput().trimmed(),
                 QByteArray("Tavolin App " TAVOLIN_VERSION));
    }
};

QTEST_GUILESS_MAIN(TstHeadless)
#include "tst_headless.moc"
