#include "utils/hidapi/reply_finder.h"

#include "utils/hidapi/frame_cutter.h"

ReplyFinder::ReplyFinder(int size, Check accepts) : m_size(size), m_accepts(std::move(accepts)) {}

bool ReplyFinder::addReport(const quint8 *report, int length)
{
    if (m_found)
        return true;
    m_pending.append(reportPayload(report, length));
    for (;;) {
        const qsizetype start = m_pending.indexOf(kReplyStart);
        if (start < 0) {
            m_pending.clear();
            return false;
        }
        m_pending.remove(0, start);
        if (m_pending.size() < m_size)
            return false;
        QByteArray candidate = m_pending.left(m_size);
        if (m_accepts(candidate)) {
            m_reply = std::move(candidate);
            m_found = true;
            return true;
        }
        if (m_refused.isEmpty())
            m_refused = std::move(candidate);
        m_pending.remove(0, 1);
    }
}

QByteArray ReplyFinder::reply() const
{
    if (m_found)
        return m_reply;
    return m_refused.isEmpty() ? m_pending : m_refused;
}
