#include "app/replay_front.h"

#include "devices/replay_driver.h"

std::unique_ptr<ReplayFront> ReplayFront::forRecord(const Tavolin &record)
{
    const auto recorded = RecordedDevice::of(record);
    return recorded ? std::make_unique<ReplayFront>(recorded->player()) : nullptr;
}

ReplayFront::ReplayFront(std::shared_ptr<RecordingPlayer> player, QObject *parent)
    : QObject(parent), m_player(std::move(player)), m_relay(m_player.get())
{
    RecordingPlayer *core = m_player.get();
    callOn(core, [this, core] {
        connect(core, &RecordingPlayer::stateChanged, m_relay.get(),
                [this] { postTo(this, [this] { emit stateChanged(); }); });
        m_path = core->path();
        m_durationUs = core->survey().durationUs;
    });
}

bool ReplayFront::isPaused() const
{
    return callOn(m_player.get(), [core = m_player.get()] { return core->isPaused(); });
}

bool ReplayFront::isFinished() const
{
    return callOn(m_player.get(), [core = m_player.get()] { return core->isFinished(); });
}

qint64 ReplayFront::positionUs() const
{
    return callOn(m_player.get(), [core = m_player.get()] { return core->positionUs(); });
}

void ReplayFront::pause()
{
    postTo(m_player.get(), [core = m_player.get()] { core->pause(); });
}

void ReplayFront::resume()
{
    postTo(m_player.get(), [core = m_player.get()] { core->resume(); });
}

void ReplayFront::restart()
{
    postTo(m_player.get(), [core = m_player.get()] { core->restart(); });
}
