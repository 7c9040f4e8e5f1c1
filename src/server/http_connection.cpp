/*
 * Serves the requests of one connection in order, driven by the socket's signals. Arriving bytes
 * and sent answers both enter the same loop, which peeks at the buffer, parses one head, asks the
 * handler and writes the reply before it looks at the next head. A closing answer or a hand-over
 * of the socket ends the loop for good.
 */
#include "server/http_connection.h"

#include <QTcpSocket>

namespace
{

QByteArray refusalText(int status)
{
    switch (status) {
    case 413:
        return QByteArrayLiteral("Request bodies are not accepted");
    case 431:
        return QByteArrayLiteral("Request head too large");
    default:
        return QByteArrayLiteral("Bad request");
    }
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, Handler handler, Clock &clock, int timeoutMs,
                               QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(std::move(handler)), m_clock(clock),
      m_timeoutMs(timeoutMs), m_timeout(clock), m_waiting(clock)
{
    m_socket->setParent(this);
    // Qt stops reading from the network once this much is buffered: a head and one byte more,
    // enough to tell that it is too long.
    m_socket->setReadBufferSize(kMaxRequestHeadBytes + 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    // Requests held back while the answers waited are read as the answers go out.
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::readRequests);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &Timer::timeout, m_socket, [this] { m_socket->abort(); });
    m_timeout.start(m_timeoutMs);
    m_waiting.start();
    // Bytes that arrived before the connects above may raise no further readyRead. The call is
    // queued so that the creator can connect to the signals before the first answer is emitted.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readRequests, Qt::QueuedConnection);
}

void HttpConnection::readRequests()
{
    while (m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->bytesToWrite() <= kMaxUnsentAnswerBytes) {
        // Peeking leaves the head in the socket, so an accepted upgrade is handed over with its
        // handshake intact.
        const QByteArray buffered = m_socket->peek(kMaxRequestHeadBytes + 1);
        const HttpHeadParse parse = parseHttpRequestHead(buffered);
        if (parse.state == HttpHeadParse::State::Incomplete)
            return;
        if (parse.state == HttpHeadParse::State::Refused) {
            // Whatever else the client sent stays unread.
            answer(parse.head, {parse.status, refusalText(parse.status), {}}, true, 0);
            return;
        }
        Stopwatch timer(m_clock);
        timer.start();
        const Answer reply = m_handler(parse.head, m_socket->peerAddress());
        if (reply.status == 0) {
            handOver(parse.head);
            return;
        }
        // Only the answered head is consumed: with two requests of 100 bytes buffered, 100 bytes
        // go and the next turn parses the second.
        m_socket->read(parse.length);
        const bool closing = !parse.head.keepsAlive();
        answer(parse.head, reply, closing, timer.nsecsElapsed() / 1000);
        if (closing)
            return;
        m_timeout.start(m_timeoutMs);
        m_waiting.start();
    }
}

void HttpConnection::answer(const HttpRequestHead &request, const Answer &reply, bool closing,
                            qint64 elapsedMicros)
{
    writeTextResponse(m_socket, request, reply.status, reply.body, reply.headers, closing);
    emit answered(request, reply.status, elapsedMicros);
    if (closing) {
        m_timeout.stop();
        m_socket->disconnectFromHost();
    }
}

// The time-out's lambda uses m_socket, so the timer stops before the pointer is cleared. The
// socket must lose its parent before this object is deleted, or it would be destroyed too.
// Disconnecting keeps its later data and its closing from reaching this object, and a read buffer
// size of 0 means no limit.
void HttpConnection::handOver(const HttpRequestHead &request)
{
    m_timeout.stop();
    m_socket->disconnect(this);
    m_socket->setReadBufferSize(0);
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->setParent(nullptr);
    emit upgradeAccepted(socket, request);
    deleteLater();
}
