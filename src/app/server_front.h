#pragma once

#include "app/core_thread.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

class TavServer;

// The window's side of the data server, which runs on the core's thread: whether it listens (or
// why not), on which port, and how many WebSocket clients it serves, as the server last told it.
// What the server says as it starts or fails comes at once; the count of clients is asked for
// every kRefreshMs.
class ServerFront : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 250;

    // Mirrors `server`, which must outlive this.
    explicit ServerFront(TavServer &server, QObject *parent = nullptr);

    bool isListening() const { return m_status.listening; }
    quint16 port() const { return m_status.port; }
    int clientCount() const { return m_status.clients; }
    QAbstractSocket::SocketError serverError() const { return m_status.error; }
    QString errorString() const { return m_status.errorString; }

signals:
    void listening(quint16 port);
    void startFailed();

private:
    struct Status {
        bool listening = false;
        quint16 port = 0;
        int clients = 0;
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        QString errorString;
    };
    static Status statusOf(const TavServer &server);
    void askForStatus();

    TavServer &m_server; // used on its own thread only
    Status m_status;
    QTimer m_refresh;
    CoreRelay m_relay;
};
