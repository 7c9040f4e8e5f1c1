#include "ble_backends/ble_backend.h"

#include "ble_backends/qt_bluetooth_backend.h"
#include "ble_backends/simulated_ble_backend.h"

namespace
{

QVariant bytesOrNull(const std::optional<QByteArray> &bytes)
{
    return bytes ? QVariant(*bytes) : QVariant();
}

} // namespace

BleBackend::BleBackend(BleChannels &channels, QObject *parent)
    : QObject(parent), m_channels(channels)
{
    // Both handlers go with the backend (see the destructor), so `this` is alive when they run.
    m_channels.methods.setMethodCallHandler(
        [this](const QString &method, const QVariant &arguments, MethodChannel::Reply reply) {
            dispatch(method, arguments.toMap(), reply);
        });
    m_channels.scanResults.setStreamHandler(
        [this](const QVariant &, PluginEventChannel::Sink sink) { m_scanSink = std::move(sink); });
}

BleBackend::~BleBackend()
{
    m_channels.methods.setMethodCallHandler({});
    m_channels.scanResults.setStreamHandler({});
}

void BleBackend::dispatch(const QString &method, const QVariantMap &arguments,
                          const MethodChannel::Reply &reply)
{
    const auto text = [&arguments](const char *key) {
        return arguments.value(QLatin1String(key)).toString();
    };
    const QString deviceId = text("deviceId");
    const Answer answer(reply);
    if (method == QLatin1String("isBluetoothAvailable")) {
        reply.success(isBluetoothAvailable());
    } else if (method == QLatin1String("startScan")) {
        startScan(answer);
    } else if (method == QLatin1String("setNotifiable")) {
        setNotifiable(deviceId, text("service"), text("characteristic"),
                      text("bleInputProperty") == BleInputProperty::notification, answer);
    } else if (method == QLatin1String("writeValue")) {
        writeValue(deviceId, text("service"), text("characteristic"),
                   arguments.value(QStringLiteral("value")).toByteArray(), answer);
    } else if (method == QLatin1String("stopScan")) {
        answer.done();
        stopScan();
    } else if (method == QLatin1String("connect")) {
        answer.done();
        connectDevice(deviceId);
    } else if (method == QLatin1String("disconnect")) {
        answer.done();
        disconnectDevice(deviceId);
    } else if (method == QLatin1String("discoverServices")) {
        answer.done();
        discoverServices(deviceId);
    } else if (method == QLatin1String("requestMtu")) {
        answer.done();
        requestMtu(deviceId, arguments.value(QStringLiteral("expectedMtu")).toInt());
    } else {
        answer.fail(QStringLiteral("NotImplemented"), method);
    }
}

void BleBackend::reportScanResult(const QString &name, const QString &deviceId, int rssi,
                                  const std::optional<QByteArray> &manufacturerDataHead,
                                  const std::optional<QByteArray> &manufacturerData)
{
    if (m_scanSink.success)
        m_scanSink.success(
            QVariantMap{{QStringLiteral("name"), name},
                        {QStringLiteral("deviceId"), deviceId},
                        {QStringLiteral("rssi"), rssi},
                        {QStringLiteral("manufacturerDataHead"), bytesOrNull(manufacturerDataHead)},
                        {QStringLiteral("manufacturerData"), bytesOrNull(manufacturerData)}});
}

void BleBackend::reportScanError(const QString &code, const QString &message)
{
    if (m_scanSink.error)
        m_scanSink.error(code, message);
}

void BleBackend::reportConnection(const QString &deviceId, BlueConnectionState state)
{
    m_channels.connector.send(QVariantMap{{QStringLiteral("deviceId"), deviceId},
                                          {QStringLiteral("ConnectionState"), toString(state)}});
}

void BleBackend::reportService(const QString &deviceId, const QString &service,
                               const QStringList &characteristics)
{
    m_channels.connector.send(
        QVariantMap{{QStringLiteral("deviceId"), deviceId},
                    {QStringLiteral("ServiceState"), QStringLiteral("discovered")},
                    {QStringLiteral("service"), service},
                    {QStringLiteral("characteristics"), characteristics}});
}

void BleBackend::reportMtu(const QString &deviceId, int mtu)
{
    m_channels.connector.send(
        QVariantMap{{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("mtuConfig"), mtu}});
}

void BleBackend::reportValue(const QString &deviceId, const QString &characteristic,
                             const QByteArray &value)
{
    m_channels.connector.send(
        QVariant::fromValue(BlueCharacteristicValue{deviceId, characteristic, value}));
}

std::unique_ptr<BleBackend> createBleBackend(const QString &name, BleChannels &channels)
{
    if (name == QLatin1String("simulated"))
        return std::make_unique<SimulatedBleBackend>(channels);
    return std::make_unique<QtBluetoothBackend>(channels);
}
