/*
 * Keeps the window's records and links in step with the device manager by passing whole snapshots
 * between threads. On the manager's thread publish() copies the state after a change and queues
 * it; on the window's thread apply() compares it with what is held and updates records, links and
 * stores. Commands go the other way: coreOf() turns a window record into the core's, and the call
 * runs on the manager's thread. Samples bypass the snapshots: a timer drains them from each link's
 * feed.
 */
#include "app/devices_front.h"

#include "app/core_thread.h"
#include "app/shake_watch.h"
#include "devices/replay_driver.h"

// Carries the core's state across threads by value. `core` only identifies a record and keeps it
// alive on the way, so its address cannot pass to another record; the window reads the fields from
// `copy`, which nobody writes.
struct DevicesFront::Snapshot {
    struct Record {
        TavolinPtr core;
        std::shared_ptr<const Tavolin> copy;
    };
    struct Link {
        const Tavolin *record; // the core's
        QPointer<DeviceLink> link;
        std::shared_ptr<LiveFeed> feed;
        DeviceState state;
    };
    QList<Record> devices;
    QList<QPair<QString, Record>> scanList;
    QList<Link> links;
};

namespace
{

// What changes of a record while it lives; true when `to` took anything new.
bool takeChanges(Tavolin &to, const Tavolin &from)
{
    // Compared before the assignments below, which would make both sides equal. A battery level
    // going from 80 to 79 is enough for true.
    const bool changed = to.name != from.name || to.isConnected != from.isConnected ||
                         to.batteryLevel != from.batteryLevel || to.accScale != from.accScale ||
                         to.gyrScale != from.gyrScale || to.dataRate != from.dataRate;
    to.name = from.name;
    to.isConnected = from.isConnected;
    to.batteryLevel = from.batteryLevel;
    to.accScale = from.accScale;
    to.gyrScale = from.gyrScale;
    to.dataRate = from.dataRate;
    return changed;
}

} // namespace

DevicesFront::DevicesFront(DeviceManager &manager, QObject *parent)
    : QObject(parent), m_manager(manager), m_relay(&manager)
{
    m_frame.setInterval(kFrameMs);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &DevicesFront::readLiveValues);
    // Waits for the manager's thread, so the stores are filled when the constructor returns. The
    // publish() inside relay() has also queued a snapshot, which is applied in a later turn of the
    // event loop.
    apply(callOn(&manager, [this] { return relay(); }));
}

DevicesFront::Snapshot DevicesFront::relay()
{
    DeviceManager &manager = m_manager;
    QObject *relay = m_relay.get();
    // Every change of the core's stores and links sends a new snapshot, in the order of the
    // changes.
    const auto publish = [this] { this->publish(); };
    connect(&manager.devices(), &DeviceStateNotifier::stateChanged, relay, publish);
    connect(&manager.scanList(), &DeviceScanListStateNotifier::stateChanged, relay, publish);
    connect(&manager, &DeviceManager::deviceStateChanged, relay, publish);
    connect(&manager, &DeviceManager::deviceLost, relay,
            [this](const QString &name) { postTo(this, [this, name] { emit deviceLost(name); }); });
    auto *shakes = new ShakeWatch(manager, relay);
    connect(shakes, &ShakeWatch::shaken, relay, [this](const TavolinPtr &record) {
        // The raw pointer is only a key to look up, never dereferenced. A shake of a record the
        // window no longer mirrors is dropped.
        postTo(this, [this, key = record.get()] {
            if (const auto it = m_byCore.find(key); it != m_byCore.end())
                emit shaken(it->second.front);
        });
    });
    publish();
    return take(manager);
}

void DevicesFront::publish()
{
    QObject *relay = m_relay.get();
    for (const TavolinPtr &record : m_manager.devices().state()) {
        DeviceLink *link = m_manager.linkFor(*record);
        if (!link || m_watched.contains(link))
            continue;
        // Without this set every publish() would connect the same link again, and one change would
        // then send several snapshots.
        m_watched.insert(link);
        connect(link, &DeviceLink::changed, relay, [this] { publish(); });
        connect(link, &DeviceLink::configRefused, relay,
                [this, key = record.get()](int acc, int gyr, int rate) {
                    // The window's link is looked up when the call arrives, as it may have gone
                    // since. The snapshot queued at the end of this publish() arrives before any
                    // later refusal, so a new link is already known by then.
                    postTo(this, [this, key, acc, gyr, rate] {
                        const auto it = m_byCore.find(key);
                        if (it == m_byCore.end())
                            return;
                        if (LinkFront *front = linkFor(*it->second.front))
                            emit front->configRefused(acc, gyr, rate);
                    });
                });
        // Forgets the address, so that a later link created at the same place is followed too.
        connect(link, &QObject::destroyed, relay, [this, link] { m_watched.remove(link); });
    }
    postTo(this, [this, snapshot = take(m_manager)] { apply(snapshot); });
}

DevicesFront::Snapshot DevicesFront::take(DeviceManager &manager)
{
    Snapshot snapshot;
    for (const TavolinPtr &record : manager.devices().state()) {
        snapshot.devices.append({record, std::make_shared<const Tavolin>(*record)});
        if (DeviceLink *link = manager.linkFor(*record))
            snapshot.links.append({record.get(), link, link->openLiveFeed(), link->state()});
    }
    for (const ScanEntry &entry : manager.scanList().state())
        snapshot.scanList.append(
            {entry.first, {entry.second, std::make_shared<const Tavolin>(*entry.second)}});
    return snapshot;
}

// Updates the existing object in place rather than replacing it, so pointers held by the window
// stay good. The entry holds `core` as well, which keeps the key's address from being reused.
TavolinPtr DevicesFront::mirror(const TavolinPtr &core, const Tavolin &copy, bool *changed)
{
    const auto it = m_byCore.find(core.get());
    if (it != m_byCore.end()) {
        *changed = takeChanges(*it->second.front, copy);
        return it->second.front;
    }
    auto front = std::make_shared<Tavolin>(copy);
    m_byCore.emplace(core.get(), Mirror{core, front});
    *changed = true;
    return front;
}

// The order matters: records first, since the links look them up; then the links; the stores last,
// so that whoever reacts to a store already finds the new device through linkFor().
void DevicesFront::apply(const Snapshot &snapshot)
{
    QSet<const Tavolin *> changedRecords; // the window's
    QSet<const Tavolin *> held;           // the core's, in either store
    const auto mirrored = [&](const Snapshot::Record &record) {
        held.insert(record.core.get());
        bool changed = false;
        TavolinPtr front = mirror(record.core, *record.copy, &changed);
        if (changed)
            changedRecords.insert(front.get());
        return front;
    };
    TavolinList devices;
    for (const Snapshot::Record &record : snapshot.devices)
        devices.append(mirrored(record));
    ScanList scanList;
    for (const auto &[name, record] : snapshot.scanList)
        scanList.append({name, mirrored(record)});

    // The records neither store holds any more are let go.
    std::erase_if(m_byCore, [&](const auto &entry) { return !held.contains(entry.first); });

    // Links: new ones are made, gone ones deleted, the others told their state.
    std::map<const Tavolin *, LinkFront *> links;
    for (const Snapshot::Link &link : snapshot.links) {
        // at() finds the record because take() lists a link only for a record it also put in
        // `devices`.
        const TavolinPtr &record = m_byCore.at(link.record).front;
        const auto it = m_links.find(record.get());
        if (it == m_links.end()) {
            links.emplace(record.get(), new LinkFront(record, &m_manager, link.link, link.feed,
                                                      link.state, this));
            continue;
        }
        LinkFront *front = it->second;
        // Links still wanted move to the new map, so what is left in m_links after the loop has no
        // link in the core any more and is deleted.
        m_links.erase(it);
        links.emplace(record.get(), front);
        if (front->state() != link.state)
            front->setState(link.state);
        if (changedRecords.contains(record.get()))
            emit front->changed();
    }
    for (const auto &[record, front] : m_links)
        delete front;
    m_links = std::move(links);
    // The timer runs only while there is a link to read. At 16 ms it fires about 62 times a
    // second, so a device at 1000 Hz has some 16 samples waiting each time.
    if (m_links.empty())
        m_frame.stop();
    else if (!m_frame.isActive())
        m_frame.start();

    // The lists compare pointers, so a new battery level in a known record leaves them equal;
    // changedRecords catches that case.
    const bool devicesChanged =
        devices != m_devices.state() ||
        std::any_of(devices.begin(), devices.end(),
                    [&](const TavolinPtr &r) { return changedRecords.contains(r.get()); });
    if (devicesChanged)
        m_devices.setState(devices);
    const bool scanListChanged =
        scanList != m_scanList.state() ||
        std::any_of(scanList.begin(), scanList.end(),
                    [&](const ScanEntry &e) { return changedRecords.contains(e.second.get()); });
    if (scanListChanged)
        m_scanList.setState(scanList);
}

// m_links must not change during this loop. Only apply() changes it, by a queued call, so a slot
// of sampleProcessed() must not run an event loop of its own.
void DevicesFront::readLiveValues()
{
    for (const auto &[record, link] : m_links)
        link->takeSamples();
}

// Searches the values, as the map is keyed by the core's record. Null means the window's record is
// no longer mirrored; otherwise the returned pointer keeps the core's record alive while a command
// is under way.
TavolinPtr DevicesFront::coreOf(const TavolinPtr &record) const
{
    for (const auto &[core, mirror] : m_byCore)
        if (mirror.front == record)
            return mirror.core;
    return nullptr;
}

LinkFront *DevicesFront::linkFor(const Tavolin &record) const
{
    const auto it = m_links.find(&record);
    return it == m_links.end() ? nullptr : it->second;
}

QCoro::Task<std::optional<DeviceManager::ScanFailure>> DevicesFront::scan(Transport transport)
{
    DeviceManager *manager = &m_manager;
    return awaitOn<std::optional<DeviceManager::ScanFailure>>(
        manager, [manager, transport] { return manager->scan(transport); });
}

// `record` is taken by value because the coroutine outlives the call that starts it.
QCoro::Task<DeviceManager::ConnectResult> DevicesFront::connectDevice(TavolinPtr record)
{
    const TavolinPtr core = coreOf(record);
    if (!core) // not a record of these stores: no driver knows it
        co_return DeviceManager::ConnectResult::NoDriver;
    DeviceManager *manager = &m_manager;
    auto connecting = awaitOn<DeviceManager::ConnectResult>(
        manager, [manager, core] { return manager->connectDevice(core); });
    co_return co_await connecting;
}

QCoro::Task<> DevicesFront::disconnectDevice(TavolinPtr record)
{
    const TavolinPtr core = coreOf(record);
    if (!core)
        co_return;
    DeviceManager *manager = &m_manager;
    // awaitOn() keeps the result in a std::optional, which cannot hold void, hence a bool that
    // nobody reads.
    auto disconnecting = awaitOn<bool>(manager, [manager, core]() -> QCoro::Task<bool> {
        auto done = manager->disconnectDevice(core);
        co_await done;
        co_return true;
    });
    co_await disconnecting;
}

// Returns at once; the window's record keeps its old name until a snapshot brings the new one.
void DevicesFront::renameDevice(const TavolinPtr &record, const QString &name)
{
    if (const TavolinPtr core = coreOf(record))
        postTo(&m_manager,
               [manager = &m_manager, core, name] { manager->renameDevice(core, name); });
}

QCoro::Task<DevicesFront::OpenedRecording> DevicesFront::openRecording(QString path)
{
    DeviceManager *manager = &m_manager;
    return awaitOn<OpenedRecording>(manager, [manager, path]() -> QCoro::Task<OpenedRecording> {
        OpenedRecording opened;
        QPointer<DeviceManager> alive(manager);
        std::shared_ptr<RecordingPlayer> player;
        try {
            auto opening = RecordingPlayer::open(path, manager->clock());
            player = co_await opening;
        } catch (const RecordingError &error) {
            opened.error = error.text();
            co_return opened;
        }
        opened.path = player->path();
        opened.survey = player->survey();
        for (const TavolinPtr &record : ReplayDriver::records(player)) {
            // The manager may have gone during the wait for the previous connection; what was
            // gathered so far is returned.
            if (!alive)
                co_return opened;
            auto connecting = manager->connectDevice(record);
            const DeviceManager::ConnectResult result = co_await connecting;
            // A refused device does not stop the loop. With three devices of which one is
            // connected already, `already` gets one name and the other two are still tried.
            if (result == DeviceManager::ConnectResult::TooManyDevices)
                opened.leftOut << record->name;
            else if (result == DeviceManager::ConnectResult::AlreadyConnected)
                opened.already << record->name;
            else if (result == DeviceManager::ConnectResult::SameDeviceId)
                opened.sameDevice << record->name;
        }
        co_return opened;
    });
}
