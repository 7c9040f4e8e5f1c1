#pragma once

#include "stores/event_channels.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServerRouter>

#include <functional>
#include <memory>

// The local data server read by the Scratch extension. "/" answers a short text; "/tav" upgrades
// to a WebSocket that streams every sample posted on the sample channel as one JSON text.
class TavServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    using RequestLogger = std::function<void(const QByteArray &line)>;

    explicit TavServer(EventChannel &samples, QObject *parent = nullptr);
    ~TavServer() override;

    // Builds a new router with the server's routes.
    std::unique_ptr<QHttpServerRouter> handler();

    // Binds and listens; `port` 0 picks a free port. Returns the port, or 0 with errorString()
    // saying why.
    quint16 start(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_error; }
    bool isListening() const { return m_listening; }

    // Where the one-line-per-request access log goes (the console by default, never the log file).
    void setRequestLogger(RequestLogger logger) { m_requestLogger = std::move(logger); }

    int clientCount() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void respond(QTcpSocket *socket, const QHttpServerRequest &request, int status,
                 const QByteArray &body);
    void logRequest(const QHttpServerRequest &request, int status);
    void acceptWebSockets();

    EventChannel &m_samples;
    std::unique_ptr<QHttpServerRouter> m_router;
    RequestLogger m_requestLogger;
    QString m_error;
    bool m_listening = false;
    QElapsedTimer m_requestTimer;
};
