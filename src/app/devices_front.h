#pragma once

#include "app/core_thread.h"
#include "app/link_front.h"
#include "devices/device_manager.h"
#include "devices/recording_player.h"
#include "stores/device_scan_list_state_notifier.h"
#include "stores/device_state_notifier.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <map>
#include <optional>

// The window's side of the device manager, which runs on the core's thread (or on the window's,
// in tests): copies of the connected devices' and the scan list's records in stores of its own,
// updated by queued calls whenever the core's change; one LinkFront per device link; and the
// user's commands, run on the manager's thread and awaited here. A record of these stores is the
// window's own object, the same one for as long as the core's record lives, and stands for the
// core's record in every command.
class DevicesFront : public QObject
{
    Q_OBJECT
public:
    // How often the live values of every link are read.
    static constexpr int kFrameMs = 16;

    // Mirrors `manager`, which must outlive this.
    explicit DevicesFront(DeviceManager &manager, QObject *parent = nullptr);

    DeviceStateNotifier &devices() { return m_devices; }
    const DeviceStateNotifier &devices() const { return m_devices; }
    DeviceScanListStateNotifier &scanList() { return m_scanList; }

    QCoro::Task<std::optional<DeviceManager::ScanFailure>> scan(Transport transport);
    QCoro::Task<DeviceManager::ConnectResult> connectDevice(TavolinPtr record);
    QCoro::Task<> disconnectDevice(TavolinPtr record);
    void renameDevice(const TavolinPtr &record, const QString &name);
    // The link of a connected device, or null.
    LinkFront *linkFor(const Tavolin &record) const;

    // How opening a recording and connecting its devices went.
    struct OpenedRecording {
        std::optional<TrText> error; // it could not be opened: nothing else is set
        QString path;
        RecordingPlayer::Survey survey;
        QStringList leftOut;    // too many devices
        QStringList already;    // connected already
        QStringList sameDevice; // beside the device it was recorded from
    };
    // Opens the recording at `path` and connects its devices.
    QCoro::Task<OpenedRecording> openRecording(QString path);

signals:
    // A device went away by itself; its link is looking for it again.
    void deviceLost(const QString &name);
    // The sensor of `record` was picked up and shaken.
    void shaken(const TavolinPtr &record);

private:
    struct Snapshot;
    // On the manager's thread: connects the core's signals to the relay and gives the first
    // snapshot.
    Snapshot relay();
    // On the manager's thread: follows the links not followed yet, and sends a new snapshot.
    void publish();
    // Copies what the manager holds; on its thread.
    static Snapshot take(DeviceManager &manager);
    // Brings the stores and links in line with `snapshot`.
    void apply(const Snapshot &snapshot);
    // The window's record of the core's `core`, made when new; `changed` tells whether it was
    // brought up to date.
    TavolinPtr mirror(const TavolinPtr &core, const Tavolin &copy, bool *changed);
    TavolinPtr coreOf(const TavolinPtr &record) const;
    void readLiveValues();

    DeviceManager &m_manager;           // used on its own thread only
    QSet<const DeviceLink *> m_watched; // the links followed; on the manager's thread only
    DeviceStateNotifier m_devices;
    DeviceScanListStateNotifier m_scanList;
    struct Mirror {
        TavolinPtr core;
        TavolinPtr front;
    };
    std::map<const Tavolin *, Mirror> m_byCore;
    std::map<const Tavolin *, LinkFront *> m_links; // by the window's record; children
    QTimer m_frame;
    CoreRelay m_relay;
};
