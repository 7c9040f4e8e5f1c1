#include "server/tav_ws_connection.h"

#include "base/log_categories.h"

#include <QtEndian>

#include <sys/socket.h>

TavWsConnection::TavWsConnection(std::unique_ptr<QWebSocket> socket, QTcpSocket *transport,
                                 Clock &clock, QObject *parent)
    : QObject(parent), m_socket(std::move(socket)), m_transport(transport), m_clock(clock)
{
    m_socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this,
            &TavWsConnection::onTextMessage);
    connect(m_socket.get(), &QWebSocket::disconnected, this, &QObject::deleteLater);
    connect(transport, &QIODevice::readyRead, this, &TavWsConnection::onIncoming);
    m_socket->sendTextMessage(QStringLiteral("hello!"));
}

TavWsConnection::~TavWsConnection()
{
    // The socket may be deleted from within one of its own signals.
    m_socket.release()->deleteLater();
}

void TavWsConnection::onTextMessage(const QString &message)
{
    if (m_sawFirstMessage)
        return;
    m_sawFirstMessage = true;
    qCDebug(lcTavServer).noquote() << QStringLiteral("ws request: ") + message;
}

qint64 TavWsConnection::backlog() const
{
    return m_transport ? m_transport->bytesToWrite() : 0;
}

void TavWsConnection::sendFrames(const QByteArray &frames)
{
    if (!m_streaming || !m_transport || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (backlog() > kMaxBacklogBytes) {
        dropSlowClient();
        return;
    }
    // Straight to the system while nothing waits in the socket's own buffer (what waits there goes
    // first): no copy, no signal. What the system does not take waits there, in order.
    qsizetype sent = 0;
    if (m_transport->bytesToWrite() == 0) {
        const ssize_t n = ::send(int(m_transport->socketDescriptor()), frames.constData(),
                                 size_t(frames.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = n > 0 ? qsizetype(n) : 0;
    }
    if (sent == frames.size())
        return;
    m_transport->write(sent == 0 ? frames : frames.sliced(sent));
    m_transport->flush();
}

void TavWsConnection::onIncoming()
{
    // Pings are answered as they are read; a client that sends them and reads nothing grows its
    // backlog as surely as one that reads no samples.
    if (m_streaming && backlog() > kMaxBacklogBytes)
        dropSlowClient();
    if (backlog() > kBacklogReportBytes)
        emit backlogGrew();
}

void TavWsConnection::logDrop()
{
    qCWarning(lcTavServer).noquote()
        << QStringLiteral("Closing WebSocket client %1:%2: it has not read %3 bytes of samples")
               .arg(m_socket->peerAddress().toString())
               .arg(m_socket->peerPort())
               .arg(backlog());
    m_streaming = false;
}

void TavWsConnection::dropSlowClient()
{
    logDrop();
    m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("client too slow"));
    // The close frame waits behind the backlog; a client that never reads it is cut off.
    m_clock.singleShot(kCloseGraceMs, this, [this] { cutOff(); });
}

void TavWsConnection::cutOff()
{
    if (m_streaming)
        logDrop();
    // A reset: closed plainly, the connection would stay with the system, with what it holds of
    // the backlog, for as long as the client leaves it unread.
    if (m_transport && m_transport->socketDescriptor() >= 0) {
        const linger reset{1, 0};
        ::setsockopt(int(m_transport->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                     sizeof reset);
    }
    m_socket->abort();
    emit backlogFreed();
}

void TavWsConnection::appendTextFrame(QByteArray &out, QByteArrayView payload)
{
    constexpr char kFinalText = char(0x81);
    const auto size = quint64(payload.size());
    out += kFinalText;
    if (size <= 125) {
        out += char(size);
    } else if (size <= 0xffff) {
        out += char(126);
        const quint16 length = qToBigEndian(quint16(size));
        out.append(reinterpret_cast<const char *>(&length), sizeof length);
    } else {
        out += char(127);
        const quint64 length = qToBigEndian(size);
        out.append(reinterpret_cast<const char *>(&length), sizeof length);
    }
    out.append(payload);
}
