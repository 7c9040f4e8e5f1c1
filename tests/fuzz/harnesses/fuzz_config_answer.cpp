// The USB configuration answer, picked out of input reports that also carry samples: reports
// (first byte of each: its count, then up to 32 bytes) go through the reply finder with the
// shape check the device link uses (16 bytes from "I" to "\n", known codes). Properties: the
// reply found is the first acceptable 16-byte window of the reports' contents that starts at a
// 0x49, found as soon as its last byte arrives; without one, the finder says nothing was found;
// each code of a found reply is a known code of its table, and survives the way back.

#include "byte_reader.h"
#include "stores/models/code_tables.h"
#include "utils/hidapi/frame_cutter.h"
#include "utils/hidapi/reply_finder.h"

namespace
{

constexpr int kAnswerSize = 16;

bool wellFormed(const QByteArray &answer)
{
    return answer.size() == kAnswerSize && answer[0] == 'I' && answer[15] == '\n' &&
           accScaleCodes.hasCode(quint8(answer[1])) && gyrScaleCodes.hasCode(quint8(answer[2])) &&
           dataRateCodes.hasCode(quint8(answer[10]));
}

template <std::size_t N> void checkCode(const CodeTable<N> &table, quint8 code)
{
    FUZZ_CHECK(table.hasCode(code));
    FUZZ_CHECK(table.codeFor(table.keyFor(code)) == code);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader input(data, size);
    ReplyFinder finder(kAnswerSize, &wellFormed);
    QByteArray contents; // every report's contents so far, as the finder sees them
    while (!input.atEnd() && !finder.isFound()) {
        const QByteArray report = input.take(input.byte() % 33 + 1);
        const auto *bytes = reinterpret_cast<const quint8 *>(report.constData());
        contents.append(reportPayload(bytes, int(report.size())));
        const bool found = finder.addReport(bytes, int(report.size()));
        // The brute-force answer: the first acceptable window starting at a 0x49.
        qsizetype first = -1;
        for (qsizetype i = 0; i + kAnswerSize <= contents.size(); ++i)
            if (contents[i] == 'I' && wellFormed(contents.mid(i, kAnswerSize))) {
                first = i;
                break;
            }
        FUZZ_CHECK(found == (first >= 0));
        if (found)
            FUZZ_CHECK(finder.reply() == contents.mid(first, kAnswerSize));
    }
    const QByteArray reply = finder.reply();
    if (finder.isFound()) {
        FUZZ_CHECK(wellFormed(reply));
        checkCode(accScaleCodes, quint8(reply[1]));
        checkCode(gyrScaleCodes, quint8(reply[2]));
        checkCode(dataRateCodes, quint8(reply[10]));
    } else {
        FUZZ_CHECK(reply.isEmpty() || reply.startsWith('I'));
    }
    return 0;
}
