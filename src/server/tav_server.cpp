#include "server/tav_server.h"

#include "base/log_categories.h"
#include "server/tav_ws_connection.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Connections taken per wake-up, so that a flood of them cannot hold up the samples.
constexpr int kAcceptsPerTurn = 64;

} // namespace

TavServer::TavServer(EventChannel &samples, QObject *parent)
    : QObject(parent), m_samples(samples),
      m_webSockets(QStringLiteral("TavServer"), QWebSocketServer::NonSecureMode),
      m_handler(handler()), m_requestLogger([](const QByteArray &line) {
          std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
      })
{
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &TavServer::acceptWebSockets);
}

TavServer::~TavServer() = default;

HttpConnection::Handler TavServer::handler()
{
    return [](const HttpRequestHead &request) -> HttpConnection::Answer {
        const bool readsOnly = request.method == "GET" || request.method == "HEAD";
        const QByteArray path = request.path();
        if (path == "/tav" && request.asksForWebSocket()) {
            if (request.isValidWebSocketUpgrade())
                return {}; // the handshake that follows writes the 101
            return {400, QByteArrayLiteral("Bad WebSocket upgrade request")};
        }
        if (readsOnly && path == "/" && !request.asksForWebSocket()) {
            const QByteArray relative =
                path.mid(1) + (request.hasQuery() ? '?' + request.query() : QByteArray());
            return {200, "Request TavServer for \"" + relative + '"'};
        }
        return {404, QByteArrayLiteral("Route not found")};
    };
}

quint16 TavServer::start(const QHostAddress &address, quint16 port)
{
    if (!m_tcp.listen(address, port)) {
        m_error = m_tcp.errorString();
        emit startFailed();
        return 0;
    }
    m_tcp.pauseAccepting();
    m_incoming = std::make_unique<QSocketNotifier>(m_tcp.socketDescriptor(), QSocketNotifier::Read);
    connect(m_incoming.get(), &QSocketNotifier::activated, this, &TavServer::acceptConnections);
    m_error.clear();
#if QT_CONFIG(ssl)
    // Every QWebSocket asks for the default TLS configuration, plain connections too, and the
    // first ask loads Qt's TLS plugin and OpenSSL: some 15 ms that would otherwise stall the event
    // loop in the first client's handshake. Asked here on a thread of its own, that is done
    // before a client comes (a client that comes sooner waits for it, as it would have anyway).
    if (!m_tlsWarmUp.joinable())
        m_tlsWarmUp = std::jthread([] { QSslConfiguration::defaultConfiguration(); });
#endif
    emit listening(m_tcp.serverPort());
    return m_tcp.serverPort();
}

int TavServer::clientCount() const
{
    return int(std::count_if(m_clients.begin(), m_clients.end(),
                             [](const TavWsConnection *c) { return c->isStreaming(); }));
}

void TavServer::acceptConnections()
{
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        const int descriptor = ::accept4(int(m_tcp.socketDescriptor()), nullptr, nullptr,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                pauseAccepting(errno);
            return;
        }
        if (m_acceptPaused) {
            m_acceptPaused = false;
            qCInfo(lcTavServer) << "Accepting connections again";
        }
        if (m_openConnections >= kMaxConnections) {
            refuse(descriptor);
            continue;
        }
        auto *socket = new QTcpSocket;
        if (socket->setSocketDescriptor(descriptor)) {
            serve(socket);
        } else {
            delete socket;
            ::close(descriptor);
        }
    }
}

void TavServer::serve(QTcpSocket *socket)
{
    ++m_openConnections;
    connect(socket, &QObject::destroyed, this, [this] { --m_openConnections; });
    auto *connection = new HttpConnection(socket, m_handler, m_requestTimeoutMs, this);
    connect(connection, &HttpConnection::answered, this, &TavServer::logRequest);
    connect(connection, &HttpConnection::upgradeAccepted, this,
            [this](QTcpSocket *upgraded, const HttpRequestHead &request) {
                logRequest(request, 101, 0);
                // Deleted with the server at the latest; the WebSocket server deletes it when
                // the client goes.
                upgraded->setParent(this);
                upgraded->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                m_handshaking.append(upgraded);
                m_webSockets.handleConnection(upgraded);
            });
}

void TavServer::refuse(int descriptor)
{
    ::close(descriptor);
    ++m_refusedSinceWarning;
    if (m_lastLimitWarning.isValid() && m_lastLimitWarning.elapsed() < kLimitWarningIntervalMs)
        return;
    qCWarning(lcTavServer).noquote()
        << QStringLiteral("Refusing connections: %1 are open, the most this server keeps "
                          "(%2 refused since the last warning)")
               .arg(m_openConnections)
               .arg(m_refusedSinceWarning);
    m_refusedSinceWarning = 0;
    m_lastLimitWarning.start();
}

void TavServer::pauseAccepting(int error)
{
    // Out of descriptors (or another failure of accept), every retry would fail at once.
    m_incoming->setEnabled(false);
    QTimer::singleShot(kAcceptPauseMs, m_incoming.get(),
                       [notifier = m_incoming.get()] { notifier->setEnabled(true); });
    if (m_acceptPaused)
        return;
    m_acceptPaused = true;
    qCWarning(lcTavServer).noquote()
        << QStringLiteral("Cannot accept connections (%1, %2 open): trying again every second")
               .arg(QString::fromLocal8Bit(std::strerror(error)))
               .arg(m_openConnections);
}

void TavServer::logRequest(const HttpRequestHead &request, int status, qint64 elapsedMicros)
{
    const QByteArray method = request.method.isEmpty() ? QByteArrayLiteral("-") : request.method;
    const QByteArray target = request.target.isEmpty() ? QByteArrayLiteral("-") : request.target;
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() +
                            "  " + QByteArray::number(elapsedMicros) + "us  " +
                            method.leftJustified(7) + " [" + QByteArray::number(status) + "] " +
                            target;
    m_requestLogger(line);
}

void TavServer::acceptWebSockets()
{
    while (QWebSocket *socket = m_webSockets.nextPendingConnection()) {
        socket->setParent(nullptr);
        // The WebSocket reads and writes through the socket it was upgraded from, which has the
        // same peer.
        m_handshaking.removeIf([](const QPointer<QTcpSocket> &s) { return !s; });
        const auto transport =
            std::find_if(m_handshaking.begin(), m_handshaking.end(), [&](const auto &s) {
                return s->peerPort() == socket->peerPort() &&
                       s->peerAddress() == socket->peerAddress();
            });
        if (transport == m_handshaking.end()) {
            qCWarning(lcTavServer).noquote()
                << QStringLiteral("Closing WebSocket client %1:%2: its connection is unknown")
                       .arg(socket->peerAddress().toString())
                       .arg(socket->peerPort());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *client =
            new TavWsConnection(std::unique_ptr<QWebSocket>(socket), transport->get(), this);
        m_handshaking.erase(transport);
        m_clients.push_back(client);
        connect(client, &QObject::destroyed, this, [this, client] { dropClient(client); });
        if (!m_subscription)
            m_subscription = m_samples.listenToBatches(
                this, [this](std::span<const SampleEventPtr> events) { broadcast(events); });
    }
}

void TavServer::dropClient(TavWsConnection *client)
{
    std::erase(m_clients, client);
    if (m_clients.empty())
        disconnect(m_subscription);
}

void TavServer::broadcast(std::span<const SampleEventPtr> events)
{
    QByteArray frames;
    frames.reserve(qsizetype(events.size()) * 256);
    for (const SampleEventPtr &event : events)
        TavWsConnection::appendTextFrame(frames, event->json().toUtf8());
    // A client dropped for its backlog leaves the list only when it is deleted, later.
    for (TavWsConnection *client : m_clients)
        client->sendFrames(frames);
}
