#include "stores/event_channels.h"

#include "base/hex_snippet.h"

void addNotifyEvent(EventChannel &channel, const QString &deviceId, const QString &characteristicId,
                    const QByteArray &payload)
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = deviceId;
    event->characteristicId = characteristicId.toLower();
    event->value = bytesToLowerHex(payload);
    channel.post(event);
}
