#pragma once

#include "devices/device_state.h"
#include "devices/live_feed.h"
#include "stores/device_state_notifier.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <memory>

class DeviceLink;

// The window's side of one device link, which runs on the core's thread: its state as the link
// last told it, its live values read from the link's feed (no lock between the two), and the
// user's commands, handed to the link on its own thread. Made and kept by DevicesFront.
class LinkFront : public QObject
{
    Q_OBJECT
public:
    // `core` is only ever used on its own thread, reached through `coreContext` (an object of
    // that thread that outlives this one).
    LinkFront(TavolinPtr record, const QObject *coreContext, QPointer<DeviceLink> core,
              std::shared_ptr<LiveFeed> feed, const DeviceState &state, QObject *parent = nullptr);

    // The window's copy of the device's record.
    const TavolinPtr &record() const { return m_record; }
    const DeviceState &state() const { return m_state; }
    const std::array<double, 3> &acc() const { return m_last.acc; }
    const std::array<double, 3> &gyr() const { return m_last.gyr; }
    bool trigger() const { return m_last.trigger; }
    // When the link decoded the sample whose values these are.
    std::chrono::steady_clock::time_point sampleTime() const { return m_last.at; }
    // Samples read from the feed so far.
    quint64 eventCount() const { return m_eventCount; }

    void retry();
    void updateConfig(int accScale, int gyrScale, int dataRate);

    // Reads what the feed holds: sampleProcessed() once per sample, oldest first.
    void takeSamples();
    // What the link told last (DevicesFront).
    void setState(const DeviceState &state);

signals:
    void changed();
    void stateChanged(const DeviceState &state);
    // New live values.
    void sampleProcessed();
    // The device refused a configuration; the record keeps the one before.
    void configRefused(int accScale, int gyrScale, int dataRate);

private:
    TavolinPtr m_record;
    const QObject *m_coreContext;
    QPointer<DeviceLink> m_core;
    std::shared_ptr<LiveFeed> m_feed;
    DeviceState m_state;
    LiveSample m_last;
    quint64 m_eventCount = 0;
};
