#include "stores/event_channels.h"

#include "base/hex_snippet.h"

EventChannel &EventChannel::route(const QString &deviceId)
{
    std::shared_ptr<EventChannel> &route = m_routes[deviceId];
    if (!route)
        route = std::make_shared<EventChannel>();
    return *route;
}

void EventChannel::postToRoute(const SampleEventPtr &event)
{
    if (const auto route = m_routes.constFind(event->deviceId); route != m_routes.constEnd())
        (*route)->post(event);
}

void addNotifyEvent(EventChannel &channel, const QString &deviceId, const QString &characteristicId,
                    const QByteArray &payload)
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = deviceId;
    event->characteristicId = characteristicId.toLower();
    event->value = bytesToLowerHex(payload);
    channel.post(event);
}
