#pragma once

#include "base/clock.h"
#include "server/http_request_head.h"
#include "server/http_response.h"

#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpSocket;

// One TCP connection of the data server while it speaks HTTP. It reads request heads within the
// limits of parseHttpRequestHead (never more than one head's worth of bytes is buffered), answers
// each through the handler, and closes the connection after a refusal, after a request that does
// not keep it alive, or when no request was completed within the time-out. A client that does not
// read its answers is not answered further: its next requests wait unread until the answers are
// sent. A WebSocket upgrade the handler accepts hands the socket on, its handshake still unread.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    // What the handler answers; status 0 accepts a WebSocket upgrade.
    struct Answer {
        int status = 0;
        QByteArray body;
        HttpHeaders headers; // beyond those of every answer
    };
    // Answers a request that came from `peer`.
    using Handler = std::function<Answer(const HttpRequestHead &request, const QHostAddress &peer)>;

    // Answers not yet sent beyond which no further request is read.
    static constexpr qint64 kMaxUnsentAnswerBytes = 64 * 1024;

    // Takes `socket` (a connected socket) as its child and deletes itself when it closes. The
    // connection is closed when `timeoutMs` pass on `clock` without a completed request.
    HttpConnection(QTcpSocket *socket, Handler handler, Clock &clock, int timeoutMs,
                   QObject *parent = nullptr);

    // How long the connection has waited for a whole request: since it opened, or since the last
    // request was answered.
    qint64 waitingMs() const { return m_waiting.elapsed(); }

signals:
    // A request was answered (or refused: then `request` holds what could be read of it).
    void answered(const HttpRequestHead &request, int status, qint64 elapsedMicros);
    // The handler accepted this WebSocket upgrade: `socket`, with the handshake request still
    // unread, now belongs to the receiver. The connection object deletes itself.
    void upgradeAccepted(QTcpSocket *socket, const HttpRequestHead &request);

private:
    void readRequests();
    void answer(const HttpRequestHead &request, const Answer &reply, bool closing,
                qint64 elapsedMicros);
    void handOver(const HttpRequestHead &request);

    QTcpSocket *m_socket;
    Handler m_handler;
    const Clock &m_clock;
    int m_timeoutMs;
    Timer m_timeout;
    Stopwatch m_waiting;
};
