#pragma once

#include "base/clock.h"
#include "devices/device_state.h"
#include "devices/device_transport.h"
#include "devices/live_feed.h"
#include "devices/transport_driver.h"
#include "stores/event_channels.h"
#include "stores/models/tavolin.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

using TavolinPtr = std::shared_ptr<Tavolin>;

// The conversation with one connected device, from opening it to its samples: the start-up
// chain (open, start commands, read or set the configuration) over the device's transport,
// configuration updates, the sample stream, decoded with the record's current ranges and posted
// to the WebSocket clients, and the device's state. A device that goes away by itself is looked
// for again (USB every second; Bluetooth after 1, 2, 4, then every 8 s) for up to 2 minutes, and
// comes back under the same record with its last configuration. The device manager owns one per
// connected device.
//
// Its stages, and the events that move it from one to the next (next() holds them all):
//
//   Idle --start--> Starting --streams--> Streaming --lost--> Waiting --due--> Reconnecting
//   Idle --streams--> Streaming              (a record that is connected already)
//   Starting --failed--> Failed --retry--> Starting (reaching the device first)
//   Starting, Failed --lost--> Waiting
//   Waiting --gave up--> Failed
//   Reconnecting --streams--> Streaming;  Reconnecting --failed--> Waiting (the next attempt)
//   every stage --disconnect--> Closed
class DeviceLink : public QObject
{
    Q_OBJECT
public:
    // Bad samples of one device are reported at most this often.
    static constexpr int kBadSampleReportMs = 1000;
    static constexpr int kStallMs = 2000;
    static constexpr int kGiveUpMs = 120'000;

    // `driver` makes the device's transport, now and on every reconnection. Decoded samples go to
    // `samples`. Its timers run on `clock`.
    DeviceLink(TavolinPtr record, TransportDriver &driver, EventChannel &samples, Clock &clock,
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
    // From now on every decoded sample is also written to the returned feed, for one reader that
    // may be on another thread; the same feed on every call.
    std::shared_ptr<LiveFeed> openLiveFeed();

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
    enum class Stage { Idle, Starting, Streaming, Waiting, Reconnecting, Failed, Closed };
    enum class Event { Start, Streams, Failed, Lost, Due, GaveUp, Retry, Disconnect };
    // Where `event` leads from `from`; nothing when the event does not apply there.
    static std::optional<Stage> next(Stage from, Event event);
    // Takes the transition of `event`, and runs what entering the new stage does; false when the
    // event does not apply to the stage the link is in.
    bool moveOn(Event event);

    // One try to bring the device up: reaching it again first when `reachFirst`, then the
    // start-up chain.
    static QCoro::Task<> attempt(QPointer<DeviceLink> self, bool reachFirst);
    // Makes a device that went away reachable and gives it a new transport; false when it
    // cannot be reached (which fails the attempt) or the link was closed meanwhile.
    static QCoro::Task<bool> reach(QPointer<DeviceLink> self);
    // The start-up steps over the transport, then the updates that waited for them.
    static QCoro::Task<> startUp(QPointer<DeviceLink> self);
    void startUpFailed(const char *step, const QString &detail);
    void startUpSucceeded();
    // Ends the attempt under way: quietly while reconnecting (the next one is scheduled),
    // otherwise as `failure`.
    void failAttempt(DeviceState failure);
    // Schedules the next attempt, or gives up when it would start after the give-up time.
    void waitForNextAttempt();
    void giveUp();

    static QCoro::Task<> runQueuedUpdates(QPointer<DeviceLink> self);
    static QCoro::Task<> applyUpdate(QPointer<DeviceLink> self, DeviceConfig config);
    void setConfig(const DeviceConfig &config);
    void setState(DeviceState state);
    void attachTransport(std::unique_ptr<DeviceTransport> transport);
    void startSampleSource();
    // Streaming, at `rate`, held back by the device, or stalled.
    void showStreaming(double rate);
    void onLost();
    void tick();

    TavolinPtr m_record;
    TransportDriver &m_driver;
    std::unique_ptr<DeviceTransport> m_transport;
    EventChannel &m_samples;
    Stage m_stage = Stage::Idle;
    DeviceState m_state;
    std::array<double, 3> m_acc{};
    std::array<double, 3> m_gyr{};
    bool m_trigger = false;
    quint64 m_eventCount = 0;
    std::shared_ptr<LiveFeed> m_liveFeed; // null until someone reads it
    // An update is being applied: samples of unknown ranges arrive meanwhile, and are left out.
    bool m_updating = false;
    quint64 m_droppedWhileApplying = 0;
    QList<DeviceConfig> m_queuedUpdates;
    Stopwatch m_lastBadSampleReport;
    // Sample rate and stall watch while streaming; the next attempt while waiting.
    Timer m_tick;
    Timer m_retryTimer;
    int m_samplesThisSecond = 0;
    Stopwatch m_sinceLastSample;
    Stopwatch m_sinceLost;
    int m_attempt = 0; // of the reconnection: under way, or the next
    DeviceConfig m_lastConfig;
    int m_giveUpMs = kGiveUpMs;
};
