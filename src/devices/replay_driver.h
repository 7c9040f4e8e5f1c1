#pragma once

#include "devices/recording_player.h"
#include "devices/transport_driver.h"

// A device of a recording: the recording's player and the device's id in it.
class RecordedDevice : public TransportDevice
{
public:
    RecordedDevice(std::shared_ptr<RecordingPlayer> player, RecordingPlayer::Device device);
    // The recording's device behind `record`, or null when `record` is not one.
    static std::shared_ptr<const RecordedDevice> of(const Tavolin &record);

    const std::shared_ptr<RecordingPlayer> &player() const { return m_player; }
    const RecordingPlayer::Device &device() const { return m_device; }

    nlohmann::ordered_json toJson() const override;
    QString toString() const override;

private:
    std::shared_ptr<RecordingPlayer> m_player;
    RecordingPlayer::Device m_device;
};

// Devices played back from recordings. A recording is opened (RecordingPlayer::open), not
// searched for; each of its devices is connected like any other, as a record of records().
class ReplayDriver : public TransportDriver
{
public:
    // One record per device of the recording, named as the device was, addressed by the file and
    // the device's id.
    static QList<TavolinPtr> records(const std::shared_ptr<RecordingPlayer> &player);

    Transport transport() const override { return Transport::Replay; }
    // Throws ScanError: there is nothing to search for.
    QCoro::Task<> scan(DeviceScanListStateNotifier &scanList) override;
    // True for a device of a recording.
    QCoro::Task<bool> prepare(TavolinPtr record) override;
    std::unique_ptr<DeviceTransport> createTransport(const Tavolin &record) override;
    // The id the device had when it was recorded.
    QString sampleDeviceId(const Tavolin &record) const override;
};
