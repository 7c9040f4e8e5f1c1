// What recording costs and how closely a recording plays back.
//
//   bench_recording --seconds S --folder DIR
//
// 1. Recording: four devices' decoded samples are posted at 1000 Hz each (40 every 10 ms) for S
//    seconds, once without and once with a recording running; the difference in this process's
//    CPU time, and in the UI thread's alone, divided by the samples, is the recording's cost per
//    sample.
// 2. Replay: a recording of four devices at 1000 Hz (S seconds, exact times) is played back
//    through the device manager and the device links; each sample's arrival on the sample
//    channel, measured from the first, is compared with its recorded time.
// 3. A large recording (about 200 MB) is opened: the time the survey takes and the peak memory.
// Prints one JSON line.

#include "app/recorder.h"
#include "devices/device_manager.h"
#include "devices/replay_driver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "process_cpu.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{

constexpr int kDevices = 4;
constexpr int kRateHz = 1000;
constexpr int kTickMs = 10;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QList<SampleEventPtr> deviceSamples()
{
    QList<SampleEventPtr> out;
    for (int d = 0; d < kDevices; ++d) {
        SampleEvent raw;
        raw.deviceId = QStringLiteral("18772357270297%1").arg(d);
        raw.characteristicId = QStringLiteral("00001601-0000-1000-8000-00805f9b34fb");
        raw.value = QStringLiteral("0123fedc40000001000200030000");
        out << raw.withDecoding(QStringLiteral("Tavolin %1").arg(d),
                                *decodeSample(raw.value, 16, 2000));
    }
    return out;
}

struct Cpu {
    double process = 0;
    double uiThread = 0;
    qint64 samples = 0;
};

// Posts the four devices' samples at 1000 Hz each for `seconds`.
Cpu post(EventChannel &channel, int seconds)
{
    const QList<SampleEventPtr> events = deviceSamples();
    const double process = processCpuSeconds();
    const double ui = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    qint64 posted = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 due = clock.elapsed() * kRateHz / 1000;
        for (; posted < due; ++posted)
            for (const SampleEventPtr &event : events)
                channel.post(event);
        if (clock.elapsed() >= seconds * 1000)
            loop.quit();
    });
    tick.start(kTickMs);
    loop.exec();
    return {processCpuSeconds() - process, threadCpuSeconds() - ui, posted * kDevices};
}

// The lines of four devices at 1000 Hz for `seconds` from `startS`, device d 250 µs after
// device d - 1; with the header when starting at 0.
QByteArray syntheticRecording(int seconds, int startS = 0)
{
    QByteArray out = startS == 0 ? QByteArray(kRecordingHeader) + '\n' : QByteArray();
    const QList<SampleEventPtr> events = deviceSamples();
    for (qint64 i = qint64(startS) * kRateHz; i < qint64(startS + seconds) * kRateHz; ++i)
        for (int d = 0; d < kDevices; ++d)
            appendRecordingLine(out, i * 1000 + d * 250, *events[d]);
    return out;
}

template <typename T> T awaitTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("S"),
                                           QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("DIR"),
                                          QStringLiteral("DIR"), QDir::tempPath());
    parser.addOptions({secondsOption, folderOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const QDir folder(parser.value(folderOption));
    QJsonObject result;

    // 1. Recording.
    {
        EventChannel samples;
        const Cpu without = post(samples, seconds);
        Recorder recorder(samples);
        const QString path = folder.filePath(QStringLiteral("bench-recording.csv"));
        if (const auto error = recorder.start(path)) {
            std::fprintf(stderr, "%s\n", qPrintable(error->in(TextLanguage::English)));
            return 1;
        }
        const Cpu with = post(samples, seconds);
        recorder.stop();
        const double bytes = double(QFileInfo(path).size());
        result[QStringLiteral("recordedSamples")] = recorder.sampleCount();
        result[QStringLiteral("postedSamples")] = with.samples;
        result[QStringLiteral("processUsPerSampleWithout")] =
            without.process * 1e6 / without.samples;
        result[QStringLiteral("processUsPerSampleWith")] = with.process * 1e6 / with.samples;
        result[QStringLiteral("uiThreadUsPerSampleWithout")] =
            without.uiThread * 1e6 / without.samples;
        result[QStringLiteral("uiThreadUsPerSampleWith")] = with.uiThread * 1e6 / with.samples;
        result[QStringLiteral("bytesPerSample")] = bytes / double(recorder.sampleCount());
        QFile::remove(path);
    }

    // 2. Replay timing.
    {
        const QString path = folder.filePath(QStringLiteral("bench-replay.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(syntheticRecording(seconds)) < 0)
            return 1;
        file.close();
        EventChannel samples;
        DeviceStateNotifier devices;
        DeviceScanListStateNotifier scanList;
        DeviceManager manager(devices, scanList, samples, Clock::system());
        manager.addDriver(std::make_unique<ReplayDriver>());
        QHash<QString, int> index; // per device, its sample number
        QList<qint64> errors;
        QElapsedTimer clock;
        qint64 firstArrival = -1;
        QObject listener;
        samples.listen(&listener, [&](const SampleEventPtr &event) {
            const qint64 now = clock.nsecsElapsed() / 1000;
            const int n = index[event->deviceId]++;
            const qint64 recorded = qint64(n) * 1000 + event->deviceId.back().digitValue() * 250;
            if (firstArrival < 0)
                firstArrival = now - recorded;
            errors << (now - firstArrival) - recorded;
        });
        auto player = awaitTask(RecordingPlayer::open(path, Clock::system()));
        QEventLoop loop;
        QObject::connect(player.get(), &RecordingPlayer::finished, &loop, &QEventLoop::quit);
        clock.start();
        awaitTask([](DeviceManager &m, QList<TavolinPtr> records) -> QCoro::Task<int> {
            for (const TavolinPtr &record : records) {
                auto connecting = m.connectDevice(record);
                co_await connecting;
            }
            co_return 0;
        }(manager, ReplayDriver::records(player)));
        const double cpu = processCpuSeconds();
        loop.exec();
        QCoreApplication::processEvents(); // the last deliveries
        const double playCpu = processCpuSeconds() - cpu;
        std::vector<qint64> absolute;
        for (qint64 e : errors)
            absolute.push_back(std::abs(e));
        std::sort(absolute.begin(), absolute.end());
        std::vector<qint64> signedErrors(errors.begin(), errors.end());
        std::sort(signedErrors.begin(), signedErrors.end());
        result[QStringLiteral("replayedSamples")] = qint64(errors.size());
        result[QStringLiteral("replayErrorMedianUs")] = double(absolute[absolute.size() / 2]);
        result[QStringLiteral("replayErrorP99Us")] = double(absolute[absolute.size() * 99 / 100]);
        result[QStringLiteral("replayErrorSignedMedianUs")] =
            double(signedErrors[signedErrors.size() / 2]);
        result[QStringLiteral("replayCpuPercent")] = playCpu * 100 / seconds;
        awaitTask(manager.disconnectAll());
        QFile::remove(path);
    }

    // 3. A large recording, surveyed.
    {
        const QString path = folder.filePath(QStringLiteral("bench-large.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int startS = 0; file.size() < 200LL * 1024 * 1024; startS += 60)
            file.write(syntheticRecording(60, startS));
        file.close();
        const long rssBefore = peakRssKb();
        QElapsedTimer clock;
        clock.start();
        auto player = awaitTask(RecordingPlayer::open(path, Clock::system()));
        result[QStringLiteral("largeFileMB")] = double(QFileInfo(path).size()) / (1024 * 1024);
        result[QStringLiteral("largeSurveyMs")] = double(clock.elapsed());
        result[QStringLiteral("largePeakRssGrowthMB")] = double(peakRssKb() - rssBefore) / 1024;
        result[QStringLiteral("largeSamples")] = player->survey().samples;
        QFile::remove(path);
    }
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
