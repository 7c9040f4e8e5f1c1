#include "devices/usb_transport.h"

#include "base/log_categories.h"
#include "stores/models/code_tables.h"
#include "utils/hidapi/frame_cutter.h"

UsbTransport::UsbTransport(quint16 vendorId, quint16 productId, std::shared_ptr<HidApi> api,
                           QObject *parent)
    : DeviceTransport(parent), m_vendorId(vendorId), m_productId(productId), m_api(std::move(api))
{
}

QCoro::Task<> UsbTransport::initTav()
{
    return open(this);
}

QCoro::Task<std::optional<DeviceConfig>> UsbTransport::connectTav()
{
    return sendStartCommands(this);
}

QCoro::Task<std::optional<DeviceConfig>> UsbTransport::getTavConfig(DeviceConfig)
{
    return readConfig(this);
}

QCoro::Task<bool> UsbTransport::applyConfig(DeviceConfig config)
{
    return writeConfig(this, config);
}

QCoro::Task<> UsbTransport::open(QPointer<UsbTransport> self)
{
    qCInfo(lcDevicesPage).noquote() << QStringLiteral("[USB] Creating HID device: VID=%1, PID=%2")
                                           .arg(self->m_vendorId)
                                           .arg(self->m_productId);
    self->m_hid = std::make_unique<HID>(self->m_vendorId, self->m_productId, self->m_api);
    qCInfo(lcDevicesPage) << "[USB] Opening HID device...";
    const int result = self->m_hid->open();
    if (result < 0)
        throw TransportError("Failed to open HID device: result=" + std::to_string(result));
    qCInfo(lcDevicesPage) << "[USB] HID device opened successfully";
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Sending feature report: ") + byteList(kUsbFeatureReport);
    auto sent = self->m_hid->sendFeatureReport(kUsbFeatureReport);
    const int featureResult = co_await sent;
    if (!self)
        co_return;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Feature report sent, result: %1").arg(featureResult);
}

QCoro::Task<std::optional<DeviceConfig>>
UsbTransport::sendStartCommands(QPointer<UsbTransport> self)
{
    for (const char command : {'0', '2', 'H'}) {
        const QByteArray report = usbReport(QByteArray(1, command) + '\n');
        auto written = self->m_hid->write(report);
        const int result = co_await written;
        if (!self)
            co_return std::nullopt;
        qCDebug(lcDevicesPage).noquote()
            << QStringLiteral("write req: %1 (Actaully transfer to string), res: %2")
                   .arg(byteList(report))
                   .arg(result);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<DeviceConfig>> UsbTransport::readConfig(QPointer<UsbTransport> self)
{
    const QByteArray request = usbReport(QByteArrayLiteral("I\n"));
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Read Config request: ") + byteList(request);
    auto written = self->m_hid->write(request);
    const int result = co_await written;
    if (!self)
        co_return std::nullopt;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Read Config response: %1").arg(result);
    if (result < 1) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Failed to write config request, result: %1").arg(result);
        co_return std::nullopt;
    }
    qCInfo(lcDevicesPage) << "[USB] Starting readUntil for config response (this may take time)...";
    auto reading = self->m_hid->readUntil();
    const QByteArray answer = co_await reading;
    if (!self)
        co_return std::nullopt;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Read Config read resp: ") + byteList(answer);
    if (answer.size() <= 10) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Received invalid config response: length=%1")
                   .arg(answer.size());
        co_return std::nullopt;
    }
    const DeviceConfig config{accScaleCodes.keyFor(quint8(answer[1])),
                              gyrScaleCodes.keyFor(quint8(answer[2])),
                              dataRateCodes.keyFor(quint8(answer[10]))};
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Config parsed: accScale=%1, gyrScale=%2, dataRate=%3")
               .arg(config.accScale)
               .arg(config.gyrScale)
               .arg(config.dataRate);
    co_return config;
}

QCoro::Task<bool> UsbTransport::writeConfig(QPointer<UsbTransport> self, DeviceConfig config)
{
    const QByteArray report = usbSetConfigReport(config.accScale, config.gyrScale, config.dataRate);
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Set Config request: ") + byteList(report);
    int result = -1; // a device that could not be opened takes no commands
    if (self->m_hid) {
        auto written = self->m_hid->write(report);
        result = co_await written;
    }
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Set Config response: %1").arg(result);
    co_return result > 0;
}

void UsbTransport::startStream()
{
    if (!m_hid)
        return;
    connect(m_hid.get(), &HID::frameReceived, this, [this](const QByteArray &frame) {
        auto event = std::make_shared<SampleEvent>();
        event->deviceId = kDeviceId;
        event->value = frameToHex(frame);
        emit sampleReceived(event);
    });
    m_hid->tavRead();
}

QCoro::Task<> UsbTransport::disconnectDevice()
{
    if (m_hid)
        m_hid->close();
    co_return;
}
