// The USB sample path up to the UI thread: the simulated device streams at 1000 Hz, the HID I/O
// thread reads and cuts frames, and the UI thread receives them as sample events.
//
//   bench_hid_read [SECONDS]
//
// Prints one JSON line: frames delivered per second, lost frames (by sequence number), and the
// process's CPU time per 1000 frames (the simulated device's own work included).

#include "tavsim_hid.h"
#include "utils/hidapi/frame_cutter.h"
#include "utils/hidapi/hid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "process_cpu.h"

#include <cstdio>

namespace
{

QByteArray command(std::initializer_list<int> payload)
{
    QByteArray report(33, 0);
    report[1] = char(payload.size());
    int i = 2;
    for (int byte : payload)
        report[i++] = char(byte);
    return report;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    tavsim_hid_reset();
    HID hid(0x04D9, 0xB564, std::make_shared<HidApi>(QStringLiteral(TAVSIM_HIDAPI_PATH)));
    if (hid.open() != 0)
        return 1;
    QCoro::waitFor(hid.write(command({'D', 0, 0, 6, '\n'}))); // 1000 Hz
    QCoro::waitFor(hid.write(command({'H', '\n'})));

    quint64 received = 0;
    quint32 expected = 0;
    quint64 lost = 0;
    QObject::connect(&hid, &HID::frameReceived, [&](const QByteArray &frame) {
        const quint32 seq = frameToHex(frame).right(8).toUInt(nullptr, 16);
        if (seq > expected)
            lost += seq - expected;
        expected = seq + 1;
        ++received;
    });
    const double cpuAtStart = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    hid.tavRead();
    QTimer::singleShot(int(seconds * 1000), [&] {
        const double cpu = processCpuSeconds() - cpuAtStart;
        const double elapsed = clock.nsecsElapsed() / 1e9;
        std::printf("{\"framesPerSecond\":%.1f,\"frames\":%llu,\"lost\":%llu,"
                    "\"cpuMillisPer1000Frames\":%.3f}\n",
                    received / elapsed, (unsigned long long)received, (unsigned long long)lost,
                    cpu / received * 1e6);
        hid.close();
        app.quit();
    });
    return app.exec();
}
