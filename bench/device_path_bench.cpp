// Four simulated BLE Tavolin devices at 1000 Hz each, through the device manager, the device
// links and the data server, to WebSocket clients in another process.
//
//   bench_device_path --port P --clients N --seconds S [--stamps FILE] [--tick-ms T]
//                     [--batch-ms B] [--glib]
//
// Connects the devices and sets them to 1000 Hz (the set-up), waits for N clients, then streams
// for S seconds, disconnects the devices and prints one JSON line with the set-up time, the
// samples the devices sent, this process's CPU time (the device simulation included, and the
// simulation's own sending apart) and the event loop's dispatches per phase (scanning,
// connecting, streaming, disconnecting: their count, the longest and how many took over 4 ms).
// FILE receives, per device, the sequence numbers at which the measured streaming began and
// ended and, for every 7th sample, the monotonic time (microseconds) at which its transport
// handed it to the device link; bench_latency_client reads it once this process has
// closed the connections. Without --stamps nothing is kept per sample, so a long run
// (bench/soak.sh) measures the app alone.
//
// The simulated devices send what became due every T ms (1 unless given: each sample when it is
// due). The data server gathers samples for B ms (4 unless given). The event loop is Qt's own, as
// the bridge's, unless --glib asks for GLib's.

#include "server/tav_server.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include "ble_bench_rig.h"
#include "loop_probe.h"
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

namespace
{

struct Options {
    quint16 port = 50511;
    int clients = 8;
    int seconds = 30;
    int tickMs = 1;
    int batchMs = TavServer::kDefaultBatchMs;
    QString stampsPath;
};

// The devices, the app's sample path and the data server, set up and measured.
class Bench
{
public:
    Bench(ProbedApplication &app, const Options &options)
        : m_app(app), m_options(options), m_backend(m_channels),
          m_ids(addBenchSensors(m_backend).values()), m_sending(m_backend), m_rig(m_channels, 500),
          m_server(m_rig.samples, Clock::system())
    {
        m_backend.setSendIntervalMs(options.tickMs);
        m_server.setRequestLogger([](const QByteArray &) {});
        m_server.setBatchWindow(options.batchMs);
    }

    bool listen()
    {
        if (m_server.start(QHostAddress::LocalHost, m_options.port))
            return true;
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(m_server.errorString()));
        return false;
    }

    QCoro::Task<> run()
    {
        QElapsedTimer setUp;
        setUp.start();
        m_app.setPhase(QStringLiteral("scanning"));
        auto scanning = m_rig.manager.scan(Transport::Ble);
        co_await scanning;
        m_app.setPhase(QStringLiteral("connecting"));
        for (const ScanEntry &entry : ScanList(m_rig.scanList.state())) {
            auto connecting = m_rig.manager.connectDevice(entry.second);
            if (co_await connecting != DeviceManager::ConnectResult::Connected)
                continue;
            DeviceLink *link = m_rig.manager.linkFor(*entry.second);
            if (!m_options.stampsPath.isEmpty())
                QObject::connect(link->transport(), &DeviceTransport::sampleReceived,
                                 [this](const SampleEventPtr &raw) { m_receipts.record(*raw); });
            link->updateConfig(16, 2000, 1000); // after start-up
        }
        while (!ready()) {
            auto wait = QCoro::sleepFor(std::chrono::milliseconds(50));
            co_await wait;
        }
        const qint64 setUpMs = setUp.elapsed();
        std::fprintf(stderr, "streaming\n");

        m_app.setPhase(QStringLiteral("streaming"));
        const double cpuAtStart = processCpuSeconds();
        const double simCpuAtStart = m_sending.cpuSeconds();
        QHash<QString, quint32> startSeq;
        for (const QString &id : m_ids)
            startSeq[id] = m_backend.samplesSent(id);
        auto streaming = QCoro::sleepFor(std::chrono::seconds(m_options.seconds));
        co_await streaming;
        const double cpu = processCpuSeconds() - cpuAtStart;
        const double simCpu = m_sending.cpuSeconds() - simCpuAtStart;
        QJsonObject stamps;
        quint32 sent = 0;
        for (const QString &id : m_ids) {
            const quint32 endSeq = m_backend.samplesSent(id);
            sent += endSeq - startSeq[id];
            stamps[id] = QJsonObject{{QStringLiteral("startSeq"), qint64(startSeq[id])},
                                     {QStringLiteral("endSeq"), qint64(endSeq)},
                                     {QStringLiteral("receipts"), m_receipts.byDevice[id]}};
        }
        // The samples sent last are still on their way: give them time.
        m_app.setPhase(QStringLiteral("draining"));
        auto draining = QCoro::sleepFor(std::chrono::milliseconds(500));
        co_await draining;

        m_app.setPhase(QStringLiteral("disconnecting"));
        auto disconnecting = m_rig.manager.disconnectAll();
        co_await disconnecting;
        auto settling = QCoro::sleepFor(std::chrono::milliseconds(200)); // what follows on
        co_await settling;
        m_app.setPhase(QStringLiteral("done"));

        const QJsonObject result{
            {QStringLiteral("setUpMs"), setUpMs},
            {QStringLiteral("samplesSent"), qint64(sent)},
            {QStringLiteral("cpuSeconds"), qRound(cpu * 1000) / 1000.0},
            {QStringLiteral("cpuPercentOfOneCore"), qRound(cpu / m_options.seconds * 1000) / 10.0},
            {QStringLiteral("simulatorSendingCpuSeconds"), qRound(simCpu * 1000) / 1000.0},
            {QStringLiteral("cpuPercentWithoutSimulatorSending"),
             qRound((cpu - simCpu) / m_options.seconds * 1000) / 10.0},
            {QStringLiteral("loop"), m_app.report()}};
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);

        if (m_options.stampsPath.isEmpty()) {
            m_app.quit();
            co_return;
        }
        QSaveFile file(m_options.stampsPath);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QJsonDocument(stamps).toJson(QJsonDocument::Compact)) < 0 ||
            !file.commit()) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(m_options.stampsPath),
                         qPrintable(file.errorString()));
            m_app.exit(1);
            co_return;
        }
        m_app.quit();
    }

private:
    bool ready() const
    {
        const TavolinList &connected = m_rig.devices.state();
        return connected.size() == 4 &&
               std::all_of(connected.begin(), connected.end(),
                           [](const auto &r) { return r->dataRate == 1000; }) &&
               m_server.clientCount() >= m_options.clients;
    }

    ProbedApplication &m_app;
    const Options m_options;
    BleChannels m_channels;
    SimulatedBleBackend m_backend;
    const QStringList m_ids;
    SendingProbe m_sending;
    BleDeviceSide m_rig;
    TavServer m_server;
    Receipts m_receipts;
};

} // namespace

int main(int argc, char *argv[])
{
    chooseEventLoop(argc, argv);
    ProbedApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("n"),
          QStringLiteral("50511")},
         {QStringLiteral("clients"), QStringLiteral("clients"), QStringLiteral("n"),
          QStringLiteral("8")},
         {QStringLiteral("seconds"), QStringLiteral("duration"), QStringLiteral("n"),
          QStringLiteral("30")},
         {QStringLiteral("tick-ms"), QStringLiteral("the simulator's sending interval"),
          QStringLiteral("ms"), QStringLiteral("1")},
         {QStringLiteral("batch-ms"), QStringLiteral("the data server's batch window"),
          QStringLiteral("ms"), QString::number(TavServer::kDefaultBatchMs)},
         {QStringLiteral("glib"), QStringLiteral("run on GLib's event loop")},
         {QStringLiteral("stamps"), QStringLiteral("file for the stamps"),
          QStringLiteral("path")}});
    parser.process(app);
    Options options;
    options.port = quint16(parser.value(QStringLiteral("port")).toUInt());
    options.clients = parser.value(QStringLiteral("clients")).toInt();
    options.seconds = parser.value(QStringLiteral("seconds")).toInt();
    options.tickMs = parser.value(QStringLiteral("tick-ms")).toInt();
    options.batchMs = parser.value(QStringLiteral("batch-ms")).toInt();
    options.stampsPath = parser.value(QStringLiteral("stamps"));
    qputenv("QT_LOGGING_RULES", "*.info=false");

    Bench bench(app, options);
    if (!bench.listen())
        return 1;
    QTimer::singleShot(0, [&bench] { bench.run(); });
    return app.exec();
}
