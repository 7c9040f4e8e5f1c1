#include "stores/event_channels.h"

#include "utils/hex_snippet.h"

EventChannel &bleNotifyController()
{
    static EventChannel channel;
    return channel;
}

EventChannel &tavWsController()
{
    static EventChannel channel;
    return channel;
}

void addNotifyEvent(const QString &deviceId, const QString &characteristicId,
                    const QByteArray &payload)
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = deviceId;
    event->characteristicId = characteristicId.toLower();
    event->value = bytesToLowerHex(payload);
    bleNotifyController().post(event);
}
