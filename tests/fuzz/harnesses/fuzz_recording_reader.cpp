// The recording reader: any bytes as a file. Either the file is refused as a whole, with a reason,
// or it reads as samples and skipped lines, each skipped line with a reason and every line number
// further on than the last. The samples come in time order with finite values; reading again
// after a rewind gives the same lines; and a sample written back as a recording's line reads back
// the same, unless the line is longer than a reader takes, which is then said.

#include "byte_reader.h"
#include "recording/recording_format.h"

#include <QBuffer>

#include <cmath>
#include <memory>

namespace
{

using Read = RecordingReader::Read;

// One outcome of next(): its kind, the line it was on, and the sample when it is one.
struct Outcome {
    Read read;
    qint64 line;
    RecordedSample sample;
};

bool operator==(const DecodedSample &a, const DecodedSample &b)
{
    return a.acc == b.acc && a.gyr == b.gyr && a.trigger == b.trigger;
}

bool operator==(const RecordedSample &a, const RecordedSample &b)
{
    return a.timeUs == b.timeUs && a.deviceId == b.deviceId && a.name == b.name &&
           a.transport == b.transport && a.value == b.value && a.decoded == b.decoded;
}

RecordingReader readerOf(const QByteArray &bytes)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return RecordingReader(std::move(buffer));
}

// Every outcome up to the end, with the properties each one has on its own.
QList<Outcome> readAll(RecordingReader &reader, qsizetype inputSize)
{
    QList<Outcome> outcomes;
    qint64 lastTime = -1;
    qint64 lastLine = reader.lineNumber();
    for (;;) {
        const Read read = reader.next();
        if (read == Read::End)
            return outcomes;
        // Each outcome takes at least one line of the input.
        FUZZ_CHECK(outcomes.size() <= inputSize);
        FUZZ_CHECK(reader.lineNumber() > lastLine);
        lastLine = reader.lineNumber();
        if (read == Read::BadLine) {
            FUZZ_CHECK(reader.problem().has_value());
            outcomes.append({read, reader.lineNumber(), {}});
            continue;
        }
        const RecordedSample &sample = reader.sample();
        FUZZ_CHECK(sample.timeUs >= 0 && sample.timeUs >= lastTime);
        lastTime = sample.timeUs;
        FUZZ_CHECK(!sample.deviceId.isEmpty());
        FUZZ_CHECK(sample.transport == Transport::Usb || sample.transport == Transport::Ble);
        for (int axis = 0; axis < 3; ++axis)
            FUZZ_CHECK(std::isfinite(sample.decoded.acc[axis]) &&
                       std::isfinite(sample.decoded.gyr[axis]));
        outcomes.append({read, reader.lineNumber(), sample});
    }
}

void checkWrittenBack(const RecordedSample &sample)
{
    SampleEvent event = *sample.toEvent();
    event.name = sample.name;
    QByteArray line;
    appendRecordingLine(line, sample.timeUs, event);
    RecordingReader reader = readerOf(kRecordingHeader + QByteArray("\n") + line);
    FUZZ_CHECK(reader.isRecording());
    const Read read = reader.next();
    if (line.size() > RecordingReader::kMaxLineLength + 1) {
        FUZZ_CHECK(read == Read::BadLine);
        return;
    }
    FUZZ_CHECK(read == Read::Sample);
    FUZZ_CHECK(reader.sample() == sample);
    FUZZ_CHECK(reader.next() == Read::End);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = ByteReader(data, size).rest();
    RecordingReader reader = readerOf(bytes);
    if (!reader.isRecording()) {
        FUZZ_CHECK(reader.problem().has_value());
        FUZZ_CHECK(reader.next() == Read::End);
        return 0;
    }
    const QList<Outcome> first = readAll(reader, bytes.size());

    FUZZ_CHECK(reader.rewind());
    const QList<Outcome> again = readAll(reader, bytes.size());
    FUZZ_CHECK(again.size() == first.size());
    for (qsizetype i = 0; i < first.size(); ++i)
        FUZZ_CHECK(again[i].read == first[i].read && again[i].line == first[i].line &&
                   again[i].sample == first[i].sample);

    for (const Outcome &outcome : first)
        if (outcome.read == Read::Sample)
            checkWrittenBack(outcome.sample);
    return 0;
}
