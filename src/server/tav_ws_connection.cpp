#include "server/tav_ws_connection.h"

#include "base/log_categories.h"

#include <QTimer>

TavWsConnection::TavWsConnection(std::unique_ptr<QWebSocket> socket, EventChannel &samples,
                                 QObject *parent)
    : QObject(parent), m_socket(std::move(socket))
{
    m_socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this,
            &TavWsConnection::onTextMessage);
    connect(m_socket.get(), &QWebSocket::disconnected, this, &QObject::deleteLater);
    m_socket->sendTextMessage(QStringLiteral("hello!"));
    m_subscription = samples.listen(this, [this](const SampleEventPtr &event) { forward(event); });
}

TavWsConnection::~TavWsConnection()
{
    disconnect(m_subscription);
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

void TavWsConnection::forward(const SampleEventPtr &event)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_socket->bytesToWrite() > kMaxBacklogBytes) {
        qCWarning(lcTavServer).noquote()
            << QStringLiteral("Closing WebSocket client %1:%2: it has not read %3 bytes of samples")
                   .arg(m_socket->peerAddress().toString())
                   .arg(m_socket->peerPort())
                   .arg(m_socket->bytesToWrite());
        disconnect(m_subscription);
        m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                        QStringLiteral("client too slow"));
        // The close frame waits behind the backlog; a client that never reads it is cut off.
        QTimer::singleShot(kCloseGraceMs, this, [this] { m_socket->abort(); });
        return;
    }
    m_socket->sendTextMessage(event->json());
}
