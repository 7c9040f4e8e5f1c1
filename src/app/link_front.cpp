/*
 * Sends a link's commands to the core's thread as queued calls and turns the samples of its live
 * feed into signals.
 */
#include "app/link_front.h"

#include "app/core_thread.h"
#include "devices/device_link.h"

LinkFront::LinkFront(TavolinPtr record, const QObject *coreContext, QPointer<DeviceLink> core,
                     std::shared_ptr<LiveFeed> feed, const DeviceState &state, QObject *parent)
    : QObject(parent), m_record(std::move(record)), m_coreContext(coreContext),
      m_core(std::move(core)), m_feed(std::move(feed)), m_state(state)
{
}

void LinkFront::retry()
{
    // The pointer is tested when the call runs, so a command for a link deleted meanwhile does
    // nothing.
    postTo(m_coreContext, [core = m_core] {
        if (core)
            core->retry();
    });
}

void LinkFront::updateConfig(int accScale, int gyrScale, int dataRate)
{
    postTo(m_coreContext, [core = m_core, accScale, gyrScale, dataRate] {
        if (core)
            core->updateConfig(accScale, gyrScale, dataRate);
    });
}

void LinkFront::takeSamples()
{
    m_feed->drain([this](const LiveSample &sample) {
        // Stored and counted before the signal, so a slot sees the sample it is told of.
        m_last = sample;
        ++m_eventCount;
        emit sampleProcessed();
    });
}

void LinkFront::setState(const DeviceState &state)
{
    m_state = state;
    emit stateChanged(m_state);
}
