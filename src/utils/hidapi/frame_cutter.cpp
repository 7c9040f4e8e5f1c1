#include "utils/hidapi/frame_cutter.h"

#include <QString>

QByteArrayView reportPayload(const quint8 *report, int length)
{
    if (length <= 0)
        return {};
    const int count = report[0];
    const int take = (count > 0 && count < length) ? count : length - 1;
    return QByteArrayView(report + 1, take);
}

QList<QByteArray> FrameCutter::addReport(const quint8 *report, int length)
{
    if (length <= 0)
        return {};
    m_pending.append(reportPayload(report, length));

    QList<QByteArray> frames;
    for (;;) {
        const qsizetype start = m_pending.indexOf(kFrameStart);
        if (start < 0 || m_pending.size() - start < kFrameSize + 1)
            break;
        // A stream is taken up wherever the reads before it stopped: its first frame may follow
        // the rest of an earlier one.
        if (start > 0 && m_cutAny)
            ++m_unaligned;
        m_cutAny = true;
        QByteArray frame = m_pending.mid(start + 1, kFrameSize);
        m_pending.remove(0, start + 1 + kFrameSize);
        std::swap(frame[12], frame[13]);
        std::swap(frame[14], frame[15]);
        frames.append(frame);
    }
    if (m_pending.size() > kMaxPending)
        m_pending.remove(0, kDropOnOverflow);
    return frames;
}

QString frameToHex(const QByteArray &frame)
{
    return QString::fromLatin1(frame.toHex().toUpper());
}
