#pragma once

#include "devices/device_state.h"
#include "devices/device_transport.h"
#include "devices/transport_driver.h"
#include "stores/event_channels.h"
#include "stores/models/tavolin.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>

using TavolinPtr = std::shared_ptr<Tavolin>;

// The conversation with one connected device, from opening it to its samples: the start-up
// chain (open, start commands, read or set the configuration) over the device's transport,
// configuration updates, the sample stream, decoded with the record's current ranges and posted
// to the WebSocket clients, and the device's state. A device that goes away by itself is looked
// for again (USB every second; Bluetooth after 1, 2, 4, then every 8 s) for up to 2 minutes, and
// comes back under the same record with its last configuration. The device manager owns one per
// connected device.
class DeviceLink : public QObject
{
    Q_OBJECT
public:
    // Bad samples of one device are reported at most this often.
    static constexpr int kBadSampleReportMs = 1000;
    static constexpr int kStallMs = 2000;
    static constexpr int kGiveUpMs = 120'000;

    // `driver` makes the device's transport, now and on every reconnection. Decoded samples go to
    // `samples`.
    DeviceLink(TavolinPtr record, TransportDriver &driver, EventChannel &samples,
               QObject *parent = nullptr);
    ~DeviceLink() override;

    // Starts the start-up chain, or only the sample stream when the record is already connected.
    void start();

    const TavolinPtr &record() const { return m_record; }
    // The device's transport; null while the device is away.
    DeviceTransport *transport() const { return m_transport.get(); }
    const DeviceState &state() const { return m_state; }
    const std::array<double, 3> &acc() const { return m_acc; }
    const std::array<double, 3> &gyr() const { return m_gyr; }
    bool trigger() const { return m_trigger; }
    quint64 eventCount() const { return m_eventCount; }
    bool isChainRunning() const { return m_chainRunning; }

    // Applies a new configuration to the device and, once the device took it, to the record.
    // One that arrives while the device is busy (start-up chain or an earlier update) runs after
    // it.
    void updateConfig(int accScale, int gyrScale, int dataRate);

    // How long a device that went away is looked for (kGiveUpMs unless set).
    void setGiveUpMs(int ms) { m_giveUpMs = ms; }

    // From the failed state: one more try to reach and start the device.
    void retry();

    // The user's disconnect: stops any reconnection and closes or disconnects the device.
    QCoro::Task<> disconnectDevice();

    // Decodes one raw sample, keeps its values and posts a decoded sample on; false when it is
    // malformed.
    bool processTavStream(const SampleEventPtr &raw);

    // Backoff before reconnection attempt `attempt` (1, 2, ...), in seconds.
    static int retryDelaySeconds(Transport transport, int attempt);

signals:
    // The record or the link's state changed (connected, configuration).
    void changed();
    void stateChanged(const DeviceState &state);
    // New live values.
    void sampleProcessed();
    // The device went away by itself; reconnection has begun.
    void lost();
    // The device refused a configuration; the record keeps the one before.
    void configRefused(int accScale, int gyrScale, int dataRate);

private:
    // Runs the start-up chain, after reaching the device again with a new transport when
    // `reachFirst`; true when the device streams.
    static QCoro::Task<bool> reconnect(QPointer<DeviceLink> self, bool reachFirst);
    static QCoro::Task<> runQueuedUpdates(QPointer<DeviceLink> self);
    static QCoro::Task<> applyUpdate(QPointer<DeviceLink> self, DeviceConfig config);
    void setConfig(const DeviceConfig &config);
    void setState(DeviceState state);
    void attachTransport(std::unique_ptr<DeviceTransport> transport);
    void startSampleSource();
    void onLost();
    void scheduleReconnect();
    void tick();

    TavolinPtr m_record;
    TransportDriver &m_driver;
    std::unique_ptr<DeviceTransport> m_transport;
    EventChannel &m_samples;
    DeviceState m_state;
    std::array<double, 3> m_acc{};
    std::array<double, 3> m_gyr{};
    bool m_trigger = false;
    quint64 m_eventCount = 0;
    bool m_chainRunning = false;
    bool m_busy = false;
    bool m_applyingConfig = false; // samples of unknown ranges arrive meanwhile
    quint64 m_droppedWhileApplying = 0;
    bool m_streaming = false;
    bool m_closing = false;
    QList<DeviceConfig> m_queuedUpdates;
    QElapsedTimer m_lastBadSampleReport;
    // Sample rate and stall watch while streaming; the next attempt while reconnecting.
    QTimer m_tick;
    QTimer m_retryTimer;
    int m_samplesThisSecond = 0;
    QElapsedTimer m_sinceLastSample;
    QElapsedTimer m_sinceLost;
    DeviceConfig m_lastConfig;
    int m_giveUpMs = kGiveUpMs;
};
