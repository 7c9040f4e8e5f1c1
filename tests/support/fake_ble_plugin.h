/*
 * Takes the native side of the BLE channels: requests from the app end in a list the test can
 * read, and the test's calls go back as scan results or connector messages. The constructor
 * installs the handlers on channels it does not own, and the destructor takes them off again. Scan
 * reports need the sink that arrives when the app starts to listen.
 */
#pragma once

#include "quick_blue_plus/platform_channels.h"

#include <QList>
#include <QPair>
#include <QVariant>

// A scripted stand-in for the native BLE plugin on the channels it is given: records every
// request, answers "isBluetoothAvailable" as told and everything else with null, and lets the test
// send scan results and connector messages.
class FakeBlePlugin
{
public:
    // Read at each request, so a test may change it between two calls.
    bool available = true;
    QList<QPair<QString, QVariantMap>> calls;
    // Called after each request is recorded, to script the plugin's reports.
    std::function<void(const QString &method, const QVariantMap &arguments)> respond;

    explicit FakeBlePlugin(BleChannels &channels) : m_channels(channels)
    {
        m_channels.methods.setMethodCallHandler(
            [this](const QString &method, const QVariant &arguments, MethodChannel::Reply reply) {
                calls.append({method, arguments.toMap()});
                // Runs before the reply is sent, so what the script reports from here goes out
                // ahead of the answer to the request.
                if (respond)
                    respond(method, arguments.toMap());
                reply.success(method == QLatin1String("isBluetoothAvailable") ? QVariant(available)
                                                                              : QVariant());
            });
        // Keeps the sink from the latest call of the handler. scanResult() and scanError() send
        // through it, so a test has to wait until listening() is true before using them.
        m_channels.scanResults.setStreamHandler(
            [this](const QVariant &, PluginEventChannel::Sink sink) { m_sink = sink; });
    }
    ~FakeBlePlugin()
    {
        // The handlers capture this object, and the channels may live longer than it does.
        m_channels.methods.setMethodCallHandler({});
        m_channels.scanResults.setStreamHandler({});
    }

    QStringList methods() const
    {
        QStringList out;
        for (const auto &call : calls)
            out << call.first;
        return out;
    }
    bool listening() const { return bool(m_sink.success); }
    void scanResult(const QVariantMap &event) { m_sink.success(event); }
    void scanError(const QString &code, const QString &message) { m_sink.error(code, message); }
    void connector(const QVariantMap &message) { m_channels.connector.send(message); }
    void connection(const QString &id, const QString &state)
    {
        connector({{QStringLiteral("deviceId"), id}, {QStringLiteral("ConnectionState"), state}});
    }
    void service(const QString &id, const QString &uuid, const QStringList &characteristics)
    {
        connector({{QStringLiteral("deviceId"), id},
                   {QStringLiteral("ServiceState"), QStringLiteral("discovered")},
                   {QStringLiteral("service"), uuid},
                   {QStringLiteral("characteristics"), characteristics}});
    }
    void value(const QString &id, const QString &characteristic, const QByteArray &bytes)
    {
        // The characteristic and its bytes sit in a map of their own, one level below the device
        // id, unlike the flat service and connection messages.
        connector({{QStringLiteral("deviceId"), id},
                   {QStringLiteral("characteristicValue"),
                    QVariantMap{{QStringLiteral("characteristic"), characteristic},
                                {QStringLiteral("value"), bytes}}}});
    }

private:
    BleChannels &m_channels;
    PluginEventChannel::Sink m_sink;
};
