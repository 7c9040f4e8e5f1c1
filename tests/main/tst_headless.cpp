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

} // namespace

class TstHeadless : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_workDir; // debug.log goes here

    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(m_workDir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVSIM_REPORT_AT_EXIT"), QStringLiteral("1"));
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(TAVOLIN_EXECUTABLE), arguments);
        return process;
    }

private slots:
    void demoBridgeStreamsEveryDeviceAndStopsCleanly()
    {
        const quint16 port = freePort();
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
            if (message != QLatin1String("hello!"))
                ++samplesByName
                    [QJsonDocument::fromJson(message.toUtf8()).object().value("name").toString()];
        });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
        QTRY_VERIFY_WITH_TIMEOUT(samplesByName.size() == 3 &&
                                     std::all_of(samplesByName.begin(), samplesByName.end(),
                                                 [](int n) { return n >= 3; }),
                                 10000);

        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY(process->waitForFinished(10000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
        output += process->readAllStandardOutput();
        QVERIFY2(output.contains("tavsim: open HID handles at exit: 0"),
                 output.right(400).constData());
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
