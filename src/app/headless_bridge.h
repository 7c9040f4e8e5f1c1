#pragma once

#include "app/recorder.h"
#include "app/shake_watch.h"
#include "devices/device_manager.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <QObject>

#include <chrono>
#include <functional>

// The bridge without a window: finds and connects the devices named on the command line through
// the device manager, as the devices page would, plays recordings back as devices, records, and
// when shut down (on SIGINT or SIGTERM, see StopSignals) disconnects every device and ends the
// recording before the process exits 0. Its messages, and one line per change of a device's
// state, go to the console.
class HeadlessBridge : public QObject
{
    Q_OBJECT
public:
    using Output = std::function<void(const QString &line)>;

    // `output` takes each console line (standard output unless given).
    explicit HeadlessBridge(DeviceManager &devices, Output output = {}, QObject *parent = nullptr);
    ~HeadlessBridge() override;

    // Records every sample to `path` until the bridge shuts down; false (with the reason printed)
    // when the file cannot be written.
    bool record(Recorder &recorder, const QString &path);
    // Connects what `targets` name and the devices of each recording of `recordings` (played
    // again from the start when they end if `loop`), and once they have started up says which
    // stream; false (with the reason printed) when none does.
    QCoro::Task<bool> start(QStringList targets, QStringList recordings = {}, bool loop = false);
    // Disconnects every device, then quits the event loop with status 0.
    QCoro::Task<> shutDown();

private:
    // The devices one transport finds, or none (with the reason printed).
    QCoro::Task<QList<TavolinPtr>> find(Transport transport);
    // The devices of a recording, or none (with the reason printed).
    QCoro::Task<QList<TavolinPtr>> open(QString path, bool loop);
    void report(const TavolinPtr &record, const DeviceState &state);
    // Returns once none of `records` is still starting up.
    QCoro::Task<> settled(QList<TavolinPtr> records);
    static bool isStreaming(const DeviceState &state);

    static constexpr std::chrono::milliseconds kSettlePollMs{50};

    DeviceManager &m_devices;
    Output m_say;
    ShakeWatch m_shakes;
    Recorder *m_recorder = nullptr;
    bool m_shuttingDown = false;
    // The last state printed for each device, as printed without its rate.
    QHash<const Tavolin *, QString> m_reported;
};
