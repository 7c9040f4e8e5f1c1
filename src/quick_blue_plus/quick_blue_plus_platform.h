#pragma once

#include "quick_blue_plus/blue_types.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

// What the BLE facade needs of a platform. The default speaks to the plugin over the channels;
// another can be installed before the first use of the facade.
class QuickBluePlusPlatform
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

    virtual ~QuickBluePlusPlatform() = default;

    // The platform every facade call goes to. One per process, as a native plugin is reached
    // through its process-wide named channels.
    static QuickBluePlusPlatform &instance();
    static void setInstance(std::unique_ptr<QuickBluePlusPlatform> platform);

    ConnectionHandler onConnectionChanged;
    ServiceHandler onServiceDiscovered;
    ValueHandler onValueChanged;

    // A malformed result goes to `onMalformed`; an error event of the platform (the scan could
    // not run or stopped) to `onFailure`.
    virtual void listenScanResults(ScanResultListener onResult, ScanErrorListener onMalformed,
                                   ScanErrorListener onFailure) = 0;
    virtual QCoro::Task<bool> isBluetoothAvailable() = 0;
    virtual void startScan() = 0;
    virtual void stopScan() = 0;
    virtual void connect(const QString &deviceId) = 0;
    virtual void disconnect(const QString &deviceId) = 0;
    virtual void discoverServices(const QString &deviceId) = 0;
    virtual QCoro::Task<> setNotifiable(const QString &deviceId, const QString &service,
                                        const QString &characteristic, const QString &property) = 0;
    // The next MTU the platform reports; throws when none comes within `timeoutMs`.
    virtual QCoro::Task<int> requestMtu(const QString &deviceId, int expectedMtu,
                                        int timeoutMs) = 0;
    virtual QCoro::Task<> writeValue(const QString &deviceId, const QString &service,
                                     const QString &characteristic, const QByteArray &value,
                                     const QString &property) = 0;
};
