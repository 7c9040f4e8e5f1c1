#include "pages/devices_page.h"

#include "base/localization.h"
#include "base/log_categories.h"
#include "components/brand_colors.h"
#include "components/snack_bar.h"
#include "components/tavolin_connecting_dialog.h"
#include "components/transport_looks.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "devices/replay_driver.h"
#include "pages/connected_device_card.h"
#include "pages/new_device_card.h"
#include "pages/recording_bar.h"
#include "pages/replay_controls.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace
{

constexpr int kGap = 10;
constexpr int kMargin = ui::space::kPage; // left and right
constexpr int kEdge = ui::space::kSmall;  // above the first card and below the last

// Lets the widgets of `widgets` go, but those whose key is in `kept`.
template <typename Widgets, typename Keys> void dropAllBut(Widgets &widgets, const Keys &kept)
{
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = widgets.erase(it);
    }
}

} // namespace

DevicesPage::DevicesPage(QWidget *notice, DevicesFront &manager, RecorderFront &recorder,
                         QWidget *parent)
    : QWidget(parent), m_manager(manager), m_notice(notice),
      m_recordingBar(new RecordingBar(recorder, manager))
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::kSurface);
    setPalette(palette);

    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(kMargin, kEdge, kMargin, kEdge);
    m_column->setSpacing(kGap);
    if (m_notice)
        m_column->addWidget(m_notice);
    m_newDeviceCard = new NewDeviceCard([this] { openConnectingDialog(); });
    m_column->addWidget(m_newDeviceCard);
    m_column->addStretch(1);

    // The cards fit the page's width; only a window narrower than a card's header scrolls
    // sideways, all cards together.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("devicesScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidget(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_recordingBar);
    outer->addWidget(m_scroll, 1);

    connect(&m_manager.devices(), &DeviceStateNotifier::stateChanged, this,
            &DevicesPage::scheduleRebuild);
    // The card of the sensor in a pupil's hand.
    connect(&m_manager, &DevicesFront::shaken, this, [this](const TavolinPtr &record) {
        if (ConnectedDeviceCard *card = m_cards.value(record.get()))
            card->flash();
    });
    connect(&m_manager, &DevicesFront::deviceLost, this, [this](const QString &name) {
        SnackBar::Options orange;
        orange.background = ui::look(ui::Pair::Accent).background;
        orange.foreground = ui::look(ui::Pair::Accent).text;
        orange.durationMs = 3000;
        SnackBar::show(this, TrText{"message.deviceDisconnected", {{QStringLiteral("name"), name}}},
                       orange);
    });
    rebuild();
}

QList<ConnectedDeviceCard *> DevicesPage::cards() const
{
    QList<ConnectedDeviceCard *> out;
    for (const TavolinPtr &record : m_manager.devices().state())
        if (ConnectedDeviceCard *card = m_cards.value(record.get());
            card && card->isVisibleTo(this))
            out.append(card);
    return out;
}

int DevicesPage::cardHeight() const
{
    // Four cards fit one above the other where the page is tall enough for the compact card.
    // The page's own height, less the recording bar's: its scroll area has not been laid out
    // anew during a resize.
    // The bands of recordings played back take their share first.
    int bands = 0;
    for (const QWidget *controls : m_replayControls)
        bands += controls->sizeHint().height() + kGap;
    const int room = height() - m_recordingBar->sizeHint().height() - 2 * kEdge -
                     (DeviceManager::kMaxDevices - 1) * kGap - bands;
    return std::clamp(room / DeviceManager::kMaxDevices, ConnectedDeviceCard::kCompactHeight,
                      ConnectedDeviceCard::kRegularHeight);
}

void DevicesPage::scheduleRebuild()
{
    if (std::exchange(m_rebuildQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_rebuildQueued = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void DevicesPage::rebuild()
{
    const TavolinList &records = m_manager.devices().state();
    // Cards of records that left go; the others keep their card, link and values.
    QSet<Tavolin *> present;
    QSet<const RecordingPlayer *> playing;
    for (const TavolinPtr &record : records) {
        present.insert(record.get());
        if (const auto recorded = RecordedDevice::of(*record))
            playing.insert(recorded->player().get());
    }
    dropAllBut(m_cards, present);
    dropAllBut(m_replayControls, playing);
    int position = m_notice ? 1 : 0;
    const int height = cardHeight(); // measures the recording bar: once, not for every card
    bool built = false;
    QSet<const RecordingPlayer *> placed;
    for (const TavolinPtr &record : records) {
        ConnectedDeviceCard *card = m_cards.value(record.get());
        if (!card) {
            // Built hidden now, shown on the next turn; the next card is built on that turn.
            if (!built) {
                built = true;
                m_cards.insert(record.get(),
                               new ConnectedDeviceCard(record, m_manager, m_scroll->widget()));
            }
            scheduleRebuild();
            continue;
        }
        card->setFixedHeight(height);
        // A recording's band goes above the first card of its devices.
        if (const auto recorded = RecordedDevice::of(*record);
            recorded && !placed.contains(recorded->player().get())) {
            const RecordingPlayer *player = recorded->player().get();
            placed.insert(player);
            QWidget *&controls = m_replayControls[player];
            if (!controls) {
                controls = ReplayControls::forRecord(record, 0);
                controls->setParent(m_scroll->widget());
            }
            m_column->insertWidget(position++, controls);
        }
        m_column->insertWidget(position++, card);
    }
    m_newDeviceCard->setFixedHeight(height);
    m_newDeviceCard->setVisible(records.size() < DeviceManager::kMaxDevices);
    updateMinimumWidth();
}

void DevicesPage::updateMinimumWidth()
{
    int widest = 0;
    for (ConnectedDeviceCard *card : std::as_const(m_cards))
        widest = std::max(widest, card->minimumCardWidth());
    m_scroll->widget()->setMinimumWidth(widest + 2 * kMargin);
}

void DevicesPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int height = cardHeight();
    for (ConnectedDeviceCard *card : std::as_const(m_cards))
        card->setFixedHeight(height);
    m_newDeviceCard->setFixedHeight(height);
}

void DevicesPage::changeEvent(QEvent *event)
{
    // The recording bar's height follows the language's font: the cards are measured again once
    // the bar has its new words.
    if (event->type() == QEvent::LanguageChange)
        scheduleRebuild();
    QWidget::changeEvent(event);
}

void DevicesPage::showError(TrText text)
{
    SnackBar::Options red;
    red.background = ui::kErrorRed;
    red.durationMs = 5000;
    red.persistent = true;
    red.actionKey = "message.understood";
    SnackBar::show(this, std::move(text), red);
}

void DevicesPage::openConnectingDialog()
{
    QPointer<DevicesPage> self(this);
    const auto scan = [self](std::optional<Transport> mode) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto scanning = self->scanDevices(mode);
        co_return co_await scanning;
    };
    auto *dialog = new TavolinConnectingDialog(
        m_manager.scanList(), m_manager.devices(), scan,
        [self](TavolinPtr record, std::optional<Transport> mode) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto connecting = self->connectDevice(std::move(record), mode);
            co_await connecting;
        },
        scan, [] {});
    dialog->showOver(this, false);
}

QCoro::Task<bool> DevicesPage::scanDevices(std::optional<Transport> mode)
{
    if (!mode)
        co_return false;
    QPointer<DevicesPage> self(this);
    auto scanning = m_manager.scan(*mode);
    const std::optional<DeviceManager::ScanFailure> failure = co_await scanning;
    if (!failure)
        co_return true;
    if (!self)
        co_return false;
    const QHash<QString, QString> error{{QStringLiteral("error"), failure->error}};
    if (failure->bluetoothUnavailable)
        self->showError(TrText{"message.bluetoothDisabled"});
    else if (const TransportLook *look = transportLook(mode))
        self->showError(TrText{look->scanFailed, error});
    co_return false;
}

QCoro::Task<> DevicesPage::connectDevice(TavolinPtr record, std::optional<Transport> mode)
{
    if (!mode || record->connectMode != mode)
        co_return;
    QPointer<DevicesPage> self(this);
    auto connecting = m_manager.connectDevice(record);
    const DeviceManager::ConnectResult result = co_await connecting;
    if (!self)
        co_return;
    const QHash<QString, QString> name{
        {QStringLiteral("name"), DeviceManager::connectedName(*record)}};
    switch (result) {
    case DeviceManager::ConnectResult::AlreadyConnected:
        SnackBar::show(self, TrText{"message.alreadyConnected", name}, SnackBar::Options{});
        break;
    case DeviceManager::ConnectResult::Unreachable:
        SnackBar::show(self, TrText{"message.bleConnectFailed", name}, SnackBar::Options{});
        break;
    case DeviceManager::ConnectResult::SameDeviceId:
        self->showError(TrText{"message.sameDeviceAsRecording", name});
        break;
    case DeviceManager::ConnectResult::Connected:
    case DeviceManager::ConnectResult::TooManyDevices: // the add-device card is hidden then
    case DeviceManager::ConnectResult::NoDriver:
        break;
    }
}
