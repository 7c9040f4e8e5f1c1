#include "server/tav_server.h"

#include "server/http_response.h"
#include "server/tav_ws_connection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerRouterRule>
#include <QTcpServer>
#include <QTcpSocket>

namespace
{

// A route that also looks at whether the request asks for a WebSocket upgrade: Qt hands an
// upgrade to the WebSocket handshake only when a route accepted it, and anything written by that
// route would reach the client ahead of the 101.
class UpgradeAwareRule : public QHttpServerRouterRule
{
public:
    enum class Accepts { PlainRequests, WebSocketUpgrades };

    UpgradeAwareRule(const QString &path, QHttpServerRequest::Methods methods, Accepts accepts,
                     RouterHandler handler)
        : QHttpServerRouterRule(path, methods, std::move(handler)), m_accepts(accepts)
    {
    }

protected:
    bool matches(const QHttpServerRequest &request, QRegularExpressionMatch *match) const override
    {
        const bool upgrade = isWebSocketUpgrade(request);
        const bool wanted = m_accepts == Accepts::WebSocketUpgrades
                                ? upgrade && !request.value("sec-websocket-key").isEmpty()
                                : !upgrade;
        return wanted && QHttpServerRouterRule::matches(request, match);
    }

private:
    Accepts m_accepts;
};

using NoCaptures = void (*)();

QByteArray methodName(QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get:
        return "GET";
    case M::Put:
        return "PUT";
    case M::Delete:
        return "DELETE";
    case M::Post:
        return "POST";
    case M::Head:
        return "HEAD";
    case M::Options:
        return "OPTIONS";
    case M::Patch:
        return "PATCH";
    case M::Connect:
        return "CONNECT";
    case M::Trace:
        return "TRACE";
    default:
        return "OTHER";
    }
}

} // namespace

TavServer::TavServer(EventChannel &samples, QObject *parent)
    : QAbstractHttpServer(parent), m_samples(samples), m_router(handler()),
      m_requestLogger([](const QByteArray &line) {
          std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
          std::fputc('\n', stdout);
          std::fflush(stdout);
      })
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &TavServer::acceptWebSockets);
}

TavServer::~TavServer() = default;

std::unique_ptr<QHttpServerRouter> TavServer::handler()
{
    auto router = std::make_unique<QHttpServerRouter>();
    const auto getOrHead = QHttpServerRequest::Method::Get | QHttpServerRequest::Method::Head;

    router->addRule<NoCaptures>(std::make_unique<UpgradeAwareRule>(
        QStringLiteral("/"), getOrHead, UpgradeAwareRule::Accepts::PlainRequests,
        [this](const QRegularExpressionMatch &, const QHttpServerRequest &request,
               QTcpSocket *socket) {
            const QString query = request.url().query(QUrl::FullyEncoded);
            const QString relative =
                request.url().path(QUrl::FullyEncoded).mid(1) +
                (request.url().hasQuery() ? QLatin1Char('?') + query : QString());
            respond(socket, request, 200,
                    QStringLiteral("Request TavServer for \"%1\"").arg(relative).toUtf8());
        }));

    router->addRule<NoCaptures>(std::make_unique<UpgradeAwareRule>(
        QStringLiteral("/tav"), QHttpServerRequest::Method::Get,
        UpgradeAwareRule::Accepts::WebSocketUpgrades,
        [this](const QRegularExpressionMatch &, const QHttpServerRequest &request, QTcpSocket *) {
            // The handshake that follows writes the 101.
            logRequest(request, 101);
        }));

    router->addRule<NoCaptures>(std::make_unique<UpgradeAwareRule>(
        QStringLiteral("/tav"), getOrHead, UpgradeAwareRule::Accepts::PlainRequests,
        [this](const QRegularExpressionMatch &, const QHttpServerRequest &request,
               QTcpSocket *socket) {
            respond(socket, request, 404, QByteArrayLiteral("Route not found"));
        }));
    return router;
}

quint16 TavServer::start(const QHostAddress &address, quint16 port)
{
    auto *tcp = new QTcpServer(this);
    if (!tcp->listen(address, port)) {
        m_error = tcp->errorString();
        delete tcp;
        return 0;
    }
    bind(tcp);
    m_listening = true;
    m_error.clear();
    return tcp->serverPort();
}

int TavServer::clientCount() const
{
    const auto connections = findChildren<TavWsConnection *>(Qt::FindDirectChildrenOnly);
    return int(std::count_if(connections.begin(), connections.end(),
                             [](const TavWsConnection *c) { return c->isStreaming(); }));
}

bool TavServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    m_requestTimer.start();
    return m_router->handleRequest(request, socket);
}

void TavServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // An upgrade to "/tav" that no route took lacks what the handshake needs.
    const bool badUpgrade =
        isWebSocketUpgrade(request) && request.url().path() == QLatin1String("/tav");
    if (badUpgrade)
        respond(socket, request, 400, QByteArrayLiteral("Bad WebSocket upgrade request"));
    else
        respond(socket, request, 404, QByteArrayLiteral("Route not found"));
}

void TavServer::respond(QTcpSocket *socket, const QHttpServerRequest &request, int status,
                        const QByteArray &body)
{
    writeTextResponse(socket, request, status, body);
    logRequest(request, status);
}

void TavServer::logRequest(const QHttpServerRequest &request, int status)
{
    const qint64 elapsedUs = m_requestTimer.isValid() ? m_requestTimer.nsecsElapsed() / 1000 : 0;
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() +
                            "  " + QByteArray::number(elapsedUs) + "us  " +
                            methodName(request.method()).leftJustified(7) + " [" +
                            QByteArray::number(status) + "] " + pathWithQuery(request).toUtf8();
    m_requestLogger(line);
}

void TavServer::acceptWebSockets()
{
    while (hasPendingWebSocketConnections())
        new TavWsConnection(nextPendingWebSocketConnection(), m_samples, this);
}
