/*
 * Passes each static call on to one platform object, which does the work and holds the three event
 * handlers. platform() asks QuickBluePlusPlatform::instance() for that object on the first call
 * and keeps the reference, so another platform has to be installed before then. The calls that
 * return a task hand back the platform's own; nothing is awaited here.
 */
#include "quick_blue_plus/quick_blue_plus.h"

QuickBluePlusPlatform &QuickBluePlus::platform()
{
    static QuickBluePlusPlatform &instance = QuickBluePlusPlatform::instance();
    return instance;
}

void QuickBluePlus::setConnectionHandler(QuickBluePlusPlatform::ConnectionHandler handler)
{
    // One handler serves the whole process: setting it again replaces the one before, and the
    // device id it is called with tells the devices apart.
    platform().onConnectionChanged = std::move(handler);
}

void QuickBluePlus::setServiceHandler(QuickBluePlusPlatform::ServiceHandler handler)
{
    platform().onServiceDiscovered = std::move(handler);
}

void QuickBluePlus::setValueHandler(QuickBluePlusPlatform::ValueHandler handler)
{
    platform().onValueChanged = std::move(handler);
}

void QuickBluePlus::listenScanResults(QuickBluePlusPlatform::ScanResultListener onResult,
                                      QuickBluePlusPlatform::ScanErrorListener onMalformed,
                                      QuickBluePlusPlatform::ScanErrorListener onFailure)
{
    platform().listenScanResults(std::move(onResult), std::move(onMalformed), std::move(onFailure));
}

QCoro::Task<bool> QuickBluePlus::isBluetoothAvailable()
{
    return platform().isBluetoothAvailable();
}

void QuickBluePlus::startScan()
{
    platform().startScan();
}

void QuickBluePlus::stopScan()
{
    platform().stopScan();
}

void QuickBluePlus::connect(const QString &deviceId)
{
    platform().connect(deviceId);
}

void QuickBluePlus::disconnect(const QString &deviceId)
{
    platform().disconnect(deviceId);
}

void QuickBluePlus::discoverServices(const QString &deviceId)
{
    platform().discoverServices(deviceId);
}

QCoro::Task<> QuickBluePlus::setNotifiable(const QString &deviceId, const QString &service,
                                           const QString &characteristic, const QString &property)
{
    // The strings go on by reference. A coroutine does not copy what its reference parameters
    // name, so the caller should keep the arguments alive until the task has finished.
    return platform().setNotifiable(deviceId, service, characteristic, property);
}

QCoro::Task<int> QuickBluePlus::requestMtu(const QString &deviceId, int expectedMtu, int timeoutMs)
{
    return platform().requestMtu(deviceId, expectedMtu, timeoutMs);
}

QCoro::Task<> QuickBluePlus::writeValue(const QString &deviceId, const QString &service,
                                        const QString &characteristic, const QByteArray &value,
                                        const QString &property)
{
    return platform().writeValue(deviceId, service, characteristic, value, property);
}
