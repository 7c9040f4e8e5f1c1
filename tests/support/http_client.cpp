#include "support/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>

#include <future>

namespace
{

HttpReply blockingExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    HttpReply reply;
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(request);
    QByteArray data;
    qsizetype headerEnd = -1;
    qsizetype contentLength = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (headerEnd >= 0 && contentLength >= 0 && data.size() >= headerEnd + 4 + contentLength)
            break;
        if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        data += socket.readAll();
        if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = data.left(headerEnd).split('\n');
            reply.statusLine = lines.first().trimmed();
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                reply.headers.insert(line.left(colon).trimmed().toLower(),
                                     line.mid(colon + 1).trimmed());
            }
            bool ok = false;
            const qsizetype length = reply.headers.value("content-length").toLongLong(&ok);
            if (ok)
                contentLength = length;
        }
        if (headerEnd >= 0 && request.startsWith("HEAD") && contentLength >= 0)
            contentLength = 0;
    }
    data += socket.readAll();
    if (headerEnd >= 0)
        reply.body = data.mid(headerEnd + 4, contentLength >= 0 ? contentLength : -1);
    return reply;
}

} // namespace

HttpReply rawHttpRequest(quint16 port, const QByteArray &request)
{
    // The server under test runs on this thread's event loop: talk to it from another thread.
    auto reply = std::async(std::launch::async, blockingExchange, port, request);
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return reply.get();
}

QByteArray webSocketUpgradeRequest(const QByteArray &path)
{
    return "GET " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

QList<WebSocketFrame> parseServerFrames(const QByteArray &stream)
{
    QList<WebSocketFrame> frames;
    qsizetype at = 0;
    while (at + 2 <= stream.size()) {
        const auto b0 = quint8(stream[at]);
        const auto b1 = quint8(stream[at + 1]);
        qsizetype length = b1 & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            if (at + 4 > stream.size())
                break;
            length = (quint8(stream[at + 2]) << 8) | quint8(stream[at + 3]);
            header = 4;
        } else if (length == 127) {
            if (at + 10 > stream.size())
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | quint8(stream[at + 2 + i]);
            header = 10;
        }
        if (at + header + length > stream.size())
            break;
        frames.append({b0 & 0x0f, stream.mid(at + header, length)});
        at += header + length;
    }
    return frames;
}
