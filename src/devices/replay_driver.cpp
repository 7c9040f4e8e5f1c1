/*
 * Turns an opened recording into records that connect like other devices, and makes the transports
 * that play them. records() wraps each surveyed device, together with the one player they all
 * share, in a RecordedDevice; the other calls get it back from the record through
 * RecordedDevice::of(). createTransport() uses that result unchecked, so it needs a record for
 * which prepare() gave true.
 */
#include "devices/replay_driver.h"

#include "devices/replay_transport.h"

RecordedDevice::RecordedDevice(std::shared_ptr<RecordingPlayer> player,
                               RecordingPlayer::Device device)
    : m_player(std::move(player)), m_device(std::move(device))
{
}

std::shared_ptr<const RecordedDevice> RecordedDevice::of(const Tavolin &record)
{
    return std::dynamic_pointer_cast<const RecordedDevice>(record.device);
}

nlohmann::ordered_json RecordedDevice::toJson() const
{
    nlohmann::ordered_json json;
    json["recording"] = m_player->path().toStdString();
    json["deviceId"] = m_device.deviceId.toStdString();
    json["transport"] = transportText(m_device.transport).toStdString();
    return json;
}

QString RecordedDevice::toString() const
{
    // The three-argument arg() fills all places in one pass, so a "%2" inside the path stays as it
    // is.
    return QStringLiteral("RecordedDevice{recording: %1, deviceId: %2, transport: %3}")
        .arg(m_player->path(), m_device.deviceId, transportText(m_device.transport));
}

QList<TavolinPtr> ReplayDriver::records(const std::shared_ptr<RecordingPlayer> &player)
{
    QList<TavolinPtr> out;
    for (const RecordingPlayer::Device &device : player->survey().devices) {
        auto record = std::make_shared<Tavolin>(
            device.name, player->path() + QLatin1Char('#') + device.deviceId,
            std::make_shared<RecordedDevice>(player, device), Transport::Replay);
        // With fewer than two samples the rate is 0, and the record then keeps the data rate it
        // was constructed with.
        if (device.rateHz() > 0)
            record->dataRate = device.rateHz();
        out.append(record);
    }
    return out;
}

QCoro::Task<> ReplayDriver::scan(DeviceScanListStateNotifier &)
{
    throw ScanError(QStringLiteral("recordings are opened, not searched for"));
    // Makes the function a coroutine, so that the error is raised where the task is awaited and
    // not at the call.
    co_return;
}

QCoro::Task<bool> ReplayDriver::prepare(TavolinPtr record)
{
    co_return RecordedDevice::of(*record) != nullptr;
}

std::unique_ptr<DeviceTransport> ReplayDriver::createTransport(const Tavolin &record)
{
    const auto recorded = RecordedDevice::of(record);
    return std::make_unique<ReplayTransport>(recorded->player(), recorded->device());
}

QString ReplayDriver::sampleDeviceId(const Tavolin &record) const
{
    const auto recorded = RecordedDevice::of(record);
    return recorded ? recorded->device().deviceId : record.address;
}
