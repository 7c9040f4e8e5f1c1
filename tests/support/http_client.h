#pragma once

#include <QByteArray>
#include <QMap>
#include <QTcpSocket>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

// Runs `work` on another thread while this thread's event loop keeps turning (the server under
// test lives on it); `meanwhile`, if given, runs here between turns. Returns what `work` returns.
template <typename Work> auto runAside(Work work, const std::function<void()> &meanwhile = {})
{
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (meanwhile)
            meanwhile();
    }
    return result.get();
}

struct HttpReply {
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// Sends `request` as written to 127.0.0.1:`port` and reads one response (by Content-Length, or
// until the server closes). Nothing is added to or checked in the request.
HttpReply rawHttpRequest(quint16 port, const QByteArray &request);

struct ClosingExchange {
    QByteArray received; // everything the server sent
    bool closed = false; // the server closed or reset the connection in time
};

// Connects to 127.0.0.1:`port`, sends `request`, then up to `filler` more bytes for as long as
// the server takes them, and reads what the server sends until it closes the connection or
// `limitMs` pass. Blocking: call it through runAside().
ClosingExchange exchangeUntilClosed(quint16 port, const QByteArray &request, qsizetype filler,
                                    int limitMs);

// A plain TCP connection to 127.0.0.1:`port` (a descriptor), or -1.
int openRawConnection(quint16 port, int receiveBufferBytes = 0);
// Waits up to `limitMs` for the peer of `fd` to close or reset the connection.
bool waitForPeerClose(int fd, int limitMs);

// The request of a WebSocket handshake for `path`.
QByteArray webSocketUpgradeRequest(const QByteArray &path);

struct WebSocketFrame {
    int opcode = 0;
    QByteArray payload;
};

// Cuts the frames a server sent (unmasked) out of `stream`; an incomplete tail is left out.
QList<WebSocketFrame> parseServerFrames(const QByteArray &stream);
