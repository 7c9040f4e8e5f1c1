#pragma once

#include "base/clock.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

// One Scratch-side client of "/tav": greeted with "hello!", then sent the samples the server
// hands it while it is connected. It deletes itself when the client goes. A client that stops
// reading is closed before its backlog grows without bound, whatever it was sent: samples, or
// the answers to its own pings.
//
// The QWebSocket does the protocol: reading the client's frames within their limits, pings,
// the closing handshake. The samples skip it: they arrive as complete frames, built once for
// every client, and are written straight to the TCP socket underneath, whole frames between
// the socket's own, so the two never interleave within a frame.
class TavWsConnection : public QObject
{
    Q_OBJECT
public:
    // What a client may leave unread: about four seconds of four devices at 1000 Hz (a sample's
    // text is about 250 bytes), beyond what the system's socket buffers hold.
    static constexpr qint64 kMaxBacklogBytes = 4 * 1024 * 1024;
    // An unread backlog past which the client reports backlogGrew() as it sends.
    static constexpr qint64 kBacklogReportBytes = 64 * 1024;
    // What a client may send: its messages are only logged, so a small bound keeps a
    // misbehaving page from filling the app's memory.
    static constexpr quint64 kMaxIncomingBytes = 64 * 1024;

    // How long a client dropped for its backlog may take to read up to the close frame.
    static constexpr int kCloseGraceMs = 5000;

    // `transport` is the TCP socket `socket` was upgraded from; the close grace runs on `clock`.
    TavWsConnection(std::unique_ptr<QWebSocket> socket, QTcpSocket *transport, Clock &clock,
                    QObject *parent = nullptr);
    ~TavWsConnection() override;

    // False once the connection has stopped taking samples (closing or closed).
    bool isStreaming() const { return m_streaming; }
    // Bytes written for the client that it has not taken yet.
    qint64 backlog() const;

    // Writes `frames` (complete frames, see appendTextFrame) with one write to the kernel, or
    // closes the client when it has left kMaxBacklogBytes unread.
    void sendFrames(const QByteArray &frames);
    // Closes the connection at once, its backlog dropped unsent.
    void cutOff();

    // Appends one unmasked, final text frame carrying `payload` (UTF-8), as a server sends it.
    static void appendTextFrame(QByteArray &out, QByteArrayView payload);

signals:
    // The client sent something while more than kBacklogReportBytes were left unread.
    void backlogGrew();
    // The connection was cut off: the memory of its backlog is free.
    void backlogFreed();

private:
    void onTextMessage(const QString &message);
    // The client sent data: what it is answered (pongs) counts toward its backlog.
    void onIncoming();
    void dropSlowClient();
    void logDrop();

    std::unique_ptr<QWebSocket> m_socket;
    QPointer<QTcpSocket> m_transport;
    Clock &m_clock;
    bool m_streaming = true;
    bool m_sawFirstMessage = false;
};
