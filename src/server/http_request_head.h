#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

// The request line and headers of one HTTP/1.x request, as the data server reads them before
// deciding anything. The routes take no request bodies, so nothing past the head is ever read.
struct HttpRequestHead {
    QByteArray method;                            // as sent, a token ("GET")
    QByteArray target;                            // the origin-form target as sent ("/", "/?a=1")
    int minorVersion = 1;                         // HTTP/1.0 or HTTP/1.1
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed

    // The value of the first header called `name` (lower case), or an empty array.
    QByteArray value(QByteArrayView name) const;
    // How many headers are called `name` (lower case).
    qsizetype count(QByteArrayView name) const;
    // True when some header `name` lists `token` among its comma-separated items (any case).
    bool hasToken(QByteArrayView name, QByteArrayView token) const;

    // The target up to "?", and what follows it.
    QByteArray path() const;
    bool hasQuery() const { return target.contains('?'); }
    QByteArray query() const;

    // "Connection" holds "upgrade" and "Upgrade" is "websocket": the client asks for a WebSocket.
    bool asksForWebSocket() const;
    // Everything a WebSocket handshake needs (RFC 6455, 4.2.1): GET over HTTP/1.1, a Host, a
    // Sec-WebSocket-Key of 16 bytes in base64 and version 13 among those offered.
    bool isValidWebSocketUpgrade() const;
    // Whether the connection may carry another request after this one's answer.
    bool keepsAlive() const;
};

// The outcome of reading a request head from the start of `data`.
struct HttpHeadParse {
    enum class State {
        Incomplete, // nothing wrong so far; the head needs more bytes
        Complete,   // `head` holds the request and `length` its bytes, blank line included
        Refused,    // answer `status` and close the connection
    };
    State state = State::Incomplete;
    int status = 0;
    qsizetype length = 0;
    HttpRequestHead head; // as far as it was read, so that a refusal can be logged
};

// Limits of a request head: beyond them the answer is 431.
inline constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;
inline constexpr qsizetype kMaxRequestLineBytes = 8 * 1024;
inline constexpr int kMaxRequestHeaders = 100;

// Reads one request head. Lines end in CR LF. A malformed line is refused with 400 as soon as it
// is complete; a head longer than kMaxRequestHeadBytes, a line longer than kMaxRequestLineBytes
// or more than kMaxRequestHeaders headers with 431; a request that announces a body
// (Transfer-Encoding, or a Content-Length other than 0) with 413. No other status is returned.
HttpHeadParse parseHttpRequestHead(QByteArrayView data);
