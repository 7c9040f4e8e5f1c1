#pragma once

// The benchmarks' Bluetooth set-up: the app's device side (support/ble_device_side.h), four
// simulated bench sensors, and what the benchmarks watch of the simulated sending.

#include "ble_backends/simulated_ble_backend.h"
#include "support/ble_device_side.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <ctime>

// Watches the simulated devices send: appends the time of sending to every sample (8 bytes,
// big-endian microseconds of the monotonic clock, CLOCK_MONOTONIC on Linux, which other processes
// can read too), so that the latency can be measured from the device on; and adds up the CPU time
// the sending thread spends making and sending samples.
class SendingProbe : public SimulatedBleBackend::SendObserver
{
public:
    explicit SendingProbe(SimulatedBleBackend &backend) : m_backend(backend)
    {
        m_backend.setSendObserver(this);
    }
    ~SendingProbe() override { m_backend.setSendObserver(nullptr); }
    SendingProbe(const SendingProbe &) = delete;
    SendingProbe &operator=(const SendingProbe &) = delete;

    // CPU time spent making and sending samples so far, in seconds.
    double cpuSeconds() const { return m_cpuSeconds; }

    void roundStarted() override { m_roundStart = threadCpuSeconds(); }
    void sampleMade(QByteArray &sample) override
    {
        const quint64 now = quint64(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
        for (int shift = 56; shift >= 0; shift -= 8)
            sample.append(char(now >> shift));
    }
    void roundEnded() override { m_cpuSeconds += threadCpuSeconds() - m_roundStart; }

private:
    static double threadCpuSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    SimulatedBleBackend &m_backend;
    double m_roundStart = 0;
    double m_cpuSeconds = 0;
};

// Replaces the simulated backend's devices with four sensors, "Tavolin Bench 0" to "Tavolin
// Bench 3"; their device ids by name.
inline QMap<QString, QString> addBenchSensors(SimulatedBleBackend &backend)
{
    QMap<QString, QString> ids;
    backend.removeAllDevices();
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("Tavolin Bench %1").arg(i);
        ids.insert(name, QString::number(187723572702975ULL + quint64(i)));
        backend.addDevice(name, ids.value(name), 100 + i);
    }
    return ids;
}
