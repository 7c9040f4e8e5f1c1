#include "server/client_seats.h"

#include "server/http_request_head.h"

QByteArray ClientSeats::holder(const HttpRequestHead &request, const QHostAddress &peer)
{
    // Browsers always send the page's Origin with a WebSocket handshake, and a page cannot
    // change it.
    const QByteArray origin = request.value("origin");
    return origin.isEmpty() ? "address " + peer.toString().toUtf8() : "origin " + origin;
}

void ClientSeats::release(const QByteArray &holder)
{
    const auto seats = m_taken.find(holder);
    if (seats != m_taken.end() && --*seats <= 0)
        m_taken.erase(seats);
}
