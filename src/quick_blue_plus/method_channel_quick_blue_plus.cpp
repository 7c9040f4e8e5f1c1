#include "quick_blue_plus/method_channel_quick_blue_plus.h"

#include <QCoro/QCoroFuture>

#include <cstdio>

namespace
{

QString requiredText(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        throw MalformedMessage(std::string("connector message: \"") + key + "\" is not a text");
    return value.toString();
}

void printLine(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

MethodChannelQuickBluePlus::MethodChannelQuickBluePlus(BleChannels &channels, Clock &clock)
    : m_channels(channels), m_clock(clock)
{
    m_channels.connector.setMessageHandler(
        [this](const QVariant &message) { handleConnectorMessage(message); });
}

MethodChannelQuickBluePlus::~MethodChannelQuickBluePlus()
{
    m_channels.connector.setMessageHandler({});
}

void MethodChannelQuickBluePlus::handleConnectorMessage(const QVariant &message)
{
    if (message.metaType() == QMetaType::fromType<BlueCharacteristicValue>()) {
        const auto &notified = *static_cast<const BlueCharacteristicValue *>(message.constData());
        if (onValueChanged)
            onValueChanged(notified.deviceId, notified.characteristic, notified.value);
        return;
    }
    const QVariantMap map = message.toMap();
    const auto present = [&](const char *key) {
        const QVariant value = map.value(QLatin1String(key));
        return value.isValid() && !value.isNull();
    };
    try {
        if (present("ConnectionState")) {
            const QString deviceId = requiredText(map, "deviceId");
            const BlueConnectionState state =
                parseConnectionState(requiredText(map, "ConnectionState"));
            if (onConnectionChanged)
                onConnectionChanged(deviceId, state);
        } else if (present("ServiceState")) {
            if (requiredText(map, "ServiceState") != QLatin1String("discovered"))
                return;
            const QString deviceId = requiredText(map, "deviceId");
            const QString service = requiredText(map, "service");
            const QVariant list = map.value(QStringLiteral("characteristics"));
            if (list.typeId() != QMetaType::QVariantList && list.typeId() != QMetaType::QStringList)
                throw MalformedMessage("connector message: \"characteristics\" is not a list");
            QStringList characteristics;
            for (const QVariant &item : list.toList()) {
                if (item.typeId() != QMetaType::QString)
                    throw MalformedMessage("connector message: a characteristic is not a text");
                characteristics << item.toString();
            }
            if (onServiceDiscovered)
                onServiceDiscovered(deviceId, service, characteristics);
        } else if (present("characteristicValue")) {
            const QString deviceId = requiredText(map, "deviceId");
            const QVariant inner = map.value(QStringLiteral("characteristicValue"));
            if (inner.typeId() != QMetaType::QVariantMap)
                throw MalformedMessage("connector message: \"characteristicValue\" is not a map");
            const QVariantMap value = inner.toMap();
            const QString characteristic = requiredText(value, "characteristic");
            const QVariant raw = value.value(QStringLiteral("value"));
            QByteArray bytes;
            if (raw.typeId() == QMetaType::QByteArray) {
                bytes = raw.toByteArray();
            } else if (raw.typeId() == QMetaType::QVariantList) {
                for (const QVariant &item : raw.toList()) {
                    bool ok = false;
                    const int byte = item.toInt(&ok);
                    if (!ok || byte < 0 || byte > 255)
                        throw MalformedMessage("connector message: a value byte is out of range");
                    bytes.append(char(byte));
                }
            } else {
                throw MalformedMessage("connector message: \"value\" is not a list of bytes");
            }
            if (onValueChanged)
                onValueChanged(deviceId, characteristic, bytes);
        } else if (present("mtuConfig")) {
            bool ok = false;
            const int mtu = map.value(QStringLiteral("mtuConfig")).toInt(&ok);
            if (!ok)
                throw MalformedMessage("connector message: \"mtuConfig\" is not an integer");
            answerMtuRequest(present("deviceId") ? std::optional(requiredText(map, "deviceId"))
                                                 : std::nullopt,
                             mtu);
        }
    } catch (const std::exception &error) {
        qWarning("Dropped a BLE connector message: %s", error.what());
    }
}

void MethodChannelQuickBluePlus::listenScanResults(ScanResultListener onResult,
                                                   ScanErrorListener onMalformed,
                                                   ScanErrorListener onFailure)
{
    m_channels.scanResults.listen(
        QVariantMap{{QStringLiteral("name"), QStringLiteral("scanResult")}},
        [onResult, onMalformed](const QVariant &event) {
            try {
                onResult(BlueScanResult::fromMap(event.toMap()));
            } catch (const MalformedMessage &error) {
                onMalformed(QString::fromUtf8(error.what()));
            }
        },
        onFailure);
}

QCoro::Task<bool> MethodChannelQuickBluePlus::isBluetoothAvailable()
{
    auto reply = m_channels.methods.invokeMethod(QStringLiteral("isBluetoothAvailable"));
    const QVariant answer = co_await reply;
    if (answer.typeId() != QMetaType::Bool)
        throw MalformedMessage("isBluetoothAvailable: the reply is not a boolean");
    co_return answer.toBool();
}

void MethodChannelQuickBluePlus::send(const QString &method, const QVariantMap &arguments,
                                      const char *successText)
{
    QFuture<QVariant> reply = m_channels.methods.invokeMethod(method, arguments);
    reply
        .then([successText](const QVariant &) {
            if (successText)
                printLine(successText);
        })
        .onFailed([method](const std::exception &error) {
            qWarning("BLE request %s failed: %s", qPrintable(method), error.what());
        });
}

void MethodChannelQuickBluePlus::startScan()
{
    send(QStringLiteral("startScan"), {}, "startScan invokeMethod success");
}

void MethodChannelQuickBluePlus::stopScan()
{
    send(QStringLiteral("stopScan"), {}, "stopScan invokeMethod success");
}

void MethodChannelQuickBluePlus::connect(const QString &deviceId)
{
    send(QStringLiteral("connect"), {{QStringLiteral("deviceId"), deviceId}});
}

void MethodChannelQuickBluePlus::disconnect(const QString &deviceId)
{
    send(QStringLiteral("disconnect"), {{QStringLiteral("deviceId"), deviceId}});
}

void MethodChannelQuickBluePlus::discoverServices(const QString &deviceId)
{
    send(QStringLiteral("discoverServices"), {{QStringLiteral("deviceId"), deviceId}});
}

QCoro::Task<> MethodChannelQuickBluePlus::setNotifiable(const QString &deviceId,
                                                        const QString &service,
                                                        const QString &characteristic,
                                                        const QString &property)
{
    send(QStringLiteral("setNotifiable"), {{QStringLiteral("deviceId"), deviceId},
                                           {QStringLiteral("service"), service},
                                           {QStringLiteral("characteristic"), characteristic},
                                           {QStringLiteral("bleInputProperty"), property}});
    co_return;
}

QCoro::Task<int> MethodChannelQuickBluePlus::requestMtu(const QString &deviceId, int expectedMtu,
                                                        int timeoutMs)
{
    // Waiting before asking, so that the report is never missed.
    const auto answer = PendingAnswer<int>::create(m_clock, std::chrono::milliseconds(timeoutMs));
    m_mtuRequests.removeIf([](const MtuRequest &request) {
        const auto waiting = request.answer.lock();
        return !waiting || waiting->isSettled();
    });
    m_mtuRequests.append({deviceId, answer});
    send(QStringLiteral("requestMtu"),
         {{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("expectedMtu"), expectedMtu}});
    const std::optional<int> mtu = co_await *answer;
    if (!mtu)
        throw std::runtime_error("no MTU report within " + std::to_string(timeoutMs) + " ms");
    co_return *mtu;
}

void MethodChannelQuickBluePlus::answerMtuRequest(const std::optional<QString> &deviceId, int mtu)
{
    for (auto request = m_mtuRequests.begin(); request != m_mtuRequests.end(); ++request) {
        const auto answer = request->answer.lock();
        if (!answer || answer->isSettled() || (deviceId && request->deviceId != *deviceId))
            continue;
        m_mtuRequests.erase(request);
        answer->give(mtu);
        return;
    }
}

QCoro::Task<> MethodChannelQuickBluePlus::writeValue(const QString &deviceId,
                                                     const QString &service,
                                                     const QString &characteristic,
                                                     const QByteArray &value,
                                                     const QString &property)
{
    send(QStringLiteral("writeValue"), {{QStringLiteral("deviceId"), deviceId},
                                        {QStringLiteral("service"), service},
                                        {QStringLiteral("characteristic"), characteristic},
                                        {QStringLiteral("value"), value},
                                        {QStringLiteral("bleOutputProperty"), property}});
    co_return;
}
