#pragma once

#include "quick_blue_plus/quick_blue_plus_platform.h"

// The BLE facade: every operation goes to the platform instance read at its first use.
class QuickBluePlus
{
public:
    static void setConnectionHandler(QuickBluePlusPlatform::ConnectionHandler handler);
    static void setServiceHandler(QuickBluePlusPlatform::ServiceHandler handler);
    static void setValueHandler(QuickBluePlusPlatform::ValueHandler handler);
    // Scan results as the plugin reports them; a malformed one reaches `onMalformed` instead,
    // and the plugin's scan errors `onFailure`.
    static void listenScanResults(QuickBluePlusPlatform::ScanResultListener onResult,
                                  QuickBluePlusPlatform::ScanErrorListener onMalformed,
                                  QuickBluePlusPlatform::ScanErrorListener onFailure);

    static QCoro::Task<bool> isBluetoothAvailable();
    static void startScan();
    static void stopScan();
    static void connect(const QString &deviceId);
    static void disconnect(const QString &deviceId);
    static void discoverServices(const QString &deviceId);
    static QCoro::Task<> setNotifiable(const QString &deviceId, const QString &service,
                                       const QString &characteristic, const QString &property);
    static QCoro::Task<int> requestMtu(const QString &deviceId, int expectedMtu, int timeoutMs);
    static QCoro::Task<> writeValue(const QString &deviceId, const QString &service,
                                    const QString &characteristic, const QByteArray &value,
                                    const QString &property);

private:
    static QuickBluePlusPlatform &platform();
};
