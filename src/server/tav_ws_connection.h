#pragma once

#include "stores/event_channels.h"

#include <QObject>
#include <QWebSocket>

#include <memory>

// One Scratch-side client of "/tav": greeted with "hello!", then sent every sample posted on the
// channel while it is connected. It deletes itself when the client goes, which ends its
// subscription. A client that stops reading is closed before its backlog grows without bound.
class TavWsConnection : public QObject
{
    Q_OBJECT
public:
    // About ten seconds of four devices at 1000 Hz.
    static constexpr qint64 kMaxBacklogBytes = 8 * 1024 * 1024;
    // What a client may send: its messages are only logged, so a small bound keeps a
    // misbehaving page from filling the app's memory.
    static constexpr quint64 kMaxIncomingBytes = 64 * 1024;

    // How long a client dropped for its backlog may take to read up to the close frame.
    static constexpr int kCloseGraceMs = 5000;

    TavWsConnection(std::unique_ptr<QWebSocket> socket, EventChannel &samples,
                    QObject *parent = nullptr);
    ~TavWsConnection() override;

    // False once the connection has stopped taking samples (closing or closed).
    bool isStreaming() const { return bool(m_subscription); }

private:
    void forward(const SampleEventPtr &event);
    void onTextMessage(const QString &message);

    std::unique_ptr<QWebSocket> m_socket;
    QMetaObject::Connection m_subscription;
    bool m_sawFirstMessage = false;
};
