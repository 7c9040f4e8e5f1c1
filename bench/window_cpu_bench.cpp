// The window's share of the CPU: four simulated BLE Tavolin devices at 1000 Hz each, connected
// through the device manager, with the devices page showing their four cards (values, lamps and
// strip charts) at 1366 x 692 on the offscreen platform, or with no window at all.
//
//   bench_window_cpu --seconds S [--no-window | --no-charts] [--glib]
//
// Shows the window, connects the devices 1 s later, sets them to 1000 Hz, lets them stream for 2 s,
// then measures for S seconds and prints one JSON line: this process's CPU (the device simulation
// included), the samples the links processed, how often the numbers and the charts were painted,
// and the resident memory when the measuring starts and ends.

#include "app/recorder.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "main/home_page.h"
#include "pages/connected_device_card.h"
#include "pages/devices_page.h"
#include "pages/live_section.h"
#include "pages/strip_chart.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QMainWindow>
#include <QTimer>

#include "ble_bench_rig.h"
#include "loop_probe.h"
#include "process_cpu.h"

#include <cstdio>

namespace
{
constexpr int kShowingMs = 1000;

// Scans, connects every sensor found and sets each to 1000 Hz.
QCoro::Task<> connectAll(DeviceManager &manager, const DeviceScanListStateNotifier &scanList)
{
    co_await manager.scan(Transport::Ble);
    for (const ScanEntry &entry : ScanList(scanList.state()))
        if (co_await manager.connectDevice(entry.second) == DeviceManager::ConnectResult::Connected)
            manager.linkFor(*entry.second)->updateConfig(16, 2000, 1000);
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.info=false");
    chooseEventLoop(argc, argv);
    Probed<QApplication> app(argc, argv);
    QApplication::setFont(uiFont(14));
    ui::applyApplicationStyle(app);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("seconds"), QStringLiteral("duration"), QStringLiteral("n"),
                        QStringLiteral("20")},
                       {QStringLiteral("no-window"), QStringLiteral("devices only")},
                       {QStringLiteral("no-charts"), QStringLiteral("cards without strip charts")},
                       {QStringLiteral("glib"), QStringLiteral("run on GLib's event loop")}});
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const bool window = !parser.isSet(QStringLiteral("no-window"));
    const bool charts = !parser.isSet(QStringLiteral("no-charts"));

    SimulatedBleBackend backend;
    addBenchSensors(backend);
    BleDeviceSide rig(500);

    Recorder recorder(rig.samples);
    QMainWindow main;
    DevicesPage *page = nullptr;
    if (window) {
        page = new DevicesPage(nullptr, rig.manager, recorder);
        main.setCentralWidget(new HomePage(page, new QWidget));
        main.resize(1366, 692);
        main.show();
    }

    // The window is up (shown and first painted, its own phase) before the devices connect, as
    // it is when a user connects them.
    app.setPhase(QStringLiteral("showing"));
    // Started from a timer whose own dispatch ends at the first wait, so that every step of the
    // connecting is timed as a dispatch of its own.
    QTimer::singleShot(kShowingMs, [&] {
        app.setPhase(QStringLiteral("connecting"));
        connectAll(rig.manager, rig.scanList);
    });

    const auto events = [&] {
        quint64 total = 0;
        for (const TavolinPtr &record : rig.devices.state())
            if (const DeviceLink *link = rig.manager.linkFor(*record))
                total += link->eventCount();
        return total;
    };
    const auto paints = [&](auto count) {
        int total = 0;
        if (page)
            for (ConnectedDeviceCard *card : page->cards())
                total += count(card->liveSection());
        return total;
    };
    const auto livePaints = [](LiveSection *live) { return live->paintCount(); };
    const auto chartPaints = [](LiveSection *live) { return live->chart()->paintCount(); };

    double cpuAtStart = 0;
    double rssAtStart = 0;
    quint64 eventsAtStart = 0;
    int liveAtStart = 0;
    int chartAtStart = 0;
    QTimer waiter;
    QObject::connect(&waiter, &QTimer::timeout, [&] {
        const TavolinList &connected = rig.devices.state();
        const bool ready =
            connected.size() == 4 && std::all_of(connected.begin(), connected.end(),
                                                 [](const auto &r) { return r->dataRate == 1000; });
        if (!ready)
            return;
        waiter.stop();
        if (page && !charts)
            for (ConnectedDeviceCard *card : page->cards())
                card->liveSection()->chart()->hide();
        QTimer::singleShot(2000, [&] {
            app.setPhase(QStringLiteral("streaming"));
            cpuAtStart = processCpuSeconds();
            rssAtStart = residentMiB();
            eventsAtStart = events();
            liveAtStart = paints(livePaints);
            chartAtStart = paints(chartPaints);
            QTimer::singleShot(seconds * 1000, [&] {
                const double cpu = processCpuSeconds() - cpuAtStart;
                std::printf(
                    "{\"window\":%s,\"charts\":%s,\"seconds\":%d,\"samplesPerSecond\":%.0f,"
                    "\"cpuPercentOfOneCore\":%.1f,\"numberPaintsPerCardPerSecond\":%.1f,"
                    "\"chartPaintsPerCardPerSecond\":%.1f,\"rssMiB\":{\"start\":%.1f,\"end\":%.1f},"
                    "\"loop\":%s}\n",
                    window ? "true" : "false", window && charts ? "true" : "false", seconds,
                    double(events() - eventsAtStart) / seconds, cpu / seconds * 100,
                    (paints(livePaints) - liveAtStart) / 4.0 / seconds,
                    (paints(chartPaints) - chartAtStart) / 4.0 / seconds, rssAtStart, residentMiB(),
                    QJsonDocument(app.report()).toJson(QJsonDocument::Compact).constData());
                std::fflush(stdout);
                app.quit();
            });
        });
    });
    waiter.start(50);
    return app.exec();
}
