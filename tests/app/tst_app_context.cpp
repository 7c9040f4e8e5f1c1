#include "app/app_context.h"
#include "app/window_geometry.h"
#include "base/log_categories.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace
{

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

QString messageOf(const QString &line)
{
    static const QRegularExpression format(QStringLiteral(
        R"(^\[(\w+)\]\(([^)]+)\) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?: (.*)$)"));
    const auto match = format.match(line);
    return match.hasMatch() ? match.captured(1) + QLatin1Char('|') + match.captured(2) +
                                  QLatin1Char('|') + match.captured(4)
                            : QStringLiteral("malformed: ") + line;
}

// A port that nothing listens on now.
QString freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QString::number(probe.serverPort());
}

// The first text a WebSocket client of `url` gets within `timeoutMs`; empty when none comes.
QString greetingFrom(const QString &url, int timeoutMs)
{
    QWebSocket client;
    QString greeting;
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client,
                     [&greeting](const QString &text) {
                         if (greeting.isEmpty())
                             greeting = text;
                     });
    client.open(QUrl(url));
    // Empty when nothing came in time: the caller's comparison says so.
    const bool greeted = QTest::qWaitFor([&greeting] { return !greeting.isEmpty(); }, timeoutMs);
    return greeted ? greeting : QString();
}

// Runs the executable with `arguments` in `folder`, offscreen, with its own home.
void startProgram(QProcess &program, const QString &executable, const QStringList &arguments,
                  const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Every symbol the window's library takes from the executable is looked up as it loads,
    // not when first called.
    environment.insert(QStringLiteral("LD_BIND_NOW"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder);
    program.start(executable, arguments);
}

} // namespace

class TstAppContext : public QObject
{
    Q_OBJECT
private slots:
    void startWritesItsFirstLinesAndServes()
    {
        QTemporaryDir dir;
        AppContext::Options options;
        options.logPath = dir.filePath(QStringLiteral("debug.log"));
        options.oldLogPath = dir.filePath(QStringLiteral("debug.log.old"));
        options.port = 0;
        auto services = AppContext::start(options);
        QVERIFY(services->serverPort() != 0);
        QVERIFY(services->serverError().isEmpty());
        qCDebug(lcAppState) << "a FINE record is neither shown nor written";
        qCWarning(lcDevicesPage) << "after";

        const QStringList lines = fileLines(options.logPath);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(messageOf(lines[0]), QStringLiteral("INFO|main|Initializing Windows BLE support"));
        QCOMPARE(
            messageOf(lines[1]),
            QStringLiteral("INFO|main|Serving at http://127.0.0.1:%1").arg(services->serverPort()));
        QCOMPARE(messageOf(lines[2]), QStringLiteral("WARNING|DevicesPage|after"));
    }

    void portInUseKeepsTheAppRunning()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        QTemporaryDir dir;
        AppContext::Options options;
        options.logPath = dir.filePath(QStringLiteral("debug.log"));
        options.port = holder.serverPort();
        auto services = AppContext::start(options);
        QCOMPARE(services->serverPort(), quint16(0));
        QVERIFY(!services->serverError().isEmpty());
        const QStringList lines = fileLines(options.logPath);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(messageOf(lines[1]),
                 QStringLiteral("SEVERE|main|Failed to start the data server on 127.0.0.1:%1: %2")
                     .arg(options.port)
                     .arg(services->serverError()));
    }

    void aTakenPortIsTriedAgainUntilItIsFree()
    {
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost, 0));
        QTemporaryDir dir;
        AppContext::Options options;
        options.logPath = dir.filePath(QStringLiteral("debug.log"));
        options.port = holder->serverPort();
        auto services = AppContext::start(options);
        services->retryServerWhilePortInUse(20);
        QTest::qWait(100);
        QCOMPARE(services->serverPort(), quint16(0));

        holder.reset();
        QTRY_COMPARE(services->serverPort(), options.port);
        QVERIFY(services->serverError().isEmpty());
        QCOMPARE(greetingFrom(QStringLiteral("ws://127.0.0.1:%1/tav").arg(options.port), 5000),
                 QStringLiteral("hello!"));
        // The failure is logged once, not at every try.
        const QStringList lines = fileLines(options.logPath);
        QCOMPARE(lines.size(), 4);
        QVERIFY(messageOf(lines[1]).startsWith(QStringLiteral("SEVERE|main|Failed to start")));
        QCOMPARE(messageOf(lines[2]),
                 QStringLiteral("INFO|main|Trying port %1 again every 20 ms while it is in use")
                     .arg(options.port));
        QCOMPARE(messageOf(lines[3]),
                 QStringLiteral("INFO|main|Serving at http://127.0.0.1:%1").arg(options.port));
    }

    void logFallsBackOnlyWhenItCannotBeWritten_data()
    {
        QTest::addColumn<QString>("logFolder");
        QTest::addColumn<bool>("fallsBack");
        QTest::newRow("writable folder") << QStringLiteral("work") << false;
        // Not even root can create a file below a plain file.
        QTest::newRow("folder is a file") << QStringLiteral("plain-file") << true;
    }
    void logFallsBackOnlyWhenItCannotBeWritten()
    {
        QFETCH(QString, logFolder);
        QFETCH(bool, fallsBack);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("work")));
        QFile plainFile(dir.filePath(QStringLiteral("plain-file")));
        QVERIFY(plainFile.open(QIODevice::WriteOnly));
        plainFile.close();

        AppContext::Options options;
        options.logPath = dir.filePath(logFolder + QStringLiteral("/debug.log"));
        options.oldLogPath = dir.filePath(logFolder + QStringLiteral("/debug.log.old"));
        options.fallbackLogFolder = dir.filePath(QStringLiteral("data/Tavolin App"));
        options.port = 0;
        auto services = AppContext::start(options);

        const QString expected = fallsBack
                                     ? dir.filePath(QStringLiteral("data/Tavolin App/debug.log"))
                                     : options.logPath;
        QCOMPARE(services->logPath(), expected);
        const QStringList lines = fileLines(expected);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(messageOf(lines[0]), QStringLiteral("INFO|main|Initializing Windows BLE support"));
        QCOMPARE(QFileInfo::exists(options.fallbackLogFolder), fallsBack);
    }

    void startRaisesTheDescriptorLimit()
    {
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max < 64)
            QSKIP("the hard limit leaves no room to lower the soft one");
        limit.rlim_cur = 64;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        QTemporaryDir dir;
        AppContext::Options options;
        options.logPath = dir.filePath(QStringLiteral("debug.log"));
        options.port = 0;
        auto services = AppContext::start(options);
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(limit.rlim_cur, limit.rlim_max);
    }

    void bridgeExitsWhenThePortIsTaken()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        QTemporaryDir dir;
        QProcess bridge;
        bridge.setWorkingDirectory(dir.path());
        bridge.start(QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--headless"), QStringLiteral("--demo"),
                      QStringLiteral("--connect"), QStringLiteral("all"), QStringLiteral("--port"),
                      QString::number(holder.serverPort())});
        QVERIFY(bridge.waitForFinished(30000));
        QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bridge.exitCode(), 1);
        const QStringList lines = fileLines(dir.filePath(QStringLiteral("debug.log")));
        QVERIFY(!lines.isEmpty());
        QVERIFY2(messageOf(lines.last())
                     .startsWith(QStringLiteral("SEVERE|main|Failed to start the data server on "
                                                "127.0.0.1:%1: ")
                                     .arg(holder.serverPort())),
                 qPrintable(lines.last()));
        QVERIFY(bridge.readAllStandardOutput().contains("[SEVERE](main)"));
    }

    void theWindowComesFromItsLibrary()
    {
        QTemporaryDir dir;
        QProcess window;
        startProgram(window, QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--demo"), QStringLiteral("--port"), freePort()}, dir.path());
        const QRegularExpression address(QStringLiteral("ws://127\\.0\\.0\\.1:\\d+/tav"));
        QString url;
        QTRY_VERIFY_WITH_TIMEOUT(
            (url = address.match(QString::fromUtf8(window.peek(4096))).captured()).size() > 0,
            30000);
        // The window is built before the event loop runs, so a greeting means it is up.
        QCOMPARE(greetingFrom(url, 30000), QStringLiteral("hello!"));
        QCOMPARE(window.state(), QProcess::Running);
        window.terminate(); // a clean stop, which takes its local socket away
        window.waitForFinished();
    }

    void theWindowTakesItsPortOnceItIsFree()
    {
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(holder->serverPort());
        QTemporaryDir dir;
        QProcess window;
        startProgram(window, QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--demo"), QStringLiteral("--port"), port}, dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(window.peek(1 << 16).contains("Trying port " + port.toUtf8()),
                                 30000);
        holder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            window.peek(1 << 16).contains("Serving at http://127.0.0.1:" + port.toUtf8()), 10000);
        QCOMPARE(greetingFrom(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port), 10000),
                 QStringLiteral("hello!"));
        window.terminate();
        window.waitForFinished();
    }

    void theWindowStopsCleanlyWhenTheSystemAsks_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("Stopping on SIGTERM");
        QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT) << QByteArray("Stopping on SIGINT");
    }
    void theWindowStopsCleanlyWhenTheSystemAsks()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, logged);
        QTemporaryDir dir;
        QProcess window;
        startProgram(window, QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--demo"), QStringLiteral("--port"), freePort()}, dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(window.peek(1 << 16).contains("Serving at"), 30000);
        ::kill(pid_t(window.processId()), signal);
        QVERIFY(window.waitForFinished(10000));
        const QByteArray output = window.readAllStandardOutput();
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        QVERIFY2(output.contains(logged), output.right(600).constData());
    }

    // A second window started while one runs brings the first to the front and ends; once the
    // first is gone, even killed with its socket left behind, a window starts again.
    void aSecondWindowHandsOverToTheFirst()
    {
        QTemporaryDir dir;
        const QString port = freePort();
        QProcess first;
        startProgram(first, QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--demo"), QStringLiteral("--port"), port}, dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(first.peek(1 << 16).contains("Serving at"), 30000);

        QProcess second;
        startProgram(second, QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--demo"), QStringLiteral("--port"), freePort()}, dir.path());
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QByteArray said = second.readAllStandardOutput();
        QVERIFY2(said.contains("Tavolin App is already running") && !said.contains("Serving"),
                 said.constData());
        QTRY_VERIFY_WITH_TIMEOUT(first.peek(1 << 16).contains("brought this window to the front"),
                                 10000);
        QCOMPARE(first.state(), QProcess::Running);
        // The log file is the first copy's alone.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("debug.log.old"))));

        first.kill(); // as a crash: the socket stays behind
        first.waitForFinished();
        QProcess third;
        startProgram(third, QStringLiteral(TAVOLIN_EXECUTABLE),
                     {QStringLiteral("--demo"), QStringLiteral("--port"), port}, dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(third.peek(1 << 16).contains("Serving at"), 30000);
        ::kill(pid_t(third.processId()), SIGTERM);
        QVERIFY(third.waitForFinished(10000));
        QCOMPARE(third.exitCode(), 0);
    }

    void aMissingWindowLibraryIsNamed()
    {
        // The executable alone, without the libraries that are installed or built beside it.
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("tavolin"));
        QVERIFY(QFile::copy(QStringLiteral(TAVOLIN_EXECUTABLE), copy));
        QProcess window;
        startProgram(window, copy, {QStringLiteral("--port"), freePort()}, dir.path());
        QVERIFY(window.waitForFinished(30000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 1);
        const QByteArray error = window.readAllStandardError();
        QVERIFY2(error.startsWith("tavolin: the window cannot start: Cannot load ") &&
                     error.contains("libtavolin_window.so") && error.contains("--headless"),
                 error.constData());
    }

    void windowGeometry_data()
    {
        // The screen's area without its taskbar.
        QTest::addColumn<QSizeF>("display");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QSizeF>("minimum");
        QTest::newRow("1920x1080, 40 px taskbar")
            << QSizeF(1920, 1040) << QSizeF(1500, 832) << QSizeF(1350, 748.8);
        QTest::newRow("1366x768, 40 px taskbar: the whole free height")
            << QSizeF(1366, 728) << QSizeF(1092.8, 692) << QSizeF(983.52, 622.8);
        QTest::newRow("1280x720") << QSizeF(1280, 720) << QSizeF(1024, 684) << QSizeF(921.6, 615.6);
        QTest::newRow("2560x1440") << QSizeF(2560, 1440) << QSizeF(1500, 1028) << QSizeF(1350, 900);
    }
    void windowGeometry()
    {
        QFETCH(QSizeF, display);
        QFETCH(QSizeF, size);
        QFETCH(QSizeF, minimum);
        const WindowGeometry geometry = windowGeometryFor(display);
        QCOMPARE(geometry.size, size);
        QCOMPARE(geometry.minimumSize, minimum);
    }
};

QTEST_GUILESS_MAIN(TstAppContext)
#include "tst_app_context.moc"
