#pragma once

#include "devices/device_transport.h"
#include "utils/hidapi/hid.h"

#include <QPointer>

#include <memory>

// A Tavolin sensor on USB HID: the feature report and start commands, the configuration read
// through the "I" command, "D" configuration reports, and the 16-byte frames of its stream.
class UsbTransport : public DeviceTransport
{
    Q_OBJECT
public:
    // The device id of every USB sample event.
    static inline const QString kDeviceId = QStringLiteral("Tavolin-hid");

    UsbTransport(quint16 vendorId, quint16 productId, std::shared_ptr<HidApi> api,
                 QObject *parent = nullptr);

    QCoro::Task<> initTav() override;
    QCoro::Task<std::optional<DeviceConfig>> connectTav() override;
    QCoro::Task<std::optional<DeviceConfig>> getTavConfig(DeviceConfig cached) override;
    QCoro::Task<bool> applyConfig(DeviceConfig config) override;
    void startStream() override;
    QCoro::Task<> disconnectDevice() override;

    HID *hid() const { return m_hid.get(); }

private:
    static QCoro::Task<> open(QPointer<UsbTransport> self);
    static QCoro::Task<std::optional<DeviceConfig>> sendStartCommands(QPointer<UsbTransport> self);
    static QCoro::Task<std::optional<DeviceConfig>> readConfig(QPointer<UsbTransport> self);
    static QCoro::Task<bool> writeConfig(QPointer<UsbTransport> self, DeviceConfig config);

    quint16 m_vendorId;
    quint16 m_productId;
    std::shared_ptr<HidApi> m_api;
    std::unique_ptr<HID> m_hid;
};
