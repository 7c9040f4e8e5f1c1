#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>

struct HttpRequestHead;

// The data server's WebSocket clients counted by who holds them: the web page they come from (the
// request's Origin) or, for a client that names no Origin, its address. One holder may hold at
// most kMaxPerHolder of them, so that no page can take every connection the server keeps and
// lock the Scratch editor out.
class ClientSeats
{
public:
    static constexpr int kMaxPerHolder = 64;

    // Who a request from `peer` counts against, as the log names it: "origin https://..." or
    // "address 127.0.0.1".
    static QByteArray holder(const HttpRequestHead &request, const QHostAddress &peer);

    bool isFull(const QByteArray &holder) const { return m_taken.value(holder) >= kMaxPerHolder; }
    void take(const QByteArray &holder) { ++m_taken[holder]; }
    void release(const QByteArray &holder);

private:
    QHash<QByteArray, int> m_taken;
};
