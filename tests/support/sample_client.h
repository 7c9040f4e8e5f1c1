#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <array>

// A sample as a WebSocket client of the data server got it.
struct ReceivedSample {
    QString deviceId;
    QString value;
    std::array<double, 3> acc{};
    std::array<double, 3> gyr{};

    // The sequence number the gadget put in the frame: the value's last 8 hexadecimal digits.
    quint32 sequence() const { return value.mid(24, 8).toUInt(nullptr, 16); }
};

// A WebSocket client of the data server that keeps every sample it gets, in order, and every
// text it could not read as one.
class SampleClient : public QObject
{
    Q_OBJECT
public:
    explicit SampleClient(const QUrl &url, QObject *parent = nullptr);

    bool greeted() const { return m_greeted; }
    // The samples of `deviceId`, in the order they came.
    QList<ReceivedSample> samplesOf(const QString &deviceId) const
    {
        return m_samples.value(deviceId);
    }
    QStringList deviceIds() const { return m_samples.keys(); }
    QStringList unreadable() const { return m_unreadable; }
    // Forgets the samples got so far.
    void clear() { m_samples.clear(); }

private:
    void take(const QString &text);

    QWebSocket m_socket;
    bool m_greeted = false;
    QMap<QString, QList<ReceivedSample>> m_samples; // by "deviceId"
    QStringList m_unreadable;
};
