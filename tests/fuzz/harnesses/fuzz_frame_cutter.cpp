// Frame cutting of the USB input stream, against a plain reading of the framing rules: reports
// of 1 to 32 bytes (first input byte of each: its length), cut into the same frames in the same
// order, with the pending bytes bounded and the unaligned count never above the frames cut.

#include "byte_reader.h"
#include "utils/hidapi/frame_cutter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace
{

// The rules as written for the device: the count byte, frames of 0x10 and 16 bytes, bytes before
// a frame start dropped, and 1024 of more than 2048 pending bytes dropped.
class ReferenceCutter
{
public:
    std::vector<QByteArray> add(const QByteArray &report)
    {
        const int n = int(report.size());
        const int count = quint8(report[0]);
        const int take = (count > 0 && count < n) ? count : n - 1;
        for (int i = 1; i <= take; ++i)
            pending.push_back(quint8(report[i]));
        std::vector<QByteArray> frames;
        for (;;) {
            const auto start = std::find(pending.begin(), pending.end(), quint8(0x10));
            if (start == pending.end() || pending.end() - start < 17)
                break;
            QByteArray frame;
            for (auto it = start + 1; it != start + 17; ++it)
                frame.append(char(*it));
            pending.erase(pending.begin(), start + 17);
            std::swap(frame[12], frame[13]);
            std::swap(frame[14], frame[15]);
            frames.push_back(frame);
        }
        if (pending.size() > 2048)
            pending.erase(pending.begin(), pending.begin() + 1024);
        return frames;
    }

    std::deque<quint8> pending;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader input(data, size);
    FrameCutter cutter;
    ReferenceCutter reference;
    int framesCut = 0;
    int unaligned = 0;
    while (!input.atEnd()) {
        const QByteArray report = input.take(input.byte() % 32 + 1);
        if (report.isEmpty())
            break;
        const QList<QByteArray> frames = cutter.addReport(
            reinterpret_cast<const quint8 *>(report.constData()), int(report.size()));
        const std::vector<QByteArray> expected = reference.add(report);
        FUZZ_CHECK(frames.size() == qsizetype(expected.size()));
        for (qsizetype i = 0; i < frames.size(); ++i) {
            FUZZ_CHECK(frames[i] == expected[size_t(i)]);
            const QString hex = frameToHex(frames[i]);
            FUZZ_CHECK(hex.size() == 32 && hex == hex.toUpper());
            FUZZ_CHECK(QByteArray::fromHex(hex.toLatin1()) == frames[i]);
        }
        FUZZ_CHECK(cutter.pendingSize() == qsizetype(reference.pending.size()));
        FUZZ_CHECK(cutter.pendingSize() <= FrameCutter::kMaxPending);
        framesCut += int(frames.size());
        unaligned += cutter.takeUnalignedCount();
        FUZZ_CHECK(unaligned <= framesCut);
    }
    return 0;
}
