#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

// The bytes one input report of `length` bytes carries: a report starts with a count of the
// bytes after it; a count of 0 or one past the end takes every byte after it.
QByteArrayView reportPayload(const quint8 *report, int length);

// Cuts the device's input reports into 16-byte sample frames (see reportPayload). A frame is the
// byte 0x10 and the 16 bytes that follow, and may span reports. Bytes before a frame start are
// dropped; more than 2048 bytes without a complete frame lose their oldest 1024.
//
// A device sends its frames back to back, so a frame that had to be found past dropped bytes is
// not aligned: when such bytes are noise, the 0x10 it starts with may be noise too. The format
// has no way to tell: it carries no checksum, and every 16-bit word decodes to a value within
// the configured range. Such frames are counted, not dropped.
class FrameCutter
{
public:
    static constexpr char kFrameStart = 0x10;
    static constexpr int kFrameSize = 16;
    static constexpr qsizetype kMaxPending = 2048;
    static constexpr qsizetype kDropOnOverflow = 1024;

    // Adds one report of `length` bytes and returns the frames it completed, in order, with
    // frame bytes 12/13 and 14/15 exchanged.
    QList<QByteArray> addReport(const quint8 *report, int length);

    qsizetype pendingSize() const { return m_pending.size(); }
    // Frames cut past dropped bytes since the last call (the first frame aside).
    int takeUnalignedCount() { return std::exchange(m_unaligned, 0); }

private:
    QByteArray m_pending;
    int m_unaligned = 0;
    bool m_cutAny = false;
};

// The frame as the sample event's value: 32 upper-case hexadecimal digits.
QString frameToHex(const QByteArray &frame);
