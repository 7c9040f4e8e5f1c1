/*
 * Drives a TavServer through real loopback sockets and checks what its clients see: HTTP answers,
 * WebSocket handshakes, streamed samples, and the limits on connections, seats, unread data and
 * time. init() gives a test its own server on a free port, fed with samples through m_channel and
 * timed by m_clock, and cleanup() destroys it. The server works in the test's own thread, so
 * blocking socket code is moved out with runAside(), while QWebSocket clients advance whenever a
 * QTRY_ macro or processEvents() turns the event loop. Timeouts, pauses and batch windows run on
 * the manual clock, so a test that needs one to end must advance it.
 */
#include "server/tav_server.h"
#include "server/tav_ws_connection.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Puts `x` in the first acceleration value, where tests read it back as a sequence number:
// usbSample("A", 20) gives JSON with "acc":[20.0,. No characteristicId is set, and the JSON
// expected for it has no such key.
SampleEventPtr usbSample(const QString &name, double x)
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = QStringLiteral("Tavolin-hid");
    event->value = QStringLiteral("00000000400000000000000000000000");
    event->name = name;
    // In the JSON the three parts come out as "acc", "gyr" and "trigger", in this order.
    event->decoded = DecodedSample{{x, 0.0, 1.0}, {0.0, 0.0, 0.0}, false};
    return event;
}

// Fills what usbSample() leaves out or at rest, the characteristic id, a turning rate and the
// trigger, so that comparing its JSON covers those fields too.
SampleEventPtr bleSample()
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = QStringLiteral("187723572702975");
    event->characteristicId = QStringLiteral("00001601-0000-1000-8000-00805f9b34fb");
    event->value = QStringLiteral("0000000040000000000000001122");
    event->name = QStringLiteral("Tavolin B");
    event->decoded = DecodedSample{{0.0, 0.0, 1.0}, {0.0, 2.5, 0.0}, true};
    return event;
}

// Inflates in one call into a fixed buffer, which suits the short texts compared here: at most
// 4096 bytes can come back.
QByteArray gunzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 is zlib's largest window; adding 16 makes it expect a gzip header and trailer instead of
    // the zlib ones.
    inflateInit2(&stream, 15 + 16);
    QByteArray out(4096, Qt::Uninitialized);
    // zlib's input pointer is not const by default, hence the cast; inflate() does not write to
    // its input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return out;
}

// A plain socket with a small receive buffer that sends the upgrade request, with `headers`
// (lines ending in CR LF) added, and reads nothing.
int stalledWebSocketClient(quint16 port, const QByteArray &headers = {})
{
    // The descriptor goes to the caller, who must close it; -1 means that connecting or sending
    // failed and nothing is left open.
    const int fd = openRawConnection(port, 4096);
    if (fd < 0)
        return -1;
    QByteArray request = webSocketUpgradeRequest("/tav");
    // The last two bytes are the CR LF of the blank line that ends the request, so inserting
    // before them keeps `headers` inside the header block.
    request.insert(request.size() - 2, headers);
    // A partial send counts as a failure too: half a handshake would leave the server waiting for
    // the rest.
    if (::send(fd, request.constData(), size_t(request.size()), 0) != request.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A stalled WebSocket client (see stalledWebSocketClient) once the server has answered it.
struct AnsweredClient {
    // -1 when no connection was made. Otherwise the caller must close it, also when statusLine is
    // empty.
    int fd = -1;
    QByteArray statusLine; // empty when no answer came within 5 s
};

// Blocking: call it through runAside().
AnsweredClient answeredWebSocketClient(quint16 port, const QByteArray &headers = {})
{
    AnsweredClient client{stalledWebSocketClient(port, headers), {}};
    QByteArray head;
    char byte = 0;
    // Takes one byte at a time so as to stop exactly after the blank line. The greeting and
    // samples that follow stay unread in the socket, as a stalled client needs.
    while (client.fd >= 0 && !head.endsWith("\r\n\r\n")) {
        pollfd p{client.fd, POLLIN, 0};
        // The 5 s count anew for each byte. A timeout or a closed connection returns with
        // statusLine empty and the descriptor still open.
        if (::poll(&p, 1, 5000) <= 0 || ::recv(client.fd, &byte, 1, 0) != 1)
            return client;
        head += byte;
    }
    // If no connection was made, the loop never ran: indexOf() gives -1, left(-1) gives the whole
    // of an empty array, and the status line stays empty.
    client.statusLine = head.left(head.indexOf("\r\n"));
    return client;
}

// Sends masked pings of 125 bytes as fast as the server takes them, reading nothing, until the
// server closes the connection or `limitMs` pass. True when it was closed.
bool pingUntilClosed(int fd, int limitMs)
{
    QByteArray pings;
    // A frame is 6 bytes of header and mask plus 125 of payload, the most a control frame may
    // carry, so the buffer holds 64 * 131 = 8384 bytes.
    for (int i = 0; i < 64; ++i)
        pings += QByteArray("\x89\xfd\x00\x00\x00\x00", 6) + QByteArray(125, 'p');
    qsizetype at = 0; // where in `pings` the stream is, so that every frame goes whole
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs) {
        pollfd p{fd, POLLOUT, 0};
        // Waits 10 ms at most, so that the time limit is looked at again even when the server
        // takes nothing.
        if (::poll(&p, 1, 10) <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP))
            return true;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program. MSG_DONTWAIT keeps a full socket from holding up the loop
        // past its limit.
        const ssize_t sent = ::send(fd, pings.constData() + at, size_t(pings.size() - at),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        // EAGAIN and EINTR mean try again; another error, such as a reset, is how a closed
        // connection shows itself here.
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return true;
        // A send may stop in the middle of a frame, so the next one goes on from that byte. With
        // 84 bytes left at 8300, sending them gives 8384 % 8384 = 0 and the buffer starts over.
        if (sent > 0)
            at = (at + sent) % pings.size();
    }
    return false;
}

// Reads what `fd` was sent until the peer closes (or 20 s pass), then closes it.
QByteArray drainAndClose(int fd)
{
    QByteArray stream;
    QElapsedTimer timer;
    timer.start();
    char buffer[65536];
    while (timer.elapsed() < 20000) {
        pollfd p{fd, POLLIN, 0};
        // Looks without waiting and, when there is nothing, turns the event loop: the server
        // writes from this same thread, so a blocking read would keep it from ever sending the
        // rest.
        if (::poll(&p, 1, 0) == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close and -1 an error such as a reset; either way what was read so far
        // is returned.
        if (n <= 0)
            break;
        stream.append(buffer, n);
    }
    ::close(fd);
    return stream;
}

// A WebSocket client of the server that records every text message it receives.
struct Client {
    QWebSocket socket;
    // The server greets a client with "hello!", so messages[0] is the greeting and sample n,
    // counted from 0, is messages[n + 1].
    QStringList messages;

    explicit Client(quint16 port)
    {
        // The lambda keeps `this`, so a Client has to stay where it was built; the connection ends
        // with `socket`. It is made before open() so that the greeting cannot be missed.
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &m) { messages << m; });
        // Only starts connecting. The handshake goes on while the event loop turns, so tests wait
        // for the greeting before they count on this client.
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
    }
};

} // namespace

class TstTavServer : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, as does m_clock, while the server is made anew for each
    // test. Clock time therefore carries over from one test to the next, and tests must work with
    // differences.
    EventChannel m_channel;
    ManualClock m_clock;
    // Declared after the channel and the clock it is built with, so that it is destroyed before
    // them.
    std::unique_ptr<TavServer> m_server;
    quint16 m_port = 0;
    // Lines the server hands to its request logger, emptied by init(). Tests look in them for the
    // status and path, as in " [404] /other".
    QList<QByteArray> m_accessLog;

    // `count` WebSocket clients that send `headers` with their handshake and read nothing after
    // the answer: their descriptors, each answered 101.
    std::vector<int> joinClients(int count, const QByteArray &headers)
    {
        // The handshakes block, so they run aside while the server answers from this thread.
        // `this`, `count` and `headers` are captured for the time the call runs.
        return runAside([this, count, headers] {
            std::vector<int> joined;
            for (int i = 0; i < count; ++i) {
                const AnsweredClient client = answeredWebSocketClient(m_port, headers);
                // Stops at the first client not let in, so a result shorter than `count` is how a
                // failure shows: callers compare the size. The caller closes the descriptors
                // returned.
                if (client.statusLine != "HTTP/1.1 101 Switching Protocols") {
                    ::close(client.fd);
                    break;
                }
                joined.push_back(client.fd);
            }
            return joined;
        });
    }

private slots:
    void init()
    {
        // The settings and the logger go in before start(), so that they hold from the first
        // connection on.
        m_server = std::make_unique<TavServer>(m_channel, m_clock);
        // Each sample at once, unless a test gathers them.
        m_server->setBatchWindow(TavServer::kMinBatchMs);
        m_accessLog.clear();
        m_server->setRequestLogger([this](const QByteArray &line) { m_accessLog << line; });
        // Port 0 lets the system choose a free one, so that runs side by side do not collide. If
        // this check fails, Qt Test does not run the test function.
        m_port = m_server->start(QHostAddress::LocalHost, 0);
        QVERIFY(m_port != 0);
    }
    void cleanup() { m_server.reset(); }

    void routes_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        // Completes a request from its path on, with a loopback Host so that the route alone
        // decides the answer.
        const QByteArray tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QTest::newRow("root") << "GET /" + tail << QByteArray("HTTP/1.1 200 OK")
                              << QByteArray("Request TavServer for \"\"");
        QTest::newRow("root with query") << "GET /?x=1" + tail << QByteArray("HTTP/1.1 200 OK")
                                         << QByteArray("Request TavServer for \"?x=1\"");
        // HEAD gets the status of a GET but no body; routes() checks that Content-Length still
        // tells a size.
        QTest::newRow("head root")
            << "HEAD /" + tail << QByteArray("HTTP/1.1 200 OK") << QByteArray();
        QTest::newRow("other path") << "GET /other" + tail << QByteArray("HTTP/1.1 404 Not Found")
                                    << QByteArray("Route not found");
        QTest::newRow("post root") << "POST /" + tail << QByteArray("HTTP/1.1 404 Not Found")
                                   << QByteArray("Route not found");
        // /tav exists for WebSocket upgrades alone: a plain GET there is answered like an unknown
        // path.
        QTest::newRow("plain tav") << "GET /tav" + tail << QByteArray("HTTP/1.1 404 Not Found")
                                   << QByteArray("Route not found");
        QTest::newRow("upgrade without key")
            << QByteArray("GET /tav HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request")
            << QByteArray("Bad WebSocket upgrade request");
        // The reverse of the row for a plain GET of /tav: a correct upgrade on a path that serves
        // none is 404, not 400.
        QTest::newRow("upgrade to root")
            << webSocketUpgradeRequest("/") << QByteArray("HTTP/1.1 404 Not Found")
            << QByteArray("Route not found");
        const QByteArray badUpgrade("Bad WebSocket upgrade request");
        const auto upgradeWithout = [](const QByteArray &header) {
            QByteArray request = webSocketUpgradeRequest("/tav");
            request.remove(request.indexOf(header),
                           request.indexOf("\r\n", request.indexOf(header)) -
                               request.indexOf(header) + 2);
            return request;
        };
        QTest::newRow("upgrade without version")
            << upgradeWithout("Sec-WebSocket-Version") << QByteArray("HTTP/1.1 400 Bad Request")
            << badUpgrade;
        QTest::newRow("upgrade without host")
            << upgradeWithout("Host") << QByteArray("HTTP/1.1 400 Bad Request")
            << QByteArray("Missing or repeated Host header");
        QTest::newRow("upgrade over HTTP/1.0")
            << webSocketUpgradeRequest("/tav").replace("HTTP/1.1", "HTTP/1.0")
            << QByteArray("HTTP/1.1 400 Bad Request") << badUpgrade;
        // Still well-formed base64, but 8 characters with one pad give 5 bytes, where a WebSocket
        // key has to give 16.
        QTest::newRow("upgrade with a short key")
            << webSocketUpgradeRequest("/tav").replace("dGhlIHNhbXBsZSBub25jZQ==", "c2hvcnQ=")
            << QByteArray("HTTP/1.1 400 Bad Request") << badUpgrade;
        // Refused like the other bad upgrades, but as an answer to HEAD it may not carry the text,
        // so the body is empty.
        QTest::newRow("upgrade by HEAD") << webSocketUpgradeRequest("/tav").replace("GET", "HEAD")
                                         << QByteArray("HTTP/1.1 400 Bad Request") << QByteArray();
    }
    void routes()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        // Set up before the request, so that anything logged while it is served is caught.
        LogCapture log;
        const HttpReply reply = rawHttpRequest(m_port, request);
        QCOMPARE(reply.statusLine, statusLine);
        QCOMPARE(reply.body, body);
        // Holds for both HEAD rows: the length of the body that was left out must be announced
        // even though none follows.
        if (request.startsWith("HEAD /"))
            QVERIFY(reply.headers.value("content-length").toInt() > 0);
        // One request, one line. The code is the second word of the status line, so "HTTP/1.1 404
        // Not Found" has to show up as " [404] /".
        QCOMPARE(m_accessLog.size(), 1);
        QVERIFY2(m_accessLog[0].contains(" [" + statusLine.split(' ')[1] + "] /"), m_accessLog[0]);
        QCOMPARE(log.lines(), QStringList()); // nothing from Qt either
    }

    // Who may come in: requests must name this computer, whatever page they come from.
    void doors_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("header"); // a header line the answer must have, if any
        // `hostLine` brings its own CR LF. Empty, it gives a request without a Host header; it may
        // also hold two lines.
        const auto get = [](const QByteArray &hostLine) {
            return "GET / HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n";
        };
        // Rewrites the Host line and puts `more` before the blank line; `more` must end in CR LF
        // or be empty.
        const auto upgrade = [](const QByteArray &host, const QByteArray &more = {}) {
            return webSocketUpgradeRequest("/tav")
                .replace("Host: 127.0.0.1", "Host: " + host)
                .replace("\r\n\r\n", "\r\n" + more + "\r\n");
        };
        const QByteArray ok("HTTP/1.1 200 OK");
        const QByteArray switching("HTTP/1.1 101 Switching Protocols");
        const QByteArray forbidden("HTTP/1.1 403 Forbidden");
        const QByteArray bad("HTTP/1.1 400 Bad Request");
        QTest::newRow("address") << get("Host: 127.0.0.1\r\n") << ok << QByteArray();
        // The port named here need not be the one the server listens on, which the system chose:
        // the name decides, and the port has only to be a number.
        QTest::newRow("address and port") << get("Host: 127.0.0.1:50500\r\n") << ok << QByteArray();
        QTest::newRow("localhost") << get("Host: localhost\r\n") << ok << QByteArray();
        QTest::newRow("localhost in capitals and port")
            << get("Host: LocalHost:50500\r\n") << ok << QByteArray();
        QTest::newRow("IPv6 loopback") << get("Host: [::1]\r\n") << ok << QByteArray();
        QTest::newRow("IPv6 loopback and port")
            << get("Host: [::1]:50500\r\n") << ok << QByteArray();
        // HTTP/1.0 does not require a Host header, so leaving it out is no error here, while the
        // same in HTTP/1.1 is 400.
        QTest::newRow("HTTP/1.0 without Host")
            << QByteArray("GET / HTTP/1.0\r\n\r\n") << ok << QByteArray();
        QTest::newRow("WebSocket by name and port")
            << upgrade("localhost:50500") << switching << QByteArray();
        // A foreign Origin is let in: the Host header decides, not the page the request comes
        // from.
        QTest::newRow("WebSocket from a page of another site")
            << upgrade("127.0.0.1:50500", "Origin: https://editor.example\r\n") << switching
            << QByteArray();
        // What a browser sends once a page's own name has been pointed at 127.0.0.1.
        QTest::newRow("rebound name")
            << get("Host: evil.example:50500\r\n") << forbidden << QByteArray();
        QTest::newRow("rebound name, WebSocket")
            << upgrade("evil.example:50500", "Origin: http://evil.example:50500\r\n") << forbidden
            << QByteArray();
        // The name has to match as a whole. A comparison of its beginning alone would let this row
        // and the next one in.
        QTest::newRow("loopback name as a prefix")
            << get("Host: localhost.evil.example\r\n") << forbidden << QByteArray();
        QTest::newRow("address as a prefix")
            << get("Host: 127.0.0.1.evil.example\r\n") << forbidden << QByteArray();
        QTest::newRow("port that is not a number")
            << get("Host: 127.0.0.1:http\r\n") << forbidden << QByteArray();
        // An IPv6 address in a Host header belongs in brackets; without them its colons cannot be
        // told from the one before a port.
        QTest::newRow("bare IPv6 loopback") << get("Host: ::1\r\n") << forbidden << QByteArray();
        // An empty Host is a name that does not match, hence 403. A missing or repeated one makes
        // the request itself malformed, hence 400.
        QTest::newRow("empty Host") << get("Host:\r\n") << forbidden << QByteArray();
        QTest::newRow("HTTP/1.1 without Host") << get({}) << bad << QByteArray();
        QTest::newRow("two Hosts")
            << get("Host: 127.0.0.1\r\nHost: evil.example\r\n") << bad << QByteArray();
        // The answer must also name the version the server speaks, so that a client can try again
        // with it.
        QTest::newRow("other WebSocket version")
            << webSocketUpgradeRequest("/tav").replace("Version: 13", "Version: 8")
            << QByteArray("HTTP/1.1 426 Upgrade Required")
            << QByteArray("Sec-WebSocket-Version: 13");
    }
    void doors()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, header);
        // A WebSocket that was let in stays open, so for those rows the exchange ends by its limit
        // of 300; that is why `closed` is not checked here.
        const ClosingExchange exchange =
            runAside([this, request] { return exchangeUntilClosed(m_port, request, 0, 300); });
        // Keeps the CR LF after the last header, so that the search for a whole line below finds a
        // header in last place too. Without a blank line this leaves one byte, and the status
        // comparison fails.
        const QByteArray head = exchange.received.left(exchange.received.indexOf("\r\n\r\n") + 2);
        QCOMPARE(head.left(head.indexOf("\r\n")), statusLine);
        if (!header.isEmpty())
            QVERIFY2(head.contains("\r\n" + header + "\r\n"), head.constData());
        // value(0) gives an empty line when nothing was logged, so the test fails with a message
        // and does not read past the list.
        QVERIFY2(m_accessLog.value(0).contains(" [" + statusLine.split(' ')[1] + "] /"),
                 m_accessLog.value(0));
    }

    void eachOriginIsLoggedOnce()
    {
        LogCapture log;
        // Returns the status line alone, as what matters here is the log that the requests leave
        // behind.
        const auto fromOrigin = [this](const QByteArray &origin) {
            return rawHttpRequest(m_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                                              "\r\n\r\n")
                .statusLine;
        };
        QCOMPARE(fromOrigin("https://editor.example"), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(fromOrigin("https://editor.example"), QByteArray("HTTP/1.1 200 OK"));
        // "null" is what browsers send for a page without an origin of its own; it is logged like
        // any other value.
        QCOMPARE(fromOrigin("null"), QByteArray("HTTP/1.1 200 OK"));
        Client client(m_port);
        QTRY_COMPARE(client.messages.size(), 1); // no Origin: nothing logged
        // "null" comes a second time, now with an upgrade, and must not be logged again: plain
        // requests and upgrades share one record of origins seen.
        const AnsweredClient upgraded =
            runAside([this] { return answeredWebSocketClient(m_port, "Origin: null\r\n"); });
        QCOMPARE(upgraded.statusLine, QByteArray("HTTP/1.1 101 Switching Protocols"));
        ::close(upgraded.fd);
        // Five requests leave two lines, in the order in which the origins first came.
        QCOMPARE(
            log.linesOf(QStringLiteral("TavServer")),
            (QStringList{QStringLiteral("INFO|First request from origin https://editor.example"),
                         QStringLiteral("INFO|First request from origin null")}));
    }

    // Seats for the editor: the WebSocket clients of one page, or of one program without an
    // Origin, take at most a share of the connections.
    void onePageCannotTakeEverySeat_data()
    {
        // Without an Origin header clients are counted by their address, so a program on this
        // computer shares its seats with others that send none.
        QTest::addColumn<QByteArray>("crowdHeaders");
        QTest::addColumn<QString>("holder"); // as the warning names it
        QTest::newRow("one origin") << QByteArray("Origin: https://page.example\r\n")
                                    << QStringLiteral("origin https://page.example");
        QTest::newRow("no origin, one address")
            << QByteArray() << QStringLiteral("address 127.0.0.1");
    }
    void onePageCannotTakeEverySeat()
    {
        QFETCH(QByteArray, crowdHeaders);
        QFETCH(QString, holder);
        const auto join = [this](const QByteArray &headers) {
            return runAside([this, headers] { return answeredWebSocketClient(m_port, headers); });
        };
        std::vector<int> crowd = joinClients(ClientSeats::kMaxPerHolder, crowdHeaders);
        // Takes `crowd` by reference, so that clients added later are closed too. A failing
        // QCOMPARE returns at once, and the descriptors would otherwise stay open for the tests
        // that follow.
        const auto closeAll = qScopeGuard([&crowd] {
            for (const int fd : crowd)
                ::close(fd);
        });
        // A full crowd comes first: were it short, the refusal below would not be due yet.
        QCOMPARE(crowd.size(), std::size_t(ClientSeats::kMaxPerHolder));
        // Starts after the crowd has joined, so that its arrival is not in this log.
        LogCapture log;
        const AnsweredClient refused = join(crowdHeaders);
        ::close(refused.fd);
        QCOMPARE(refused.statusLine, QByteArray("HTTP/1.1 429 Too Many Requests"));
        QCOMPARE(log.linesOf(QStringLiteral("TavServer")).filter(QStringLiteral("WARNING|")),
                 QStringList{QStringLiteral("WARNING|Refusing WebSocket clients of %1: it has 64, "
                                            "the most one page or program may have (1 refused "
                                            "since the last warning)")
                                 .arg(holder)});

        // The editor still comes in and is sent samples.
        const AnsweredClient editor = join("Origin: https://editor.example\r\n");
        // Joins the list before it is checked, so that the guard closes it even when the check
        // fails.
        crowd.push_back(editor.fd);
        QCOMPARE(editor.statusLine, QByteArray("HTTP/1.1 101 Switching Protocols"));
        QTRY_COMPARE(m_server->clientCount(), ClientSeats::kMaxPerHolder + 1);

        // A client of the crowd that goes frees its seat.
        ::close(crowd.front());
        // Taken off the list so that the guard does not close this number again; by then it may
        // belong to another descriptor.
        crowd.erase(crowd.begin());
        // The server learns of the close when its event loop runs. Joining before that would still
        // be refused, so the count has to drop from 65 to 64 first.
        QTRY_COMPARE(m_server->clientCount(), ClientSeats::kMaxPerHolder);
        const AnsweredClient again = join(crowdHeaders);
        crowd.push_back(again.fd);
        QCOMPARE(again.statusLine, QByteArray("HTTP/1.1 101 Switching Protocols"));
    }

    void handshakesThatQtAccepts_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("as browsers send it") << webSocketUpgradeRequest("/tav");
        QTest::newRow("with a query") << webSocketUpgradeRequest("/tav?client=scratch");
        // Header names do not depend on case, so lower-case ones must pass both the server's check
        // and Qt's.
        QTest::newRow("lower-case names") << webSocketUpgradeRequest("/tav")
                                                 .replace("Upgrade:", "upgrade:")
                                                 .replace("Connection:", "connection:")
                                                 .replace("Sec-WebSocket", "sec-websocket");
        // Connection is a list, so Upgrade must be found among its options and not compared with
        // the whole value.
        QTest::newRow("more connection options") << webSocketUpgradeRequest("/tav").replace(
            "Connection: Upgrade", "Connection: keep-alive, Upgrade");
        QTest::newRow("several versions offered")
            << webSocketUpgradeRequest("/tav").replace("Version: 13", "Version: 13, 8");
    }
    void handshakesThatQtAccepts()
    {
        // What the front lets through, Qt's handshake must take: otherwise the client would be
        // cut off without a status.
        QFETCH(QByteArray, request);
        LogCapture log;
        // The connection stays open after a good handshake; the limit of 500 ends the wait and
        // leaves time for the greeting to arrive.
        const ClosingExchange exchange =
            runAside([this, request] { return exchangeUntilClosed(m_port, request, 0, 500); });
        QVERIFY2(exchange.received.startsWith("HTTP/1.1 101"), exchange.received.constData());
        // Skips the 4 bytes of the blank line's CR LF CR LF; what follows is WebSocket frames, the
        // first of them the greeting.
        const QByteArray frames = exchange.received.mid(exchange.received.indexOf("\r\n\r\n") + 4);
        QCOMPARE(parseServerFrames(frames).value(0).payload, QByteArray("hello!"));
        QVERIFY2(m_accessLog.value(0).contains(" [101] /tav"), m_accessLog.value(0));
        // Also shows that Qt had nothing to complain about in the handshake it was given.
        QCOMPARE(log.lines(), QStringList());
    }

    void keptAliveConnectionAnswersEachRequest()
    {
        const QByteArray get = "GET /?n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const QByteArray last =
            "GET /?n=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // Both requests in one write, and enough of them to fill the server's read buffer.
        QByteArray pipelined;
        // One request is 39 bytes, so this makes 600 * 39 = 23,400 bytes ahead of the last one.
        for (int i = 0; i < 600; ++i)
            pipelined += get;
        pipelined += last;
        const ClosingExchange exchange = runAside(
            [this, pipelined] { return exchangeUntilClosed(m_port, pipelined, 0, 10000); });
        QVERIFY(exchange.closed);
        // 600 kept-alive requests and the closing one. The ending checked next shows that the last
        // answer came last.
        QCOMPARE(exchange.received.count("HTTP/1.1 200 OK"), 601);
        QVERIFY(exchange.received.endsWith("Request TavServer for \"?n=2\""));
        // Just the answer to the last request announces the close; the header in an earlier one
        // would tell the client to stop there.
        QCOMPARE(exchange.received.count("Connection: close"), 1);
    }

    void http10ConnectionClosesAfterTheAnswer()
    {
        // Without keep-alive an HTTP/1.0 connection ends after one answer, although the request
        // does not ask for that. The status line still says HTTP/1.1.
        const ClosingExchange exchange = runAside(
            [this] { return exchangeUntilClosed(m_port, "GET / HTTP/1.0\r\n\r\n", 0, 5000); });
        QVERIFY(exchange.closed);
        QVERIFY(exchange.received.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(exchange.received.contains("\r\nConnection: close\r\n"));
    }

    void hostileRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<qsizetype>("filler"); // bytes sent after the request, as taken
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QByteArray>("statusLine"); // empty: closed without an answer
        // For rows that are refused for what they send. The two rows that test the timeout itself
        // use 300 instead, so as to end soon.
        const int normal = TavServer::kRequestTimeoutMs;
        const QByteArray host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("oversize request line")
            << "GET /" + QByteArray(20000, 'a') + host + "\r\n"
            << qsizetype(0) << normal << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        QTest::newRow("oversize header")
            << "GET /" + host + "X-Big: " + QByteArray(20000, 'b') + "\r\n\r\n"
            << qsizetype(0) << normal << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        QByteArray manyHeaders = "GET /" + host;
        // No line is long by itself: 300 lines of 54 to 56 bytes add up to 16,690, past 16,384.
        for (int i = 0; i < 300; ++i)
            manyHeaders +=
                "X-Header-" + QByteArray::number(i) + ": " + QByteArray(40, 'h') + "\r\n";
        QTest::newRow("headers past 16 KiB")
            << manyHeaders + "\r\n"
            << qsizetype(0) << normal << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        // 121 headers with Host, but under 800 bytes in all: it is their number that is refused,
        // not their size.
        QTest::newRow("headers past the limit")
            << "GET /" + host + QByteArray("H: v\r\n").repeated(120) + "\r\n"
            << qsizetype(0) << normal << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        // The 101st header is malformed: refused as malformed, as it is while still arriving.
        QTest::newRow("malformed header past the limit")
            << "GET /" + host + QByteArray("H: v\r\n").repeated(99) + "Bad\x01\r\n\r\n"
            << qsizetype(0) << normal << QByteArray("HTTP/1.1 400 Bad Request");
        // The line never ends, so the server has to answer while it is still arriving instead of
        // gathering 256 MiB of it.
        QTest::newRow("header without end")
            << "GET /" + host + "X-Endless: " << qsizetype(256 * 1024 * 1024) << normal
            << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        // The announced length is enough to refuse; the filler then offers that whole body to a
        // server that has already decided.
        QTest::newRow("1 GiB body")
            << "POST /" + host + "Content-Length: 1073741824\r\n\r\n"
            << qsizetype(1 << 30) << normal << QByteArray("HTTP/1.1 413 Content Too Large");
        // A body is refused whatever its size and also when it has already arrived with the
        // request.
        QTest::newRow("small body on GET")
            << "GET /" + host + "Content-Length: 5\r\n\r\nhello" << qsizetype(0) << normal
            << QByteArray("HTTP/1.1 413 Content Too Large");
        QTest::newRow("chunked body")
            << "POST /tav" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
            << qsizetype(64 * 1024 * 1024) << normal
            << QByteArray("HTTP/1.1 413 Content Too Large");
        QTest::newRow("content length not a number")
            << "GET /" + host + "Content-Length: -1\r\n\r\n"
            << qsizetype(0) << normal << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                                  << qsizetype(0) << normal
                                  << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("bare line feeds")
            << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << qsizetype(0) << normal
            << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("HTTP/2 preface")
            << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << qsizetype(0) << normal
            << QByteArray("HTTP/1.1 400 Bad Request");
        // The blank line never comes, so the request is never complete and the connection is
        // closed by the timeout, without an answer.
        QTest::newRow("slow request") << "GET /" + host << qsizetype(0) << 300 << QByteArray();
        QTest::newRow("silent connection") << QByteArray() << qsizetype(0) << 300 << QByteArray();
    }
    void hostileRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(qsizetype, filler);
        QFETCH(int, timeoutMs);
        QFETCH(QByteArray, statusLine);
        m_server->setRequestTimeout(timeoutMs);
        // Connected before the hostile client, so its upgrade is the first line of the access log
        // and its greeting is not mixed up with the samples counted below.
        Client streaming(m_port);
        QTRY_COMPARE(streaming.messages.size(), 1);

        // A sample every few milliseconds while the hostile client does its worst, the server's
        // time running on a millisecond for each turn of its event loop.
        int posted = 0;
        // The clock was not reset since earlier tests, so the pace of the samples is reckoned from
        // here.
        const qint64 start = m_clock.nowMs();
        // The first function blocks in its own place; the second is called again and again in this
        // thread meanwhile, and it moves the clock on which the request timeout depends.
        const ClosingExchange exchange = runAside(
            [this, request, filler] { return exchangeUntilClosed(m_port, request, filler, 20000); },
            [&] {
                m_clock.advance(1);
                // One sample for 5 ms of clock time: the first goes out on the first turn, the
                // second once 5 ms have passed, the third at 10. Its x is its number.
                if (m_clock.nowMs() - start >= 5 * posted)
                    m_channel.post(usbSample(QStringLiteral("A"), posted++));
            });

        QVERIFY2(exchange.closed, exchange.received.left(200).constData());
        // When nothing was received, left(-1) gives the empty array, which matches the rows that
        // expect no answer.
        QCOMPARE(exchange.received.left(exchange.received.indexOf("\r\n")), statusLine);
        if (!statusLine.isEmpty()) {
            QVERIFY(exchange.received.contains("\r\nConnection: close\r\n"));
            QCOMPARE(m_accessLog.size(), 2); // the streaming client's upgrade, then this
            QVERIFY2(m_accessLog[1].contains(" [" + statusLine.split(' ')[1] + "] "),
                     m_accessLog[1]);
        }
        // Without this the loop below could pass with no sample at all.
        QVERIFY(posted > 0);
        QTRY_COMPARE(streaming.messages.size(), posted + 1);
        // Checks order as well as number: sample i carries i as its first acceleration value,
        // behind the greeting.
        for (int i = 0; i < posted; ++i)
            QVERIFY(streaming.messages[i + 1].contains(QStringLiteral("\"acc\":[%1.0,").arg(i)));
        QTRY_COMPARE(m_server->connectionCount(), 1); // the streaming client
    }

    void silentConnectionsGiveWayWhenFull()
    {
        Client streaming(m_port);
        QTRY_COMPARE(streaming.messages.size(), 1);
        std::vector<int> silent;
        // Closes by reference whatever has been opened by the time the test ends, also when a
        // check fails halfway.
        const auto closeAll = qScopeGuard([&silent] {
            for (const int fd : silent)
                ::close(fd);
        });
        // Starts at 1 because the streaming client already holds one of the places.
        for (int i = 1; i < TavServer::kMaxConnections; ++i) {
            silent.push_back(openRawConnection(m_port));
            QCoreApplication::processEvents(); // accept before the listen backlog fills
        }
        QTRY_COMPARE(m_server->connectionCount(), TavServer::kMaxConnections);
        // Lets kMinWaitBeforeClosingMs go by, so that the silent connections have all waited that
        // long when the next client comes.
        m_clock.advance(TavServer::kMinWaitBeforeClosingMs);

        // A client with a request comes in at once, in place of the connection that has waited
        // longest.
        LogCapture log;
        QCOMPARE(rawHttpRequest(m_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").statusLine,
                 QByteArray("HTTP/1.1 200 OK"));
        const int oldest = silent.front();
        QVERIFY(runAside([oldest] { return waitForPeerClose(oldest, 1000); }));
        // One newcomer costs one connection: the youngest has to be still open after 100 ms.
        QVERIFY(!runAside([fd = silent.back()] { return waitForPeerClose(fd, 100); }));
        QCOMPARE(log.linesOf(QStringLiteral("TavServer")),
                 QStringList{QStringLiteral(
                     "WARNING|Closing connections without a request to make room: 256 are open, "
                     "the most this server keeps (1 closed since the last warning)")});
        // The streaming client is older than every silent one, yet it must not be the one to go,
        // and it still gets its samples.
        m_channel.post(usbSample(QStringLiteral("A"), 1));
        QTRY_COMPARE(streaming.messages.size(), 2);
    }

    void connectionsBeyondTheLimitAreClosedAtOnce()
    {
        // Every connection is a WebSocket client: four holders with their full share each.
        Client streaming(m_port);
        QTRY_COMPARE(streaming.messages.size(), 1);
        // One short of a full share: `streaming` sends no Origin either, so it sits among the same
        // 64 seats of address 127.0.0.1.
        std::vector<int> held = joinClients(ClientSeats::kMaxPerHolder - 1, {});
        for (const char *origin : {"https://a.example", "https://b.example", "https://c.example"}) {
            const std::vector<int> more =
                joinClients(ClientSeats::kMaxPerHolder, "Origin: " + QByteArray(origin) + "\r\n");
            held.insert(held.end(), more.begin(), more.end());
        }
        const auto closeAll = qScopeGuard([&held] {
            for (const int fd : held)
                ::close(fd);
        });
        // 63 clients and three times 64 make 255; with `streaming` that is the limit of 256.
        QCOMPARE(held.size(), std::size_t(TavServer::kMaxConnections - 1));
        QTRY_COMPARE(m_server->clientCount(), TavServer::kMaxConnections);
        QCOMPARE(m_server->connectionCount(), TavServer::kMaxConnections);

        LogCapture log;
        std::vector<int> refused;
        // The system completes a connection before the server accepts it, so these succeed at the
        // client and are closed only afterwards.
        for (int i = 0; i < 3; ++i)
            refused.push_back(openRawConnection(m_port));
        m_channel.post(usbSample(QStringLiteral("A"), 1));
        for (const int fd : refused) {
            QVERIFY(fd >= 0);
            // Waits aside so that the server can accept and close in this thread.
            QVERIFY(runAside([fd] { return waitForPeerClose(fd, 5000); }));
            ::close(fd);
        }
        // Three were refused but one warning is expected, written at the first, hence "1 refused".
        // The clock stands still, so no time passes for another.
        QCOMPARE(log.linesOf(QStringLiteral("TavServer")),
                 QStringList{QStringLiteral(
                     "WARNING|Refusing connections: 256 are open, the most this server keeps (1 "
                     "refused since the last warning)")});
        QCOMPARE(m_server->connectionCount(), TavServer::kMaxConnections);
        QTRY_COMPARE(streaming.messages.size(), 2);

        // A client that goes makes room for the next one.
        ::close(held.back());
        // Off the list, so that the guard does not close the same number twice.
        held.pop_back();
        QTRY_COMPARE(m_server->connectionCount(), TavServer::kMaxConnections - 1);
        QCOMPARE(rawHttpRequest(m_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").statusLine,
                 QByteArray("HTTP/1.1 200 OK"));
    }

    void runningOutOfDescriptorsPausesAccepting()
    {
        Client streaming(m_port);
        QTRY_COMPARE(streaming.messages.size(), 1);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const auto openNow = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size();
        // Lowers the soft limit alone. The hard limit stays as it was, so the old value can be set
        // again without privileges.
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(openNow + 12);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        // The limit holds for the whole process: left low, it would break the tests that follow.
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });

        // Clients take every free descriptor; their connections wait in the listen queue, and
        // the server has none left to accept them with.
        LogCapture log;
        std::vector<int> clients;
        for (int fd; (fd = openRawConnection(m_port)) >= 0;)
            clients.push_back(fd);
        // Makes sure that the loop really opened connections before it ran out, and did not fail
        // at once for some other reason.
        QVERIFY(clients.size() >= 5);
        QTRY_VERIFY(!log.linesOf(QStringLiteral("TavServer")).isEmpty());
        const QStringList warned = log.linesOf(QStringLiteral("TavServer"));
        QCOMPARE(warned.size(), 1);
        QVERIFY2(warned[0].startsWith(QStringLiteral("WARNING|Cannot accept connections (")),
                 qPrintable(warned[0]));

        // Paused, and said once: samples still flow, and descriptors that come back are not used
        // until the pause is over.
        for (int i = 0; i < 30; ++i)
            m_channel.post(usbSample(QStringLiteral("A"), i));
        // 30 samples and the greeting. They flow over a connection that is already open and needs
        // no new descriptor.
        QTRY_COMPARE(streaming.messages.size(), 31);
        // Half of the clients go, which gives descriptors back while the pause still runs.
        for (std::size_t i = 0; i < clients.size() / 2; ++i)
            ::close(clients[i]);
        // Stops 1 ms before the end of the pause. The 100 ms of real time after it give the server
        // every chance to accept too early.
        m_clock.advance(TavServer::kAcceptPauseMs - 1);
        QTest::qWait(100);
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(log.linesOf(QStringLiteral("TavServer")).size(), 1);

        // Once it is over, the waiting connections are taken.
        m_clock.advance(1);
        QTRY_VERIFY(log.linesOf(QStringLiteral("TavServer")).size() > 1);
        QCOMPARE(log.linesOf(QStringLiteral("TavServer"))[1],
                 QStringLiteral("INFO|Accepting connections again"));
        // The first it takes are the closed ones: it runs out again, and pauses again.
        QVERIFY(m_clock.advanceUntil([this] { return m_server->connectionCount() > 1; },
                                     10 * TavServer::kAcceptPauseMs, 100));
        // The rest must go as well, or the request below would find no free descriptor for itself
        // and its connection.
        for (std::size_t i = clients.size() / 2; i < clients.size(); ++i)
            ::close(clients[i]);
        // The server may be in another pause when the request comes in, so the clock has to run on
        // while it waits.
        const HttpReply reply = runAside(
            [this] { return rawHttpRequest(m_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); },
            [this] { m_clock.advance(10); });
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    }

    void gzipWhenAccepted()
    {
        // gzip is the second choice offered here, so the header must be read as a list.
        const HttpReply reply = rawHttpRequest(
            m_port,
            "GET /?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: deflate, gzip\r\n\r\n");
        QCOMPARE(reply.headers.value("content-encoding"), QByteArray("gzip"));
        QCOMPARE(gunzip(reply.body), QByteArray("Request TavServer for \"?a=1\""));
    }

    void clientsReceiveGreetingThenSamplesInOrder()
    {
        Client early(m_port);
        QTRY_COMPARE(early.messages, QStringList{QStringLiteral("hello!")});
        // Posted while `early` is alone: `late` must not receive it, as samples are not kept for
        // clients that come later.
        m_channel.post(usbSample(QStringLiteral("A"), 0.0)); // before the second client
        QTRY_COMPARE(early.messages.size(), 2);

        Client late(m_port);
        QTRY_COMPARE(late.messages.size(), 1);
        // A sample posted before both clients are counted might reach just one of them.
        QTRY_COMPARE(m_server->clientCount(), 2);
        m_channel.post(bleSample());
        for (int i = 1; i <= 20; ++i)
            m_channel.post(usbSample(QStringLiteral("A"), i));
        // `early` has the greeting, the sample before `late`, the BLE sample and 20 more, 23 in
        // all; `late` has 22, without the one it came too late for.
        QTRY_COMPARE(early.messages.size(), 23);
        QTRY_COMPARE(late.messages.size(), 22);
        // Leaves out both greetings and the sample `late` missed; from there on the two must agree
        // message for message.
        QCOMPARE(late.messages.mid(1), early.messages.mid(2));
        QCOMPARE(
            early.messages[1],
            QStringLiteral(
                R"({"deviceId":"Tavolin-hid","value":"00000000400000000000000000000000","name":"A","acc":[0.0,0.0,1.0],"gyr":[0.0,0.0,0.0],"trigger":false})"));
        QCOMPARE(
            late.messages[1],
            QStringLiteral(
                R"({"deviceId":"187723572702975","characteristicId":"00001601-0000-1000-8000-00805f9b34fb","value":"0000000040000000000000001122","name":"Tavolin B","acc":[0.0,0.0,1.0],"gyr":[0.0,2.5,0.0],"trigger":true})"));
        QVERIFY(late.messages.last().contains(QStringLiteral("\"acc\":[20.0,")));
    }

    // Samples gathered in a window go out when it closes, whole and in order, to every client.
    void samplesAreGatheredForTheBatchWindow_data()
    {
        QTest::addColumn<int>("batchMs");
        QTest::newRow("1 ms: at once") << 1;
        QTest::newRow("8 ms") << 8;
    }
    void samplesAreGatheredForTheBatchWindow()
    {
        QFETCH(int, batchMs);
        // Replaces the window set by init(), before any client is connected.
        m_server->setBatchWindow(batchMs);
        Client first(m_port), second(m_port), third(m_port);
        const std::array<const Client *, 3> clients{&first, &second, &third};
        QTRY_COMPARE(m_server->clientCount(), 3);
        for (const Client *client : clients)
            QTRY_COMPARE(client->messages.size(), 1);

        QStringList expected{QStringLiteral("hello!")};
        // Builds the sample twice, once to post and once for the JSON to expect. Turning the event
        // loop lets the server take it at this clock time, so that its window starts now.
        const auto post = [&](double x) {
            m_channel.post(usbSample(QStringLiteral("A"), x));
            expected << usbSample(QStringLiteral("A"), x)->json();
            QCoreApplication::processEvents();
        };
        // Nothing goes out before the window closes.
        post(0);
        // A window of 1 ms has no earlier moment to look at. For 8 ms the clock stops at 7, where
        // nothing may have come even after 50 ms of real time, and then moves to 8.
        if (batchMs > 1) {
            m_clock.advance(batchMs - 1);
            QTest::qWait(50);
            for (const Client *client : clients)
                QCOMPARE(client->messages.size(), 1);
            m_clock.advance(1);
        }
        for (const Client *client : clients)
            QTRY_COMPARE(client->messages, expected);

        // A sample every millisecond, some posted together, across several windows.
        for (int i = 1; i <= 40; ++i) {
            post(i);
            // Every third time a second sample follows at the same clock time: after 3 comes -3,
            // so the order inside a window is checked too.
            if (i % 3 == 0)
                post(-i);
            m_clock.advance(1);
        }
        // Closes the window of the last samples; without it they would stay gathered, as no one
        // else moves the clock.
        m_clock.advance(batchMs);
        for (const Client *client : clients)
            QTRY_COMPARE(client->messages, expected);
    }

    // The samples are framed by the server itself: each length form of the frame header.
    void textsOfEveryFrameLength_data()
    {
        QTest::addColumn<int>("length");
        // Lengths up to 125 fit in the first header bytes, 126 to 65535 take 2 more and longer
        // ones take 8, so the values sit on both sides of each change.
        for (const int length : {125, 126, 65535, 65536, 200000})
            QTest::newRow(qPrintable(QString::number(length))) << length;
    }
    void textsOfEveryFrameLength()
    {
        QFETCH(int, length);
        // A raw event: only its device id and value, the id as long as it needs to be.
        const qsizetype withoutId = SampleEvent().json().size();
        auto sample = std::make_shared<SampleEvent>();
        sample->deviceId = QString(length - withoutId, u'd');
        QCOMPARE(sample->json().size(), length);
        Client client(m_port);
        QTRY_COMPARE(m_server->clientCount(), 1);
        m_channel.post(sample);
        // Shows that the long frame ended where it should: with a wrong length the client would
        // look for this one in the wrong place.
        m_channel.post(usbSample(QStringLiteral("next"), 1.0));
        QTRY_COMPARE(client.messages.size(), 3);
        QCOMPARE(client.messages[1], sample->json());
        QCOMPARE(client.messages[2], usbSample(QStringLiteral("next"), 1.0)->json());
    }

    // Pings are answered and closes honoured while samples stream, the samples intact around them.
    void pingsAndClosesBetweenSamples()
    {
        Client client(m_port);
        QTRY_COMPARE(m_server->clientCount(), 1);
        int pongs = 0;
        connect(&client.socket, &QWebSocket::pong, this, [&pongs] { ++pongs; });
        int posted = 0;
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 50; ++i)
                m_channel.post(usbSample(QStringLiteral("A"), posted++));
            // Waiting for the pong in each round keeps pings and samples mixed; a pong written
            // into the middle of a sample would break the stream for the client.
            client.socket.ping("round");
            QTRY_COMPARE(pongs, round + 1);
        }
        QTRY_COMPARE(client.messages.size(), posted + 1);
        for (int n = 0; n < posted; ++n)
            QCOMPARE(client.messages[n + 1], usbSample(QStringLiteral("A"), n)->json());

        // Watches before close() is called, so that the signal cannot be missed.
        QSignalSpy closed(&client.socket, &QWebSocket::disconnected);
        client.socket.close(QWebSocketProtocol::CloseCodeGoingAway);
        // These samples meet a connection that is already closing. How many still arrive is not
        // checked, but the close must complete all the same.
        for (int i = 0; i < 50; ++i)
            m_channel.post(usbSample(QStringLiteral("A"), posted++));
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_COMPARE(m_server->clientCount(), 0);
        // The end of the client must also end its listening on the channel, or samples would go on
        // being delivered for it.
        QTRY_COMPARE(m_channel.listenerCount(), 0);
    }

    void closedClientEndsItsSubscription()
    {
        {
            Client client(m_port);
            QTRY_COMPARE(client.messages.size(), 1);
            client.socket.sendTextMessage(QStringLiteral("first message, only logged"));
            QTRY_COMPARE(m_server->clientCount(), 1);
            // The socket is destroyed at the end of this block, right after close(), so the server
            // also sees a client that leaves without lingering.
            client.socket.close();
        }
        QTRY_COMPARE(m_server->clientCount(), 0);
        QCOMPARE(m_channel.listenerCount(), 0);
        m_channel.post(usbSample(QStringLiteral("A"), 0.0)); // nobody to send to
        // Turns the event loop for a while, so that anything still listening would have its chance
        // to act on the sample.
        QTest::qWait(20);
    }

    void slowClientIsClosedOthersUnaffected()
    {
        // A raw client with a tiny receive buffer that completes the handshake and then stops
        // reading.
        const int slow = stalledWebSocketClient(m_port);
        QVERIFY(slow >= 0);
        Client fast(m_port);
        QTRY_COMPARE(fast.messages.size(), 1);
        QTRY_COMPARE(m_server->clientCount(), 2);

        // The warning is expected, and Qt Test fails the test if it does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "Closing WebSocket client 127.0.0.1:\\d+: it has "
                                               "not read \\d+ bytes of samples$")));
        // Post until the slow client is dropped (8 MiB of backlog, plus what the kernel buffers).
        const QString bigName(64 * 1024, u'n');
        // A round posts 20 names of 64 KiB, 1.25 MiB, so 8 MiB are passed in the seventh round.
        // The bound of 400 samples, 25 MiB, ends the loop if the client is never dropped.
        int posted = 0;
        while (m_server->clientCount() == 2 && posted < 400) {
            for (int i = 0; i < 20; ++i)
                m_channel.post(usbSample(bigName, posted++));
            // a client that keeps up
            QTRY_COMPARE_WITH_TIMEOUT(fast.messages.size(), posted + 1, 10000);
        }
        QCOMPARE(m_server->clientCount(), 1);
        // The drop must not disturb the other client: the greeting, the posted samples and this
        // one make posted + 2.
        m_channel.post(usbSample(QStringLiteral("after"), 0));
        QTRY_COMPARE(fast.messages.size(), posted + 2);
        const int count = posted;

        // Drain what the slow client was sent: its stream ends with a close frame, code 1008.
        const QByteArray stream = drainAndClose(slow);
        const QByteArray body = stream.mid(stream.indexOf("\r\n\r\n") + 4);
        const QList<WebSocketFrame> frames = parseServerFrames(body);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames.last().opcode, 0x8);
        // A close frame begins with its code, high byte first: 0x03 and 0xf0 are 3 * 256 + 240 =
        // 1008.
        QCOMPARE(frames.last().payload.left(2), QByteArray("\x03\xf0", 2));
        // Fewer samples arrived than were posted, so the backlog was given up at the drop and not
        // sent in full before the close.
        QVERIFY(frames.size() - 2 < count); // greeting and close around what it was sent
    }

    void clientThatPingsAndReadsNothingIsClosed()
    {
        // Waits for the 101 first, so that the pings go to a finished WebSocket connection.
        const AnsweredClient flooder = runAside([this] { return answeredWebSocketClient(m_port); });
        QCOMPARE(flooder.statusLine, QByteArray("HTTP/1.1 101 Switching Protocols"));
        Client honest(m_port);
        QTRY_COMPARE(m_server->clientCount(), 2);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "Closing WebSocket client 127.0.0.1:\\d+: it has "
                                               "not read \\d+ bytes of samples$")));
        // No sample flows: the backlog is the answers to its pings. Time runs on, so that the
        // close frame's grace can end.
        const bool closed = runAside([fd = flooder.fd] { return pingUntilClosed(fd, 30000); },
                                     [this] { m_clock.advance(10); });
        ::close(flooder.fd);
        // Checked after the descriptor is closed, so that a failure does not leave it open.
        QVERIFY(closed);
        QTRY_COMPARE(m_server->clientCount(), 1);
        m_channel.post(usbSample(QStringLiteral("A"), 1));
        QTRY_COMPARE(honest.messages.size(), 2);
    }

    void unreadBacklogsAreBoundedAltogether()
    {
        // More clients that read nothing than may each reach their own limit together.
        const int stalledCount =
            int(TavServer::kMaxBacklogTotalBytes / TavWsConnection::kMaxBacklogBytes) + 2;
        const std::vector<int> stalled = joinClients(stalledCount, {});
        const auto closeAll = qScopeGuard([&stalled] {
            for (const int fd : stalled)
                ::close(fd);
        });
        QCOMPARE(int(stalled.size()), stalledCount);
        Client fast(m_port);
        QTRY_COMPARE(m_server->clientCount(), stalledCount + 1);

        LogCapture log;
        const QString bigName(64 * 1024, u'n');
        int posted = 0;
        // Ten samples of 64 KiB a round, for as long as a stalled client remains. `fast` must keep
        // up in each round, and 2000 samples are the bound if no one is dropped.
        while (m_server->clientCount() > 1 && posted < 2000) {
            for (int i = 0; i < 10; ++i)
                m_channel.post(usbSample(bigName, posted++));
            QTRY_COMPARE_WITH_TIMEOUT(fast.messages.size(), posted + 1, 10000);
        }
        QCOMPARE(m_server->clientCount(), 1);
        const QStringList dropped = log.linesOf(QStringLiteral("TavServer"));
        // One line for each client dropped and nothing else; none of the clients has an Origin, so
        // no line about that comes in between.
        QCOMPARE(dropped.size(), stalledCount);
        // Some were cut off before they reached their own limit.
        const QRegularExpression unread(QStringLiteral("it has not read (\\d+) bytes"));
        // A client that passed its own limit reports more than kMaxBacklogBytes unread. A figure
        // up to that limit means that the total was the reason.
        const auto early = std::count_if(dropped.begin(), dropped.end(), [&](const QString &line) {
            return unread.match(line).captured(1).toLongLong() <= TavWsConnection::kMaxBacklogBytes;
        });
        QVERIFY2(early > 0, qPrintable(dropped.join(u'\n')));
    }

    void answersWaitForAClientThatReadsThem()
    {
        // Requests whose answers, 4 KiB each, take far more than the system's socket buffers
        // (4 MiB at most for what the server sends).
        const int count = 4000;
        // The answer repeats the query, which is what makes it about 4 KiB long.
        const QByteArray query(4000, 'q');
        QByteArray requests = QByteArray("GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                  .repeated(count - 1);
        // The last request asks for the close, which ends the reading loop below.
        requests += "GET /?last HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const int fd = openRawConnection(m_port, 4096);
        QVERIFY(fd >= 0);
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        qsizetype sent = 0;
        // The socket does not block, so this gives false when the system takes nothing more.
        // `sent` keeps the place, also in the middle of a request, for the next call.
        const auto sendMore = [&] {
            const ssize_t n = ::send(fd, requests.constData() + sent,
                                     size_t(requests.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            return n > 0;
        };

        // Reading nothing: the server stops taking requests.
        runAside([&] {
            // Started again whenever something was sent, so the loop ends after a second without
            // progress, not a second in all.
            QElapsedTimer idle;
            idle.start();
            while (sent < requests.size() && idle.elapsed() < 1000) {
                if (sendMore())
                    idle.start();
                else
                    QThread::msleep(5);
            }
        });
        // Fewer than 1000 of the 4000 requests may have been taken: a server that read on would
        // have to keep the answers in memory.
        QVERIFY2(m_accessLog.size() < count / 4, qPrintable(QString::number(m_accessLog.size())));

        // Reading: every request is answered, and the connection closed after the last.
        const QByteArray received = runAside([&] {
            QByteArray data;
            char buffer[65536];
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 30000) {
                // Sending has to go on between reads, because the server takes more requests only
                // as its answers are read.
                if (sent < requests.size())
                    sendMore();
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // 0 is the server's close after the last answer; -1 means nothing has arrived yet,
                // and the loop tries again after 1 ms.
                if (n == 0)
                    break;
                if (n > 0)
                    data.append(buffer, n);
                else
                    QThread::msleep(1);
            }
            return data;
        });
        QCOMPARE(received.count("HTTP/1.1 200 OK\r\n"), count);
        QVERIFY(received.endsWith("Request TavServer for \"?last\""));
        // Waiting cost no request and answered none twice: the log has one line for each.
        QCOMPARE(m_accessLog.size(), count);
    }
};

// Runs the tests with a QCoreApplication, which gives the sockets their event loop without needing
// a display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TstTavServer)
#include "tst_tav_server.moc"
