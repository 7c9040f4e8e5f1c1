// Four simulated BLE Tavolin devices at 1000 Hz each, through the real device links and data
// server, to WebSocket clients in another process.
//
//   bench_device_path --port P --clients N --seconds S
//
// Waits for N clients, then streams for S seconds and prints one JSON line with the samples the
// devices sent and this process's CPU time (the device simulation included).

#include "ble_backends/simulated_ble_backend.h"
#include "pages/device_link.h"
#include "server/tav_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include "process_cpu.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("n"),
                        QStringLiteral("50511")},
                       {QStringLiteral("clients"), QStringLiteral("clients"), QStringLiteral("n"),
                        QStringLiteral("8")},
                       {QStringLiteral("seconds"), QStringLiteral("duration"), QStringLiteral("n"),
                        QStringLiteral("30")}});
    parser.process(app);
    const int clients = parser.value(QStringLiteral("clients")).toInt();
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    qputenv("QT_LOGGING_RULES", "*.info=false");

    SimulatedBleBackend backend;
    backend.removeAllDevices();
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        ids << QString::number(187723572702975ULL + quint64(i));
        backend.addDevice(QStringLiteral("Tavolin Bench %1").arg(i), ids.last(), 100 + i);
    }
    backend.setStampSamples(true);
    BleService::Timeouts timeouts;
    timeouts.scanMs = 500;
    BleService ble(timeouts);
    TavServer server(tavWsController());
    server.setRequestLogger([](const QByteArray &) {});
    if (!server.start(QHostAddress::LocalHost,
                      quint16(parser.value(QStringLiteral("port")).toUInt())))
        return 1;

    std::vector<std::unique_ptr<DeviceLink>> links;
    DeviceStateNotifier devices;
    QCoro::waitFor(ble.startScan());
    QTimer::singleShot(700, [&] {
        for (const BlueScanResultPtr &result : ble.scanResults()) {
            if (!QCoro::waitFor(ble.connectDevice(result->deviceId)))
                continue;
            auto record = std::make_shared<Tavolin>(result->name, result->deviceId, result,
                                                    QStringLiteral("BLE"));
            DeviceLinkDependencies d;
            d.ble = &ble;
            d.devices = &devices;
            auto link = std::make_unique<DeviceLink>(record, d);
            link->updateConfig(16, 2000, 1000); // after the start-up chain
            links.push_back(std::move(link));
        }
    });

    double cpuAtStart = 0;
    quint32 sentAtStart = 0;
    const auto sent = [&] {
        quint32 total = 0;
        for (const QString &id : ids)
            total += backend.samplesSent(id);
        return total;
    };
    QTimer waiter;
    QObject::connect(&waiter, &QTimer::timeout, [&] {
        const bool ready = links.size() == 4 &&
                           std::all_of(links.begin(), links.end(),
                                       [](const auto &l) { return l->record()->dataRate == 1000; });
        if (!ready || server.clientCount() < clients)
            return;
        waiter.stop();
        std::fprintf(stderr, "streaming\n");
        cpuAtStart = processCpuSeconds();
        sentAtStart = sent();
        QTimer::singleShot(seconds * 1000, [&] {
            const double cpu = processCpuSeconds() - cpuAtStart;
            std::printf("{\"samplesSent\":%u,\"cpuSeconds\":%.3f,\"cpuPercentOfOneCore\":%.1f}\n",
                        sent() - sentAtStart, cpu, cpu / seconds * 100);
            std::fflush(stdout);
            app.quit();
        });
    });
    waiter.start(50);
    return app.exec();
}
