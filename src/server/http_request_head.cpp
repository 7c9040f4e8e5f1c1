#include "server/http_request_head.h"

#include <algorithm>

namespace
{

// RFC 9110 token characters.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Field values: visible characters, blanks and bytes of 0x80 and above; no control characters.
bool isFieldValue(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = quint8(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

// Whether `tail`, the start of a line whose line feed has not arrived, can still become a valid
// request line or header line: a client that sends anything else is answered at once.
bool couldBecomeLine(QByteArrayView tail, bool requestLine)
{
    if (tail.endsWith('\r'))
        tail.chop(1);
    if (!requestLine)
        return isFieldValue(tail);
    return std::all_of(tail.begin(), tail.end(),
                       [](char c) { return quint8(c) >= 0x20 && quint8(c) < 0x7f; });
}

bool isTarget(QByteArrayView text)
{
    return text.startsWith('/') && std::all_of(text.begin(), text.end(), [](char c) {
               return quint8(c) > 0x20 && quint8(c) < 0x7f;
           });
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Reads the request line into `head`; false when it is malformed.
bool readRequestLine(QByteArrayView line, HttpRequestHead &head)
{
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0)
        return false;
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, second - first - 1);
    const QByteArrayView version = line.sliced(second + 1);
    if (!isToken(method) || !isTarget(target))
        return false;
    if (version == "HTTP/1.1")
        head.minorVersion = 1;
    else if (version == "HTTP/1.0")
        head.minorVersion = 0;
    else
        return false;
    head.method = method.toByteArray();
    head.target = target.toByteArray();
    return true;
}

// Reads one header line into `head`; false when it is malformed (folded lines included).
bool readHeaderLine(QByteArrayView line, HttpRequestHead &head)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArrayView name = line.first(colon);
    const QByteArrayView value = line.sliced(colon + 1);
    if (!isToken(name) || !isFieldValue(value))
        return false;
    head.headers.append({name.toByteArray().toLower(), trimmedBlanks(value).toByteArray()});
    return true;
}

// 413 when the request announces a body, 400 for a Content-Length that is not a number, else 0.
int bodyStatus(const HttpRequestHead &head)
{
    for (const auto &[name, value] : head.headers) {
        if (name == "transfer-encoding")
            return 413;
        if (name != "content-length")
            continue;
        if (value.isEmpty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 400;
        if (value.count('0') != value.size())
            return 413;
    }
    return 0;
}

} // namespace

QByteArray HttpRequestHead::value(QByteArrayView name) const
{
    for (const auto &[key, text] : headers)
        if (key == name)
            return text;
    return {};
}

qsizetype HttpRequestHead::count(QByteArrayView name) const
{
    return std::count_if(headers.begin(), headers.end(),
                         [name](const auto &header) { return header.first == name; });
}

bool HttpRequestHead::hasToken(QByteArrayView name, QByteArrayView token) const
{
    for (const auto &[key, text] : headers) {
        if (key != name)
            continue;
        for (const QByteArray &item : text.split(','))
            if (equalsIgnoringCase(trimmedBlanks(item), token))
                return true;
    }
    return false;
}

QByteArray HttpRequestHead::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.first(mark);
}

QByteArray HttpRequestHead::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.sliced(mark + 1);
}

bool HttpRequestHead::asksForWebSocket() const
{
    return hasToken("connection", "upgrade") && equalsIgnoringCase(value("upgrade"), "websocket");
}

bool HttpRequestHead::isValidWebSocketUpgrade() const
{
    const auto key = QByteArray::fromBase64Encoding(value("sec-websocket-key"),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    return method == "GET" && minorVersion == 1 && !value("host").isEmpty() && asksForWebSocket() &&
           key && key.decoded.size() == 16 && hasToken("sec-websocket-version", "13");
}

bool HttpRequestHead::keepsAlive() const
{
    return minorVersion == 1 ? !hasToken("connection", "close")
                             : hasToken("connection", "keep-alive");
}

HttpHeadParse parseHttpRequestHead(QByteArrayView data)
{
    HttpHeadParse result;
    const auto refuse = [&result](int status) {
        result.state = HttpHeadParse::State::Refused;
        result.status = status;
        return result;
    };
    bool sawRequestLine = false;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineFeed = data.indexOf('\n', at);
        const qsizetype end = lineFeed < 0 ? data.size() : lineFeed + 1;
        const qsizetype limit = std::min(at + kMaxRequestLineBytes, kMaxRequestHeadBytes);
        if (end > limit) {
            // Too long, unless it had gone wrong before: the answer must not depend on how the
            // bytes were split when they arrived.
            const bool fine = couldBecomeLine(data.sliced(at, limit - at), !sawRequestLine);
            return refuse(fine ? 431 : 400);
        }
        if (lineFeed < 0)
            return couldBecomeLine(data.sliced(at), !sawRequestLine) ? result : refuse(400);
        if (lineFeed == at || data[lineFeed - 1] != '\r')
            return refuse(400); // a bare line feed
        const QByteArrayView line = data.sliced(at, lineFeed - 1 - at);
        at = end;
        if (!sawRequestLine) {
            // Blank lines before the request line are tolerated (RFC 9112, 2.2).
            if (line.isEmpty())
                continue;
            if (!readRequestLine(line, result.head))
                return refuse(400);
            sawRequestLine = true;
            continue;
        }
        if (line.isEmpty())
            break;
        // A malformed line is refused as such even past the header limit, as it is while it is
        // still arriving.
        if (!readHeaderLine(line, result.head))
            return refuse(400);
        if (result.head.headers.size() > kMaxRequestHeaders)
            return refuse(431);
    }
    if (const int status = bodyStatus(result.head))
        return refuse(status);
    result.state = HttpHeadParse::State::Complete;
    result.length = at;
    return result;
}
