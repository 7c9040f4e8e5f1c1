#pragma once

#include <QByteArray>
#include <QMap>
#include <QTcpSocket>

#include <memory>

struct HttpReply {
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// Sends `request` as written to 127.0.0.1:`port` and reads one response (by Content-Length, or
// until the server closes). Nothing is added to or checked in the request.
HttpReply rawHttpRequest(quint16 port, const QByteArray &request);

// The request of a WebSocket handshake for `path`.
QByteArray webSocketUpgradeRequest(const QByteArray &path);

struct WebSocketFrame {
    int opcode = 0;
    QByteArray payload;
};

// Cuts the frames a server sent (unmasked) out of `stream`; an incomplete tail is left out.
QList<WebSocketFrame> parseServerFrames(const QByteArray &stream);
