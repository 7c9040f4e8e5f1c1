#include "app/headless_bridge.h"

#include "devices/replay_driver.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QPointer>

#include <cstdio>

namespace
{

void printLine(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

HeadlessBridge::HeadlessBridge(DeviceManager &devices, Output output, QObject *parent)
    : QObject(parent), m_devices(devices), m_say(output ? std::move(output) : &printLine),
      m_shakes(devices)
{
    connect(&m_shakes, &ShakeWatch::shaken, this, [this](const TavolinPtr &record) {
        m_say(QStringLiteral("%1 was shaken").arg(record->name));
    });
    connect(&m_devices, &DeviceManager::deviceLost, this,
            [this](const QString &name) { m_say(QStringLiteral("%1 disconnected.").arg(name)); });
    connect(&m_devices, &DeviceManager::deviceStateChanged, this, &HeadlessBridge::report);
}

void HeadlessBridge::report(const TavolinPtr &record, const DeviceState &state)
{
    // One line per change of what the line says; the measured rate alone is no change, but the
    // first one is worth a line.
    if (state.phase == DeviceState::Phase::Streaming && state.sampleRate == 0)
        return;
    DeviceState withoutRate = state;
    withoutRate.sampleRate = 0;
    const QString said = describeState(withoutRate);
    const auto it = m_reported.constFind(record.get());
    if (it != m_reported.constEnd() && *it == said)
        return;
    m_reported.insert(record.get(), said);
    m_say(QStringLiteral("%1: %2").arg(record->name, describeState(state)));
}

HeadlessBridge::~HeadlessBridge() = default;

QCoro::Task<QList<TavolinPtr>> HeadlessBridge::find(Transport transport)
{
    QList<TavolinPtr> found;
    const std::optional<TransportDriver::ScanWords> words = m_devices.scanWords(transport);
    if (!words) {
        m_say(QStringLiteral("Nothing searches for %1 devices.").arg(transportText(transport)));
        co_return found;
    }
    if (!words->starting.isEmpty())
        m_say(words->starting);
    auto scanning = m_devices.scan(transport);
    const std::optional<DeviceManager::ScanFailure> failure = co_await scanning;
    if (failure) {
        m_say(words->name + QStringLiteral(" scan failed: ") + failure->error);
        co_return found;
    }
    for (const ScanEntry &entry : m_devices.scanList().state())
        found.append(entry.second);
    if (found.isEmpty())
        m_say(words->noneFound);
    co_return found;
}

bool HeadlessBridge::record(Recorder &recorder, const QString &path)
{
    if (const std::optional<TrText> error = recorder.start(path)) {
        m_say(QStringLiteral("Cannot record: %1.").arg(error->in(TextLanguage::English)));
        return false;
    }
    m_recorder = &recorder;
    connect(&recorder, &Recorder::failed, this, [this](const QString &error, qint64 samplesKept) {
        m_say(Recorder::describeFailure(m_recorder->path(), error, samplesKept));
    });
    m_say(QStringLiteral("Recording every sample to %1.").arg(recorder.path()));
    return true;
}

QCoro::Task<QList<TavolinPtr>> HeadlessBridge::open(QString path, bool loop)
{
    QPointer<HeadlessBridge> self(this);
    std::shared_ptr<RecordingPlayer> player;
    try {
        auto opening = RecordingPlayer::open(path, m_devices.clock(), loop);
        player = co_await opening;
    } catch (const std::exception &error) {
        if (self)
            m_say(QString::fromUtf8(error.what()));
        co_return {};
    }
    if (!self)
        co_return {};
    const RecordingPlayer::Survey &survey = player->survey();
    if (const QString problems = survey.describeProblems(TextLanguage::English);
        !problems.isEmpty())
        m_say(QStringLiteral("%1 plays without some lines: %2.").arg(player->path(), problems));
    connect(player.get(), &RecordingPlayer::finished, this, [this, path = player->path()] {
        m_say(QStringLiteral("Finished playing %1.").arg(path));
    });
    co_return ReplayDriver::records(player);
}

QCoro::Task<bool> HeadlessBridge::start(QStringList targets, QStringList recordings, bool loop)
{
    QList<TavolinPtr> chosen;
    for (const QString &path : recordings) {
        auto opening = open(path, loop);
        chosen += co_await opening;
    }
    const bool all = targets.contains(QStringLiteral("all"));
    if (all || targets.contains(QStringLiteral("usb"))) {
        auto usb = find(Transport::Usb);
        chosen += co_await usb;
    }
    QStringList wantedBle;
    for (const QString &target : targets)
        if (target.startsWith(QLatin1String("ble:")))
            wantedBle << target.mid(4);
    if (all || !wantedBle.isEmpty()) {
        auto bleScan = find(Transport::Ble);
        const QList<TavolinPtr> seen = co_await bleScan;
        // A sensor is asked for by its id, by the address the bridge prints, by its own name or
        // by the name it was given; letter case aside.
        const auto isWanted = [](const Tavolin &record, const QString &wanted) {
            const auto same = [&wanted](const QString &text) {
                return !text.isEmpty() && text.compare(wanted, Qt::CaseInsensitive) == 0;
            };
            return same(record.address) || same(record.displayAddress()) || same(record.name) ||
                   same(DeviceManager::rememberedName(record));
        };
        for (const TavolinPtr &record : seen)
            if (all || std::any_of(wantedBle.begin(), wantedBle.end(), [&](const QString &wanted) {
                    return isWanted(*record, wanted);
                }))
                chosen.append(record);
        for (const QString &wanted : wantedBle) {
            const bool matched = std::any_of(seen.begin(), seen.end(), [&](const TavolinPtr &r) {
                return isWanted(*r, wanted);
            });
            if (!matched)
                m_say(
                    QStringLiteral("No Bluetooth Tavolin device named or with the id %1 was found.")
                        .arg(wanted));
        }
    }

    QList<TavolinPtr> started;
    for (const TavolinPtr &record : chosen) {
        auto connecting = m_devices.connectDevice(record);
        switch (co_await connecting) {
        case DeviceManager::ConnectResult::Connected:
            started.append(record);
            break;
        case DeviceManager::ConnectResult::TooManyDevices:
            m_say(QStringLiteral("At most %1 devices can be connected; %2 was left out.")
                      .arg(DeviceManager::kMaxDevices)
                      .arg(record->name));
            break;
        case DeviceManager::ConnectResult::AlreadyConnected:
            m_say(QStringLiteral("%1 is already connected.").arg(record->name));
            break;
        case DeviceManager::ConnectResult::SameDeviceId:
            m_say(QStringLiteral("%1 was left out: the same sensor is already connected or "
                                 "playing, and the clients could not tell the two apart.")
                      .arg(record->name));
            break;
        case DeviceManager::ConnectResult::Unreachable:
        case DeviceManager::ConnectResult::NoDriver:
            m_say(QStringLiteral("Could not connect to %1 (%2).")
                      .arg(record->name, record->displayAddress()));
            break;
        }
    }
    if (started.isEmpty()) {
        m_say(QStringLiteral("No Tavolin device could be connected."));
        co_return false;
    }
    // A device counts once its start-up has ended, as streaming or not.
    QPointer<HeadlessBridge> self(this);
    auto settling = settled(started);
    co_await settling;
    if (!self)
        co_return false;
    int streaming = 0;
    QStringList why;
    for (const TavolinPtr &record : started) {
        const DeviceLink *link = m_devices.linkFor(*record);
        const DeviceState state = link ? link->state() : DeviceState();
        if (isStreaming(state)) {
            ++streaming;
            m_say(QStringLiteral("Connected %1 (%2 %3).")
                      .arg(record->name, record->connectModeText(), record->displayAddress()));
        } else {
            why << QStringLiteral("%1 is %2").arg(record->name, describeState(state));
        }
    }
    if (streaming == 0) {
        m_say(QStringLiteral("No device is streaming: %1").arg(why.join(QStringLiteral("; "))));
        co_return false;
    }
    m_say(QStringLiteral("Streaming %1 device(s) to the WebSocket clients. Press Ctrl-C to stop.")
              .arg(streaming));
    co_return true;
}

bool HeadlessBridge::isStreaming(const DeviceState &state)
{
    return state.phase == DeviceState::Phase::Streaming ||
           state.phase == DeviceState::Phase::Stalled;
}

QCoro::Task<> HeadlessBridge::settled(QList<TavolinPtr> records)
{
    QPointer<HeadlessBridge> self(this);
    const auto starting = [&] {
        return std::any_of(records.begin(), records.end(), [&](const TavolinPtr &record) {
            const DeviceLink *link = m_devices.linkFor(*record);
            return link && link->state().phase == DeviceState::Phase::Connecting;
        });
    };
    while (self && starting()) {
        auto pause = QCoro::sleepFor(kSettlePollMs);
        co_await pause;
    }
}

QCoro::Task<> HeadlessBridge::shutDown()
{
    if (m_shuttingDown)
        co_return;
    m_shuttingDown = true;
    m_say(QStringLiteral("Stopping: disconnecting %1 device(s).")
              .arg(m_devices.devices().state().size()));
    auto done = m_devices.disconnectAll();
    co_await done;
    if (m_recorder && m_recorder->isRecording()) {
        m_recorder->stop();
        m_say(QStringLiteral("Recorded %1 samples to %2.")
                  .arg(m_recorder->sampleCount())
                  .arg(m_recorder->path()));
    }
    QCoreApplication::exit(0);
}
