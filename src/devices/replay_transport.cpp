/*
 * Links one device of a recording to the player that feeds it: startStream() attaches a sink that
 * passes samples on unchanged, and the player's state changes are forwarded as heldBackChanged.
 * Configuration calls answer with nothing or false, as no sensor is there to ask.
 */
#include "devices/replay_transport.h"

#include "base/log_categories.h"

ReplayTransport::ReplayTransport(std::shared_ptr<RecordingPlayer> player,
                                 RecordingPlayer::Device device, QObject *parent)
    : DeviceTransport(parent), m_player(std::move(player)), m_device(std::move(device))
{
    connect(m_player.get(), &RecordingPlayer::stateChanged, this,
            &DeviceTransport::heldBackChanged);
}

ReplayTransport::~ReplayTransport()
{
    // The sink captures this object, so it has to leave the player first, also when
    // disconnectDevice() was not called before.
    m_player->detach(m_device.deviceId, this);
}

QCoro::Task<> ReplayTransport::initTav()
{
    qCInfo(lcDevices).noquote()
        << QStringLiteral("[Replay] Playing %1 from %2").arg(m_device.deviceId, m_player->path());
    co_return;
}

QCoro::Task<std::optional<DeviceConfig>> ReplayTransport::connectTav()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<DeviceConfig>> ReplayTransport::getTavConfig(DeviceConfig)
{
    co_return std::nullopt;
}

QCoro::Task<bool> ReplayTransport::applyConfig(DeviceConfig)
{
    co_return false;
}

void ReplayTransport::startStream()
{
    m_player->attach(m_device.deviceId, this,
                     [this](const SampleEventPtr &event) { emit sampleReceived(event); });
}

DeviceState::HeldBack ReplayTransport::heldBack() const
{
    return m_player->silenceOf(m_device);
}

QCoro::Task<> ReplayTransport::disconnectDevice()
{
    m_player->detach(m_device.deviceId, this);
    co_return;
}
