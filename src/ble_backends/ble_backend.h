#pragma once

#include "quick_blue_plus/blue_types.h"
#include "quick_blue_plus/platform_channels.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

// What answers the BLE plugin channels (real devices, or simulated ones), as typed calls. For as
// long as it lives it is registered on the channels: each method call is decoded here into one
// call of the interface below, and what the backend reports goes back as the plugin's scan-result
// events and connector messages.
class BleBackend : public QObject
{
    Q_OBJECT
public:
    // Answers one request of the application, once, now or later.
    class Answer
    {
    public:
        explicit Answer(MethodChannel::Reply reply) : m_reply(std::move(reply)) {}
        void done() const { m_reply.success(QVariant()); }
        void fail(const QString &code, const QString &message) const
        {
            m_reply.error(code, message);
        }

    private:
        MethodChannel::Reply m_reply;
    };

    ~BleBackend() override;

    virtual bool isBluetoothAvailable() = 0;
    virtual void startScan(const Answer &answer) = 0;
    virtual void stopScan() = 0;
    virtual void connectDevice(const QString &deviceId) = 0;
    // Also cancels a connection under way.
    virtual void disconnectDevice(const QString &deviceId) = 0;
    virtual void discoverServices(const QString &deviceId) = 0;
    // Turns the characteristic's notifications on or off.
    virtual void setNotifiable(const QString &deviceId, const QString &service,
                               const QString &characteristic, bool notify,
                               const Answer &answer) = 0;
    virtual void requestMtu(const QString &deviceId, int expectedMtu) = 0;
    // Writes with response.
    virtual void writeValue(const QString &deviceId, const QString &service,
                            const QString &characteristic, const QByteArray &value,
                            const Answer &answer) = 0;

protected:
    BleBackend(BleChannels &channels, QObject *parent);

    // What the backend reports; a scan result or scan error while nobody listens is dropped.
    void reportScanResult(const QString &name, const QString &deviceId, int rssi,
                          const std::optional<QByteArray> &manufacturerDataHead,
                          const std::optional<QByteArray> &manufacturerData);
    void reportScanError(const QString &code, const QString &message);
    void reportConnection(const QString &deviceId, BlueConnectionState state);
    void reportService(const QString &deviceId, const QString &service,
                       const QStringList &characteristics);
    void reportMtu(const QString &deviceId, int mtu);
    void reportValue(const QString &deviceId, const QString &characteristic,
                     const QByteArray &value);

private:
    void dispatch(const QString &method, const QVariantMap &arguments,
                  const MethodChannel::Reply &reply);

    BleChannels &m_channels;
    PluginEventChannel::Sink m_scanSink;
};

// Creates what answers `channels`: "simulated" gives virtual Tavolin devices, anything else real
// devices through Qt Bluetooth. Create it before the BLE service.
std::unique_ptr<BleBackend> createBleBackend(const QString &name, BleChannels &channels);
