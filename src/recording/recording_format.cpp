/*
 * Turns sample events into CSV lines and reads such lines back. Writing appends straight to the
 * caller's byte array. Reading starts in the constructor, which maps the header's columns to their
 * places; next() then takes one line, parse() splits and checks it, and only a line that passes
 * every check replaces the current sample. readHeader() and parse() share m_columnAt and
 * m_fieldCount, so no line is parsed unless the header was accepted.
 */
#include "recording/recording_format.h"

#include "base/ble_uuids.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace
{

// In the order of RecordingReader::Column, since an index into this array is used as a Column and
// the other way round. The two have to change together, along with kRecordingHeader and the order
// in which appendRecordingLine() writes.
constexpr const char *kColumnNames[] = {"time_us", "device_id", "name",  "transport",
                                        "value",   "acc_x",     "acc_y", "acc_z",
                                        "gyr_x",   "gyr_y",     "gyr_z", "trigger"};

void appendField(QByteArray &out, const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Must come before the quoting: the reader takes a line at a time, so a line break would end
    // the sample even inside quotes. "\r\n" becomes two spaces.
    bytes.replace('\r', ' ').replace('\n', ' ');
    if (!bytes.contains(',') && !bytes.contains('"')) {
        out += bytes;
        return;
    }
    // For example, a"b is written as "a""b", which splitFields() turns back into a"b.
    out += '"';
    out += bytes.replace("\"", "\"\"");
    out += '"';
}

template <typename Number> void appendNumber(QByteArray &out, Number value)
{
    char buffer[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same value,
    // whatever the locale. The longest double takes 24 characters and the longest qint64 20, so
    // the buffer is large enough for both.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// The fields of one CSV line; a field in double quotes may hold commas and doubled quotes. False
// when a quoted field is not closed or is followed by anything but a comma.
bool splitFields(const QByteArray &line, QList<QByteArray> &fields)
{
    fields.clear();
    qsizetype at = 0;
    while (true) {
        // At the top of the loop `at` is the start of a field, so only a quote in first place
        // opens a quoted one.
        if (at < line.size() && line[at] == '"') {
            QByteArray field;
            ++at;
            while (true) {
                const qsizetype quote = line.indexOf('"', at);
                if (quote < 0)
                    return false;
                field += line.mid(at, quote - at);
                at = quote + 1;
                // Two quotes in a row stand for one and the field goes on; a single quote closes
                // it.
                if (at < line.size() && line[at] == '"') {
                    field += '"';
                    ++at;
                    continue;
                }
                break;
            }
            fields.append(field);
            if (at == line.size())
                return true;
            if (line[at] != ',')
                return false;
            ++at;
            continue;
        }
        // A quote further inside an unquoted field is kept as it is. After a comma at the very end
        // there is still one empty field: "1," gives "1" and "".
        const qsizetype comma = line.indexOf(',', at);
        if (comma < 0) {
            fields.append(line.mid(at));
            return true;
        }
        fields.append(line.mid(at, comma - at));
        at = comma + 1;
    }
}

// A whole field as a number; "nan" and "inf", which JSON cannot carry, are not numbers here.
template <typename Number> bool parseNumber(const QByteArray &text, Number &value)
{
    const char *end = text.constData() + text.size();
    const auto result = std::from_chars(text.constData(), end, value);
    // Text left over makes it no number, so "12x" fails, and so do an empty field, a leading space
    // and a value out of range.
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    if constexpr (std::is_floating_point_v<Number>)
        return std::isfinite(value);
    return true;
}

// A text field as a sample has it, so that the sample is written back as it was read: a byte
// order mark in front is a character like any other, and a carriage return reads as the space
// the writer makes of every line break.
QString textField(const QByteArray &field)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(field);
    return text.replace(u'\r', u' ');
}

// Whole bytes in hexadecimal, as a device sends them (none for a sample without its bytes).
bool isHexBytes(const QByteArray &text)
{
    // isxdigit() is undefined for negative values, which a plain char may have, hence the uchar.
    // An empty text passes.
    return text.size() % 2 == 0 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(uchar(c)); });
}

// Up to `limit` bytes of a file's text as a message shows them: what is not printable (control
// bytes, bytes that are not UTF-8) shows as the replacement character, not as itself, and a cut
// ends in "…".
QString shownText(const QByteArray &bytes, qsizetype limit = 40)
{
    // The cut counts bytes and may fall inside a character; what is left of it shows as the
    // replacement character.
    QString text = QString::fromUtf8(bytes.left(limit));
    // Half of a surrogate pair does not count as printable by itself, so the pairs are left alone;
    // otherwise an emoji would turn into two replacement characters.
    for (QChar &c : text)
        if (!c.isPrint() && !c.isSurrogate())
            c = QChar::ReplacementCharacter;
    return bytes.size() > limit ? text + QChar(0x2026) : text; // "…" where it was cut
}

} // namespace

SampleEventPtr RecordedSample::toEvent() const
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = deviceId;
    // The characteristic is what sampleTransport() goes by, so the event made here gives the same
    // transport again.
    if (transport == Transport::Ble)
        event->characteristicId = kNotifyCharacteristic;
    event->value = value;
    event->decoded = decoded;
    return event;
}

Transport sampleTransport(const SampleEvent &event)
{
    return event.characteristicId ? Transport::Ble : Transport::Usb;
}

void appendRecordingLine(QByteArray &out, qint64 timeUs, const SampleEvent &event)
{
    // The fields follow kRecordingHeader. A USB event without a name, at 1500 µs from device "dev"
    // with value "0a", acceleration 0 0 1, no rotation and the trigger set, becomes
    // 1500,dev,,USB,0a,0,0,1,0,0,0,1.
    appendNumber(out, timeUs);
    out += ',';
    appendField(out, event.deviceId);
    out += ',';
    appendField(out, event.name.value_or(QString()));
    out += ',';
    out += transportText(sampleTransport(event)).toLatin1();
    out += ',';
    appendField(out, event.value);
    // An event that was not decoded gets the values of a default DecodedSample, so that its line
    // still has every field.
    const DecodedSample decoded = event.decoded.value_or(DecodedSample{});
    for (const std::array<double, 3> &triple : {decoded.acc, decoded.gyr})
        for (const double value : triple) {
            out += ',';
            appendNumber(out, value);
        }
    out += decoded.trigger ? ",1\n" : ",0\n";
}

RecordingReader::RecordingReader(std::unique_ptr<QIODevice> input) : m_input(std::move(input))
{
    readHeader();
}

bool RecordingReader::readLine(QByteArray &line)
{
    // Reset before the check for the end, as readHeader() looks at m_lineTooLong even when there
    // was no line to read.
    m_lineIncomplete = false;
    m_lineTooLong = false;
    if (m_input->atEnd())
        return false;
    ++m_lineNumber;
    // Two more for the line break: a line of 4096 characters ending in "\r\n" is 4098 bytes and
    // still comes whole.
    line = m_input->readLine(kMaxLineLength + 2);
    if (line.endsWith('\n')) {
        line.chop(1);
    } else if (m_input->atEnd()) {
        // The last line has no newline, so its writing may have been cut off. next() refuses it
        // even if it would parse, since 0.98 could be the start of 0.981. A header in this state
        // is accepted.
        m_lineIncomplete = true;
    } else {
        // Far too long for a sample: pass over the rest of it.
        m_lineTooLong = true;
        // Read in pieces that are thrown away, so that a huge line is not held in memory, and the
        // next call starts on a new line.
        QByteArray rest;
        do
            rest = m_input->readLine(64 * 1024);
        while (!rest.endsWith('\n') && !m_input->atEnd());
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

void RecordingReader::readHeader()
{
    QByteArray header;
    if (!readLine(header) || m_lineTooLong) {
        m_problem = TrText(m_lineTooLong ? "recordingFile.headerTooLong" : "recordingFile.empty");
        return;
    }
    // Spreadsheets save UTF-8 with a byte order mark in front.
    if (header.startsWith("\xEF\xBB\xBF"))
        header.remove(0, 3);
    const TrText notHeader("recordingFile.notHeader",
                           {{QStringLiteral("line"), shownText(header, 80)},
                            {QStringLiteral("header"), QLatin1String(kRecordingHeader)}});
    if (!splitFields(header, m_fields)) {
        m_problem = notHeader;
        return;
    }
    // -1 marks a column not found yet. It also catches duplicates: the first column of a name
    // keeps its place and a second one is listed as unknown.
    std::fill(std::begin(m_columnAt), std::end(m_columnAt), -1);
    QStringList unknown;
    for (int i = 0; i < m_fields.size(); ++i) {
        // Columns are found by name, so their order is free: a header starting "device_id,time_us"
        // sets m_columnAt[DeviceId] to 0 and m_columnAt[Time] to 1.
        const auto known = std::find(std::begin(kColumnNames), std::end(kColumnNames),
                                     std::string_view(m_fields[i].constData()));
        if (known == std::end(kColumnNames) || m_columnAt[known - std::begin(kColumnNames)] >= 0)
            unknown << QStringLiteral("\"%1\"").arg(shownText(m_fields[i]));
        else
            m_columnAt[known - std::begin(kColumnNames)] = i;
    }
    QStringList missing;
    for (int column = 0; column < ColumnCount; ++column)
        if (m_columnAt[column] < 0)
            missing << QLatin1String(kColumnNames[column]);
    // Every recording's header names the time; without it the file is something else.
    if (m_columnAt[Time] < 0) {
        m_problem = notHeader;
        return;
    }
    if (!missing.isEmpty()) {
        m_problem = TrText("recordingFile.missingColumns",
                           {{QStringLiteral("columns"), missing.join(QStringLiteral(", "))}});
        return;
    }
    if (!unknown.isEmpty())
        m_headerRemark = TrText("recordingFile.unknownColumns",
                                {{QStringLiteral("columns"), unknown.join(QStringLiteral(", "))}});
    // Ignored columns count too, as parse() expects a line to have as many fields as the header.
    m_fieldCount = int(m_fields.size());
    m_dataStart = m_input->pos();
    // Set last: after any of the returns above, next() answers End and rewind() false.
    m_isRecording = true;
}

RecordingReader::Read RecordingReader::badLine(TrText why)
{
    m_problem = TrText("recordingFile.lineSkipped",
                       {{QStringLiteral("line"), QString::number(m_lineNumber)}})
                    .with(QStringLiteral("why"), std::move(why));
    return Read::BadLine;
}

RecordingReader::Read RecordingReader::next()
{
    if (!m_isRecording)
        return Read::End;
    QByteArray line;
    // Blank lines are passed over without a remark, but readLine() counts them, so the line
    // numbers in messages match the file.
    do {
        if (!readLine(line))
            return Read::End;
    } while (line.isEmpty() && !m_lineTooLong);
    if (m_lineTooLong)
        return badLine(TrText("recordingFile.tooLong",
                              {{QStringLiteral("max"), QString::number(kMaxLineLength)}}));
    if (m_lineIncomplete)
        return badLine(TrText("recordingFile.cutShort"));
    if (std::optional<TrText> why = parse(line))
        return badLine(std::move(*why));
    // Only an accepted sample moves the time that later lines are compared with; a skipped line
    // leaves it as it was.
    m_lastTimeUs = m_sample.timeUs;
    return Read::Sample;
}

std::optional<TrText> RecordingReader::parse(const QByteArray &line)
{
    if (!splitFields(line, m_fields))
        return TrText("recordingFile.unclosedQuote");
    // This check has to come before field() is used: the places in m_columnAt are below
    // m_fieldCount, so they are valid only in a line with that many fields.
    if (m_fields.size() != m_fieldCount)
        return TrText(m_fields.size() == 1 ? "recordingFile.oneField" : "recordingFile.fields",
                      {{QStringLiteral("count"), QString::number(m_fields.size())},
                       {QStringLiteral("expected"), QString::number(m_fieldCount)}});
    const auto field = [this](Column column) -> const QByteArray & {
        return m_fields[m_columnAt[column]];
    };
    const auto shown = [](const QByteArray &text) {
        return QHash<QString, QString>{{QStringLiteral("text"), shownText(text)}};
    };
    const auto notNumber = [&](Column column) {
        QHash<QString, QString> placeholders = shown(field(column));
        placeholders.insert(QStringLiteral("column"), QLatin1String(kColumnNames[column]));
        return TrText("recordingFile.notNumber", std::move(placeholders));
    };
    qint64 timeUs = 0;
    if (!parseNumber(field(Time), timeUs) || timeUs < 0)
        return TrText("recordingFile.notTime", shown(field(Time)));
    // Equal times pass, as two samples can arrive within one microsecond: after 1500, 1500 is
    // accepted and 1499 refused. The starting value of -1 lets a first sample at 0 through.
    if (timeUs < m_lastTimeUs)
        return TrText("recordingFile.backInTime",
                      {{QStringLiteral("time"), QString::number(timeUs)},
                       {QStringLiteral("earlier"), QString::number(m_lastTimeUs)}});
    const std::optional<Transport> transport =
        transportFromText(QString::fromLatin1(field(TransportColumn)));
    if (!transport)
        return TrText("recordingFile.badTransport", shown(field(TransportColumn)));
    if (field(DeviceId).isEmpty())
        return TrText("recordingFile.noDeviceId");
    if (!isHexBytes(field(Value)))
        return TrText("recordingFile.notHex", shown(field(Value)));
    DecodedSample decoded;
    // Relies on the x, y and z columns following one another in Column: axis 2 makes AccX into
    // AccZ and GyrX into GyrZ.
    for (int axis = 0; axis < 3; ++axis) {
        if (!parseNumber(field(Column(AccX + axis)), decoded.acc[axis]))
            return notNumber(Column(AccX + axis));
        if (!parseNumber(field(Column(GyrX + axis)), decoded.gyr[axis]))
            return notNumber(Column(GyrX + axis));
    }
    const QByteArray &trigger = field(Trigger);
    if (trigger != "0" && trigger != "1")
        return TrText("recordingFile.badTrigger", shown(trigger));
    decoded.trigger = trigger == "1";
    // Nothing is stored until every check has passed, so after a bad line sample() still holds the
    // last good one.
    m_sample.timeUs = timeUs;
    m_sample.deviceId = textField(field(DeviceId));
    m_sample.name = textField(field(Name));
    m_sample.transport = *transport;
    m_sample.value = QString::fromUtf8(field(Value));
    m_sample.decoded = decoded;
    return {};
}

bool RecordingReader::rewind()
{
    if (!m_isRecording || !m_input->seek(m_dataStart))
        return false;
    m_lineNumber = 1;
    m_lastTimeUs = -1;
    return true;
}
