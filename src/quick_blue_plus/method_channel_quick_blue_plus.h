#pragma once

#include "quick_blue_plus/pending_answer.h"
#include "quick_blue_plus/quick_blue_plus_platform.h"

#include <QList>

// The platform over the three named channels of the BLE plugin.
class MethodChannelQuickBluePlus : public QuickBluePlusPlatform
{
public:
    static inline const QString kMethodChannel = QStringLiteral("quick_blue_plus/method");
    static inline const QString kScanResultChannel =
        QStringLiteral("quick_blue_plus/event.scanResult");
    static inline const QString kConnectorChannel =
        QStringLiteral("quick_blue_plus/message.connector");

    MethodChannelQuickBluePlus();

    void listenScanResults(ScanResultListener onResult, ScanErrorListener onMalformed,
                           ScanErrorListener onFailure) override;
    QCoro::Task<bool> isBluetoothAvailable() override;
    void startScan() override;
    void stopScan() override;
    void connect(const QString &deviceId) override;
    void disconnect(const QString &deviceId) override;
    void discoverServices(const QString &deviceId) override;
    QCoro::Task<> setNotifiable(const QString &deviceId, const QString &service,
                                const QString &characteristic, const QString &property) override;
    QCoro::Task<int> requestMtu(const QString &deviceId, int expectedMtu, int timeoutMs) override;
    QCoro::Task<> writeValue(const QString &deviceId, const QString &service,
                             const QString &characteristic, const QByteArray &value,
                             const QString &property) override;

    // Dispatches one connector message (public for tests of the dispatch order): a map, or a
    // BlueCharacteristicValue.
    void handleConnectorMessage(const QVariant &message);
    // What a backend calls for every notified value.
    static void reportValue(const QString &deviceId, const QString &characteristic,
                            const QByteArray &value);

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

    QList<MtuRequest> m_mtuRequests; // oldest first
};
