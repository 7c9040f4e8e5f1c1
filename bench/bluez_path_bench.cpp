// Four Tavolin sensors at one rate through the app's BLE path, twice in one run: through the Qt
// Bluetooth backend against the BlueZ stand-in on a private D-Bus system bus, and through the
// in-process simulated backend. For each: the samples the sensors sent in a window of streaming,
// how many of those same samples reached the device links, and this process's CPU per sample (the
// simulated sensors run inside it; the stand-in and dbus-daemon are other processes, whose CPU is
// given beside). The window is bounded by the sensors' own counters: a sensor numbers its samples,
// and its count of samples sent is the number its next sample will carry, so the samples sent in
// the window are exactly the ones numbered from the count at its start to the count at its end,
// and only those are looked for at the links.
//
//   bench_bluez_path --rate HZ --seconds S

#include "ble_backends/qt_bluetooth_backend.h"
#include "stores/models/sample_decoding.h"
#include "support/bluez_standin_fixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "ble_bench_rig.h"
#include "process_cpu.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kDevices = 4;
// How long the samples sent in the window may take to reach the links after it closes; any that
// have not by then count as lost.
constexpr int kDrainMs = 2000;

// Per sensor, the number its next sample will carry: the samples it sent so far.
using SampleNumbers = QHash<QString, quint64>;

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

// Runs the event loop until `done` holds (looked at every 20 ms) or `ms` pass, to the millisecond.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit); // bounds the windows
    if (!done())
        loop.exec();
    return done();
}

// The numbers the sensors put in the samples that reached the device links (four bytes, high byte
// first, after the motion), by device id, from construction on.
class ReachedSamples
{
public:
    explicit ReachedSamples(EventChannel &decoded)
        : m_connection(QObject::connect(&decoded, &EventChannel::posted,
                                        [this](const SampleEventPtr &event) { add(*event); }))
    {
    }
    ~ReachedSamples() { QObject::disconnect(m_connection); }
    ReachedSamples(const ReachedSamples &) = delete;
    ReachedSamples &operator=(const ReachedSamples &) = delete;

    // Whether every device's samples numbered below its `end` have arrived or were passed over
    // (the bus keeps a sensor's notifications in order).
    bool passed(const SampleNumbers &end) const
    {
        for (auto device = end.constBegin(); device != end.constEnd(); ++device)
            if (m_next.value(device.key()) < device.value())
                return false;
        return true;
    }

    // The distinct samples of each device numbered from its `begin` up to, not including, its
    // `end`.
    quint64 countBetween(const SampleNumbers &begin, const SampleNumbers &end) const
    {
        quint64 count = 0;
        for (auto device = begin.constBegin(); device != begin.constEnd(); ++device) {
            std::vector<quint32> numbers;
            for (quint32 number : m_numbers.value(device.key()))
                if (number >= device.value() && number < end.value(device.key()))
                    numbers.push_back(number);
            std::sort(numbers.begin(), numbers.end());
            count += quint64(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
        }
        return count;
    }

private:
    void add(const SampleEvent &event)
    {
        bool ok = false;
        const quint32 number = QStringView(event.value).mid(kSampleHexLength, 8).toUInt(&ok, 16);
        if (!ok)
            return;
        m_numbers[event.deviceId].push_back(number);
        quint64 &next = m_next[event.deviceId];
        next = std::max(next, quint64(number) + 1);
    }

    QMetaObject::Connection m_connection;
    QHash<QString, std::vector<quint32>> m_numbers;
    QHash<QString, quint64> m_next; // one past the highest number seen
};

struct Figures {
    quint64 sent = 0;
    quint64 reached = 0;
    double cpu = 0;
    double helpersCpu = 0;
};

// The app's device side on `backend` (which answers `channels` while it lives):
// scans, connects every sensor, sets `rate`, and measures `seconds` of streaming. `sentSoFar`
// gives each sensor's count of samples sent, by its name; `helpersCpu` the CPU of the processes
// outside this one.
std::optional<Figures> measure(BleChannels &channels,
                               [[maybe_unused]] std::unique_ptr<BleBackend> backend, int rate,
                               int seconds, const std::function<SampleNumbers()> &sentSoFar,
                               const std::function<double()> &helpersCpu)
{
    BleDeviceSide rig(channels, 1500);
    ReachedSamples reached(rig.samples);

    QCoro::waitFor(rig.manager.scan(Transport::Ble));
    QList<DeviceLink *> links;
    for (const ScanEntry &entry : ScanList(rig.scanList.state())) {
        if (QCoro::waitFor(rig.manager.connectDevice(entry.second)) !=
            DeviceManager::ConnectResult::Connected)
            continue;
        links << rig.manager.linkFor(*entry.second);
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
    const SampleNumbers byName = sentSoFar();
    for (DeviceLink *link : links) {
        if (!byName.contains(link->record()->defaultName)) {
            std::fprintf(stderr, "no count of samples sent by %s\n",
                         qPrintable(link->record()->defaultName));
            return std::nullopt;
        }
    }
    // The sensors' counts by the device ids their samples carry at the links.
    const auto sentNow = [&] {
        const SampleNumbers counts = sentSoFar();
        SampleNumbers byDevice;
        for (DeviceLink *link : links)
            byDevice.insert(link->record()->address, counts.value(link->record()->defaultName));
        return byDevice;
    };
    waitUntil([] { return false; }, 1000); // past the restart of the sensors' clocks
    const double cpuStart = processCpuSeconds();
    const double helpersStart = helpersCpu();
    const SampleNumbers begin = sentNow();
    waitUntil([] { return false; }, seconds * 1000);
    const SampleNumbers end = sentNow();
    const double cpuEnd = processCpuSeconds();
    const double helpersEnd = helpersCpu();
    waitUntil([&] { return reached.passed(end); }, kDrainMs);

    Figures figures{0, reached.countBetween(begin, end), cpuEnd - cpuStart,
                    helpersEnd - helpersStart};
    for (auto device = begin.constBegin(); device != begin.constEnd(); ++device)
        figures.sent += end.value(device.key()) - device.value();
    QCoro::waitFor(rig.manager.disconnectAll());
    waitUntil([] { return false; }, 500); // the disconnects reach the backend
    return figures;
}

void print(const char *backend, int rate, int seconds, const Figures &f)
{
    std::printf("{\"backend\":\"%s\",\"rateHz\":%d,\"seconds\":%d,\"sent\":%llu,\"reached\":%llu,"
                "\"lost\":%llu,\"appCpuSeconds\":%.3f,\"appCpuMicrosPerSample\":%.2f,"
                "\"helpersCpuSeconds\":%.3f}\n",
                backend, rate, seconds, (unsigned long long)f.sent, (unsigned long long)f.reached,
                (unsigned long long)(f.sent - f.reached), f.cpu,
                f.reached ? f.cpu / double(f.reached) * 1e6 : 0.0, f.helpersCpu);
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
        SampleNumbers sent;
        for (int i = 1; i <= kDevices; ++i) {
            const QString name = QStringLiteral("Tavolin Blue %1").arg(i, 2, 10, QLatin1Char('0'));
            sent.insert(name,
                        standIn.inspect(name).value(QStringLiteral("SamplesSent")).toULongLong());
        }
        return sent;
    };
    const auto standInCpu = [&] {
        return cpuSecondsOf(standIn.standInPid()) + cpuSecondsOf(standIn.busPid());
    };
    BleChannels channels;
    const auto real = measure(channels, std::make_unique<QtBluetoothBackend>(channels), rate,
                              seconds, standInSent, standInCpu);
    if (!real)
        return 1;
    print("qt_bluetooth + stand-in", rate, seconds, *real);

    auto simulated = std::make_unique<SimulatedBleBackend>(channels);
    SimulatedBleBackend *sim = simulated.get();
    const QMap<QString, QString> ids = addBenchSensors(*sim);
    const auto simulatedSent = [&] {
        SampleNumbers sent;
        for (auto device = ids.constBegin(); device != ids.constEnd(); ++device)
            sent.insert(device.key(), sim->samplesSent(device.value()));
        return sent;
    };
    const auto inProcess =
        measure(channels, std::move(simulated), rate, seconds, simulatedSent, [] { return 0.0; });
    if (!inProcess)
        return 1;
    print("simulated", rate, seconds, *inProcess);
    return 0;
}
