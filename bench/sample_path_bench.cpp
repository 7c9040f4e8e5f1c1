// Feeds raw samples through decoding and the data server to WebSocket clients in another process,
// at a fixed rate, and reports this process's CPU time per sample.
//
//   bench_sample_path --port P --clients N --rate R --seconds S [--batch-ms B]
//
// Runs on Qt's own event loop, as the bridge does. Waits for N clients on ws://127.0.0.1:P/tav,
// streams R samples per second for S seconds (each millisecond those that fell due, gathered by the
// server for B ms: 4 unless given), then prints one JSON line: {"samples":...,
// "cpuSeconds":..., "cpuMicrosPerSample":...}.

#include "app/event_dispatcher.h"
#include "server/tav_server.h"
#include "stores/models/sample_decoding.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "process_cpu.h"

#include <cstdio>

namespace
{

// Upper-case hexadecimal of `value`, padded with zeros to `digits`.
QString hex(quint32 value, int digits)
{
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}

// A USB-style frame whose words change from sample to sample, character for character the one
// the baseline server builds (bench/node/baseline_server.js).
QString frameFor(quint32 n)
{
    return hex(n & 0xffff, 4) + hex((n * 7) & 0xffff, 4) + QLatin1String("400000100020003") +
           hex(n, 8);
}

} // namespace

int main(int argc, char *argv[])
{
    preferQtEventDispatcher(); // as the bridge runs
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("n"),
                        QStringLiteral("50510")},
                       {QStringLiteral("clients"), QStringLiteral("clients"), QStringLiteral("n"),
                        QStringLiteral("1")},
                       {QStringLiteral("rate"), QStringLiteral("samples per second"),
                        QStringLiteral("n"), QStringLiteral("4000")},
                       {QStringLiteral("seconds"), QStringLiteral("duration"), QStringLiteral("n"),
                        QStringLiteral("5")},
                       {QStringLiteral("batch-ms"), QStringLiteral("the server's batch window"),
                        QStringLiteral("ms"), QString::number(TavServer::kDefaultBatchMs)}});
    parser.process(app);
    const int clients = parser.value(QStringLiteral("clients")).toInt();
    const double rate = parser.value(QStringLiteral("rate")).toDouble();
    const double seconds = parser.value(QStringLiteral("seconds")).toDouble();

    EventChannel samples;
    TavServer server(samples, Clock::system());
    server.setRequestLogger([](const QByteArray &) {});
    server.setBatchWindow(parser.value(QStringLiteral("batch-ms")).toInt());
    if (!server.start(QHostAddress::LocalHost,
                      quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    QElapsedTimer clock;
    quint32 sent = 0;
    double cpuAtStart = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 due = qint64(double(clock.nsecsElapsed()) / 1e9 * rate);
        const qint64 total = qint64(seconds * rate);
        for (; sent < std::min(due, total); ++sent) {
            auto event = std::make_shared<SampleEvent>();
            event->deviceId = QStringLiteral("Tavolin-hid");
            event->value = frameFor(sent);
            event->name = QStringLiteral("Tavolin - USB Device (4D9:B564)");
            event->decoded = decodeSample(event->value, 2, 250);
            samples.post(event);
        }
        if (sent >= total) {
            ticker.stop();
            // Let the last events reach the sockets before reading the clock.
            QTimer::singleShot(500, [&] {
                const double cpu = processCpuSeconds() - cpuAtStart;
                std::printf("{\"samples\":%u,\"cpuSeconds\":%.4f,\"cpuMicrosPerSample\":%.3f}\n",
                            sent, cpu, cpu / sent * 1e6);
                std::fflush(stdout);
                app.quit();
            });
        }
    });
    QTimer waiter;
    QObject::connect(&waiter, &QTimer::timeout, [&] {
        if (server.clientCount() < clients)
            return;
        waiter.stop();
        cpuAtStart = processCpuSeconds();
        clock.start();
        ticker.start(1);
    });
    waiter.start(10);
    return app.exec();
}
