#pragma once

#include "stores/sample_event.h"

#include <QHash>
#include <QObject>

#include <memory>

// An application-wide broadcast channel. Every listener present when an event is posted gets it
// in a later turn of the event loop, in posting order; nothing is kept for later listeners.
class EventChannel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void post(const SampleEventPtr &event)
    {
        emit posted(event);
        if (!m_routes.isEmpty())
            postToRoute(event);
    }

    // Delivers each later event to `handler`, called on `context`'s thread, until `context` is
    // destroyed or the returned connection is disconnected.
    template <typename Handler>
    QMetaObject::Connection listen(const QObject *context, Handler &&handler)
    {
        return connect(this, &EventChannel::posted, context, std::forward<Handler>(handler),
                       Qt::QueuedConnection);
    }

    // As listen(), for the events whose deviceId is `deviceId` only: the channel filters, so
    // that an event costs one delivery to the listeners of its device rather than one to every
    // listener.
    template <typename Handler>
    QMetaObject::Connection listenFor(const QString &deviceId, const QObject *context,
                                      Handler &&handler)
    {
        return route(deviceId).listen(context, std::forward<Handler>(handler));
    }

    // Listeners of every event (not those of listenFor).
    int listenerCount() const { return receivers(SIGNAL(posted(SampleEventPtr))); }

signals:
    void posted(const SampleEventPtr &event);

private:
    EventChannel &route(const QString &deviceId);
    void postToRoute(const SampleEventPtr &event);

    // One channel per device id that has had a listenFor() listener.
    QHash<QString, std::shared_ptr<EventChannel>> m_routes;
};

// Posts {deviceId, characteristicId in lower case, payload as lower-case hex} on `channel`, the
// channel of raw BLE notifications on their way to the device links.
void addNotifyEvent(EventChannel &channel, const QString &deviceId, const QString &characteristicId,
                    const QByteArray &payload);
