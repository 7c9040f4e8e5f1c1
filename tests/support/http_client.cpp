/*
 * Small HTTP and WebSocket clients for tests of a server on the local host. rawHttpRequest() makes
 * a complete exchange on another thread, while the functions on bare descriptors let a test choose
 * the receive buffer, send more than the server wants and see when it hangs up. These block the
 * thread that calls them, so a server on that same thread could not answer meanwhile.
 * parseServerFrames() turns received bytes into frames.
 */
#include "support/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

HttpReply blockingExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    HttpReply reply;
    // A failed connection gives an empty reply, recognisable by its empty status line.
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(request);
    QByteArray data;
    // Both stay at -1 until known. A reply without a content length is read until the server
    // closes or five seconds are over.
    qsizetype headerEnd = -1;
    qsizetype contentLength = -1;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        // The 4 is the blank line's "\r\n\r\n". With the header ending at 40 and a length of 10,
        // the reply is complete at 54 bytes.
        if (headerEnd >= 0 && contentLength >= 0 && data.size() >= headerEnd + 4 + contentLength)
            break;
        if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        data += socket.readAll();
        if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
            // Splitting at "\n" leaves a "\r" on the lines, which trimmed() removes. Names are
            // stored in lower case, so look them up that way.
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
        // The reply to HEAD may state a length but carries no body; without this the loop would
        // wait for bytes that do not come.
        if (headerEnd >= 0 && request.startsWith("HEAD") && contentLength >= 0)
            contentLength = 0;
    }
    data += socket.readAll();
    // A length of -1 makes mid() take everything left. With a known length, bytes beyond it are
    // cut off.
    if (headerEnd >= 0)
        reply.body = data.mid(headerEnd + 4, contentLength >= 0 ? contentLength : -1);
    return reply;
}

} // namespace

HttpReply rawHttpRequest(quint16 port, const QByteArray &request)
{
    // The server under test runs on this thread's event loop: talk to it from another thread.
    return runAside([port, request] { return blockingExchange(port, request); });
}

int openRawConnection(quint16 port, int receiveBufferBytes)
{
    // The caller owns the descriptor returned and has to close it; -1 means that no connection was
    // made.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Before connecting, so the window the peer is offered matches the buffer.
    if (receiveBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitForPeerClose(int fd, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    while (timer.elapsed() < limitMs) {
        pollfd p{fd, POLLIN, 0};
        // Short polls bring the loop back to the time limit even when the peer is silent.
        if (::poll(&p, 1, 10) <= 0)
            continue;
        // Data is read and thrown away, since the end of the stream shows only after what was sent
        // before it. A return of 0 is an orderly close, and an error such as a reset counts as
        // closed too.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    return false;
}

ClosingExchange exchangeUntilClosed(quint16 port, const QByteArray &request, qsizetype filler,
                                    int limitMs)
{
    ClosingExchange exchange;
    const int fd = openRawConnection(port);
    if (fd < 0)
        return exchange;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const QByteArray fill(64 * 1024, 'x');
    qsizetype sent = 0;
    const qsizetype total = request.size() + filler;
    QElapsedTimer timer;
    timer.start();
    char buffer[65536];
    while (timer.elapsed() < limitMs) {
        // Room to write is asked for only while something is left to send. Otherwise an idle
        // socket would report it at once and the loop would spin.
        pollfd p{fd, short(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                exchange.received.append(buffer, n);
                // Reading comes before writing, so a reply that the server sends ahead of closing
                // is collected even when it has not taken the whole request.
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                exchange.closed = true;
                break;
            }
        }
        if ((p.revents & POLLOUT) && sent < total) {
            const char *data =
                sent < request.size() ? request.constData() + sent : fill.constData();
            // The request goes first, then filler in pieces of up to 64 KiB. For a request of 100
            // bytes and 70000 of filler the pieces are at most 100, 65536 and 4464. A partial send
            // just moves the position on.
            const qsizetype chunk = sent < request.size()
                                        ? request.size() - sent
                                        : std::min<qsizetype>(fill.size(), total - sent);
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would end the
            // test process with SIGPIPE. A failed send is not judged here; the next read shows the
            // close.
            const ssize_t n = ::send(fd, data, size_t(chunk), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
        }
    }
    ::close(fd);
    return exchange;
}

QByteArray webSocketUpgradeRequest(const QByteArray &path)
{
    return "GET " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The stream has to start at a frame, so the HTTP reply to the upgrade must be cut off first.
QList<WebSocketFrame> parseServerFrames(const QByteArray &stream)
{
    QList<WebSocketFrame> frames;
    qsizetype at = 0;
    while (at + 2 <= stream.size()) {
        const auto b0 = quint8(stream[at]);
        const auto b1 = quint8(stream[at + 1]);
        // Seven bits hold lengths up to 125. The value 126 means that two more bytes hold the
        // length, and 127 that eight do, high byte first: 7e 01 00 gives 256 with a header of 4
        // bytes.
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
        // A frame whose payload is not complete yet is left out, and so is all that follows.
        if (at + header + length > stream.size())
            break;
        // Only the low four bits, the opcode, are kept. The final-fragment bit is dropped, so the
        // parts of a fragmented message appear as separate frames.
        frames.append({b0 & 0x0f, stream.mid(at + header, length)});
        at += header + length;
    }
    return frames;
}
