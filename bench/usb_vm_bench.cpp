// The USB path on the real Linux USB stack, timed: runs as root in the VM of scripts/vm/run.sh
// (bench/run_usb_vm.sh starts it there), with tavolin-usb-gadget sensors on dummy_hcd's bus, the
// app's device side and data server in this process and a WebSocket client of its own.
//
//   bench_usb_vm [--plugs N] [--seconds S]
//
// Prints JSON lines: how long the VM had been up when the benchmark started; N times each, the
// median and the longest time from plugging a sensor in (binding its gadget) to the scan listing
// it and to its first sample at the client (the scan repeated back to back, the sensor connected
// as soon as it is listed), and from plugging a streaming sensor back in after an unplug to its
// first sample (its card looks for it every second); then for one sensor at 100, 200, 500 and
// 1000 Hz and for two at 200 Hz, over S seconds each, the samples per second the client got, the
// frames it never got (gaps in the sequence numbers), the samples out of sequence (made up from
// broken frames) and this process's CPU time.

#include "process_cpu.h"
#include "support/await_task.h"
#include "support/gadget_process.h"
#include "support/real_usb_app.h"
#include "support/sample_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

constexpr int kWaitMs = 60000;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_usb_vm: %s\n", qPrintable(why));
    std::exit(1);
}

void require(bool done, const QString &what)
{
    if (!done)
        fail(what);
}

bool eventually(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, kWaitMs);
}

QString summary(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return QStringLiteral("{\"median\": %1, \"max\": %2, \"runs\": %3}")
        .arg(ms[ms.size() / 2], 0, 'f', 0)
        .arg(ms.back(), 0, 'f', 0)
        .arg(ms.size());
}

struct Count {
    qsizetype received = 0;
    qint64 lost = 0;          // frames between the first and the last that never came
    qint64 outOfSequence = 0; // samples outside that span or again: made up from broken frames
};

// Takes the first and the last sample for real frames (one made up is rare; two, one at each
// end, rarer still).
Count countFrames(const QList<ReceivedSample> &samples)
{
    Count count;
    count.received = samples.size();
    if (samples.isEmpty())
        return count;
    const quint32 first = samples.first().sequence();
    const quint32 last = samples.last().sequence();
    QSet<quint32> seen;
    for (const ReceivedSample &sample : samples) {
        const quint32 sequence = sample.sequence();
        if (sequence < first || sequence > last || seen.contains(sequence))
            ++count.outOfSequence;
        else
            seen.insert(sequence);
    }
    count.lost = qint64(last - first + 1) - seen.size();
    return count;
}

class Bench
{
public:
    Bench()
    {
        m_app = startAppWithRealUsb(QStringLiteral("bench-"));
        require(m_app->serverError().isEmpty(), m_app->serverError());
        m_client = std::make_unique<SampleClient>(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(m_app->serverPort())));
        require(eventually([this] { return m_client->greeted(); }), QStringLiteral("no hello!"));
    }

    ~Bench() { awaitTask(m_app->deviceManager().disconnectAll()); }

    std::unique_ptr<GadgetProcess> plug(const QString &udc, const QString &name, quint32 seed)
    {
        auto gadget = std::make_unique<GadgetProcess>(
            QStringLiteral(TAVOLIN_USB_GADGET),
            GadgetProcess::Sensor{udc, name, QStringLiteral("TV-BENCH-") + name, seed, {2, 1, 3}},
            vmShareFolder() + QStringLiteral("/bench-gadget-%1.log").arg(name));
        QString why;
        require(gadget->waitPlugged(kWaitMs, &why), why);
        return gadget;
    }

    void command(GadgetProcess &gadget, const QString &line)
    {
        QString why;
        require(gadget.command(line, &why), why);
    }

    // Scans until the scan lists `count` sensors.
    void scanFinds(int count)
    {
        require(eventually([&] {
                    awaitTask(m_app->deviceManager().scan(Transport::Usb));
                    return m_app->scanList().state().size() == count;
                }),
                QStringLiteral("the scan did not list %1 sensor(s)").arg(count));
    }

    // Connects every sensor the scan lists that is not connected yet.
    void connectListed()
    {
        for (const ScanEntry &entry : m_app->scanList().state())
            awaitTask(m_app->deviceManager().connectDevice(entry.second));
    }

    qsizetype received(const QString &deviceId) const
    {
        return m_client->samplesOf(deviceId).size();
    }

    void waitSample(const QString &deviceId, qsizetype before)
    {
        require(eventually([&] { return received(deviceId) > before; }),
                QStringLiteral("no sample of %1").arg(deviceId));
    }

    // From binding the gadget to the scan listing it and to its first sample at the client.
    void plugIn(GadgetProcess &gadget, int runs)
    {
        std::vector<double> listed;
        std::vector<double> firstSample;
        for (int run = 0; run < runs; ++run) {
            awaitTask(m_app->deviceManager().disconnectAll());
            command(gadget, QStringLiteral("unplug"));
            scanFinds(0);
            m_client->clear();
            QElapsedTimer clock;
            clock.start();
            command(gadget, QStringLiteral("plug"));
            scanFinds(1);
            listed.push_back(double(clock.nsecsElapsed()) / 1e6);
            connectListed();
            waitSample(QStringLiteral("Tavolin-hid"), 0);
            firstSample.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("{\"plug_in_to_listed_ms\": %s, \"plug_in_to_first_sample_ms\": %s}\n",
                    qPrintable(summary(listed)), qPrintable(summary(firstSample)));
    }

    // From plugging a streaming sensor back in to its first sample.
    void replug(GadgetProcess &gadget, int runs)
    {
        const TavolinPtr record = m_app->devices().state().first();
        DeviceLink *link = m_app->deviceManager().linkFor(*record);
        std::vector<double> back;
        for (int run = 0; run < runs; ++run) {
            command(gadget, QStringLiteral("unplug"));
            require(
                eventually([&] { return link->state().phase == DeviceState::Phase::Reconnecting; }),
                QStringLiteral("the unplug was not noticed"));
            const qsizetype before = received(QStringLiteral("Tavolin-hid"));
            QElapsedTimer clock;
            clock.start();
            command(gadget, QStringLiteral("plug"));
            waitSample(QStringLiteral("Tavolin-hid"), before);
            back.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("{\"replug_to_first_sample_ms\": %s}\n", qPrintable(summary(back)));
    }

    // Every connected sensor at `rate` for `seconds`.
    void sustain(int rate, int seconds)
    {
        const TavolinList records = m_app->devices().state();
        for (const TavolinPtr &record : records)
            m_app->deviceManager().linkFor(*record)->updateConfig(8, 500, rate);
        require(eventually([&] {
                    return std::all_of(records.begin(), records.end(),
                                       [rate](const TavolinPtr &r) { return r->dataRate == rate; });
                }),
                QStringLiteral("the rate did not change to %1 Hz").arg(rate));
        QTest::qWait(1000); // the samples of the rate before are through
        m_client->clear();
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(seconds * 1000);
        const double cpu = processCpuSeconds() - cpuBefore;
        for (const QString &id : m_client->deviceIds()) {
            const Count count = countFrames(m_client->samplesOf(id));
            std::printf("{\"sensors\": %lld, \"device\": \"%s\", \"rate_hz\": %d, "
                        "\"samples_per_s\": %.1f, \"frames_lost\": %lld, \"out_of_sequence\": "
                        "%lld, \"cpu_percent\": %.0f}\n",
                        qlonglong(records.size()), qPrintable(id), rate,
                        double(count.received) / seconds, qlonglong(count.lost),
                        qlonglong(count.outOfSequence), 100 * cpu / seconds);
        }
    }

private:
    std::unique_ptr<AppContext> m_app;
    std::unique_ptr<SampleClient> m_client;
};

double uptimeSeconds()
{
    QFile file(QStringLiteral("/proc/uptime"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("{\"vm_up_s\": %.1f}\n", uptimeSeconds());
    const QStringList arguments = app.arguments();
    const auto option = [&](const QString &name, int fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at > 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
    };
    const int runs = std::max(1, option(QStringLiteral("--plugs"), 5));
    const int seconds = std::max(1, option(QStringLiteral("--seconds"), 10));

    Bench bench;
    auto first = bench.plug(QStringLiteral("dummy_udc.0"), QStringLiteral("first"), 11);
    bench.plugIn(*first, runs);
    bench.replug(*first, runs);
    for (const int rate : {100, 200, 500, 1000})
        bench.sustain(rate, seconds);
    auto second = bench.plug(QStringLiteral("dummy_udc.1"), QStringLiteral("second"), 23);
    bench.scanFinds(2);
    bench.connectListed();
    bench.sustain(200, seconds);
    return 0;
}
