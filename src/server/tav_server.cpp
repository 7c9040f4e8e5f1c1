#include "server/tav_server.h"

#include "base/log_categories.h"
#include "server/tav_ws_connection.h"

#include <QDateTime>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <utility>

namespace
{

// Connections taken per wake-up, so that a flood of them cannot hold up the samples.
constexpr int kAcceptsPerTurn = 64;

// A header value as the log shows it: at most 200 characters.
QString shortened(const QByteArray &value)
{
    const QString text = QString::fromUtf8(value.left(200));
    return value.size() > 200 ? text + QChar(0x2026) : text;
}

// Whether `host`, a Host header's value, names this computer's loopback address: 127.0.0.1,
// localhost (in any case) or [::1], with or without a port.
bool isLoopbackHost(QByteArrayView host)
{
    const qsizetype colon = host.lastIndexOf(':');
    if (colon > host.lastIndexOf(']')) {
        const QByteArrayView port = host.sliced(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        host = host.first(colon);
    }
    return host == "127.0.0.1" || host == "[::1]" ||
           host.compare("localhost", Qt::CaseInsensitive) == 0;
}

// The refusal of a request that does not name this computer as its host, if it does not. An
// HTTP/1.1 request names its host exactly once (RFC 9112, 3.2: 400 otherwise); HTTP/1.0 may leave
// it out.
std::optional<HttpConnection::Answer> hostRefusal(const HttpRequestHead &request)
{
    const qsizetype hosts = request.count("host");
    if (hosts > 1 || (hosts == 0 && request.minorVersion == 1))
        return HttpConnection::Answer{400, QByteArrayLiteral("Missing or repeated Host header")};
    if (hosts == 1 && !isLoopbackHost(request.value("host")))
        return HttpConnection::Answer{
            403,
            QByteArrayLiteral("This server answers requests to 127.0.0.1, localhost or [::1]")};
    return std::nullopt;
}

} // namespace

TavServer::TavServer(EventChannel &samples, Clock &clock, QObject *parent)
    : QObject(parent), m_samples(samples), m_clock(clock),
      m_webSockets(QStringLiteral("TavServer"), QWebSocketServer::NonSecureMode),
      m_memoryRelease(clock), m_batchEnd(clock), m_handler(handler()),
      m_requestLogger([](const QByteArray &line) {
          std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
      })
{
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &TavServer::acceptWebSockets);
    m_memoryRelease.setSingleShot(true);
    m_memoryRelease.setInterval(kMemoryReleaseDelayMs);
#ifdef __GLIBC__
    // The backlogs are many small blocks among others: without this, the heap keeps them.
    connect(&m_memoryRelease, &Timer::timeout, this, [] { malloc_trim(0); });
#endif
    m_batchEnd.setSingleShot(true);
    m_batchEnd.setTimerType(Qt::PreciseTimer);
    connect(&m_batchEnd, &Timer::timeout, this, &TavServer::flush);
#if QT_CONFIG(ssl)
    // Every QWebSocket asks for the default TLS configuration, plain connections too, and the
    // first ask loads Qt's TLS plugin and OpenSSL: 15 to 25 ms that would stall the first client's
    // handshake. Asked here on a thread of its own, that is done while the program starts. Not
    // earlier than the application object: Qt's plugin loader is not safe against its making.
    m_tlsWarmUp = std::jthread([] { QSslConfiguration::defaultConfiguration(); });
#endif
}

TavServer::~TavServer() = default;

HttpConnection::Handler TavServer::handler()
{
    return [this](const HttpRequestHead &request, const QHostAddress &peer) {
        return route(request, peer);
    };
}

HttpConnection::Answer TavServer::route(const HttpRequestHead &request, const QHostAddress &peer)
{
    noteOrigin(request.value("origin"));
    if (std::optional<HttpConnection::Answer> refusal = hostRefusal(request))
        return *refusal;
    const bool readsOnly = request.method == "GET" || request.method == "HEAD";
    const QByteArray path = request.path();
    if (path == "/tav" && request.asksForWebSocket())
        return answerUpgrade(request, peer);
    if (readsOnly && path == "/" && !request.asksForWebSocket()) {
        const QByteArray relative =
            path.mid(1) + (request.hasQuery() ? '?' + request.query() : QByteArray());
        return {200, "Request TavServer for \"" + relative + '"'};
    }
    return {404, QByteArrayLiteral("Route not found")};
}

HttpConnection::Answer TavServer::answerUpgrade(const HttpRequestHead &request,
                                                const QHostAddress &peer)
{
    // RFC 6455, 4.2.2: a version the server does not speak is answered with the one it does.
    if (request.count("sec-websocket-version") > 0 &&
        !request.hasToken("sec-websocket-version", "13"))
        return {
            426,
            QByteArrayLiteral("This server speaks WebSocket version 13"),
            {{"Sec-WebSocket-Version", "13"}, {"Upgrade", "websocket"}, {"Connection", "Upgrade"}}};
    if (!request.isValidWebSocketUpgrade())
        return {400, QByteArrayLiteral("Bad WebSocket upgrade request")};
    const QByteArray holder = ClientSeats::holder(request, peer);
    if (m_seats.isFull(holder)) {
        warnOccasionally(m_seatsWarning, [&holder](int refused) {
            return QStringLiteral("Refusing WebSocket clients of %1: it has %2, the most one page "
                                  "or program may have (%3 refused since the last warning)")
                .arg(shortened(holder), QString::number(ClientSeats::kMaxPerHolder),
                     QString::number(refused));
        });
        return {429, QByteArrayLiteral("Too many WebSocket clients from one page or program")};
    }
    return {}; // the handshake that follows writes the 101
}

void TavServer::noteOrigin(const QByteArray &origin)
{
    if (origin.isEmpty() || m_originsLogged.contains(origin) ||
        m_originsLogged.size() > kMaxOriginsLogged)
        return;
    m_originsLogged.insert(origin);
    if (m_originsLogged.size() > kMaxOriginsLogged) {
        qCInfo(lcTavServer).noquote()
            << QStringLiteral("Requests came from more than %1 origins: new ones are no longer "
                              "logged")
                   .arg(kMaxOriginsLogged);
        return;
    }
    qCInfo(lcTavServer).noquote()
        << QStringLiteral("First request from origin %1").arg(shortened(origin));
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
        if (m_openConnections >= kMaxConnections && !makeRoom()) {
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

bool TavServer::makeRoom()
{
    // Real clients send their request as they connect: one that has not within the grace is
    // silent, or slow, or idle between requests.
    const auto longest = std::max_element(m_httpConnections.begin(), m_httpConnections.end(),
                                          [](const HttpConnection *a, const HttpConnection *b) {
                                              return a->waitingMs() < b->waitingMs();
                                          });
    if (longest == m_httpConnections.end() || (*longest)->waitingMs() < kMinWaitBeforeClosingMs)
        return false;
    delete *longest; // with its socket, at once: the count goes down now
    warnOccasionally(m_closedWarning, [](int closed) {
        return QStringLiteral("Closing connections without a request to make room: %1 are open, "
                              "the most this server keeps (%2 closed since the last warning)")
            .arg(kMaxConnections)
            .arg(closed);
    });
    return true;
}

void TavServer::serve(QTcpSocket *socket)
{
    ++m_openConnections;
    connect(socket, &QObject::destroyed, this, [this] { --m_openConnections; });
    auto *connection = new HttpConnection(socket, m_handler, m_clock, m_requestTimeoutMs, this);
    m_httpConnections.push_back(connection);
    connect(connection, &QObject::destroyed, this,
            [this, connection] { std::erase(m_httpConnections, connection); });
    connect(connection, &HttpConnection::answered, this, &TavServer::logRequest);
    connect(connection, &HttpConnection::upgradeAccepted, this,
            [this, connection](QTcpSocket *upgraded, const HttpRequestHead &request) {
                std::erase(m_httpConnections, connection);
                takeUpgraded(upgraded, request);
            });
}

void TavServer::takeUpgraded(QTcpSocket *upgraded, const HttpRequestHead &request)
{
    logRequest(request, 101, 0);
    const QByteArray holder = ClientSeats::holder(request, upgraded->peerAddress());
    m_seats.take(holder);
    connect(upgraded, &QObject::destroyed, this, [this, holder] { m_seats.release(holder); });
    // Deleted with the server at the latest; the WebSocket server deletes it when the client goes.
    upgraded->setParent(this);
    upgraded->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_handshaking.append(upgraded);
    m_webSockets.handleConnection(upgraded);
}

void TavServer::refuse(int descriptor)
{
    ::close(descriptor);
    warnOccasionally(m_refusedWarning, [this](int refused) {
        return QStringLiteral("Refusing connections: %1 are open, the most this server keeps "
                              "(%2 refused since the last warning)")
            .arg(m_openConnections)
            .arg(refused);
    });
}

void TavServer::warnOccasionally(LimitWarning &warning, const std::function<QString(int)> &text)
{
    ++warning.count;
    if (warning.last.isValid() && warning.last.elapsed() < kLimitWarningIntervalMs)
        return;
    warning.last.start();
    qCWarning(lcTavServer).noquote() << text(std::exchange(warning.count, 0));
}

void TavServer::pauseAccepting(int error)
{
    // Out of descriptors (or another failure of accept), every retry would fail at once.
    m_incoming->setEnabled(false);
    m_clock.singleShot(kAcceptPauseMs, m_incoming.get(),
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
        auto *client = new TavWsConnection(std::unique_ptr<QWebSocket>(socket), transport->get(),
                                           m_clock, this);
        m_handshaking.erase(transport);
        m_clients.push_back(client);
        connect(client, &QObject::destroyed, this, [this, client] { dropClient(client); });
        connect(client, &TavWsConnection::backlogGrew, this, &TavServer::keepBacklogsWithinBudget);
        connect(client, &TavWsConnection::backlogFreed, this, &TavServer::releaseMemorySoon);
        if (!m_subscription)
            m_subscription = m_samples.listenToBatches(
                this, [this](std::span<const SampleEventPtr> events) { gather(events); });
    }
}

void TavServer::dropClient(TavWsConnection *client)
{
    std::erase(m_clients, client);
    if (!m_clients.empty())
        return;
    disconnect(m_subscription);
    m_batchEnd.stop();
    m_pending.clear();
}

void TavServer::releaseMemorySoon()
{
    if (!m_memoryRelease.isActive())
        m_memoryRelease.start();
}

void TavServer::setBatchWindow(int ms)
{
    flush();
    m_batchMs = std::clamp(ms, kMinBatchMs, kMaxBatchMs);
}

void TavServer::gather(std::span<const SampleEventPtr> events)
{
    for (const SampleEventPtr &event : events)
        TavWsConnection::appendTextFrame(m_pending, event->json().toUtf8());
    if (m_batchMs <= kMinBatchMs)
        flush();
    else if (!m_batchEnd.isActive())
        m_batchEnd.start(m_batchMs);
}

void TavServer::flush()
{
    m_batchEnd.stop();
    if (m_pending.isEmpty())
        return;
    // A client dropped for its backlog leaves the list only when it is deleted, later.
    for (TavWsConnection *client : m_clients)
        client->sendFrames(m_pending);
    // The sockets share what they were given; the next window starts a buffer of its own.
    m_pending.clear();
    keepBacklogsWithinBudget();
}

void TavServer::keepBacklogsWithinBudget()
{
    qint64 total = 0;
    for (const TavWsConnection *client : m_clients)
        total += client->backlog();
    while (total > kMaxBacklogTotalBytes) {
        TavWsConnection *largest =
            *std::max_element(m_clients.begin(), m_clients.end(),
                              [](const TavWsConnection *a, const TavWsConnection *b) {
                                  return a->backlog() < b->backlog();
                              });
        total -= largest->backlog();
        largest->cutOff();
    }
}
