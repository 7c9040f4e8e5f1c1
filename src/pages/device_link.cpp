/*
 * Brings a device from found to streaming over USB HID or BLE, then passes on its decoded samples.
 * A new link runs initTav, connectTav and getTavConfig in that order before it subscribes to
 * samples; a record already connected skips these steps. They are static coroutines holding a
 * QPointer, which they test before using the link again after a wait, because it can be destroyed
 * while they are suspended. Configuration changes wait in a queue guarded by m_busy, so they mix
 * neither with startup nor with one another. Decoding relies on the scales kept in the record.
 */
#include "pages/device_link.h"

#include "main/log_categories.h"
#include "stores/models/code_tables.h"
#include "utils/hex_snippet.h"
#include "utils/libusb/usb_device.h"

#include <QCoro/QCoroTimer>
#include <QStringList>

namespace
{

using namespace std::chrono_literals;

const QByteArray kFeatureReport = QByteArray::fromHex("000100c201000000"
                                                      "08");
// One leading zero, one length byte and up to 31 bytes of payload.
constexpr int kUsbReportSize = 33;

// Ends the startup steps early; runChain catches it as a std::exception and logs the step it came
// from.
class ChainError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Waits without blocking the event loop. Anything can happen meanwhile, including the link's
// destruction, so callers test their pointer before they go on.
QCoro::Task<> pause(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

QString text(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// Formats bytes as unsigned decimals for the log. The cast matters where char is signed: 0xC2
// prints as 194, not -62, so kFeatureReport reads [0, 1, 0, 194, 1, 0, 0, 0, 8]. Empty input gives
// [].
QString byteList(const QByteArray &bytes)
{
    QStringList out;
    for (const char byte : bytes)
        out << QString::number(quint8(byte));
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Frames a command for the device: byte 0 stays zero, byte 1 holds the payload's length and the
// payload starts at byte 2. "I\n" becomes 0, 2, 73, 10 and then zeros up to 33 bytes.
QByteArray usbReport(const QByteArray &payload)
{
    QByteArray report(kUsbReportSize, 0);
    report[1] = char(payload.size());
    // The second condition keeps the copy inside the fixed-size report.
    for (qsizetype i = 0; i < payload.size() && i + 2 < kUsbReportSize; ++i)
        report[i + 2] = payload[i];
    return report;
}

// Builds the command that sets scales and rate. The payload is five bytes, so in the finished
// report byte 1 is 5, the letter D is at 2, the three codes are at 3 to 5 and the newline is at 6.
// The arguments are real values such as 16, 1000 and 20; the tables turn them into device codes.
QByteArray usbSetConfigReport(int accScale, int gyrScale, int dataRate)
{
    QByteArray payload("D");
    payload.append(char(accScaleCodes.codeFor(accScale)))
        .append(char(gyrScaleCodes.codeFor(gyrScale)))
        .append(char(dataRateCodes.codeFor(dataRate)))
        .append('\n');
    return usbReport(payload);
}

// Builds the BLE counterpart of usbSetConfigReport by filling the codes into a hex template and
// turning that into bytes. It has no length byte and no padding, unlike the USB report.
QByteArray bleConfigMessage(int accScale, int gyrScale, int dataRate)
{
    QString hex = QStringLiteral("45{ACC}{GYR}011201010000{DATA_RATE}00000009C4");
    hex.replace(QStringLiteral("{ACC}"), intToHex(quint32(accScaleCodes.codeFor(accScale))))
        .replace(QStringLiteral("{GYR}"), intToHex(quint32(gyrScaleCodes.codeFor(gyrScale))))
        .replace(QStringLiteral("{DATA_RATE}"), intToHex(quint32(dataRateCodes.codeFor(dataRate))));
    QByteArray message;
    // If the hex text cannot be parsed, the fallback list makes the message empty.
    for (const quint8 unit : hexToUnits(hex).value_or(QList<quint8>{}))
        message.append(char(unit));
    return message;
}

// Dependencies left null fall back to the shared instances, except the BLE service, which ble()
// looks up on first use.
DeviceLink::DeviceLink(TavolinPtr record, DeviceLinkDependencies dependencies, QObject *parent)
    : QObject(parent), m_record(std::move(record)), m_ble(dependencies.ble),
      m_hidApi(std::move(dependencies.hidApi)),
      m_devices(dependencies.devices ? *dependencies.devices : deviceProvider()),
      m_samples(dependencies.samples ? *dependencies.samples : tavWsController()),
      m_notifications(dependencies.notifications ? *dependencies.notifications
                                                 : bleNotifyController())
{
    if (m_record->isConnected) {
        startSampleSource();
        return;
    }
    // The task is not awaited: it runs at once up to its first suspension, still inside this
    // constructor, and carries on from the event loop.
    runChain(this);
}

DeviceLink::~DeviceLink()
{
    disconnect(m_connectionSubscription);
    disconnect(m_sampleSubscription);
}

// Looking the service up late means that a link which makes no BLE calls never asks for the shared
// instance.
BleService &DeviceLink::ble()
{
    if (!m_ble)
        m_ble = &BleService::instance();
    return *m_ble;
}

bool DeviceLink::isUsb() const
{
    return m_record->connectMode == QLatin1String("USB");
}

// Runs the startup steps one after another, then marks the record connected, starts the samples
// and applies the updates that arrived in the meantime. It takes a QPointer, not the object
// itself, so it can notice when the link is gone.
QCoro::Task<> DeviceLink::runChain(QPointer<DeviceLink> self)
{
    using Step = QCoro::Task<> (*)(QPointer<DeviceLink>);
    // The order matters: initTav creates the HID object that the other two steps write to over
    // USB.
    static constexpr std::pair<const char *, Step> steps[] = {
        {"_initTav", &DeviceLink::initTav},
        {"_connectTav", &DeviceLink::connectTav},
        {"_getTavConfig", &DeviceLink::getTavConfig},
    };
    self->m_chainRunning = true;
    // Set before the first step so that updateConfig only queues during startup.
    self->m_busy = true;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("Starting device initialization for ") + self->m_record->name;
    // Kept outside the try block so that the handler can name the step that was running.
    const char *step = steps[0].first;
    try {
        for (size_t i = 0; i < std::size(steps); ++i) {
            step = steps[i].first;
            auto running = steps[i].second(self);
            co_await running;
            // Deletion during a step ends the chain quietly, with nothing more logged and no
            // signal sent.
            if (!self)
                co_return;
            const QString next = i + 1 < std::size(steps) ? QStringLiteral("starting ") +
                                                                QLatin1String(steps[i + 1].first)
                                                          : QStringLiteral("marking as connected");
            qCInfo(lcDevicesPage).noquote()
                << QLatin1String(step) + QStringLiteral(" completed, ") + next;
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        qCCritical(lcDevicesPage).noquote()
            << QStringLiteral("Error during device initialization: ") + text(error);
        qCCritical(lcDevicesPage).noquote() << QStringLiteral("Stack trace: in ") +
                                                   QLatin1String(step) + QStringLiteral(" of ") +
                                                   self->m_record->toString();
    }
    if (!self)
        co_return;
    self->m_chainRunning = false;
    self->m_record->isConnected = true;
    self->startSampleSource();
    emit self->changed();
    // m_busy is still set here, so an update requested by a slot of changed() joins the queue and
    // is taken up by this run.
    auto updates = runQueuedUpdates(self);
    co_await updates;
}

// Opens the HID device and sends it the feature report. BLE has nothing to do at this stage.
QCoro::Task<> DeviceLink::initTav(QPointer<DeviceLink> self)
{
    if (!self->isUsb()) {
        qCInfo(lcDevicesPage) << "[BLE] Initialization (skipped)";
        co_return;
    }
    // The ids come from the discovered USB device; the fixed pair is used when the record holds no
    // device of that type.
    const auto usb = std::dynamic_pointer_cast<const UsbDevice>(self->m_record->device);
    const quint16 vendor = usb ? usb->vendorId : 0x04D9;
    const quint16 product = usb ? usb->productId : 0xB564;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Creating HID device: VID=%1, PID=%2").arg(vendor).arg(product);
    self->m_hid = std::make_unique<HID>(vendor, product, self->m_hidApi);
    qCInfo(lcDevicesPage) << "[USB] Opening HID device...";
    const int result = self->m_hid->open();
    if (result < 0)
        throw ChainError("Failed to open HID device: result=" + std::to_string(result));
    qCInfo(lcDevicesPage) << "[USB] HID device opened successfully";
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Sending feature report: ") + byteList(kFeatureReport);
    auto sent = self->m_hid->sendFeatureReport(kFeatureReport);
    const int featureResult = co_await sent;
    if (!self)
        co_return;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Feature report sent, result: %1").arg(featureResult);
}

// Readies the device for streaming. USB takes three short commands. BLE goes through a first
// configuration with notifications on, turns them off, writes 16G/1000/20Hz and turns them on
// again.
QCoro::Task<> DeviceLink::connectTav(QPointer<DeviceLink> self)
{
    if (self->isUsb()) {
        // Each command is one character and a newline, sent in this order, and each write is
        // awaited before the next. For '0' the report begins 0, 2, 48, 10.
        for (const char command : {'0', '2', 'H'}) {
            const QByteArray report = usbReport(QByteArray(1, command) + '\n');
            auto written = self->m_hid->write(report);
            const int result = co_await written;
            if (!self)
                co_return;
            qCDebug(lcDevicesPage).noquote()
                << QStringLiteral("write req: %1 (Actaully transfer to string), res: %2")
                       .arg(byteList(report))
                       .arg(result);
        }
        co_return;
    }
    DeviceLink *link = self;
    // Subscribed before the first wait, so a disconnect during the slow setup is noticed. The
    // queued connection runs the handler later from the event loop and not inside the channel's
    // emit, and naming the link as context drops the handler once the link is destroyed.
    link->m_connectionSubscription = QObject::connect(
        link->ble().getConnectionState(link->m_record->address),
        &ConnectionStateChannel::stateChanged, link,
        [link](BlueConnectionState state) { link->onConnectionState(state); },
        Qt::QueuedConnection);
    auto first = pause(kFirstPauseMs);
    co_await first;
    if (!self)
        co_return;
    qCInfo(lcDevicesPage) << "[BLE] Set to default config (2G/250/10Hz)";
    auto defaults = configureAndNotify(self, 2, 250, 10);
    co_await defaults;
    if (!self)
        co_return;
    auto stopped = stopNotifications(self);
    co_await stopped;
    if (!self)
        co_return;
    qCInfo(lcDevicesPage) << "[BLE] Set to default config (16G/1000/20Hz)";
    auto fast = setTavConfig(self, 16, 1000, 20);
    co_await fast;
    if (!self)
        co_return;
    // The record takes the values just written, which getTavConfig then reports for BLE and
    // processTavStream uses for decoding.
    self->m_record->accScale = 16;
    self->m_record->gyrScale = 1000;
    self->m_record->dataRate = 20;
    emit self->changed();
    auto again = enableNotifications(self);
    co_await again;
}

// Writes the configuration before turning notifications on; enableNotifications adds a pause on
// both sides of the subscription.
QCoro::Task<> DeviceLink::configureAndNotify(QPointer<DeviceLink> self, int acc, int gyr, int rate)
{
    auto configured = setTavConfig(self, acc, gyr, rate);
    co_await configured;
    if (!self)
        co_return;
    auto enabled = enableNotifications(self);
    co_await enabled;
}

// Turns notifications off and gives the device time to settle before the next write. The link is
// not used after the first wait, so the pointer needs no test here.
QCoro::Task<> DeviceLink::stopNotifications(QPointer<DeviceLink> self)
{
    auto disabled = self->ble().disableNotifications(self->m_record->address);
    co_await disabled;
    auto settle = pause(kStepPauseMs);
    co_await settle;
}

// Subscribes to the device's notifications and hands each value to addNotifyEvent. That callback
// captures nothing, so it stays valid even if it is called after the link has gone.
QCoro::Task<> DeviceLink::enableNotifications(QPointer<DeviceLink> self)
{
    auto before = pause(kStepPauseMs);
    co_await before;
    if (!self)
        co_return;
    auto enabled = self->ble().setupTavolinNotifications(
        self->m_record->address,
        [](const QString &deviceId, const QString &characteristic, const QByteArray &value) {
            addNotifyEvent(deviceId, characteristic, value);
        });
    NotificationSubscriptionPtr subscription = co_await enabled;
    if (!self)
        co_return;
    // Held until the next call: the BLE service then feeds only the newer channel.
    self->m_notificationSubscription = std::move(subscription);
    auto after = pause(kStepPauseMs);
    co_await after;
}

// Makes the record agree with the device. USB asks the device and parses its answer; BLE keeps
// what the record already holds. When the request or the answer fails, the record's values stay as
// they were and the chain goes on.
QCoro::Task<> DeviceLink::getTavConfig(QPointer<DeviceLink> self)
{
    Tavolin &record = *self->m_record;
    if (!self->isUsb()) {
        qCInfo(lcDevicesPage).noquote()
            << QStringLiteral(
                   "[BLE] Using config from scan result: accScale=%1, gyrScale=%2, dataRate=%3")
                   .arg(record.accScale)
                   .arg(record.gyrScale)
                   .arg(record.dataRate);
        qCInfo(lcDevicesPage) << "[BLE] Note: BLE firmware does not support config read command - "
                                 "using cached values";
        co_return;
    }
    const QByteArray request = usbReport(QByteArrayLiteral("I\n"));
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Read Config request: ") + byteList(request);
    auto written = self->m_hid->write(request);
    const int result = co_await written;
    if (!self)
        co_return;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Read Config response: %1").arg(result);
    // Without a written request there is no answer to wait for, so readUntil is not started.
    if (result < 1) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Failed to write config request, result: %1").arg(result);
        co_return;
    }
    qCInfo(lcDevicesPage) << "[USB] Starting readUntil for config response (this may take time)...";
    auto reading = self->m_hid->readUntil();
    const QByteArray answer = co_await reading;
    if (!self)
        co_return;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Write Read Config read resp: ") + byteList(answer);
    // The highest index read below is 10, so at least 11 bytes are needed; an answer of exactly 10
    // is rejected.
    if (answer.size() <= 10) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Received invalid config response: length=%1")
                   .arg(answer.size());
        co_return;
    }
    // The bytes are made unsigned before the lookup, so a code above 127 does not turn into a
    // negative number.
    record.accScale = accScaleCodes.keyFor(quint8(answer[1]));
    record.gyrScale = gyrScaleCodes.keyFor(quint8(answer[2]));
    record.dataRate = dataRateCodes.keyFor(quint8(answer[10]));
    emit self->changed();
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[USB] Config parsed: accScale=%1, gyrScale=%2, dataRate=%3")
               .arg(record.accScale)
               .arg(record.gyrScale)
               .arg(record.dataRate);
}

// Sends one configuration over whichever transport the device uses. It leaves the record alone:
// callers store the values themselves, which lets them send an intermediate configuration without
// showing it.
QCoro::Task<> DeviceLink::setTavConfig(QPointer<DeviceLink> self, int acc, int gyr, int rate)
{
    if (self->isUsb()) {
        const QByteArray report = usbSetConfigReport(acc, gyr, rate);
        qCInfo(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Write Set Config request: ") + byteList(report);
        int result = -1; // a device that could not be opened takes no commands
        if (self->m_hid) {
            auto written = self->m_hid->write(report);
            result = co_await written;
        }
        qCInfo(lcDevicesPage).noquote()
            << QStringLiteral("[USB] Write Set Config response: %1").arg(result);
        co_return;
    }
    const QByteArray message = bleConfigMessage(acc, gyr, rate);
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[BLE] Write Set Config request: %1, setConfigData: %2")
               .arg(byteList(QByteArray(kUsbReportSize, 0)), byteList(message));
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("[BLE] Writing Set Config: acc=%1, gyr=%2, dr=%3")
               .arg(acc)
               .arg(gyr)
               .arg(rate);
    auto written = self->ble().writeTavolinConfig(self->m_record->address, message);
    const bool ok = co_await written;
    qCInfo(lcDevicesPage).noquote() << QStringLiteral("[BLE] Write Set Config response: ") +
                                           (ok ? QStringLiteral("true") : QStringLiteral("false"));
}

// Updates are applied in the order they were requested and none is merged or skipped. If a run is
// already going, its loop picks up the new entry, so a second run is not started.
void DeviceLink::updateConfig(int accScale, int gyrScale, int dataRate)
{
    m_queuedUpdates.append({accScale, gyrScale, dataRate});
    if (!m_busy)
        runQueuedUpdates(this);
}

// Empties the queue one update at a time. The pointer is tested before each look at the queue and
// again before m_busy is cleared, as the link may have been destroyed during applyUpdate.
QCoro::Task<> DeviceLink::runQueuedUpdates(QPointer<DeviceLink> self)
{
    self->m_busy = true;
    while (self && !self->m_queuedUpdates.isEmpty()) {
        auto applying = applyUpdate(self, self->m_queuedUpdates.takeFirst());
        co_await applying;
    }
    if (self)
        self->m_busy = false;
}

// Applies one requested configuration, then stores it in the record and announces it. USB needs a
// single write. BLE first goes to 2G/250/20Hz, stops notifications and only then writes the wanted
// values, which takes five step pauses: two in each stage and one between them.
QCoro::Task<> DeviceLink::applyUpdate(QPointer<DeviceLink> self, Update update)
{
    const auto [acc, gyr, rate] = update;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("onComfirmed: [%1, %2, %3]").arg(acc).arg(gyr).arg(rate);
    if (self->isUsb()) {
        auto set = setTavConfig(self, acc, gyr, rate);
        co_await set;
    } else {
        qCInfo(lcDevicesPage) << "[BLE Workaround] Starting two-stage FSR update for config change";
        qCInfo(lcDevicesPage) << "[BLE Workaround] Stage 1: Set to default config (2G/250/20Hz)";
        auto stage1 = configureAndNotify(self, 2, 250, 20);
        co_await stage1;
        if (!self)
            co_return;
        qCInfo(lcDevicesPage) << "[BLE Workaround] Stage 1 complete: Default FSR applied";
        auto stopped = stopNotifications(self);
        co_await stopped;
        if (!self)
            co_return;
        const QString wanted = QStringLiteral("%1 G, %2, %3 Hz").arg(acc).arg(gyr).arg(rate);
        qCInfo(lcDevicesPage).noquote()
            << QStringLiteral("[BLE Workaround] Stage 2: Set to desired config (%1)").arg(wanted);
        auto stage2 = configureAndNotify(self, acc, gyr, rate);
        co_await stage2;
        if (!self)
            co_return;
        qCInfo(lcDevicesPage).noquote()
            << QStringLiteral("[BLE Workaround] Stage 2 complete: Desired FSR applied (%1)")
                   .arg(wanted);
    }
    if (!self)
        co_return;
    // Stored only at the end, so the intermediate BLE configuration never appears in the record or
    // in changed().
    self->m_record->accScale = acc;
    self->m_record->gyrScale = gyr;
    self->m_record->dataRate = rate;
    emit self->changed();
}

// Connects this link to its stream of samples. A HID object belongs to this device alone, while
// the BLE notification source is filtered by address. Both use the same subscription handle, so
// stopping works alike for either.
void DeviceLink::startSampleSource()
{
    if (m_hid) {
        m_sampleSubscription =
            connect(m_hid.get(), &HID::tavEvent, this,
                    [this](const SampleEventPtr &event) { processTavStream(event); });
        // Reading starts after the connection is made, so the first event already has a receiver.
        m_hid->tavRead();
    } else if (!isUsb()) {
        m_sampleSubscription = m_notifications.listen(this, [this](const SampleEventPtr &event) {
            if (event->deviceId == m_record->address)
                processTavStream(event);
        });
    }
}

// Decodes one event, stores its values as the latest and posts it on. Returns false for a sample
// that cannot be decoded; such an event still counts towards m_eventCount but is not posted.
bool DeviceLink::processTavStream(const SampleEventPtr &event)
{
    ++m_eventCount;
    // Only the first ten events are logged, which shows that the stream has begun without flooding
    // the log.
    if (m_eventCount <= 10)
        qCInfo(lcDevicesPage).noquote() << QStringLiteral("[_processTavStream] %1 times, event: %2")
                                               .arg(m_eventCount)
                                               .arg(event->toString());
    // The scales are read anew for each sample, so a configuration stored by applyUpdate takes
    // effect with the next one.
    const std::optional<DecodedSample> decoded =
        decodeSample(event->value, m_record->accScale, m_record->gyrScale);
    if (!decoded) {
        // The timer is invalid until the first bad sample, so that one is reported at once. Later
        // ones are dropped silently until kBadSampleReportMs has passed since the last report.
        if (!m_lastBadSampleReport.isValid() ||
            m_lastBadSampleReport.elapsed() >= kBadSampleReportMs) {
            m_lastBadSampleReport.start();
            qCWarning(lcDevicesPage).noquote()
                << QStringLiteral("Dropped a malformed sample from %1: \"%2\"")
                       .arg(m_record->name, event->value.left(64));
        }
        return false;
    }
    // The event is completed before it is posted, and the latest values are stored before the
    // signal, so receivers of either find everything in place.
    event->name = m_record->name;
    event->decoded = decoded;
    m_acc = decoded->acc;
    m_gyr = decoded->gyr;
    m_trigger = decoded->trigger;
    m_samples.post(event);
    emit sampleProcessed();
    return true;
}

// Reacts only to a disconnect, by taking the device out of the list and announcing the loss. Other
// states are ignored.
void DeviceLink::onConnectionState(BlueConnectionState state)
{
    if (state != BlueConnectionState::disconnected)
        return;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("BLE device %1 (%2) disconnected, removing from UI")
               .arg(m_record->name, m_record->address);
    // Copied before the removal, so the signal's text does not depend on what happens to the
    // record.
    const QString name = m_record->name;
    disconnect(m_connectionSubscription);
    m_devices.removeDevice(m_record);
    emit deviceLost(name);
}

// Ends the connection on request: USB closes the HID device, BLE asks the service and waits for
// it.
QCoro::Task<> DeviceLink::disconnectDevice()
{
    // Both subscriptions go first. Otherwise the disconnect requested below could come back
    // through onConnectionState and be announced as a lost device.
    disconnect(m_sampleSubscription);
    disconnect(m_connectionSubscription);
    if (m_hid) {
        m_hid->close();
        co_return;
    }
    if (!isUsb()) {
        auto done = ble().disconnectDevice(m_record->address);
        co_await done;
    }
}
