// Four simulated BLE Tavolin devices at 1000 Hz each, through the device manager, the device
// links and the data server, to WebSocket clients in another process.
//
//   bench_device_path --port P --clients N --seconds S [--stamps FILE]
//
// Connects the devices and sets them to 1000 Hz (the set-up), waits for N clients, then streams
// for S seconds and prints one JSON line with the set-up time, the samples the devices sent and
// this process's CPU time (the device simulation included). FILE receives, per device, the
// sequence numbers at which the measured streaming began and ended and, for every 7th sample,
// the monotonic time (microseconds) at which its transport handed it to the device link;
// bench/node/device_clients.js reads it once this process has closed the connections. Without
// --stamps nothing is kept per sample, so a long run (bench/soak.sh) measures the app alone.

#include "ble_backends/simulated_ble_backend.h"
#include "devices/ble_driver.h"
#include "devices/device_manager.h"
#include "server/tav_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include "process_cpu.h"

#include <chrono>
#include <cstdio>

namespace
{

constexpr int kLatencyEvery = 7;

qint64 monotonicMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Per device: when its transport handed each sampled sample to the link.
struct Receipts {
    QHash<QString, QJsonArray> byDevice;

    void record(const SampleEvent &raw)
    {
        // The value is the payload in hex: 12 bytes of motion, the sequence number, the stamp.
        bool ok = false;
        const quint32 seq = QStringView(raw.value).mid(24, 8).toUInt(&ok, 16);
        if (ok && seq % kLatencyEvery == 0)
            byDevice[raw.deviceId].append(QJsonArray{qint64(seq), monotonicMicros()});
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("n"),
                        QStringLiteral("50511")},
                       {QStringLiteral("clients"), QStringLiteral("clients"), QStringLiteral("n"),
                        QStringLiteral("8")},
                       {QStringLiteral("seconds"), QStringLiteral("duration"), QStringLiteral("n"),
                        QStringLiteral("30")},
                       {QStringLiteral("stamps"), QStringLiteral("file for the stamps"),
                        QStringLiteral("path")}});
    parser.process(app);
    const int clients = parser.value(QStringLiteral("clients")).toInt();
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const QString stampsPath = parser.value(QStringLiteral("stamps"));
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

    QElapsedTimer setUp;
    setUp.start();
    Receipts receipts;
    QTimer::singleShot(0, [&] {
        QCoro::waitFor(manager.scan(Transport::Ble));
        for (const ScanEntry &entry : ScanList(scanList.state())) {
            if (QCoro::waitFor(manager.connectDevice(entry.second)) !=
                DeviceManager::ConnectResult::Connected)
                continue;
            DeviceLink *link = manager.linkFor(*entry.second);
            if (!stampsPath.isEmpty())
                QObject::connect(link->transport(), &DeviceTransport::sampleReceived,
                                 [&](const SampleEventPtr &raw) { receipts.record(*raw); });
            link->updateConfig(16, 2000, 1000); // after start-up
        }
    });

    double cpuAtStart = 0;
    QHash<QString, quint32> startSeq;
    QTimer waiter;
    QObject::connect(&waiter, &QTimer::timeout, [&] {
        const TavolinList &connected = devices.state();
        const bool ready =
            connected.size() == 4 && std::all_of(connected.begin(), connected.end(),
                                                 [](const auto &r) { return r->dataRate == 1000; });
        if (!ready || server.clientCount() < clients)
            return;
        waiter.stop();
        const qint64 setUpMs = setUp.elapsed();
        std::fprintf(stderr, "streaming\n");
        cpuAtStart = processCpuSeconds();
        for (const QString &id : ids)
            startSeq[id] = backend.samplesSent(id);
        QTimer::singleShot(seconds * 1000, [&, setUpMs] {
            const double cpu = processCpuSeconds() - cpuAtStart;
            QJsonObject stamps;
            quint32 sent = 0;
            for (const QString &id : ids) {
                const quint32 endSeq = backend.samplesSent(id);
                sent += endSeq - startSeq[id];
                stamps[id] = QJsonObject{{QStringLiteral("startSeq"), qint64(startSeq[id])},
                                         {QStringLiteral("endSeq"), qint64(endSeq)},
                                         {QStringLiteral("receipts"), receipts.byDevice[id]}};
            }
            std::printf("{\"setUpMs\":%lld,\"samplesSent\":%u,\"cpuSeconds\":%.3f,"
                        "\"cpuPercentOfOneCore\":%.1f}\n",
                        setUpMs, sent, cpu, cpu / seconds * 100);
            std::fflush(stdout);
            // The samples sent last are still on their way: give them time, then close.
            QTimer::singleShot(500, [&, stamps] {
                if (stampsPath.isEmpty()) {
                    app.quit();
                    return;
                }
                QSaveFile file(stampsPath);
                if (!file.open(QIODevice::WriteOnly) ||
                    file.write(QJsonDocument(stamps).toJson(QJsonDocument::Compact)) < 0 ||
                    !file.commit()) {
                    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(stampsPath),
                                 qPrintable(file.errorString()));
                    app.exit(1);
                    return;
                }
                app.quit();
            });
        });
    });
    waiter.start(50);
    return app.exec();
}
