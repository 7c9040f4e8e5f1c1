#pragma once

#include "devices/device_transport.h"
#include "stores/event_channels.h"
#include "stores/models/tavolin.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <array>
#include <memory>

using TavolinPtr = std::shared_ptr<Tavolin>;

// The conversation with one connected device, from opening it to its samples: the start-up
// chain (open, start commands, read or set the configuration) over the device's transport,
// configuration updates, and the sample stream, decoded with the record's current ranges and
// posted to the WebSocket clients. The device manager owns one per connected device.
class DeviceLink : public QObject
{
    Q_OBJECT
public:
    // Bad samples of one device are reported at most this often.
    static constexpr int kBadSampleReportMs = 1000;

    // Starts the start-up chain unless the record is already connected. Decoded samples go to
    // `samples`.
    DeviceLink(TavolinPtr record, std::unique_ptr<DeviceTransport> transport, EventChannel &samples,
               QObject *parent = nullptr);
    ~DeviceLink() override;

    const TavolinPtr &record() const { return m_record; }
    DeviceTransport &transport() const { return *m_transport; }
    const std::array<double, 3> &acc() const { return m_acc; }
    const std::array<double, 3> &gyr() const { return m_gyr; }
    bool trigger() const { return m_trigger; }
    quint64 eventCount() const { return m_eventCount; }
    bool isChainRunning() const { return m_chainRunning; }

    // Applies a new configuration to the device, then to the record. One that arrives while
    // the device is busy (start-up chain or an earlier update) runs after it.
    void updateConfig(int accScale, int gyrScale, int dataRate);

    // The user's disconnect: closes or disconnects the device.
    QCoro::Task<> disconnectDevice();

    // Decodes one raw sample, keeps its values and posts a decoded sample on; false when it is
    // malformed.
    bool processTavStream(const SampleEventPtr &raw);

signals:
    // The record or the link's state changed (connected, configuration).
    void changed();
    // New live values.
    void sampleProcessed();
    // The device went away by itself.
    void lost();

private:
    static QCoro::Task<> runChain(QPointer<DeviceLink> self);
    static QCoro::Task<> runQueuedUpdates(QPointer<DeviceLink> self);
    static QCoro::Task<> applyUpdate(QPointer<DeviceLink> self, DeviceConfig config);
    void setConfig(const DeviceConfig &config);
    void startSampleSource();

    TavolinPtr m_record;
    std::unique_ptr<DeviceTransport> m_transport;
    EventChannel &m_samples;
    std::array<double, 3> m_acc{};
    std::array<double, 3> m_gyr{};
    bool m_trigger = false;
    quint64 m_eventCount = 0;
    bool m_chainRunning = false;
    bool m_busy = false;
    bool m_streaming = false;
    QList<DeviceConfig> m_queuedUpdates;
    QElapsedTimer m_lastBadSampleReport;
};
