#pragma once

#include "devices/device_manager.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <chrono>

// Tells a sensor that is picked up and shaken from its own samples: its trigger lamp lights after
// the sensor was still (the lamp off) for at least kStill. A lamp lit since the stream began, or
// lit again within kStill, is no new shake.
class ShakeDetector
{
public:
    static constexpr std::chrono::milliseconds kStill{1000};

    // One sample's trigger at `at` (a steady clock's time); true when it is a shake.
    bool sample(bool trigger, std::chrono::milliseconds at);

private:
    bool m_lit = true; // as if lit before the first sample: stillness has to be seen
    std::chrono::milliseconds m_offSince{0};
};

// Watches every connected device of `manager` for shakes, so that a pupil finds the card of the
// sensor in hand and the bridge can name it. Devices played from a recording are left out: their
// shakes happened when they were recorded.
class ShakeWatch : public QObject
{
    Q_OBJECT
public:
    explicit ShakeWatch(DeviceManager &manager, QObject *parent = nullptr);

signals:
    void shaken(const TavolinPtr &record);

private:
    void watchLinks();

    DeviceManager &m_manager;
    QElapsedTimer m_clock;
    QHash<const DeviceLink *, ShakeDetector> m_detectors;
};
