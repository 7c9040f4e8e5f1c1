#pragma once

#include "quick_blue_plus/blue_types.h"
#include "quick_blue_plus/pending_answer.h"
#include "quick_blue_plus/platform_channels.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <memory>

// The application's end of the BLE plugin channels: requests go out as method calls, scan results
// come in as events, and the plugin's connector messages reach the handlers. It answers the
// connector channel for as long as it lives.
class MethodChannelQuickBluePlus
{
public:
    using ConnectionHandler =
        std::function<void(const QString &deviceId, BlueConnectionState state)>;
    using ServiceHandler = std::function<void(const QString &deviceId, const QString &service,
                                              const QStringList &characteristics)>;
    using ValueHandler = std::function<void(const QString &deviceId, const QString &characteristic,
                                            const QByteArray &value)>;
    using ScanResultListener = std::function<void(const BlueScanResult &result)>;
    using ScanErrorListener = std::function<void(const QString &error)>;

    // Its requests' time-outs run on `clock`.
    MethodChannelQuickBluePlus(BleChannels &channels, Clock &clock);
    ~MethodChannelQuickBluePlus();
    MethodChannelQuickBluePlus(const MethodChannelQuickBluePlus &) = delete;
    MethodChannelQuickBluePlus &operator=(const MethodChannelQuickBluePlus &) = delete;

    ConnectionHandler onConnectionChanged;
    ServiceHandler onServiceDiscovered;
    ValueHandler onValueChanged;

    // A malformed result goes to `onMalformed`; an error event of the plugin (the scan could not
    // run or stopped) to `onFailure`.
    void listenScanResults(ScanResultListener onResult, ScanErrorListener onMalformed,
                           ScanErrorListener onFailure);
    QCoro::Task<bool> isBluetoothAvailable();
    void startScan();
    void stopScan();
    void connect(const QString &deviceId);
    void disconnect(const QString &deviceId);
    void discoverServices(const QString &deviceId);
    QCoro::Task<> setNotifiable(const QString &deviceId, const QString &service,
                                const QString &characteristic, const QString &property);
    // The next MTU the plugin reports for the device; throws when none comes within `timeoutMs`.
    QCoro::Task<int> requestMtu(const QString &deviceId, int expectedMtu, int timeoutMs);
    QCoro::Task<> writeValue(const QString &deviceId, const QString &service,
                             const QString &characteristic, const QByteArray &value,
                             const QString &property);

    // Dispatches one connector message (public for tests of the dispatch order): a map, or a
    // BlueCharacteristicValue.
    void handleConnectorMessage(const QVariant &message);

private:
    struct MtuRequest {
        QString deviceId;
        std::weak_ptr<PendingAnswer<int>> answer;
    };

    // Sends a call whose reply is only logged (when `successText` is set) or dropped.
    void send(const QString &method, const QVariantMap &arguments,
              const char *successText = nullptr);
    // An MTU report answers the oldest waiting request for the device it names, or for any
    // device when it names none; nobody waits for it after a time-out.
    void answerMtuRequest(const std::optional<QString> &deviceId, int mtu);

    BleChannels &m_channels;
    Clock &m_clock;
    QList<MtuRequest> m_mtuRequests; // oldest first
};
