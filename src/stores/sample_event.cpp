#include "stores/sample_event.h"

#include <QStringList>

#include <charconv>

void appendJsonString(QString &out, QStringView text)
{
    out += QLatin1Char('"');
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (c < 0x20) {
                out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            } else {
                out += ch;
            }
        }
    }
    out += QLatin1Char('"');
}

void appendJsonNumber(QString &out, double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, size_t(result.ptr - buffer));
    out += QLatin1String(text.data(), qsizetype(text.size()));
    if (text.find_first_of(".e") == std::string_view::npos)
        out += QLatin1String(".0");
}

namespace
{

void appendKey(QString &out, QLatin1String key, bool first = false)
{
    if (!first)
        out += QLatin1Char(',');
    out += QLatin1Char('"');
    out += key;
    out += QLatin1String("\":");
}

void appendTriple(QString &out, const std::array<double, 3> &values)
{
    out += QLatin1Char('[');
    for (int i = 0; i < 3; ++i) {
        if (i)
            out += QLatin1Char(',');
        appendJsonNumber(out, values[i]);
    }
    out += QLatin1Char(']');
}

QString readableTriple(const std::array<double, 3> &values)
{
    QString out;
    appendTriple(out, values);
    return out.replace(QLatin1Char(','), QLatin1String(", "));
}

} // namespace

std::shared_ptr<const SampleEvent> SampleEvent::withDecoding(const QString &deviceName,
                                                             const DecodedSample &values) const
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = deviceId;
    event->characteristicId = characteristicId;
    event->value = value;
    event->name = deviceName;
    event->decoded = values;
    return event;
}

const QString &SampleEvent::json() const
{
    if (!m_json.isEmpty())
        return m_json;
    QString out;
    out.reserve(256);
    appendKey(out, QLatin1String("deviceId"), true);
    appendJsonString(out, deviceId);
    if (characteristicId) {
        appendKey(out, QLatin1String("characteristicId"));
        appendJsonString(out, *characteristicId);
    }
    appendKey(out, QLatin1String("value"));
    appendJsonString(out, value);
    if (name) {
        appendKey(out, QLatin1String("name"));
        appendJsonString(out, *name);
    }
    if (decoded) {
        appendKey(out, QLatin1String("acc"));
        appendTriple(out, decoded->acc);
        appendKey(out, QLatin1String("gyr"));
        appendTriple(out, decoded->gyr);
        appendKey(out, QLatin1String("trigger"));
        out += decoded->trigger ? QLatin1String("true") : QLatin1String("false");
    }
    m_json = QLatin1Char('{') + out + QLatin1Char('}');
    return m_json;
}

QString SampleEvent::toString() const
{
    QStringList parts;
    parts << QStringLiteral("deviceId: ") + deviceId;
    if (characteristicId)
        parts << QStringLiteral("characteristicId: ") + *characteristicId;
    parts << QStringLiteral("value: ") + value;
    if (name)
        parts << QStringLiteral("name: ") + *name;
    if (decoded) {
        parts << QStringLiteral("acc: ") + readableTriple(decoded->acc)
              << QStringLiteral("gyr: ") + readableTriple(decoded->gyr)
              << QStringLiteral("trigger: ") +
                     (decoded->trigger ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
