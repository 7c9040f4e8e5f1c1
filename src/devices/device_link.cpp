#include "devices/device_link.h"

#include "base/log_categories.h"

#include <QStringList>

namespace
{

constexpr int kTickMs = 1000;

using Step = QCoro::Task<std::optional<DeviceConfig>> (*)(DeviceTransport &, DeviceConfig);

// The start-up chain, in order: each step starts once the one before has completed.
constexpr std::pair<const char *, Step> kSteps[] = {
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

} // namespace

DeviceLink::DeviceLink(TavolinPtr record, TransportDriver &driver, EventChannel &samples,
                       Clock &clock, QObject *parent)
    : QObject(parent), m_record(std::move(record)), m_driver(driver), m_samples(samples),
      m_lastBadSampleReport(clock), m_tick(clock), m_retryTimer(clock), m_sinceLastSample(clock),
      m_sinceLost(clock)
{
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &Timer::timeout, this, &DeviceLink::tick);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &Timer::timeout, this, [this] {
        if (moveOn(Event::Due))
            attempt(this, true);
    });
    attachTransport(m_driver.createTransport(*m_record));
}

DeviceLink::~DeviceLink() = default;

std::optional<DeviceLink::Stage> DeviceLink::next(Stage from, Event event)
{
    struct Transition {
        Stage from;
        Event event;
        Stage to;
    };
    static constexpr Transition kTransitions[] = {
        {Stage::Idle, Event::Start, Stage::Starting},
        {Stage::Idle, Event::Streams, Stage::Streaming},
        {Stage::Starting, Event::Streams, Stage::Streaming},
        {Stage::Starting, Event::Failed, Stage::Failed},
        {Stage::Starting, Event::Lost, Stage::Waiting},
        {Stage::Streaming, Event::Lost, Stage::Waiting},
        {Stage::Waiting, Event::Due, Stage::Reconnecting},
        {Stage::Waiting, Event::GaveUp, Stage::Failed},
        {Stage::Reconnecting, Event::Streams, Stage::Streaming},
        {Stage::Reconnecting, Event::Failed, Stage::Waiting},
        {Stage::Failed, Event::Retry, Stage::Starting},
        {Stage::Failed, Event::Lost, Stage::Waiting},
    };
    if (event == Event::Disconnect)
        return from == Stage::Closed ? std::nullopt : std::optional(Stage::Closed);
    for (const Transition &transition : kTransitions)
        if (transition.from == from && transition.event == event)
            return transition.to;
    return std::nullopt;
}

bool DeviceLink::moveOn(Event event)
{
    const std::optional<Stage> to = next(m_stage, event);
    if (!to)
        return false;
    m_stage = *to;
    switch (m_stage) {
    case Stage::Streaming:
        m_record->isConnected = true;
        startSampleSource();
        break;
    case Stage::Waiting:
        waitForNextAttempt();
        break;
    case Stage::Closed:
        m_tick.stop();
        m_retryTimer.stop();
        break;
    case Stage::Idle:
    case Stage::Starting:
    case Stage::Reconnecting:
    case Stage::Failed:
        break;
    }
    return true;
}

void DeviceLink::start()
{
    if (m_record->isConnected)
        moveOn(Event::Streams);
    else if (moveOn(Event::Start))
        attempt(this, false);
}

void DeviceLink::retry()
{
    if (!moveOn(Event::Retry))
        return;
    setState(DeviceState::connecting(QStringLiteral("_initTav")));
    attempt(this, true);
}

void DeviceLink::attachTransport(std::unique_ptr<DeviceTransport> transport)
{
    if (m_transport) {
        disconnect(m_transport.get(), nullptr, this, nullptr);
        // It may be reporting from inside one of its own signals; going, it closes its device.
        m_transport.release()->deleteLater();
    }
    m_transport = std::move(transport);
    if (!m_transport)
        return;
    connect(m_transport.get(), &DeviceTransport::lost, this, &DeviceLink::onLost,
            Qt::QueuedConnection);
    connect(m_transport.get(), &DeviceTransport::heldBackChanged, this, [this] {
        if (m_stage == Stage::Streaming)
            showStreaming(m_state.sampleRate);
    });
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

QCoro::Task<> DeviceLink::attempt(QPointer<DeviceLink> self, bool reachFirst)
{
    if (reachFirst) {
        auto reaching = reach(self);
        if (!co_await reaching)
            co_return;
    }
    auto starting = startUp(self);
    co_await starting;
}

QCoro::Task<bool> DeviceLink::reach(QPointer<DeviceLink> self)
{
    TransportDriver &driver = self->m_driver; // the device manager's, which outlives its links
    const TavolinPtr record = self->m_record;
    auto preparing = driver.prepare(record);
    const bool reached = co_await preparing;
    if (!self || self->m_stage == Stage::Closed) {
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
        self->failAttempt(DeviceState::notBack(QStringLiteral("the device could not be reached"),
                                               self->m_giveUpMs / 1000));
        co_return false;
    }
    self->attachTransport(driver.createTransport(*record));
    co_return true;
}

QCoro::Task<> DeviceLink::startUp(QPointer<DeviceLink> self)
{
    // Attempts of an automatic reconnection fail quietly, one line each.
    const bool quiet = self->m_stage == Stage::Reconnecting;
    qCInfo(lcDevices).noquote() << QStringLiteral("Starting device initialization for ") +
                                       self->m_record->name;
    // A device lost during the chain has its transport let go and a reconnection scheduled; the
    // chain then ends here, quietly, and the reconnection takes over.
    const DeviceTransport *transport = self->m_transport.get();
    const auto overtaken = [&self, transport] {
        return !self || self->m_stage == Stage::Closed || self->m_transport.get() != transport;
    };
    const char *step = kSteps[0].first;
    try {
        for (size_t i = 0; i < std::size(kSteps); ++i) {
            step = kSteps[i].first;
            if (!quiet)
                self->setState(DeviceState::connecting(QLatin1String(step)));
            const Tavolin &record = *self->m_record;
            auto running = kSteps[i].second(*self->m_transport,
                                            {record.accScale, record.gyrScale, record.dataRate});
            const std::optional<DeviceConfig> config = co_await running;
            if (overtaken())
                co_return;
            if (config)
                self->setConfig(*config);
            const QString then = i + 1 < std::size(kSteps) ? QStringLiteral("starting ") +
                                                                 QLatin1String(kSteps[i + 1].first)
                                                           : QStringLiteral("marking as connected");
            qCInfo(lcDevices).noquote()
                << QLatin1String(step) + QStringLiteral(" completed, ") + then;
        }
    } catch (const std::exception &error) {
        if (!overtaken())
            self->startUpFailed(step, QString::fromUtf8(error.what()));
        co_return;
    }
    self->startUpSucceeded();
    auto updates = runQueuedUpdates(self);
    co_await updates;
}

void DeviceLink::startUpFailed(const char *step, const QString &detail)
{
    if (m_stage == Stage::Reconnecting) {
        // Expected while the device is away: one line per attempt.
        qCInfo(lcDevices).noquote() << QStringLiteral("Reconnection attempt %1 for %2: %3")
                                           .arg(QString::number(m_attempt), m_record->name, detail);
    } else {
        qCCritical(lcDevices).noquote()
            << QStringLiteral("Error during device initialization: ") + detail;
        qCCritical(lcDevices).noquote() << QStringLiteral("Stack trace: in ") +
                                               QLatin1String(step) + QStringLiteral(" of ") +
                                               m_record->toString();
    }
    failAttempt(DeviceState::failed(qstrcmp(step, "_initTav") == 0
                                        ? DeviceState::Failure::OpenFailed
                                        : DeviceState::Failure::StartFailed,
                                    detail));
}

void DeviceLink::failAttempt(DeviceState failure)
{
    const bool quiet = m_stage == Stage::Reconnecting;
    moveOn(Event::Failed);
    if (quiet)
        return;
    setState(std::move(failure));
    emit changed();
}

void DeviceLink::startUpSucceeded()
{
    const bool back = m_stage == Stage::Reconnecting;
    moveOn(Event::Streams);
    emit changed();
    if (!back)
        return;
    qCInfo(lcDevices).noquote()
        << QStringLiteral("%1 is back after %2 attempt(s)").arg(m_record->name).arg(m_attempt);
    // The device may have forgotten its settings while it was away.
    if (DeviceConfig{m_record->accScale, m_record->gyrScale, m_record->dataRate} != m_lastConfig)
        m_queuedUpdates.prepend(m_lastConfig);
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
    if (m_stage == Stage::Streaming)
        runQueuedUpdates(this);
}

QCoro::Task<> DeviceLink::runQueuedUpdates(QPointer<DeviceLink> self)
{
    // One update at a time: the ones queued meanwhile wait for it.
    if (self->m_updating)
        co_return;
    self->m_updating = true;
    while (self && self->m_stage == Stage::Streaming && !self->m_queuedUpdates.isEmpty()) {
        auto applying = applyUpdate(self, self->m_queuedUpdates.takeFirst());
        co_await applying;
    }
    // Updates that wait for a device that is away run when it is back.
    if (self)
        self->m_updating = false;
}

QCoro::Task<> DeviceLink::applyUpdate(QPointer<DeviceLink> self, DeviceConfig config)
{
    qCInfo(lcDevices).noquote() << QStringLiteral("onComfirmed: [%1, %2, %3]")
                                       .arg(config.accScale)
                                       .arg(config.gyrScale)
                                       .arg(config.dataRate);
    // Until the device has taken the new settings, the ranges its samples were measured in are
    // not known (a Bluetooth device passes through its defaults first): they are not passed on.
    self->m_droppedWhileApplying = 0;
    auto applying = self->m_transport->applyConfig(config);
    const bool accepted = co_await applying;
    if (!self)
        co_return;
    if (self->m_droppedWhileApplying > 0)
        qCInfo(lcDevices).noquote()
            << QStringLiteral("%1: %2 samples left out while its settings changed")
                   .arg(self->m_record->name)
                   .arg(self->m_droppedWhileApplying);
    if (self->m_stage != Stage::Streaming) {
        // The device went away meanwhile: the update runs again when it is back.
        self->m_queuedUpdates.prepend(config);
        co_return;
    }
    if (accepted) {
        self->setConfig(config);
        co_return;
    }
    const Tavolin &record = *self->m_record;
    qCWarning(lcDevices).noquote()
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
    connect(m_transport.get(), &DeviceTransport::sampleReceived, this,
            &DeviceLink::processTavStream);
    m_transport->startStream();
    m_samplesThisSecond = 0;
    m_sinceLastSample.start();
    m_tick.start();
    showStreaming(0);
}

void DeviceLink::showStreaming(double rate)
{
    const DeviceState::HeldBack heldBack = m_transport->heldBack();
    if (heldBack == DeviceState::HeldBack::None && m_sinceLastSample.elapsed() >= kStallMs)
        setState(DeviceState::stalled());
    else
        setState(DeviceState::streaming(rate, heldBack));
}

void DeviceLink::tick()
{
    if (m_stage != Stage::Streaming)
        return;
    const double rate = m_samplesThisSecond * 1000.0 / kTickMs;
    m_samplesThisSecond = 0;
    showStreaming(rate);
}

void DeviceLink::onLost()
{
    if (!next(m_stage, Event::Lost))
        return;
    qCInfo(lcDevices).noquote() << QStringLiteral("%1 device %2 (%3) disconnected, reconnecting")
                                       .arg(m_record->connectModeText(), m_record->name,
                                            m_record->address);
    m_tick.stop();
    attachTransport(nullptr); // the next attempt makes a new one
    m_updating = false;       // the update waits for the device's return
    m_record->isConnected = false;
    m_lastConfig = {m_record->accScale, m_record->gyrScale, m_record->dataRate};
    m_sinceLost.start();
    m_attempt = 0;
    m_state = DeviceState::reconnecting(0, 0); // said with the first attempt's time below
    emit lost();
    emit changed();
    moveOn(Event::Lost);
}

void DeviceLink::waitForNextAttempt()
{
    const int attempt = m_attempt + 1;
    const int delay = retryDelaySeconds(*m_record->connectMode, attempt);
    if (m_sinceLost.elapsed() + delay * 1000 > m_giveUpMs) {
        giveUp();
        return;
    }
    m_attempt = attempt;
    setState(DeviceState::reconnecting(attempt, delay));
    m_retryTimer.start(delay * 1000);
}

void DeviceLink::giveUp()
{
    moveOn(Event::GaveUp);
    const int seconds = m_giveUpMs / 1000;
    qCWarning(lcDevices).noquote() << QStringLiteral("%1 did not come back within %2")
                                          .arg(m_record->name, durationText(seconds));
    setState(DeviceState::notBack(QStringLiteral("the device did not come back"), seconds));
}

bool DeviceLink::processTavStream(const SampleEventPtr &raw)
{
    m_sinceLastSample.restart();
    if (m_state.phase == DeviceState::Phase::Stalled)
        showStreaming(0);
    if (m_updating) {
        ++m_droppedWhileApplying;
        return false;
    }
    ++m_eventCount;
    ++m_samplesThisSecond;
    if (m_eventCount <= 10)
        qCInfo(lcDevices).noquote() << QStringLiteral("[_processTavStream] %1 times, event: %2")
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
            qCWarning(lcDevices).noquote()
                << QStringLiteral("Dropped a malformed sample from %1: \"%2\"")
                       .arg(m_record->name, raw->value.left(64));
        }
        return false;
    }
    m_acc = decoded->acc;
    m_gyr = decoded->gyr;
    m_trigger = decoded->trigger;
    m_samples.post(raw->withDecoding(m_record->name, *decoded));
    if (m_liveFeed)
        m_liveFeed->push({m_acc, m_gyr, m_trigger, std::chrono::steady_clock::now()});
    emit sampleProcessed();
    return true;
}

std::shared_ptr<LiveFeed> DeviceLink::openLiveFeed()
{
    if (!m_liveFeed)
        m_liveFeed = std::make_shared<LiveFeed>();
    return m_liveFeed;
}

QCoro::Task<> DeviceLink::disconnectDevice()
{
    moveOn(Event::Disconnect);
    if (!m_transport)
        return []() -> QCoro::Task<> { co_return; }();
    disconnect(m_transport.get(), nullptr, this, nullptr);
    return m_transport->disconnectDevice();
}
