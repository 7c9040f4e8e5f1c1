/*
 * Builds a plain-text answer as one head followed by its payload and queues both on the socket.
 * Whether the body is compressed is settled first, from the request's Accept-Encoding, because the
 * length and encoding headers depend on it.
 */
#include "server/http_response.h"

#include "server/http_request_head.h"

#include <QTcpSocket>

#include <zlib.h>

QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return {};
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream without a loop that grows the buffer.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(result == Z_STREAM_END ? qsizetype(stream.total_out) : 0);
    deflateEnd(&stream);
    return out;
}

bool acceptsGzip(const HttpRequestHead &request)
{
    for (const QByteArray &item : request.value("accept-encoding").split(',')) {
        const QList<QByteArray> parts = item.split(';');
        if (parts.first().trimmed().toLower() != "gzip")
            continue;
        // "gzip;q=0.5" accepts and "gzip;q=0" refuses. A quality that is not a number converts to
        // 0 and so refuses as well; without a q parameter gzip is accepted.
        for (const QByteArray &param : parts.mid(1)) {
            const QByteArray p = param.trimmed().toLower();
            if (p.startsWith("q=") && p.mid(2).toDouble() <= 0.0)
                return false;
        }
        return true;
    }
    return false;
}

namespace
{

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Content Too Large";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

} // namespace

void writeTextResponse(QTcpSocket *socket, const HttpRequestHead &request, int status,
                       const QByteArray &body, const HttpHeaders &headers, bool closing)
{
    // An empty body stays as it is, since gzip would turn it into a header and trailer of some 20
    // bytes.
    const bool gzip = !body.isEmpty() && acceptsGzip(request);
    const QByteArray payload = gzip ? gzipCompress(body) : body;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(payload.size()) + "\r\n";
    if (gzip)
        head += "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (closing)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    // A request refused before its method was read has an empty method here, so its answer carries
    // the body.
    if (request.method != "HEAD")
        socket->write(payload);
}
