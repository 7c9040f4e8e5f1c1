#include "devices/device_link.h"

#include "base/log_categories.h"

#include <QStringList>

DeviceLink::DeviceLink(TavolinPtr record, std::unique_ptr<DeviceTransport> transport,
                       EventChannel &samples, QObject *parent)
    : QObject(parent), m_record(std::move(record)), m_transport(std::move(transport)),
      m_samples(samples)
{
    connect(m_transport.get(), &DeviceTransport::lost, this, &DeviceLink::lost);
    if (m_record->isConnected) {
        startSampleSource();
        return;
    }
    runChain(this);
}

DeviceLink::~DeviceLink() = default;

QCoro::Task<> DeviceLink::runChain(QPointer<DeviceLink> self)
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
    self->m_chainRunning = true;
    self->m_busy = true;
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("Starting device initialization for ") + self->m_record->name;
    const char *step = steps[0].first;
    try {
        for (size_t i = 0; i < std::size(steps); ++i) {
            step = steps[i].first;
            const Tavolin &record = *self->m_record;
            auto running = steps[i].second(*self->m_transport,
                                           {record.accScale, record.gyrScale, record.dataRate});
            const std::optional<DeviceConfig> config = co_await running;
            if (!self)
                co_return;
            if (config)
                self->setConfig(*config);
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
            << QStringLiteral("Error during device initialization: ") +
                   QString::fromUtf8(error.what());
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
    auto updates = runQueuedUpdates(self);
    co_await updates;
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
    while (self && !self->m_queuedUpdates.isEmpty()) {
        auto applying = applyUpdate(self, self->m_queuedUpdates.takeFirst());
        co_await applying;
    }
    if (self)
        self->m_busy = false;
}

QCoro::Task<> DeviceLink::applyUpdate(QPointer<DeviceLink> self, DeviceConfig config)
{
    qCInfo(lcDevicesPage).noquote() << QStringLiteral("onComfirmed: [%1, %2, %3]")
                                           .arg(config.accScale)
                                           .arg(config.gyrScale)
                                           .arg(config.dataRate);
    auto applying = self->m_transport->applyConfig(config);
    co_await applying;
    if (self)
        self->setConfig(config);
}

void DeviceLink::startSampleSource()
{
    if (m_streaming)
        return;
    m_streaming = true;
    connect(m_transport.get(), &DeviceTransport::sampleReceived, this,
            &DeviceLink::processTavStream);
    m_transport->startStream();
}

bool DeviceLink::processTavStream(const SampleEventPtr &raw)
{
    ++m_eventCount;
    if (m_eventCount <= 10)
        qCInfo(lcDevicesPage).noquote() << QStringLiteral("[_processTavStream] %1 times, event: %2")
                                               .arg(m_eventCount)
                                               .arg(raw->toString());
    const std::optional<DecodedSample> decoded =
        decodeSample(raw->value, m_record->accScale, m_record->gyrScale);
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
    disconnect(m_transport.get(), nullptr, this, nullptr);
    return m_transport->disconnectDevice();
}
