#pragma once

#include "devices/device_transport.h"
#include "devices/recording_player.h"

// One device of a recording, played back: its samples come from the recording's player, already
// decoded as they were when recorded. It has no commands, so it keeps the configuration it has.
class ReplayTransport : public DeviceTransport
{
    Q_OBJECT
public:
    ReplayTransport(std::shared_ptr<RecordingPlayer> player, RecordingPlayer::Device device,
                    QObject *parent = nullptr);
    ~ReplayTransport() override;

    QCoro::Task<> initTav() override;
    QCoro::Task<std::optional<DeviceConfig>> connectTav() override;
    QCoro::Task<std::optional<DeviceConfig>> getTavConfig(DeviceConfig cached) override;
    // A recording plays as it was recorded: false.
    QCoro::Task<bool> applyConfig(DeviceConfig config) override;
    void startStream() override;
    QCoro::Task<> disconnectDevice() override;
    // Paused, or before its first or after its last sample in the recording.
    DeviceState::HeldBack heldBack() const override;

private:
    std::shared_ptr<RecordingPlayer> m_player;
    RecordingPlayer::Device m_device;
};
