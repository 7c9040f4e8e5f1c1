#include "quick_blue_plus/platform_channels.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace
{

// Runs `work` on `context`'s thread in a later turn of its event loop.
template <typename Work> void later(QObject *context, Work &&work)
{
    QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::QueuedConnection);
}

} // namespace

QFuture<QVariant> MethodChannel::invokeMethod(const QString &method, const QVariant &arguments)
{
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> future = promise->future();
    QPointer<MethodChannel> self(this);
    later(this, [self, promise, method, arguments] {
        auto fail = [promise](const QString &code, const QString &message) {
            promise->setException(std::make_exception_ptr(PlatformError(code, message)));
            promise->finish();
        };
        if (!self || !self->m_handler) {
            fail(QStringLiteral("MissingPlugin"),
                 QStringLiteral("No implementation found for method %1 on channel %2")
                     .arg(method, self ? self->objectName() : QString()));
            return;
        }
        auto answered = std::make_shared<bool>(false);
        Reply reply{[self, promise, answered](const QVariant &value) {
                        if (std::exchange(*answered, true))
                            return;
                        later(self, [promise, value] {
                            promise->addResult(value);
                            promise->finish();
                        });
                    },
                    [self, answered, fail](const QString &code, const QString &message) {
                        if (std::exchange(*answered, true))
                            return;
                        later(self, [fail, code, message] { fail(code, message); });
                    }};
        self->m_handler(method, arguments, reply);
    });
    return future;
}

void PluginEventChannel::listen(const QVariant &arguments,
                                std::function<void(const QVariant &event)> onEvent,
                                std::function<void(const QString &error)> onError)
{
    QPointer<PluginEventChannel> self(this);
    later(this, [self, arguments, onEvent, onError] {
        if (!self || !self->m_onListen)
            return;
        Sink sink{[self, onEvent](const QVariant &event) {
                      later(self, [onEvent, event] { onEvent(event); });
                  },
                  [self, onError](const QString &code, const QString &message) {
                      later(self, [onError, code, message] {
                          onError(code + QStringLiteral(": ") + message);
                      });
                  }};
        self->m_onListen(arguments, sink);
    });
}

void BasicMessageChannel::send(const QVariant &message)
{
    QPointer<BasicMessageChannel> self(this);
    later(this, [self, message] {
        if (self && self->m_handler)
            self->m_handler(message);
    });
}

BleChannels::BleChannels()
{
    methods.setObjectName(kMethodChannel);
    scanResults.setObjectName(kScanResultChannel);
    connector.setObjectName(kConnectorChannel);
}
