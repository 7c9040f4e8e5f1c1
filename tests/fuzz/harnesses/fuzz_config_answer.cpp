// The USB configuration answer: input reports (first byte of each: its length, 1 to 33) are
// gathered as the device link reads them until the answer is complete, and the answer is read
// as the link reads it. Properties: the answer starts at the first 0x49 of the first report that
// holds one and takes every later report whole; it is complete from 15 bytes on; each code read
// from it gives a range or rate of its table (the default for an unknown code), and a known code
// survives the way back.

#include "byte_reader.h"
#include "stores/models/code_tables.h"
#include "utils/hidapi/reply_gatherer.h"

namespace
{

template <std::size_t N> void checkCode(const CodeTable<N> &table, quint8 code)
{
    const int key = table.keyFor(code);
    FUZZ_CHECK(table.keys().contains(key));
    const bool known = std::any_of(table.entries.begin(), table.entries.end(),
                                   [code](const auto &entry) { return entry.second == code; });
    FUZZ_CHECK(known ? table.codeFor(key) == code : key == table.defaultKey);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteReader input(data, size);
    ReplyGatherer gatherer;
    QByteArray expected;
    while (!input.atEnd() && !gatherer.isComplete()) {
        const QByteArray report = input.take(input.byte() % 33 + 1);
        gatherer.addReport(reinterpret_cast<const quint8 *>(report.constData()),
                           int(report.size()));
        const qsizetype start = report.indexOf('I');
        if (start >= 0)
            expected += report.mid(start);
        else if (!expected.isEmpty())
            expected += report;
        FUZZ_CHECK(gatherer.reply() == expected);
    }
    const QByteArray answer = gatherer.reply();
    FUZZ_CHECK(answer.isEmpty() || answer.startsWith('I'));
    FUZZ_CHECK(gatherer.isComplete() == (answer.size() >= ReplyGatherer::kReplyMinimum));
    if (answer.size() > 10) { // a valid answer: byte 1, 2 and 10 hold the codes
        checkCode(accScaleCodes, quint8(answer[1]));
        checkCode(gyrScaleCodes, quint8(answer[2]));
        checkCode(dataRateCodes, quint8(answer[10]));
    }
    return 0;
}
