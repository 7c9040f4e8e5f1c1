// The JSON text of one decoded sample, as every WebSocket client is sent it.

#include "stores/sample_event.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace
{

// Both benchmarks use this one sample. The nlohmann one dereferences characteristicId, name and
// decoded unchecked, so each must be set here and the value must stay decodable.
SampleEvent makeEvent()
{
    SampleEvent event;
    event.deviceId = QStringLiteral("187723572702975");
    event.characteristicId = QStringLiteral("00001601-0000-1000-8000-00805f9b34fb");
    event.value = QStringLiteral("0123fedc40000001000200030000");
    event.name = QStringLiteral("Tavolin Blue");
    event.decoded = decodeSample(event.value, 2, 250);
    return event;
}

void projectWriter(benchmark::State &state)
{
    // Built before the loop, so decoding stays out of the timing; the copy made in each pass is
    // timed.
    const SampleEvent base = makeEvent();
    for (auto _ : state) {
        SampleEvent event = base; // a fresh event, so the text is built each time
        benchmark::DoNotOptimize(event.json().toUtf8());
    }
}
BENCHMARK(projectWriter);

void nlohmannOrderedJson(benchmark::State &state)
{
    const SampleEvent event = makeEvent();
    for (auto _ : state) {
        // ordered_json keeps keys in insertion order, where plain json would sort them, so the
        // order of these assignments is the order in the text.
        nlohmann::ordered_json json;
        // The conversion from UTF-16 to UTF-8 is timed here, as toUtf8() is in projectWriter.
        json["deviceId"] = event.deviceId.toStdString();
        json["characteristicId"] = event.characteristicId->toStdString();
        json["value"] = event.value.toStdString();
        json["name"] = event.name->toStdString();
        json["acc"] = event.decoded->acc;
        json["gyr"] = event.decoded->gyr;
        json["trigger"] = event.decoded->trigger;
        benchmark::DoNotOptimize(json.dump());
    }
}
BENCHMARK(nlohmannOrderedJson);

} // namespace

BENCHMARK_MAIN();
