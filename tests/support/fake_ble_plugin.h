#pragma once

#include "quick_blue_plus/method_channel_quick_blue_plus.h"
#include "quick_blue_plus/platform_channels.h"

#include <QList>
#include <QPair>
#include <QVariant>

// A scripted stand-in for the native BLE plugin: records every request, answers
// "isBluetoothAvailable" as told and everything else with null, and lets the test send scan
// results and connector messages.
class FakeBlePlugin
{
public:
    bool available = true;
    QList<QPair<QString, QVariantMap>> calls;
    // Called after each request is recorded, to script the plugin's reports.
    std::function<void(const QString &method, const QVariantMap &arguments)> respond;

    FakeBlePlugin()
    {
        MethodChannel::named(MethodChannelQuickBluePlus::kMethodChannel)
            .setMethodCallHandler([this](const QString &method, const QVariant &arguments,
                                         MethodChannel::Reply reply) {
                calls.append({method, arguments.toMap()});
                if (respond)
                    respond(method, arguments.toMap());
                reply.success(method == QLatin1String("isBluetoothAvailable") ? QVariant(available)
                                                                              : QVariant());
            });
        PluginEventChannel::named(MethodChannelQuickBluePlus::kScanResultChannel)
            .setStreamHandler(
                [this](const QVariant &, PluginEventChannel::Sink sink) { m_sink = sink; });
    }
    ~FakeBlePlugin()
    {
        MethodChannel::named(MethodChannelQuickBluePlus::kMethodChannel).setMethodCallHandler({});
        PluginEventChannel::named(MethodChannelQuickBluePlus::kScanResultChannel)
            .setStreamHandler({});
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
    static void connector(const QVariantMap &message)
    {
        BasicMessageChannel::named(MethodChannelQuickBluePlus::kConnectorChannel).send(message);
    }
    static void connection(const QString &id, const QString &state)
    {
        connector({{QStringLiteral("deviceId"), id}, {QStringLiteral("ConnectionState"), state}});
    }
    static void service(const QString &id, const QString &uuid, const QStringList &characteristics)
    {
        connector({{QStringLiteral("deviceId"), id},
                   {QStringLiteral("ServiceState"), QStringLiteral("discovered")},
                   {QStringLiteral("service"), uuid},
                   {QStringLiteral("characteristics"), characteristics}});
    }
    static void value(const QString &id, const QString &characteristic, const QByteArray &bytes)
    {
        connector({{QStringLiteral("deviceId"), id},
                   {QStringLiteral("characteristicValue"),
                    QVariantMap{{QStringLiteral("characteristic"), characteristic},
                                {QStringLiteral("value"), bytes}}}});
    }

private:
    PluginEventChannel::Sink m_sink;
};
