#include "devices/usb_transport.h"

#include "base/log_categories.h"
#include "stores/models/code_tables.h"
#include "utils/hidapi/frame_cutter.h"

namespace
{

constexpr int kConfigAnswerSize = 16;

// "I", the acceleration and angular-rate codes at bytes 1 and 2, the data-rate code at byte 10,
// and "\n" at byte 15; every code one the device speaks.
bool isConfigAnswer(const QByteArray &answer)
{
    return answer.size() == kConfigAnswerSize && answer.front() == 'I' && answer.back() == '\n' &&
           accScaleCodes.hasCode(quint8(answer[1])) && gyrScaleCodes.hasCode(quint8(answer[2])) &&
           dataRateCodes.hasCode(quint8(answer[10]));
}

} // namespace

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
    // A streaming device answers behind the samples it sent before: drop those first.
    auto draining = self->m_hid->discardPending();
    const int discarded = co_await draining;
    if (!self)
        co_return std::nullopt;
    if (discarded > 0)
        qCInfo(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Discarded %1 pending input bytes before the config request")
                   .arg(discarded);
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
    auto reading = self->m_hid->readUntil(kConfigAnswerSize, isConfigAnswer);
    const QByteArray answer = co_await reading;
    if (!self)
        co_return std::nullopt;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Read Config read resp: ") + byteList(answer);
    if (answer.size() < kConfigAnswerSize) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Received invalid config response: length=%1")
                   .arg(answer.size());
        co_return std::nullopt;
    }
    if (!isConfigAnswer(answer)) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Received invalid config response: wrong shape %1 (want 16 "
                              "bytes from \"I\" to \"\\n\" with known range and rate codes)")
                   .arg(byteList(answer));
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
    // Queued: whoever handles lost() may delete this transport and its HID.
    connect(
        m_hid.get(), &HID::readFailed, this,
        [this](const QString &error) {
            qCWarning(lcDevicesPage).noquote() << QStringLiteral("[USB] Device lost: ") + error;
            emit lost();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    m_hid->tavRead();
}

QCoro::Task<> UsbTransport::disconnectDevice()
{
    if (m_hid)
        m_hid->close();
    co_return;
}
