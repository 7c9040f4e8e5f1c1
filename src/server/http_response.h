#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

struct HttpRequestHead;
class QTcpSocket;

// gzip (RFC 1952) of `data`.
QByteArray gzipCompress(const QByteArray &data);

// True when the request's Accept-Encoding lists gzip with a non-zero quality.
bool acceptsGzip(const HttpRequestHead &request);

// Header lines of a response beyond those every response has, as name and value.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Writes a complete plain-text response with `headers` among its own: the body gzip-compressed
// when the client accepts it, and left out (Content-Length kept) for HEAD requests. With
// `closing`, the response says that the server closes the connection after it.
void writeTextResponse(QTcpSocket *socket, const HttpRequestHead &request, int status,
                       const QByteArray &body, const HttpHeaders &headers, bool closing);
