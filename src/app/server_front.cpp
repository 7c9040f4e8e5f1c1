#include "app/server_front.h"

#include "server/tav_server.h"

ServerFront::ServerFront(TavServer &server, QObject *parent)
    : QObject(parent), m_server(server), m_relay(&server)
{
    m_status = callOn(&server, [this, &server] {
        connect(&server, &TavServer::listening, m_relay.get(), [this, &server](quint16 port) {
            postTo(this, [this, status = statusOf(server), port] {
                m_status = status;
                emit listening(port);
            });
        });
        connect(&server, &TavServer::startFailed, m_relay.get(), [this, &server] {
            postTo(this, [this, status = statusOf(server)] {
                m_status = status;
                emit startFailed();
            });
        });
        return statusOf(server);
    });
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ServerFront::askForStatus);
    m_refresh.start();
}

ServerFront::Status ServerFront::statusOf(const TavServer &server)
{
    return {server.isListening(), server.port(), server.clientCount(), server.serverError(),
            server.errorString()};
}

void ServerFront::askForStatus()
{
    postTo(m_relay.get(), [this, &server = m_server] {
        postTo(this, [this, status = statusOf(server)] { m_status = status; });
    });
}
