#pragma once

#include <QByteArray>
#include <QString>

class QHttpServerRequest;
class QTcpSocket;

// gzip (RFC 1952) of `data`.
QByteArray gzipCompress(const QByteArray &data);

// True when the request's Accept-Encoding lists gzip with a non-zero quality.
bool acceptsGzip(const QHttpServerRequest &request);

// "Connection" holds "upgrade" and "Upgrade" is "websocket", as Qt itself checks an upgrade.
bool isWebSocketUpgrade(const QHttpServerRequest &request);

// The request's path and query as the client wrote them ("/", "/?a=1").
QString pathWithQuery(const QHttpServerRequest &request);

// Writes a complete plain-text response: the body gzip-compressed when the client accepts it,
// and left out (Content-Length kept) for HEAD requests.
void writeTextResponse(QTcpSocket *socket, const QHttpServerRequest &request, int status,
                       const QByteArray &body);
