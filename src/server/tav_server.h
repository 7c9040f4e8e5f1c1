#pragma once

#include "base/clock.h"
#include "server/client_seats.h"
#include "server/http_connection.h"
#include "stores/event_channels.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <span>
#include <thread>

class TavWsConnection;

// The local data server read by the Scratch extension. "/" answers a short text; "/tav" upgrades
// to a WebSocket that streams every sample posted on the sample channel as one JSON text.
//
// The samples reach it in batches (one per turn of the event loop, see EventChannel) and are
// gathered for up to the batch window (setBatchWindow), framed once as they come: when the window
// closes, what it gathered goes to every client as one write, in the order it was posted, on
// sockets without Nagle's delay. A window of 1 ms sends each batch at once.
//
// Its doors are checked: a request must name this computer as its Host (127.0.0.1, localhost or
// [::1]), so that a page whose own name was pointed at 127.0.0.1 (DNS rebinding) reads nothing;
// any Origin is served, as the editor is a public site, and each is logged the first time.
//
// Its HTTP side is bounded: request heads of at most 16 KiB and no request bodies (see
// HttpConnection), at most kMaxConnections open connections, and a pause instead of a busy loop
// when the process runs out of file descriptors. When every connection is taken, a new one takes
// the place of the connection that has waited longest for a request (kMinWaitBeforeClosingMs at
// least); one page holds at most ClientSeats::kMaxPerHolder WebSocket clients. What the clients
// leave unread is bounded per client (TavWsConnection) and, at kMaxBacklogTotalBytes, for all of
// them together. Samples keep flowing to the WebSocket clients through all of it.
class TavServer : public QObject
{
    Q_OBJECT
public:
    using RequestLogger = std::function<void(const QByteArray &line)>;

    static constexpr int kRequestTimeoutMs = 10'000;
    static constexpr int kMaxConnections = 256;
    // A connection without a whole request may give way to a new one after this long.
    static constexpr int kMinWaitBeforeClosingMs = 20;
    static constexpr qint64 kMaxBacklogTotalBytes = 32 * 1024 * 1024;
    static constexpr int kLimitWarningIntervalMs = 60'000;
    static constexpr int kAcceptPauseMs = 1000;
    // Distinct Origins remembered for the log; later ones are not logged.
    static constexpr int kMaxOriginsLogged = 1000;
    // How soon after a client is cut off the memory its backlog took is given back.
    static constexpr int kMemoryReleaseDelayMs = 1000;
    // How long samples are gathered before they are written to the clients.
    static constexpr int kDefaultBatchMs = 4;
    static constexpr int kMinBatchMs = 1;
    static constexpr int kMaxBatchMs = 16;

    // Its timers and time-outs run on `clock`.
    TavServer(EventChannel &samples, Clock &clock, QObject *parent = nullptr);
    ~TavServer() override;

    // The doors and routes: the answer to one request head (status 0 for an accepted WebSocket
    // upgrade).
    HttpConnection::Handler handler();

    // Binds and listens; `port` 0 picks a free port. Returns the port, or 0 with errorString()
    // saying why. May be called again after a failure (see listening()).
    quint16 start(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_error; }
    // Why start() failed, as a socket error (the port in use, ...).
    QAbstractSocket::SocketError serverError() const { return m_tcp.serverError(); }
    bool isListening() const { return m_tcp.isListening(); }
    // The port listened on; 0 while not listening.
    quint16 port() const { return m_tcp.serverPort(); }

    // Where the one-line-per-request access log goes (the console by default, never the log file).
    void setRequestLogger(RequestLogger logger) { m_requestLogger = std::move(logger); }
    // How long a connection may take to complete a request (kRequestTimeoutMs unless changed).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    // How long samples are gathered before one write to each client (kMinBatchMs to kMaxBatchMs;
    // kDefaultBatchMs unless changed). Samples gathered already go out when it changes.
    void setBatchWindow(int ms);
    int batchWindow() const { return m_batchMs; }

    // WebSocket clients being sent samples.
    int clientCount() const;
    // Open TCP connections, HTTP and WebSocket alike.
    int connectionCount() const { return m_openConnections; }

signals:
    // start() succeeded.
    void listening(quint16 port);
    // start() failed; errorString() and serverError() say why.
    void startFailed();

private:
    // A warning given at most once per kLimitWarningIntervalMs, with how often its cause came up.
    struct LimitWarning {
        explicit LimitWarning(const Clock &clock) : last(clock) {}
        Stopwatch last;
        int count = 0;
    };

    HttpConnection::Answer route(const HttpRequestHead &request, const QHostAddress &peer);
    HttpConnection::Answer answerUpgrade(const HttpRequestHead &request, const QHostAddress &peer);
    void noteOrigin(const QByteArray &origin);
    void acceptConnections();
    // Closes the connection that has waited longest for a request, if one has waited long enough.
    bool makeRoom();
    void serve(QTcpSocket *socket);
    void takeUpgraded(QTcpSocket *upgraded, const HttpRequestHead &request);
    void refuse(int descriptor);
    // Counts one more cause of `warning` and gives the warning unless it was given within the
    // interval: `text` makes it from the count of causes since.
    static void warnOccasionally(LimitWarning &warning, const std::function<QString(int)> &text);
    void pauseAccepting(int error);
    void logRequest(const HttpRequestHead &request, int status, qint64 elapsedMicros);
    void acceptWebSockets();
    // Frames `events` into the window, opening it if it is not open.
    void gather(std::span<const SampleEventPtr> events);
    // Closes the window: writes what it gathered to every client.
    void flush();
    // Cuts off the clients with the largest backlogs while all of them together exceed
    // kMaxBacklogTotalBytes.
    void keepBacklogsWithinBudget();
    void dropClient(TavWsConnection *client);
    // Gives the memory that cut-off clients' backlogs left free within the heap back to the
    // system, soon (once for the clients cut off meanwhile).
    void releaseMemorySoon();

    EventChannel &m_samples;
    Clock &m_clock;
    // Binds and listens; the connections are accepted here, not by Qt, so that running out of
    // descriptors can be seen and waited out.
    QTcpServer m_tcp;
    std::unique_ptr<QSocketNotifier> m_incoming;
    QWebSocketServer m_webSockets;
    // Upgraded sockets whose handshake the WebSocket server has not completed yet.
    QList<QPointer<QTcpSocket>> m_handshaking;
    std::vector<HttpConnection *> m_httpConnections;
    std::vector<TavWsConnection *> m_clients;
    ClientSeats m_seats;
    QSet<QByteArray> m_originsLogged;
    Timer m_memoryRelease;
    // Frames gathered in the open window, and its closing.
    QByteArray m_pending;
    Timer m_batchEnd;
    int m_batchMs = kDefaultBatchMs;
    QMetaObject::Connection m_subscription; // to the samples, while there are clients
    HttpConnection::Handler m_handler;
    RequestLogger m_requestLogger;
    QString m_error;
    int m_requestTimeoutMs = kRequestTimeoutMs;
    int m_openConnections = 0;
    LimitWarning m_refusedWarning{m_clock};
    LimitWarning m_closedWarning{m_clock};
    LimitWarning m_seatsWarning{m_clock};
    bool m_acceptPaused = false;
    // Loads Qt's TLS support once, as the server is made (see the constructor); joined when the
    // server goes.
    std::jthread m_tlsWarmUp;
};
