// How fast input reports are cut into frames, apart from any device.

#include "utils/hidapi/frame_cutter.h"

#include <benchmark/benchmark.h>

namespace
{

void cutReports(benchmark::State &state)
{
    // A stream of frames packed into 32-byte reports, as the device sends them at high rates.
    QByteArray stream;
    for (int i = 0; i < 64; ++i) {
        stream.append(char(0x10));
        for (int b = 0; b < 16; ++b)
            stream.append(char(((i * 16 + b) & 0x7f) | 0x20));
    }
    QList<QByteArray> reports;
    for (qsizetype at = 0; at < stream.size(); at += 31) {
        const QByteArray chunk = stream.mid(at, 31);
        reports.append(char(chunk.size()) + chunk);
    }
    FrameCutter cutter;
    qint64 frames = 0;
    for (auto _ : state) {
        for (const QByteArray &report : reports)
            frames += cutter
                          .addReport(reinterpret_cast<const quint8 *>(report.constData()),
                                     int(report.size()))
                          .size();
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(cutReports);

} // namespace

BENCHMARK_MAIN();
