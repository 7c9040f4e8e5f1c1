#pragma once

#include "base/localization.h"
#include "base/transport.h"
#include "stores/sample_event.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

// A recording is a CSV file: the header line kRecordingHeader, then one line per sample, in the
// order the samples arrived: microseconds since the recording began, the device id and name, the
// transport ("USB" or "BLE"), the raw value as received, acceleration x y z (g), angular rate
// x y z (°/s) and the trigger (0 or 1). Numbers are written as the shortest text that reads back
// as the same value, so a sample read back makes the same JSON text as the one recorded.
inline constexpr char kRecordingHeader[] =
    "time_us,device_id,name,transport,value,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,trigger";

// One sample of a recording.
struct RecordedSample {
    qint64 timeUs = 0;
    QString deviceId;
    QString name;
    Transport transport = Transport::Usb;
    QString value;
    DecodedSample decoded;

    // The decoded sample event the device produced: a BLE sample carries the notify
    // characteristic.
    SampleEventPtr toEvent() const;
};

// The transport a sample came over: BLE notifications carry a characteristic, USB frames do not.
Transport sampleTransport(const SampleEvent &event);

// Appends the line of a decoded `event` received `timeUs` after the recording began, with its
// newline. Line breaks in texts become spaces, so that every sample is one line.
void appendRecordingLine(QByteArray &out, qint64 timeUs, const SampleEvent &event);

// A recording that cannot be read or written, in words for the log (what(), in English) and for
// the window (text(), in the window's language).
class RecordingError : public std::runtime_error
{
public:
    explicit RecordingError(TrText text)
        : std::runtime_error(text.in(TextLanguage::English).toStdString()), m_text(std::move(text))
    {
    }
    const TrText &text() const { return m_text; }

private:
    TrText m_text;
};

// Reads a recording line by line from a seekable device, never more than one line at a time, and
// says what is wrong with a line it cannot use, naming the line (the header is line 1).
class RecordingReader
{
public:
    // Lines longer than this are not samples (a recording line is about 120 characters).
    static constexpr qsizetype kMaxLineLength = 4096;

    enum class Read { Sample, BadLine, End };

    // Reads the header of `input`, opened for reading.
    explicit RecordingReader(std::unique_ptr<QIODevice> input);

    // False when the header is not one of a recording; problem() then says why.
    bool isRecording() const { return m_isRecording; }
    // After the header: a remark about it (columns that are ignored), if any.
    const std::optional<TrText> &headerRemark() const { return m_headerRemark; }

    // The next line: a sample (sample()), a line that is skipped (problem() says why) or the end.
    Read next();
    const RecordedSample &sample() const { return m_sample; }
    // Why the header or the line last read cannot be used, when it cannot.
    const std::optional<TrText> &problem() const { return m_problem; }
    // The line last read.
    qint64 lineNumber() const { return m_lineNumber; }

    // Back to the first sample; false when the input cannot seek.
    bool rewind();

private:
    enum Column {
        Time,
        DeviceId,
        Name,
        TransportColumn,
        Value,
        AccX,
        AccY,
        AccZ,
        GyrX,
        GyrY,
        GyrZ,
        Trigger,
        ColumnCount
    };

    void readHeader();
    // The next line without its line break; false at the end. Sets m_lineIncomplete and
    // m_lineTooLong.
    bool readLine(QByteArray &line);
    // Why `line` is not a sample, if it is not.
    std::optional<TrText> parse(const QByteArray &line);
    Read badLine(TrText why);

    std::unique_ptr<QIODevice> m_input;
    bool m_isRecording = false;
    std::optional<TrText> m_headerRemark;
    qint64 m_dataStart = 0;
    int m_fieldCount = 0;
    int m_columnAt[ColumnCount] = {};
    qint64 m_lineNumber = 0;
    bool m_lineIncomplete = false;
    bool m_lineTooLong = false;
    qint64 m_lastTimeUs = -1;
    RecordedSample m_sample;
    std::optional<TrText> m_problem;
    QList<QByteArray> m_fields;
};
