/*
 * Talks to one USB sensor through hidapi: opening it, sending its commands, reading its
 * configuration and passing its frames on as samples. initTav() comes first, as it creates m_hid,
 * takes a free node from the shared slots and sets the sample id; startStream() then connects the
 * signals and starts reading. The coroutines work through a QPointer, because the transport may be
 * deleted while they wait, and they test it after a wait before touching a member again. close()
 * ends the use of the node and gives it back to the slots.
 */
#include "devices/usb_transport.h"

#include "base/log_categories.h"
#include "devices/usb_driver.h"
#include "stores/models/code_tables.h"
#include "utils/hidapi/frame_cutter.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace
{

// The answer's codes are at bytes 1, 2 and 10; it may be longer.
constexpr int kConfigAnswerSize = 11;

// Byte 1 carries the acceleration code: a frame start there is a stray 0x49 before a sample.
bool isConfigAnswer(const QByteArray &answer)
{
    // The size is tested first, as byte 10 is the last one readConfig() reads and an empty answer
    // has no byte 1.
    return answer.size() >= kConfigAnswerSize && answer[1] != FrameCutter::kFrameStart;
}

// hidapi is initialised by its first call: the links that look for their sensors at the same
// moment take turns.
std::mutex g_enumerationMutex;

} // namespace

UsbTransport::UsbTransport(const Tavolin &record, std::shared_ptr<UsbSensorSlots> sensorSlots,
                           std::shared_ptr<HidApi> api, QObject *parent)
    : DeviceTransport(parent), m_record(record), m_slots(std::move(sensorSlots)),
      m_api(std::move(api))
{
    const auto usb = std::dynamic_pointer_cast<const UsbDevice>(record.device);
    // A record whose device is not a UsbDevice, or that has none, falls back to the ids the driver
    // scans for.
    m_vendorId = usb ? usb->vendorId : UsbDriver::kVendorId;
    m_productId = usb ? usb->productId : UsbDriver::kProductId;
}

UsbTransport::~UsbTransport()
{
    close();
}

void UsbTransport::close()
{
    // Makes a second call harmless, such as the destructor's after disconnectDevice(), and skips a
    // HID that was created but never opened.
    if (!m_hid || !m_hid->isOpen())
        return;
    m_hid->close();
    // Released only after closing, so that no other record is offered the node while it is still
    // open here.
    m_slots->release(m_record, m_path);
}

QCoro::Task<> UsbTransport::initTav()
{
    return open(this);
}

QCoro::Task<std::optional<DeviceConfig>> UsbTransport::connectTav()
{
    return sendStartCommands(this);
}

QCoro::Task<std::optional<DeviceConfig>> UsbTransport::getTavConfig(DeviceConfig cached)
{
    return readConfig(this, cached);
}

QCoro::Task<bool> UsbTransport::applyConfig(DeviceConfig config)
{
    return writeConfig(this, config);
}

QCoro::Task<> UsbTransport::open(QPointer<UsbTransport> self)
{
    qCInfo(lcDevices).noquote() << QStringLiteral("[USB] Creating HID device: VID=%1, PID=%2")
                                       .arg(self->m_vendorId)
                                       .arg(self->m_productId);
    if (!self->m_api)
        self->m_api = HidApi::shared();
    // Created before a node is known, so m_hid is set even when opening fails; its presence alone
    // does not mean an open device.
    self->m_hid = std::make_unique<HID>(self->m_vendorId, self->m_productId, self->m_api);
    qCInfo(lcDevices) << "[USB] Opening HID device...";
    // Enumerating runs on a pool thread to keep the calling thread free. The lambda has its own
    // copies of the API pointer and ids, so it does not depend on this transport staying alive.
    auto listing = QtConcurrent::run(
        [api = self->m_api, vendor = self->m_vendorId, product = self->m_productId] {
            std::lock_guard lock(g_enumerationMutex);
            return api->enumerate(vendor, product);
        });
    const QList<HidNode> nodes = co_await listing;
    if (!self)
        co_return;
    // Taking and opening follow each other without a wait. The node is marked as held at once, so
    // another link whose enumeration listed it too will pass over it.
    const std::optional<HidNode> node = self->m_slots->take(self->m_record, nodes);
    if (!node)
        qCInfo(lcDevices).noquote()
            << QStringLiteral("[USB] None of the %1 Tavolin sensor(s) attached is free to open")
                   .arg(nodes.size());
    // Having no free node counts as a failed open with -1, so both cases end in the same
    // TransportError.
    const int result = node ? self->m_hid->open(node->path) : -1;
    if (result < 0) {
        // Lets other records take the node after a failed open. The slot still remembers it, so a
        // retry of this record looks for the same serial number.
        if (node)
            self->m_slots->release(self->m_record, node->path);
        throw TransportError("Failed to open HID device: result=" + std::to_string(result));
    }
    self->m_path = node->path;
    // take() has already made the slot, so this reads the number given there: 1 gives
    // "Tavolin-hid", 2 gives "Tavolin-hid-2".
    self->m_sampleId = self->m_slots->sampleId(self->m_record);
    qCInfo(lcDevices) << "[USB] HID device opened successfully";
    qCInfo(lcDevices).noquote() << QStringLiteral("[USB] Sending feature report: ") +
                                       byteList(kUsbFeatureReport);
    auto sent = self->m_hid->sendFeatureReport(kUsbFeatureReport);
    // The result is only logged: a feature report that fails does not fail the opening.
    const int featureResult = co_await sent;
    if (!self)
        co_return;
    qCInfo(lcDevices).noquote()
        << QStringLiteral("[USB] Feature report sent, result: %1").arg(featureResult);
}

QCoro::Task<std::optional<DeviceConfig>>
UsbTransport::sendStartCommands(QPointer<UsbTransport> self)
{
    // Sent one after the other, each waiting for the write before it. A failed write is logged and
    // the next command still goes out.
    for (const char command : {'0', '2', 'H'}) {
        const QByteArray report = usbReport(QByteArray(1, command) + '\n');
        auto written = self->m_hid->write(report);
        const int result = co_await written;
        if (!self)
            co_return std::nullopt;
        qCDebug(lcDevices).noquote()
            << QStringLiteral("write req: %1 (Actaully transfer to string), res: %2")
                   .arg(byteList(report))
                   .arg(result);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<DeviceConfig>> UsbTransport::readConfig(QPointer<UsbTransport> self,
                                                                  DeviceConfig cached)
{
    // A streaming device answers behind the samples it sent before: drop those first.
    auto draining = self->m_hid->discardPending();
    const int discarded = co_await draining;
    if (!self)
        co_return std::nullopt;
    if (discarded > 0)
        qCInfo(lcDevices).noquote()
            << QStringLiteral("[USB] Discarded %1 pending input bytes before the config request")
                   .arg(discarded);
    const QByteArray request = usbReport(QByteArrayLiteral("I\n"));
    qCInfo(lcDevices).noquote() << QStringLiteral("[USB] Write Read Config request: ") +
                                       byteList(request);
    auto written = self->m_hid->write(request);
    const int result = co_await written;
    if (!self)
        co_return std::nullopt;
    qCInfo(lcDevices).noquote()
        << QStringLiteral("[USB] Write Read Config response: %1").arg(result);
    // Without a request on its way there is no answer to wait for, so the configuration stays
    // unknown and nothing is written to the sensor.
    if (result < 1) {
        qCWarning(lcDevices).noquote()
            << QStringLiteral("[USB] Failed to write config request, result: %1").arg(result);
        co_return std::nullopt;
    }
    qCInfo(lcDevices) << "[USB] Starting readUntil for config response (this may take time)...";
    auto reading = self->m_hid->readUntil(kConfigAnswerSize, isConfigAnswer);
    const QByteArray answer = co_await reading;
    if (!self)
        co_return std::nullopt;
    qCInfo(lcDevices).noquote() << QStringLiteral("[USB] Write Read Config read resp: ") +
                                       byteList(answer);
    // Tested again on what readUntil() returned, so that a short or empty answer ends here and is
    // not indexed past its end below.
    if (!isConfigAnswer(answer)) {
        // The sensor's settings are unknown: give it the ones its samples will be read with.
        qCWarning(lcDevices).noquote()
            << QStringLiteral("[USB] Received invalid config response: length=%1; writing %2 G, "
                              "%3, %4 Hz to the sensor")
                   .arg(answer.size())
                   .arg(cached.accScale)
                   .arg(cached.gyrScale)
                   .arg(cached.dataRate);
        auto writing = writeConfig(self, cached);
        // Whether this write succeeds is not passed on; the caller gets nothing either way, as no
        // configuration was read.
        co_await writing;
        co_return std::nullopt;
    }
    // Bytes 1, 2 and 10 are turned back from codes into values, in the order of DeviceConfig's
    // fields: acceleration scale, gyroscope scale, data rate.
    const DeviceConfig config{accScaleCodes.keyFor(quint8(answer[1])),
                              gyrScaleCodes.keyFor(quint8(answer[2])),
                              dataRateCodes.keyFor(quint8(answer[10]))};
    qCInfo(lcDevices).noquote() << QStringLiteral(
                                       "[USB] Config parsed: accScale=%1, gyrScale=%2, dataRate=%3")
                                       .arg(config.accScale)
                                       .arg(config.gyrScale)
                                       .arg(config.dataRate);
    co_return config;
}

QCoro::Task<bool> UsbTransport::writeConfig(QPointer<UsbTransport> self, DeviceConfig config)
{
    const QByteArray report = usbSetConfigReport(config.accScale, config.gyrScale, config.dataRate);
    qCInfo(lcDevices).noquote() << QStringLiteral("[USB] Write Set Config request: ") +
                                       byteList(report);
    int result = -1; // a device that could not be opened takes no commands
    if (self->m_hid) {
        auto written = self->m_hid->write(report);
        result = co_await written;
    }
    // From here on only the local result is used, so the transport may have been deleted during
    // the write without a test of `self`.
    qCInfo(lcDevices).noquote()
        << QStringLiteral("[USB] Write Set Config response: %1").arg(result);
    co_return result > 0;
}

void UsbTransport::startStream()
{
    if (!m_hid)
        return;
    // Every call adds this connection anew, so one call per opened HID keeps each frame to a
    // single sample. The id is the one open() stored, so opening has to be complete before frames
    // arrive.
    connect(m_hid.get(), &HID::frameReceived, this, [this](const QByteArray &frame) {
        auto event = std::make_shared<SampleEvent>();
        event->deviceId = m_sampleId;
        event->value = frameToHex(frame);
        emit sampleReceived(event);
    });
    // Queued: whoever handles lost() may delete this transport and its HID.
    connect(
        m_hid.get(), &HID::readFailed, this,
        [this](const QString &error) {
            qCWarning(lcDevices).noquote() << QStringLiteral("[USB] Device lost: ") + error;
            emit lost();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // Reading starts last, when both signals are connected, so that neither a first frame nor an
    // early error is missed.
    m_hid->tavRead();
}

QCoro::Task<> UsbTransport::disconnectDevice()
{
    close();
    co_return;
}
