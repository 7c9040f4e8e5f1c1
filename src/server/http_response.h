#pragma once

#include <QByteArray>

struct HttpRequestHead;
class QTcpSocket;

// gzip (RFC 1952) of `data`.
QByteArray gzipCompress(const QByteArray &data);

// True when the request's Accept-Encoding lists gzip with a non-zero quality.
bool acceptsGzip(const HttpRequestHead &request);

// Writes a complete plain-text response: the body gzip-compressed when the client accepts it,
// and left out (Content-Length kept) for HEAD requests. With `closing`, the response says that
// the server closes the connection after it.
void writeTextResponse(QTcpSocket *socket, const HttpRequestHead &request, int status,
                       const QByteArray &body, bool closing);
