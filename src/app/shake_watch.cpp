#include "app/shake_watch.h"

bool ShakeDetector::sample(bool trigger, std::chrono::milliseconds at)
{
    const bool shake = trigger && !m_lit && at - m_offSince >= kStill;
    if (!trigger && m_lit)
        m_offSince = at;
    m_lit = trigger;
    return shake;
}

ShakeWatch::ShakeWatch(DeviceManager &manager, QObject *parent)
    : QObject(parent), m_manager(manager)
{
    m_clock.start();
    connect(&m_manager.devices(), &DeviceStateNotifier::stateChanged, this,
            &ShakeWatch::watchLinks);
    connect(&m_manager, &DeviceManager::deviceStateChanged, this, &ShakeWatch::watchLinks);
    watchLinks();
}

void ShakeWatch::watchLinks()
{
    for (const TavolinPtr &record : m_manager.devices().state()) {
        DeviceLink *link = m_manager.linkFor(*record);
        if (!link || record->connectMode == Transport::Replay || m_detectors.contains(link))
            continue;
        m_detectors.insert(link, ShakeDetector());
        connect(link, &DeviceLink::sampleProcessed, this, [this, link, record] {
            const std::chrono::milliseconds now(m_clock.elapsed());
            if (m_detectors[link].sample(link->trigger(), now))
                emit shaken(record);
        });
        connect(link, &QObject::destroyed, this, [this, link] { m_detectors.remove(link); });
    }
}
