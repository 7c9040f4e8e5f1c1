// The window's share of the CPU: four simulated BLE Tavolin devices at 1000 Hz each, connected
// through the device manager, with the devices page showing their four cards (values, lamps and
// strip charts) at 1366 x 692 on the offscreen platform, or with no window at all. As in the
// application, the device side runs on a core thread of its own and the page reads it through
// its fronts; the main thread's dispatches ("loop") are the window's alone.
//
//   bench_window_cpu --seconds S [--no-window | --no-charts] [--glib]
//
// Shows the window, connects the devices 1 s later, sets them to 1000 Hz, lets them stream for 2 s,
// then measures for S seconds and prints one JSON line: this process's CPU (the device simulation
// included), the samples the links processed, how often the numbers and the charts were painted,
// and the resident memory when the measuring starts and ends. Then, while the devices stream on,
// it scans USB (the simulated bus) and Bluetooth as the connecting dialog does, each in a phase of
// its own: "scanGapsMs" gives, per phase, the longest gap between two samples of one device as
// they reach the data server's channel (the idle streaming phase is the yardstick). With a window
// the scans go through the connecting dialog, searching until it shows what it found. It runs on
// the offscreen platform unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb, say).

#include "app/core_thread.h"
#include "app/devices_front.h"
#include "app/recorder.h"
#include "app/recorder_front.h"
#include "components/tavolin_connecting_dialog.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "main/home_page.h"
#include "pages/connected_device_card.h"
#include "pages/devices_page.h"
#include "pages/live_section.h"
#include "pages/new_device_card.h"
#include "pages/strip_chart.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include "devices/usb_driver.h"

#include "ble_bench_rig.h"
#include "loop_probe.h"
#include "process_cpu.h"

#include <cstdio>

namespace
{
constexpr int kShowingMs = 1000;

// The longest time between two samples of one device, per phase.
class SampleGaps
{
public:
    void setPhase(const QString &phase)
    {
        m_phase = phase;
        m_last.clear();
    }
    void add(const QString &deviceId)
    {
        const qint64 now = m_clock.nsecsElapsed();
        const auto last = m_last.constFind(deviceId);
        if (last != m_last.constEnd() && !m_phase.isEmpty())
            m_longest[m_phase] = qMax(m_longest.value(m_phase), (now - *last) / 1e6);
        m_last.insert(deviceId, now);
    }
    QJsonObject report() const
    {
        QJsonObject out;
        for (auto it = m_longest.cbegin(); it != m_longest.cend(); ++it)
            out[it.key()] = qRound(it.value() * 10) / 10.0;
        return out;
    }

private:
    QElapsedTimer m_clock = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
    QString m_phase;
    QHash<QString, qint64> m_last;
    QMap<QString, double> m_longest;
};

// The device side, the recorder and the gaps' count, made, used and destroyed on the core's thread.
struct CoreSide {
    struct Parts {
        Parts()
        {
            addBenchSensors(backend);
            // USB scans go through the simulated bus, as in the demo.
            rig.manager.addDriver(std::make_unique<UsbDriver>(nullptr, UsbDriver::kScanSettleMs,
                                                              QStringLiteral(TAVSIM_USB_PATH)));
            QObject::connect(
                &rig.samples, &EventChannel::posted, &rig.samples,
                [this](const SampleEventPtr &event) { gaps.add(event->deviceId); });
        }
        BleChannels channels;
        SimulatedBleBackend backend{channels};
        BleDeviceSide rig{channels, 500};
        Recorder recorder{rig.samples};
        SampleGaps gaps;
    };

    CoreSide() : parts(callOn(thread.context(), [] { return std::make_unique<Parts>(); })) {}
    ~CoreSide()
    {
        callOn(thread.context(), [this] { parts.reset(); });
    }
    const QObject *core() const { return thread.context(); }
    void setPhase(const QString &phase)
    {
        postTo(core(), [gaps = &parts->gaps, phase] { gaps->setPhase(phase); });
    }

    CoreThread thread;
    std::unique_ptr<Parts> parts;
};

// Scans, connects every sensor found and sets each to 1000 Hz.
QCoro::Task<> connectAll(DeviceManager &manager, const DeviceScanListStateNotifier &scanList)
{
    co_await manager.scan(Transport::Ble);
    for (const ScanEntry &entry : ScanList(scanList.state()))
        if (co_await manager.connectDevice(entry.second) == DeviceManager::ConnectResult::Connected)
            manager.linkFor(*entry.second)->updateConfig(16, 2000, 1000);
}
// The connecting dialog over `page`, once shown.
TavolinConnectingDialog *openDialog(DevicesPage &page)
{
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(page.newDeviceCard(), &enter);
    const auto dialogs = page.window()->findChildren<TavolinConnectingDialog *>();
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

// A USB scan, then a Bluetooth one, each timed as a phase of its own, as the devices stream on:
// through the connecting dialog when there is a window (a search until it shows what it found),
// else through the device manager.
QCoro::Task<> scanWhileStreaming(Probed<QApplication> &app, CoreSide &side, DevicesPage *page)
{
    for (const auto &[phase, transport] :
         {std::pair{"usbScan", Transport::Usb}, std::pair{"bleScan", Transport::Ble}}) {
        app.setPhase(QLatin1String(phase));
        side.setPhase(QLatin1String(phase));
        TavolinConnectingDialog *dialog = page ? openDialog(*page) : nullptr;
        if (!dialog) {
            DeviceManager *manager = &side.parts->rig.manager;
            co_await awaitOn<std::optional<DeviceManager::ScanFailure>>(
                side.core(), [manager, transport] { return manager->scan(transport); });
            continue;
        }
        dialog->modeButton(transport)->click();
        while (dialog->isSearching())
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        dialog->closeButton()->click();
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    }
    app.setPhase(QStringLiteral("after scans"));
    side.setPhase(QString());
}
} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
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

    CoreSide side;
    BleDeviceSide &rig = side.parts->rig; // used on the core's thread only
    DevicesFront devicesFront(rig.manager);
    RecorderFront recorderFront(side.parts->recorder);
    QMainWindow main;
    DevicesPage *page = nullptr;
    if (window) {
        page = new DevicesPage(nullptr, devicesFront, recorderFront);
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
        postTo(side.core(), [&rig] { connectAll(rig.manager, rig.scanList); });
    });

    const auto events = [&] {
        return callOn(side.core(), [&rig] {
            quint64 total = 0;
            for (const TavolinPtr &record : rig.devices.state())
                if (const DeviceLink *link = rig.manager.linkFor(*record))
                    total += link->eventCount();
            return total;
        });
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
        const bool ready = callOn(side.core(), [&rig] {
            const TavolinList &connected = rig.devices.state();
            return connected.size() == 4 &&
                   std::all_of(connected.begin(), connected.end(),
                               [](const auto &r) { return r->dataRate == 1000; });
        });
        if (!ready)
            return;
        waiter.stop();
        if (page && !charts)
            for (ConnectedDeviceCard *card : page->cards())
                card->liveSection()->chart()->hide();
        QTimer::singleShot(2000, [&] {
            app.setPhase(QStringLiteral("streaming"));
            side.setPhase(QStringLiteral("streaming"));
            cpuAtStart = processCpuSeconds();
            rssAtStart = residentMiB();
            eventsAtStart = events();
            liveAtStart = paints(livePaints);
            chartAtStart = paints(chartPaints);
            QTimer::singleShot(seconds * 1000, [&] {
                const double cpu = processCpuSeconds() - cpuAtStart;
                const double samplesPerSecond = double(events() - eventsAtStart) / seconds;
                const double livePerSecond = (paints(livePaints) - liveAtStart) / 4.0 / seconds;
                const double chartsPerSecond = (paints(chartPaints) - chartAtStart) / 4.0 / seconds;
                const double rssAtEnd = residentMiB();
                QCoro::connect(
                    scanWhileStreaming(app, side, page), &app,
                    [&, cpu, samplesPerSecond, livePerSecond, chartsPerSecond, rssAtEnd] {
                        std::printf(
                            "{\"window\":%s,\"charts\":%s,\"seconds\":%d,\"samplesPerSecond\":%.0f,"
                            "\"cpuPercentOfOneCore\":%.1f,\"numberPaintsPerCardPerSecond\":%.1f,"
                            "\"chartPaintsPerCardPerSecond\":%.1f,\"rssMiB\":{\"start\":%.1f,"
                            "\"end\":%.1f},\"loop\":%s,\"scanGapsMs\":%s}\n",
                            window ? "true" : "false", window && charts ? "true" : "false", seconds,
                            samplesPerSecond, cpu / seconds * 100, livePerSecond, chartsPerSecond,
                            rssAtStart, rssAtEnd,
                            QJsonDocument(app.report()).toJson(QJsonDocument::Compact).constData(),
                            QJsonDocument(callOn(side.core(), [&side] {
                                              return side.parts->gaps.report();
                                          }))
                                .toJson(QJsonDocument::Compact)
                                .constData());
                        std::fflush(stdout);
                        app.quit();
                    });
            });
        });
    });
    waiter.start(50);
    return app.exec();
}
