// Four simulated BLE Tavolin devices at 1000 Hz each, through the device manager, the device
// links and the data server, to WebSocket clients in another process.
//
//   bench_device_path --port P --clients N --seconds S
//
// Waits for N clients, then streams for S seconds and prints one JSON line with the samples the
// devices sent and this process's CPU time (the device simulation included).

#include "ble_backends/simulated_ble_backend.h"
#include "devices/ble_driver.h"
#include "devices/device_manager.h"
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
    EventChannel notifications;
    EventChannel samples;
    DeviceStateNotifier devices;
    DeviceScanListStateNotifier scanList;
    DeviceManager manager(devices, scanList, samples);
    manager.addDriver(
        std::make_unique<BleDriver>([&]() -> BleService & { return ble; }, notifications));
    TavServer server(samples);
    server.setRequestLogger([](const QByteArray &) {});
    if (!server.start(QHostAddress::LocalHost,
                      quint16(parser.value(QStringLiteral("port")).toUInt())))
        return 1;

    QTimer::singleShot(0, [&] {
        QCoro::waitFor(manager.scan(Transport::Ble));
        for (const ScanEntry &entry : ScanList(scanList.state())) {
            if (QCoro::waitFor(manager.connectDevice(entry.second)) ==
                DeviceManager::ConnectResult::Connected)
                manager.linkFor(*entry.second)->updateConfig(16, 2000, 1000); // after start-up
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
        const TavolinList &connected = devices.state();
        const bool ready =
            connected.size() == 4 && std::all_of(connected.begin(), connected.end(),
                                                 [](const auto &r) { return r->dataRate == 1000; });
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
