#include "devices/device_link.h"

#include "base/log_categories.h"

#include <QStringList>

namespace
{

constexpr int kTickMs = 1000;

} // namespace

DeviceLink::DeviceLink(TavolinPtr record, TransportDriver &driver, EventChannel &samples,
                       QObject *parent)
    : QObject(parent), m_record(std::move(record)), m_driver(driver), m_samples(samples)
{
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &DeviceLink::tick);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        QPointer<DeviceLink> self(this);
        QCoro::connect(reconnect(self, true), this, [self](bool streaming) {
            if (self && !streaming && !self->m_closing)
                self->scheduleReconnect();
        });
    });
    attachTransport(m_driver.createTransport(*m_record));
}

void DeviceLink::start()
{
    if (m_record->isConnected) {
        startSampleSource();
        return;
    }
    reconnect(this, false);
}

DeviceLink::~DeviceLink() = default;

void DeviceLink::attachTransport(std::unique_ptr<DeviceTransport> transport)
{
    if (m_transport) {
        disconnect(m_transport.get(), nullptr, this, nullptr);
        // It may be reporting from inside one of its own signals; going, it closes its device.
        m_transport.release()->deleteLater();
    }
    m_transport = std::move(transport);
    m_streaming = false;
    if (m_transport)
        connect(m_transport.get(), &DeviceTransport::lost, this, &DeviceLink::onLost,
                Qt::QueuedConnection);
}

int DeviceLink::retryDelaySeconds(Transport transport, int attempt)
{
    if (transport == Transport::Usb)
        return 1;
    return attempt >= 4 ? 8 : 1 << (attempt - 1);
}

void DeviceLink::setState(DeviceState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit stateChanged(m_state);
}

QCoro::Task<bool> DeviceLink::reconnect(QPointer<DeviceLink> self, bool reachFirst)
{
    using Step = QCoro::Task<std::optional<DeviceConfig>> (*)(DeviceTransport &, DeviceConfig);
    static constexpr std::pair<const char *, Step> steps[] = {
        {"_initTav",
         [](DeviceTransport &t, DeviceConfig) -> QCoro::Task<std::optional<DeviceConfig>> {
             auto opened = t.initTav();
             co_await opened;
             co_return std::nullopt;
         }},
        {"_connectTav", [](DeviceTransport &t, DeviceConfig) { return t.connectTav(); }},
        {"_getTavConfig",
         [](DeviceTransport &t, DeviceConfig cached) { return t.getTavConfig(cached); }},
    };
    // Attempts of an automatic reconnection fail quietly, one line each.
    const bool again = self->m_state.phase == DeviceState::Phase::Reconnecting;
    const int attempt = self->m_state.attempt;
    self->m_busy = true;
    if (reachFirst) {
        // A device that went away: reach it first (a Bluetooth connection), then a new transport.
        TransportDriver &driver = self->m_driver; // the device manager's, which outlives its links
        const TavolinPtr record = self->m_record;
        auto preparing = driver.prepare(record);
        const bool reached = co_await preparing;
        if (!self || self->m_closing) {
            // Disconnected meanwhile: a device reached all the same is let go again, as it would
            // stay connected and out of reach of a scan.
            if (reached) {
                const std::unique_ptr<DeviceTransport> transport = driver.createTransport(*record);
                auto released = transport->disconnectDevice();
                co_await released;
            }
            co_return false;
        }
        if (!reached) {
            if (!again)
                self->setState(
                    DeviceState::failed(DeviceState::Failure::NotBack,
                                        QStringLiteral("the device could not be reached")));
            co_return false;
        }
        self->attachTransport(self->m_driver.createTransport(*self->m_record));
    }

    self->m_chainRunning = true;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("Starting device initialization for ") + self->m_record->name;
    // A device lost during the chain has its transport let go and a reconnection scheduled; the
    // chain then ends here, quietly, and the reconnection takes over.
    const DeviceTransport *transport = self->m_transport.get();
    const auto overtaken = [&self, transport] {
        return !self || self->m_closing || self->m_transport.get() != transport;
    };
    const char *step = steps[0].first;
    try {
        for (size_t i = 0; i < std::size(steps); ++i) {
            step = steps[i].first;
            if (!again)
                self->setState(DeviceState::connecting(QLatin1String(step)));
            const Tavolin &record = *self->m_record;
            auto running = steps[i].second(*self->m_transport,
                                           {record.accScale, record.gyrScale, record.dataRate});
            const std::optional<DeviceConfig> config = co_await running;
            if (overtaken()) {
                if (self)
                    self->m_chainRunning = false;
                co_return false;
            }
            if (config)
                self->setConfig(*config);
            const QString next = i + 1 < std::size(steps) ? QStringLiteral("starting ") +
                                                                QLatin1String(steps[i + 1].first)
                                                          : QStringLiteral("marking as connected");
            qCInfo(lcDevicesPage).noquote()
                << QLatin1String(step) + QStringLiteral(" completed, ") + next;
        }
    } catch (const std::exception &error) {
        if (self)
            self->m_chainRunning = false;
        if (overtaken())
            co_return false;
        const QString detail = QString::fromUtf8(error.what());
        if (again) {
            // Expected while the device is away: one line per attempt.
            qCInfo(lcDevicesPage).noquote()
                << QStringLiteral("Reconnection attempt %1 for %2: %3")
                       .arg(QString::number(attempt), self->m_record->name, detail);
            co_return false;
        }
        qCCritical(lcDevicesPage).noquote()
            << QStringLiteral("Error during device initialization: ") + detail;
        qCCritical(lcDevicesPage).noquote() << QStringLiteral("Stack trace: in ") +
                                                   QLatin1String(step) + QStringLiteral(" of ") +
                                                   self->m_record->toString();
        self->setState(DeviceState::failed(qstrcmp(step, "_initTav") == 0
                                               ? DeviceState::Failure::OpenFailed
                                               : DeviceState::Failure::StartFailed,
                                           detail));
        emit self->changed();
        co_return false;
    }
    self->m_chainRunning = false;
    self->m_record->isConnected = true;
    self->startSampleSource();
    emit self->changed();
    if (again) {
        qCInfo(lcDevicesPage).noquote() << QStringLiteral("%1 is back after %2 attempt(s)")
                                               .arg(self->m_record->name)
                                               .arg(attempt);
        // The device may have forgotten its settings while it was away.
        const Tavolin &record = *self->m_record;
        if (DeviceConfig{record.accScale, record.gyrScale, record.dataRate} != self->m_lastConfig)
            self->m_queuedUpdates.prepend(self->m_lastConfig);
    }
    auto updates = runQueuedUpdates(self);
    co_await updates;
    co_return true;
}

void DeviceLink::setConfig(const DeviceConfig &config)
{
    m_record->accScale = config.accScale;
    m_record->gyrScale = config.gyrScale;
    m_record->dataRate = config.dataRate;
    emit changed();
}

void DeviceLink::updateConfig(int accScale, int gyrScale, int dataRate)
{
    m_queuedUpdates.append({accScale, gyrScale, dataRate});
    if (!m_busy)
        runQueuedUpdates(this);
}

QCoro::Task<> DeviceLink::runQueuedUpdates(QPointer<DeviceLink> self)
{
    self->m_busy = true;
    while (self && self->m_streaming && !self->m_queuedUpdates.isEmpty()) {
        auto applying = applyUpdate(self, self->m_queuedUpdates.takeFirst());
        co_await applying;
    }
    // Updates that wait for a device that is away run when it is back.
    if (self)
        self->m_busy = !self->m_streaming;
}

QCoro::Task<> DeviceLink::applyUpdate(QPointer<DeviceLink> self, DeviceConfig config)
{
    qCInfo(lcDevicesPage).noquote() << QStringLiteral("onComfirmed: [%1, %2, %3]")
                                           .arg(config.accScale)
                                           .arg(config.gyrScale)
                                           .arg(config.dataRate);
    // Until the device has taken the new settings, the ranges its samples were measured in are
    // not known (a Bluetooth device passes through its defaults first): they are not passed on.
    self->m_applyingConfig = true;
    self->m_droppedWhileApplying = 0;
    auto applying = self->m_transport->applyConfig(config);
    const bool accepted = co_await applying;
    if (!self)
        co_return;
    self->m_applyingConfig = false;
    if (self->m_droppedWhileApplying > 0)
        qCInfo(lcDevicesPage).noquote()
            << QStringLiteral("%1: %2 samples left out while its settings changed")
                   .arg(self->m_record->name)
                   .arg(self->m_droppedWhileApplying);
    if (!self->m_streaming) {
        // The device went away meanwhile: the update runs again when it is back.
        self->m_queuedUpdates.prepend(config);
        co_return;
    }
    if (accepted) {
        self->setConfig(config);
        co_return;
    }
    const Tavolin &record = *self->m_record;
    qCWarning(lcDevicesPage).noquote()
        << QStringLiteral("%1 refused the configuration %2 G, %3, %4 Hz; it keeps %5 G, %6, %7 Hz")
               .arg(record.name)
               .arg(config.accScale)
               .arg(config.gyrScale)
               .arg(config.dataRate)
               .arg(record.accScale)
               .arg(record.gyrScale)
               .arg(record.dataRate);
    emit self->configRefused(config.accScale, config.gyrScale, config.dataRate);
}

void DeviceLink::startSampleSource()
{
    if (m_streaming)
        return;
    m_streaming = true;
    connect(m_transport.get(), &DeviceTransport::sampleReceived, this,
            &DeviceLink::processTavStream);
    m_transport->startStream();
    m_samplesThisSecond = 0;
    m_sinceLastSample.start();
    m_tick.start();
    setState(DeviceState::streaming());
}

void DeviceLink::tick()
{
    if (!m_streaming)
        return;
    const double rate = m_samplesThisSecond * 1000.0 / kTickMs;
    m_samplesThisSecond = 0;
    if (m_sinceLastSample.elapsed() >= kStallMs && !m_transport->isHeldBack())
        setState(DeviceState::stalled());
    else
        setState(DeviceState::streaming(rate));
}

void DeviceLink::onLost()
{
    if (m_closing || m_state.phase == DeviceState::Phase::Reconnecting)
        return;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("%1 device %2 (%3) disconnected, reconnecting")
               .arg(m_record->connectModeText(), m_record->name, m_record->address);
    m_tick.stop();
    attachTransport(nullptr); // the next attempt makes a new one
    m_applyingConfig = false; // the update waits for the device's return
    m_busy = true;
    m_record->isConnected = false;
    m_lastConfig = {m_record->accScale, m_record->gyrScale, m_record->dataRate};
    m_sinceLost.start();
    m_state.attempt = 0;
    m_state.phase = DeviceState::Phase::Reconnecting;
    emit lost();
    emit changed();
    scheduleReconnect();
}

void DeviceLink::scheduleReconnect()
{
    const int attempt = m_state.attempt + 1;
    const int delay = retryDelaySeconds(*m_record->connectMode, attempt);
    if (m_sinceLost.elapsed() + delay * 1000 > m_giveUpMs) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("%1 did not come back within 2 minutes").arg(m_record->name);
        setState(DeviceState::failed(DeviceState::Failure::NotBack,
                                     QStringLiteral("the device did not come back")));
        return;
    }
    setState(DeviceState::reconnecting(attempt, delay));
    m_retryTimer.start(delay * 1000);
}

void DeviceLink::retry()
{
    if (m_state.phase != DeviceState::Phase::Failed || m_chainRunning)
        return;
    setState(DeviceState::connecting(QStringLiteral("_initTav")));
    reconnect(this, true);
}

bool DeviceLink::processTavStream(const SampleEventPtr &raw)
{
    m_sinceLastSample.restart();
    if (m_state.phase == DeviceState::Phase::Stalled)
        setState(DeviceState::streaming());
    if (m_applyingConfig) {
        ++m_droppedWhileApplying;
        return false;
    }
    ++m_eventCount;
    ++m_samplesThisSecond;
    if (m_eventCount <= 10)
        qCInfo(lcDevicesPage).noquote() << QStringLiteral("[_processTavStream] %1 times, event: %2")
                                               .arg(m_eventCount)
                                               .arg(raw->toString());
    // A recording brings its samples decoded as they were when recorded.
    const std::optional<DecodedSample> decoded =
        raw->decoded ? raw->decoded
                     : decodeSample(raw->value, m_record->accScale, m_record->gyrScale);
    if (!decoded) {
        if (!m_lastBadSampleReport.isValid() ||
            m_lastBadSampleReport.elapsed() >= kBadSampleReportMs) {
            m_lastBadSampleReport.start();
            qCWarning(lcDevicesPage).noquote()
                << QStringLiteral("Dropped a malformed sample from %1: \"%2\"")
                       .arg(m_record->name, raw->value.left(64));
        }
        return false;
    }
    m_acc = decoded->acc;
    m_gyr = decoded->gyr;
    m_trigger = decoded->trigger;
    m_samples.post(raw->withDecoding(m_record->name, *decoded));
    emit sampleProcessed();
    return true;
}

QCoro::Task<> DeviceLink::disconnectDevice()
{
    m_closing = true;
    m_tick.stop();
    m_retryTimer.stop();
    if (!m_transport)
        return []() -> QCoro::Task<> { co_return; }();
    disconnect(m_transport.get(), nullptr, this, nullptr);
    return m_transport->disconnectDevice();
}
