#include "sample_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

std::optional<std::array<double, 3>> triple(const QJsonValue &value)
{
    const QJsonArray array = value.toArray();
    if (array.size() != 3)
        return std::nullopt;
    return std::array<double, 3>{array[0].toDouble(), array[1].toDouble(), array[2].toDouble()};
}

} // namespace

SampleClient::SampleClient(const QUrl &url, QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &SampleClient::take);
    m_socket.open(url);
}

void SampleClient::take(const QString &text)
{
    if (!m_greeted && text == QLatin1String("hello!")) {
        m_greeted = true;
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const auto acc = triple(object.value(QLatin1String("acc")));
    const auto gyr = triple(object.value(QLatin1String("gyr")));
    const QString value = object.value(QLatin1String("value")).toString();
    if (!acc || !gyr || value.size() != 32) {
        m_unreadable << text;
        return;
    }
    const QString deviceId = object.value(QLatin1String("deviceId")).toString();
    m_samples[deviceId].append({deviceId, value, *acc, *gyr});
}
