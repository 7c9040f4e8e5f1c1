#include "utils/hidapi/reply_finder.h"

#include "utils/hidapi/frame_cutter.h"

#include <algorithm>

namespace
{

constexpr qsizetype kFrameSpan = 1 + FrameCutter::kFrameSize;

} // namespace

ReplyFinder::ReplyFinder(int size, Check accepts) : m_size(size), m_accepts(std::move(accepts)) {}

bool ReplyFinder::addReport(const quint8 *report, int length)
{
    if (m_found)
        return true;
    m_bytes.append(reportPayload(report, length));
    return scan(false);
}

void ReplyFinder::finish()
{
    if (!m_found)
        scan(true);
}

std::optional<bool> ReplyFinder::isFrameAt(qsizetype at, bool final) const
{
    if (at < 0 || m_bytes[at] != FrameCutter::kFrameStart)
        return false;
    // Frames come back to back, now and then with a stray byte between them: a frame start right
    // before it tells as well as one right after.
    for (const qsizetype gap : {kFrameSpan, kFrameSpan + 1})
        if (at - gap >= 0 && m_bytes[at - gap] == FrameCutter::kFrameStart)
            return true;
    for (const qsizetype gap : {kFrameSpan, kFrameSpan + 1}) {
        if (at + gap >= m_bytes.size())
            return final ? std::optional<bool>(false) : std::nullopt;
        const char next = m_bytes[at + gap];
        if (next == FrameCutter::kFrameStart || next == kReplyStart)
            return true;
    }
    return false;
}

std::optional<bool> ReplyFinder::judge(qsizetype at, bool final) const
{
    if (m_bytes.size() - at < m_size)
        return final ? std::optional<bool>(false) : std::nullopt;
    // A frame that holds this 0x49, or one that starts within the candidate.
    const qsizetype from = std::max<qsizetype>(0, at - FrameCutter::kFrameSize);
    for (qsizetype f = from; f < at + m_size; ++f) {
        if (f == at)
            continue;
        const std::optional<bool> frame = isFrameAt(f, final);
        if (!frame)
            return std::nullopt;
        if (*frame)
            return false;
    }
    return true;
}

bool ReplyFinder::scan(bool final)
{
    for (;;) {
        const qsizetype at = m_bytes.indexOf(kReplyStart, m_next);
        if (at < 0) {
            m_next = m_bytes.size();
            return false;
        }
        const std::optional<bool> verdict = judge(at, final);
        if (!verdict) {
            m_next = at;
            return false;
        }
        QByteArray candidate = m_bytes.mid(at, m_size);
        if (candidate.size() == m_size && *verdict && m_accepts(candidate)) {
            m_reply = std::move(candidate);
            m_found = true;
            return true;
        }
        m_next = at + 1;
    }
}

QByteArray ReplyFinder::reply() const
{
    if (m_found)
        return m_reply;
    const qsizetype last = m_bytes.lastIndexOf(kReplyStart);
    return last < 0 || m_bytes.size() - last >= m_size ? QByteArray() : m_bytes.mid(last);
}
