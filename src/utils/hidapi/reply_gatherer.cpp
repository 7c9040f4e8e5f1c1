#include "utils/hidapi/reply_gatherer.h"

void ReplyGatherer::addReport(const quint8 *report, int length)
{
    if (length <= 0)
        return;
    const QByteArrayView bytes(reinterpret_cast<const char *>(report), length);
    const qsizetype start = bytes.indexOf(kReplyStart);
    if (start >= 0)
        m_reply.append(bytes.sliced(start));
    else if (!m_reply.isEmpty())
        m_reply.append(bytes);
}
