#include "server/tav_server.h"
#include "support/http_client.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <zlib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

SampleEventPtr usbSample(const QString &name, double x)
{
    auto event = std::make_shared<SampleEvent>();
    event->deviceId = QStringLiteral("Tavolin-hid");
    event->value = QStringLiteral("00000000400000000000000000000000");
    event->name = name;
    event->decoded = DecodedSample{{x, 0.0, 1.0}, {0.0, 0.0, 0.0}, false};
    return event;
}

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

QByteArray gunzip(const QByteArray &data)
{
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    QByteArray out(4096, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return out;
}

// A plain socket with a small receive buffer that sends the upgrade request and reads nothing.
int stalledWebSocketClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const QByteArray request = webSocketUpgradeRequest("/tav");
    if (::send(fd, request.constData(), size_t(request.size()), 0) != request.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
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
        if (::poll(&p, 1, 0) == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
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
    QStringList messages;

    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &m) { messages << m; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/tav").arg(port)));
    }
};

} // namespace

class TstTavServer : public QObject
{
    Q_OBJECT
private:
    EventChannel m_channel;
    std::unique_ptr<TavServer> m_server;
    quint16 m_port = 0;
    QList<QByteArray> m_accessLog;

private slots:
    void init()
    {
        m_server = std::make_unique<TavServer>(m_channel);
        m_accessLog.clear();
        m_server->setRequestLogger([this](const QByteArray &line) { m_accessLog << line; });
        m_port = m_server->start(QHostAddress::LocalHost, 0);
        QVERIFY(m_port != 0);
    }
    void cleanup() { m_server.reset(); }

    void routes_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        const QByteArray tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        QTest::newRow("root") << "GET /" + tail << QByteArray("HTTP/1.1 200 OK")
                              << QByteArray("Request TavServer for \"\"");
        QTest::newRow("root with query") << "GET /?x=1" + tail << QByteArray("HTTP/1.1 200 OK")
                                         << QByteArray("Request TavServer for \"?x=1\"");
        QTest::newRow("head root")
            << "HEAD /" + tail << QByteArray("HTTP/1.1 200 OK") << QByteArray();
        QTest::newRow("other path") << "GET /other" + tail << QByteArray("HTTP/1.1 404 Not Found")
                                    << QByteArray("Route not found");
        QTest::newRow("post root") << "POST /" + tail << QByteArray("HTTP/1.1 404 Not Found")
                                   << QByteArray("Route not found");
        QTest::newRow("plain tav") << "GET /tav" + tail << QByteArray("HTTP/1.1 404 Not Found")
                                   << QByteArray("Route not found");
        QTest::newRow("upgrade without key")
            << QByteArray("GET /tav HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n")
            << QByteArray("HTTP/1.1 400 Bad Request")
            << QByteArray("Bad WebSocket upgrade request");
        QTest::newRow("upgrade to root")
            << webSocketUpgradeRequest("/") << QByteArray("HTTP/1.1 404 Not Found")
            << QByteArray("Route not found");
    }
    void routes()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        const HttpReply reply = rawHttpRequest(m_port, request);
        QCOMPARE(reply.statusLine, statusLine);
        QCOMPARE(reply.body, body);
        if (request.startsWith("HEAD"))
            QCOMPARE(reply.headers.value("content-length"), QByteArray("24"));
        QCOMPARE(m_accessLog.size(), 1);
        QVERIFY2(m_accessLog[0].contains(" [" + statusLine.split(' ')[1] + "] /"), m_accessLog[0]);
    }

    void gzipWhenAccepted()
    {
        const HttpReply reply = rawHttpRequest(
            m_port, "GET /?a=1 HTTP/1.1\r\nHost: x\r\nAccept-Encoding: deflate, gzip\r\n\r\n");
        QCOMPARE(reply.headers.value("content-encoding"), QByteArray("gzip"));
        QCOMPARE(gunzip(reply.body), QByteArray("Request TavServer for \"?a=1\""));
    }

    void clientsReceiveGreetingThenSamplesInOrder()
    {
        Client early(m_port);
        QTRY_COMPARE(early.messages, QStringList{QStringLiteral("hello!")});
        m_channel.post(usbSample(QStringLiteral("A"), 0.0)); // before the second client
        QTRY_COMPARE(early.messages.size(), 2);

        Client late(m_port);
        QTRY_COMPARE(late.messages.size(), 1);
        QTRY_COMPARE(m_server->clientCount(), 2);
        m_channel.post(bleSample());
        for (int i = 1; i <= 20; ++i)
            m_channel.post(usbSample(QStringLiteral("A"), i));
        QTRY_COMPARE(early.messages.size(), 23);
        QTRY_COMPARE(late.messages.size(), 22);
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

    void closedClientEndsItsSubscription()
    {
        {
            Client client(m_port);
            QTRY_COMPARE(client.messages.size(), 1);
            client.socket.sendTextMessage(QStringLiteral("first message, only logged"));
            QTRY_COMPARE(m_server->clientCount(), 1);
            client.socket.close();
        }
        QTRY_COMPARE(m_server->clientCount(), 0);
        QCOMPARE(m_channel.listenerCount(), 0);
        m_channel.post(usbSample(QStringLiteral("A"), 0.0)); // nobody to send to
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

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "Closing WebSocket client 127.0.0.1:\\d+: it has "
                                               "not read \\d+ bytes of samples$")));
        // Post until the slow client is dropped (8 MiB of backlog, plus what the kernel buffers).
        const QString bigName(64 * 1024, u'n');
        int posted = 0;
        while (m_server->clientCount() == 2 && posted < 400) {
            for (int i = 0; i < 20; ++i)
                m_channel.post(usbSample(bigName, posted++));
            // a client that keeps up
            QTRY_COMPARE_WITH_TIMEOUT(fast.messages.size(), posted + 1, 10000);
        }
        QCOMPARE(m_server->clientCount(), 1);
        m_channel.post(usbSample(QStringLiteral("after"), 0));
        QTRY_COMPARE(fast.messages.size(), posted + 2);
        const int count = posted;

        // Drain what the slow client was sent: its stream ends with a close frame, code 1008.
        const QByteArray stream = drainAndClose(slow);
        const QByteArray body = stream.mid(stream.indexOf("\r\n\r\n") + 4);
        const QList<WebSocketFrame> frames = parseServerFrames(body);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames.last().opcode, 0x8);
        QCOMPARE(frames.last().payload.left(2), QByteArray("\x03\xf0", 2));
        QVERIFY(frames.size() - 2 < count); // greeting and close around what it was sent
    }
};

QTEST_GUILESS_MAIN(TstTavServer)
#include "tst_tav_server.moc"
