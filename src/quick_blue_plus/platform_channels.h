#pragma once

#include <QFuture>
#include <QObject>
#include <QVariant>

#include <functional>
#include <stdexcept>

// In-process stand-ins for the named channels a native plugin would answer on. Everything is
// delivered on the event loop in a later turn, in sending order, carrying plain Qt values (null,
// bool, integer, text, bytes, list, map) or, for the notified values of the BLE plugin, a
// BlueCharacteristicValue.

// An error reply to a method call.
class PlatformError : public std::runtime_error
{
public:
    PlatformError(const QString &code, const QString &message)
        : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()), code(code)
    {
    }
    const QString code;
};

// Method calls with a reply, from the application to the plugin.
class MethodChannel : public QObject
{
    Q_OBJECT
public:
    // The plugin answers every call exactly once, now or later, through the Reply.
    struct Reply {
        std::function<void(const QVariant &value)> success;
        std::function<void(const QString &code, const QString &message)> error;
    };
    using Handler =
        std::function<void(const QString &method, const QVariant &arguments, Reply reply)>;

    void setMethodCallHandler(Handler handler) { m_handler = std::move(handler); }
    // The reply, or a PlatformError; a call nobody handles fails with code "MissingPlugin".
    QFuture<QVariant> invokeMethod(const QString &method, const QVariant &arguments = {});

private:
    Handler m_handler;
};

// An event stream from the plugin to the application.
class PluginEventChannel : public QObject
{
    Q_OBJECT
public:
    struct Sink {
        std::function<void(const QVariant &event)> success;
        std::function<void(const QString &code, const QString &message)> error;
    };
    using ListenHandler = std::function<void(const QVariant &arguments, Sink sink)>;

    // The plugin side: called when the application starts listening.
    void setStreamHandler(ListenHandler onListen) { m_onListen = std::move(onListen); }
    // The application side: events (and error events) arrive in later turns of the event loop.
    void listen(const QVariant &arguments, std::function<void(const QVariant &event)> onEvent,
                std::function<void(const QString &error)> onError);

private:
    ListenHandler m_onListen;
};

// One-way messages from the plugin to the application.
class BasicMessageChannel : public QObject
{
    Q_OBJECT
public:
    void setMessageHandler(std::function<void(const QVariant &message)> handler)
    {
        m_handler = std::move(handler);
    }
    // Delivered to the handler in a later turn; dropped when there is none.
    void send(const QVariant &message);

private:
    std::function<void(const QVariant &message)> m_handler;
};

// The three channels of the BLE plugin, named as the plugin knows them. The application owns one
// set and hands it to what answers the plugin's side and to the BLE service; tests make their own.
struct BleChannels {
    static inline const QString kMethodChannel = QStringLiteral("quick_blue_plus/method");
    static inline const QString kScanResultChannel =
        QStringLiteral("quick_blue_plus/event.scanResult");
    static inline const QString kConnectorChannel =
        QStringLiteral("quick_blue_plus/message.connector");

    BleChannels();

    MethodChannel methods;
    PluginEventChannel scanResults;
    BasicMessageChannel connector;
};
