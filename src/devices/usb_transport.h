#pragma once

#include "devices/device_transport.h"
#include "devices/usb_sensor_slots.h"
#include "utils/hidapi/hid.h"

#include <QPointer>

#include <memory>

// A Tavolin sensor on USB HID: the feature report and start commands, the configuration read
// through the "I" command, "D" configuration reports, and the 16-byte frames of its stream. It
// opens the sensor node that its record's slot picks, so that each card has its own sensor.
class UsbTransport : public DeviceTransport
{
    Q_OBJECT
public:
    // `record` stays alive as long as this transport (its link holds both).
    UsbTransport(const Tavolin &record, std::shared_ptr<UsbSensorSlots> sensorSlots,
                 std::shared_ptr<HidApi> api, QObject *parent = nullptr);
    ~UsbTransport() override;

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
    static QCoro::Task<std::optional<DeviceConfig>> readConfig(QPointer<UsbTransport> self,
                                                               DeviceConfig cached);
    static QCoro::Task<bool> writeConfig(QPointer<UsbTransport> self, DeviceConfig config);
    void close();

    const Tavolin &m_record;
    std::shared_ptr<UsbSensorSlots> m_slots;
    quint16 m_vendorId;
    quint16 m_productId;
    QString m_sampleId; // what its samples carry as "deviceId", once open
    QByteArray m_path;  // the node open
    std::shared_ptr<HidApi> m_api;
    std::unique_ptr<HID> m_hid;
};
