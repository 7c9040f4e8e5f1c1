/*
 * Carries events from the posting threads to the channel's own. post() appends under the mutex and
 * queues one deliverPending() per batch, which swaps the batch out, emits it event by event, also
 * on the route of the event's device, and then as a whole. The mutex is released before these
 * signals, so a handler may post again without deadlock.
 */
#include "stores/event_channels.h"

#include "base/hex_snippet.h"

void EventChannel::post(const SampleEventPtr &event)
{
    {
        QMutexLocker lock(&m_mutex);
        m_pending.push_back(event);
        ++m_posted;
        // With more than one event pending, a delivery is already queued and will take this one
        // too.
        if (m_pending.size() == 1)
            QMetaObject::invokeMethod(this, &EventChannel::deliverPending, Qt::QueuedConnection);
    }
    emit posted(event);
}

quint64 EventChannel::nextSerial() const
{
    QMutexLocker lock(&m_mutex);
    return m_posted;
}

int EventChannel::listenerCount() const
{
    return receivers(SIGNAL(delivered(SampleEventPtr, quint64))) +
           receivers(SIGNAL(batchDelivered(std::vector<SampleEventPtr>, quint64)));
}

EventChannel &EventChannel::route(const QString &deviceId)
{
    std::shared_ptr<EventChannel> &route = m_routes[deviceId];
    if (!route)
        route = std::make_shared<EventChannel>();
    return *route;
}

void EventChannel::deliverPending()
{
    std::vector<SampleEventPtr> batch;
    quint64 firstSerial = 0;
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_pending);
        // m_posted includes this batch: with 10 posted and 3 swapped out, the serials are 7, 8 and
        // 9.
        firstSerial = m_posted - batch.size();
    }
    quint64 serial = firstSerial;
    for (const SampleEventPtr &event : batch) {
        emit delivered(event, serial);
        if (const auto route = m_routes.constFind(event->deviceId); route != m_routes.constEnd())
            emit(*route)->delivered(event, serial);
        ++serial;
    }
    emit batchDelivered(batch, firstSerial);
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
