// What a USB replug costs, from plug-in to the first sample: the simulated device is unplugged
// and plugged in again, then a new transport opens it (with the feature report), sends the start
// commands and waits for the first frame of its stream. The device streams at its default 10 Hz
// after a replug, so the first frame comes one sample period after the start commands.
//
//   bench_usb_replug [REPLUGS]
//
// Prints one JSON line: for the whole and for each step (open, start commands, first frame), the
// median and the 95th percentile in milliseconds over REPLUGS replugs (default 20).

#include "devices/usb_transport.h"
#include "tavsim_hid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace
{

struct Replug {
    double openMs = 0;
    double startMs = 0;
    double firstFrameMs = 0;
    double totalMs() const { return openMs + startMs + firstFrameMs; }
};

double millisSince(QElapsedTimer &clock)
{
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    return ms;
}

// The simulated sensor, as a scan lists it.
const Tavolin kSensor(QStringLiteral("Tavolin - Tavolin Motion Sensor"),
                      QStringLiteral("TAVOLINUSB"), nullptr, Transport::Usb);

// Plugs the device in and measures the way to its first sample; false when a step fails.
QCoro::Task<bool> replugOnce(std::shared_ptr<HidApi> api, Replug &out)
{
    tavsim_hid_unplug();
    QElapsedTimer clock;
    clock.start();
    tavsim_hid_replug();
    UsbTransport usb(kSensor, std::make_shared<UsbSensorSlots>(), api);
    try {
        co_await usb.initTav();
    } catch (const TransportError &) {
        co_return false;
    }
    out.openMs = millisSince(clock);
    co_await usb.connectTav();
    out.startMs = millisSince(clock);
    // Timed where it arrives; waited for in short steps.
    bool arrived = false;
    QObject::connect(&usb, &DeviceTransport::sampleReceived, &usb, [&] {
        if (!std::exchange(arrived, true))
            out.firstFrameMs = millisSince(clock);
    });
    usb.startStream();
    for (int waited = 0; !arrived && waited < 5000; waited += 2)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    co_await usb.disconnectDevice();
    co_return arrived;
}

QString stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t p95 = size_t(std::ceil(0.95 * double(values.size()))) - 1;
    return QStringLiteral("{\"medianMs\":%1,\"p95Ms\":%2}")
        .arg(values[values.size() / 2], 0, 'f', 2)
        .arg(values[p95], 0, 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int replugs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    HID::setMessageWriter([](const QString &) {});
    const auto api = std::make_shared<HidApi>(QStringLiteral(TAVSIM_HIDAPI_PATH));
    tavsim_hid_reset();
    tavsim_hid_set_sensor_count(1);

    std::vector<double> total, open, start, firstFrame;
    for (int i = 0; i < replugs; ++i) {
        Replug replug;
        if (!QCoro::waitFor(replugOnce(api, replug))) {
            std::fprintf(stderr, "replug %d did not reach its first sample\n", i + 1);
            return 1;
        }
        total.push_back(replug.totalMs());
        open.push_back(replug.openMs);
        start.push_back(replug.startMs);
        firstFrame.push_back(replug.firstFrameMs);
    }
    const QString line = QStringLiteral("{\"replugs\":%1,\"plugToFirstSample\":%2,\"open\":%3,"
                                        "\"startCommands\":%4,\"firstFrame\":%5,"
                                        "\"openHandlesLeft\":%6}")
                             .arg(replugs)
                             .arg(stats(total), stats(open), stats(start), stats(firstFrame))
                             .arg(tavsim_hid_open_handles());
    std::printf("%s\n", qPrintable(line));
    return 0;
}
