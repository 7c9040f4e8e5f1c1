// Four Tavolin sensors at one rate through the app's BLE path, twice in one run: through the Qt
// Bluetooth backend against the BlueZ stand-in on a private D-Bus system bus, and through the
// in-process simulated backend. For each: the samples the sensors sent and the ones that reached
// the device links while streaming, and this process's CPU per sample (the simulated sensors run
// inside it; the stand-in and dbus-daemon are other processes, whose CPU is given beside).
//
//   bench_bluez_path --rate HZ --seconds S

#include "ble_backends/qt_bluetooth_backend.h"
#include "ble_backends/simulated_ble_backend.h"
#include "devices/ble_driver.h"
#include "devices/device_manager.h"
#include "support/bluez_standin_fixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "process_cpu.h"

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace
{

constexpr int kDevices = 4;

// User plus system CPU seconds of another process so far.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop until `done` holds (looked at every 20 ms) or `ms` pass.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

struct Figures {
    quint64 sent = 0;
    quint64 received = 0;
    double cpu = 0;
    double helpersCpu = 0;
};

// The app's device side on `backend`: scans, connects every sensor, sets `rate`, and measures
// `seconds` of streaming. `sentSoFar` counts what the sensors sent; `helpersCpu` the CPU of the
// processes outside this one.
std::optional<Figures> measure(std::unique_ptr<QObject> backend, int rate, int seconds,
                               const std::function<quint64()> &sentSoFar,
                               const std::function<double()> &helpersCpu)
{
    BleService::Timeouts timeouts;
    timeouts.scanMs = 1500;
    BleService ble(timeouts);
    EventChannel notifications;
    EventChannel samples;
    DeviceStateNotifier devices;
    DeviceScanListStateNotifier scanList;
    DeviceManager manager(devices, scanList, samples);
    manager.addDriver(
        std::make_unique<BleDriver>([&]() -> BleService & { return ble; }, notifications));

    QCoro::waitFor(manager.scan(Transport::Ble));
    QList<DeviceLink *> links;
    for (const ScanEntry &entry : ScanList(scanList.state())) {
        if (QCoro::waitFor(manager.connectDevice(entry.second)) !=
            DeviceManager::ConnectResult::Connected)
            continue;
        links << manager.linkFor(*entry.second);
        links.last()->updateConfig(16, 2000, rate); // queued behind the start-up
    }
    const auto streaming = [&] {
        return links.size() == kDevices && std::all_of(links.begin(), links.end(), [&](auto *l) {
                   return l->record()->dataRate == rate &&
                          l->state().phase == DeviceState::Phase::Streaming;
               });
    };
    if (!waitUntil(streaming, 60000)) {
        std::fprintf(stderr, "the sensors did not all stream at %d Hz\n", rate);
        return std::nullopt;
    }
    waitUntil([] { return false; }, 1000); // past the restart of the sensors' clocks
    const auto received = [&] {
        quint64 n = 0;
        for (DeviceLink *link : links)
            n += link->eventCount();
        return n;
    };
    Figures start{sentSoFar(), received(), processCpuSeconds(), helpersCpu()};
    waitUntil([] { return false; }, seconds * 1000);
    Figures end{sentSoFar(), received(), processCpuSeconds(), helpersCpu()};
    // What was sent last is still on its way.
    waitUntil([&] { return received() - start.received >= end.sent - start.sent; }, 1000);
    QCoro::waitFor(manager.disconnectAll());
    waitUntil([] { return false; }, 500); // the disconnects reach the backend
    return Figures{end.sent - start.sent, received() - start.received, end.cpu - start.cpu,
                   end.helpersCpu - start.helpersCpu};
}

void print(const char *backend, int rate, int seconds, const Figures &f)
{
    std::printf("{\"backend\":\"%s\",\"rateHz\":%d,\"seconds\":%d,\"sent\":%llu,\"received\":%llu,"
                "\"lost\":%lld,\"appCpuSeconds\":%.3f,\"appCpuMicrosPerSample\":%.2f,"
                "\"helpersCpuSeconds\":%.3f}\n",
                backend, rate, seconds, (unsigned long long)f.sent, (unsigned long long)f.received,
                (long long)f.sent - (long long)f.received, f.cpu,
                f.received ? f.cpu / double(f.received) * 1e6 : 0.0, f.helpersCpu);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("rate"), QStringLiteral("samples per second per sensor"),
                        QStringLiteral("hz"), QStringLiteral("1000")},
                       {QStringLiteral("seconds"), QStringLiteral("measured streaming"),
                        QStringLiteral("n"), QStringLiteral("10")}});
    parser.process(app);
    const int rate = parser.value(QStringLiteral("rate")).toInt();
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    qputenv("QT_LOGGING_RULES", "*.info=false");

    BluezStandInFixture standIn{QStringLiteral(TAVOLIN_BLUEZ_STANDIN),
                                QStringLiteral(TAVOLIN_PRIVATE_BUS_CONFIG)};
    QString error = standIn.startBus();
    if (error.isEmpty())
        error = standIn.startStandIn({QStringLiteral("--devices"), QString::number(kDevices)});
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const auto standInSent = [&] {
        quint64 n = 0;
        for (int i = 1; i <= kDevices; ++i)
            n += standIn.inspect(QStringLiteral("Tavolin Blue %1").arg(i, 2, 10, QLatin1Char('0')))
                     .value(QStringLiteral("SamplesSent"))
                     .toULongLong();
        return n;
    };
    const auto standInCpu = [&] {
        return cpuSecondsOf(standIn.standInPid()) + cpuSecondsOf(standIn.busPid());
    };
    const auto real =
        measure(std::make_unique<QtBluetoothBackend>(), rate, seconds, standInSent, standInCpu);
    if (!real)
        return 1;
    print("qt_bluetooth + stand-in", rate, seconds, *real);

    auto simulated = std::make_unique<SimulatedBleBackend>();
    SimulatedBleBackend *sim = simulated.get();
    sim->removeAllDevices();
    QStringList ids;
    for (int i = 0; i < kDevices; ++i) {
        ids << QString::number(187723572702975ULL + quint64(i));
        sim->addDevice(QStringLiteral("Tavolin Bench %1").arg(i), ids.last(), 100 + i);
    }
    const auto simulatedSent = [&] {
        quint64 n = 0;
        for (const QString &id : ids)
            n += sim->samplesSent(id);
        return n;
    };
    const auto inProcess =
        measure(std::move(simulated), rate, seconds, simulatedSent, [] { return 0.0; });
    if (!inProcess)
        return 1;
    print("simulated", rate, seconds, *inProcess);
    return 0;
}
