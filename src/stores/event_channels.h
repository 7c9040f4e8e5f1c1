#pragma once

#include "stores/sample_event.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <algorithm>

#include <memory>
#include <span>
#include <vector>

// An application-wide broadcast channel. Every listener present when an event is posted gets it
// in a later turn of the event loop, in posting order; nothing is kept for later listeners.
//
// The events posted within one turn travel as one batch: a single queued hand-over per batch
// rather than one per event and listener, then each listener in the channel's thread is called
// directly for each event of the batch (a listener in another thread still gets one queued call
// per event).
class EventChannel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Safe from any thread.
    void post(const SampleEventPtr &event);

    // Delivers each later event to `handler`, called on `context`'s thread, until `context` is
    // destroyed or the returned connection is disconnected.
    template <typename Handler>
    QMetaObject::Connection listen(const QObject *context, Handler &&handler)
    {
        return subscribe(*this, context, std::forward<Handler>(handler));
    }

    // As listen(), for the events whose deviceId is `deviceId` only: the channel filters, so
    // that an event costs one call to the listeners of its device rather than one to every
    // listener.
    template <typename Handler>
    QMetaObject::Connection listenFor(const QString &deviceId, const QObject *context,
                                      Handler &&handler)
    {
        return subscribe(route(deviceId), context, std::forward<Handler>(handler));
    }

    // Delivers each later batch, as a span of events in posting order, to `handler`, called at
    // once in the channel's thread (where `context` must live) until `context` is destroyed or
    // the returned connection is disconnected. For a listener that does something per batch,
    // such as one write per client.
    template <typename Handler>
    QMetaObject::Connection listenToBatches(const QObject *context, Handler &&handler)
    {
        Q_ASSERT(context->thread() == thread());
        return connect(
            this, &EventChannel::batchDelivered, context,
            [from = nextSerial(), handler = std::forward<Handler>(handler)](
                const std::vector<SampleEventPtr> &events, quint64 firstSerial) {
                const auto skipped =
                    std::min(events.size(), size_t(from > firstSerial ? from - firstSerial : 0));
                if (skipped < events.size())
                    handler(std::span(events).subspan(skipped));
            },
            Qt::DirectConnection);
    }

    // Listeners of every event, one by one or by batches (not those of listenFor).
    int listenerCount() const;

signals:
    // At once, in the posting thread: for observers that need no hand-over.
    void posted(const SampleEventPtr &event);
    // `serial` counts the events posted on the channel; listeners skip those from before they
    // began to listen.
    void delivered(const SampleEventPtr &event, quint64 serial);
    void batchDelivered(const std::vector<SampleEventPtr> &events, quint64 firstSerial);

private:
    template <typename Handler>
    QMetaObject::Connection subscribe(EventChannel &source, const QObject *context,
                                      Handler &&handler)
    {
        return connect(&source, &EventChannel::delivered, context,
                       [from = nextSerial(), handler = std::forward<Handler>(handler)](
                           const SampleEventPtr &event, quint64 serial) {
                           if (serial >= from)
                               handler(event);
                       });
    }

    // The serial number the next event posted will have.
    quint64 nextSerial() const;
    EventChannel &route(const QString &deviceId);
    void deliverPending();

    mutable QMutex m_mutex; // guards m_pending and m_posted, which post() may touch from any thread
    std::vector<SampleEventPtr> m_pending;
    quint64 m_posted = 0; // events posted so far
    // One emitter per device id that has had a listenFor() listener, fed by this channel's
    // delivery.
    QHash<QString, std::shared_ptr<EventChannel>> m_routes;
};

// Posts {deviceId, characteristicId in lower case, payload as lower-case hex} on `channel`, the
// channel of raw BLE notifications on their way to the device links.
void addNotifyEvent(EventChannel &channel, const QString &deviceId, const QString &characteristicId,
                    const QByteArray &payload);
