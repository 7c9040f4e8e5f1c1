// The USB configuration answer, picked out of input reports that also carry samples. The input
// gives the samples' 16 data bytes each, the answer (16 bytes from "I"), how many samples come
// before it and after it (at least two, as a device streams on), and how the bytes are cut into
// input reports (each with its count byte). Properties: whatever the samples hold, a reply found
// is the answer's first 11 bytes, never sample bytes; and when the samples hold neither a frame
// start nor an answer start among their data, the answer is found.

#include "byte_reader.h"
#include "utils/hidapi/frame_cutter.h"
#include "utils/hidapi/reply_finder.h"

namespace
{

constexpr int kAnswerSize = 11;
constexpr int kMaxReport = 32;

bool isStart(char byte)
{
    return byte == FrameCutter::kFrameStart || byte == ReplyFinder::kReplyStart;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader input(data, size);
    const int before = input.byte() % 8;
    const int after = input.byte() % 7 + 2;
    // Codes and fixed bytes as a device sends them: never a frame or answer start.
    QByteArray answer = QByteArray(1, ReplyFinder::kReplyStart) + input.take(15);
    answer.resize(16, '\0');
    for (qsizetype i = 1; i < answer.size(); ++i)
        if (isStart(answer[i]))
            answer[i] = '\0';
    QByteArray stream;
    bool quiet = true; // no start byte among the samples' data
    for (int i = 0; i < before + after; ++i) {
        if (i == before)
            stream += answer;
        QByteArray sample = input.take(FrameCutter::kFrameSize);
        sample.resize(FrameCutter::kFrameSize, '\0');
        quiet = quiet && std::none_of(sample.begin(), sample.end(), isStart);
        stream += char(FrameCutter::kFrameStart) + sample;
    }

    ReplyFinder finder(kAnswerSize, [](const QByteArray &) { return true; });
    for (qsizetype at = 0; at < stream.size() && !finder.isFound();) {
        const int length = std::min<int>(input.byte() % kMaxReport + 1, int(stream.size() - at));
        QByteArray report = char(length) + stream.mid(at, length);
        finder.addReport(reinterpret_cast<const quint8 *>(report.constData()), int(report.size()));
        at += length;
    }
    finder.finish();
    if (finder.isFound())
        FUZZ_CHECK(finder.reply() == answer.left(kAnswerSize));
    if (quiet)
        FUZZ_CHECK(finder.isFound());
    return 0;
}
