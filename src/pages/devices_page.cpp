#include "pages/devices_page.h"

#include "base/color_snippet.h"
#include "base/localization.h"
#include "base/log_categories.h"
#include "components/snack_bar.h"
#include "components/tavolin_connecting_dialog.h"
#include "components/ui_font.h"
#include "pages/connected_device_card.h"
#include "pages/new_device_card.h"
#include "pages/recording_bar.h"
#include "pages/replay_controls.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace
{

constexpr int kGap = 30;

// A strip that scrolls sideways when its card is wider than the page.
QScrollArea *strip(QWidget *card)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidgetResizable(false);
    QPalette white = area->palette();
    white.setColor(QPalette::Window, Qt::white);
    area->setPalette(white);
    area->viewport()->setPalette(white);
    auto *holder = new QWidget;
    holder->setPalette(white);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(kGap, 0, kGap, 0);
    layout->addWidget(card);
    area->setWidget(holder);
    area->setFixedHeight(card->height() + 14);
    return area;
}

QWidget *cardOf(QWidget *stripWidget)
{
    auto *area = static_cast<QScrollArea *>(stripWidget);
    return area->widget()->layout()->itemAt(0)->widget();
}

} // namespace

DevicesPage::DevicesPage(const QString &serverError, DeviceManager &manager, Recorder &recorder,
                         QWidget *parent)
    : QWidget(parent), m_serverError(serverError), m_manager(manager),
      m_recordingBar(new RecordingBar(recorder, manager))
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, kGap, 0, kGap);
    m_column->setSpacing(kGap);
    if (!m_serverError.isEmpty()) {
        m_serverNotice = new QLabel;
        m_serverNotice->setObjectName(QStringLiteral("serverNotice"));
        m_serverNotice->setWordWrap(true);
        m_serverNotice->setFont(uiFont(16, QFont::Medium));
        m_serverNotice->setStyleSheet(
            QStringLiteral("color: white; background: #d32f2f; border-radius: 6px; padding: 14px "
                           "18px; margin: 0 30px;"));
        m_column->addWidget(m_serverNotice);
    }
    m_newDeviceCard = new NewDeviceCard([this] { openConnectingDialog(); });
    m_newDeviceStrip = strip(m_newDeviceCard);
    m_column->addWidget(m_newDeviceStrip);
    m_column->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_recordingBar);
    outer->addWidget(scroll);

    connect(&m_manager.devices(), &DeviceStateNotifier::stateChanged, this, &DevicesPage::rebuild);
    connect(&m_manager, &DeviceManager::deviceLost, this, [this](const QString &name) {
        SnackBar::Options orange;
        orange.background = colorConvert(QStringLiteral("#f09224"));
        orange.durationMs = 3000;
        SnackBar::show(this, trKey("message.deviceDisconnected", {{QStringLiteral("name"), name}}),
                       orange);
    });
    rebuild(m_manager.devices().state());
    retranslate();
}

QList<ConnectedDeviceCard *> DevicesPage::cards() const
{
    QList<ConnectedDeviceCard *> out;
    for (const TavolinPtr &record : m_manager.devices().state())
        if (ConnectedDeviceCard *card = m_cards.value(record.get()))
            out.append(card);
    return out;
}

int DevicesPage::cardWidth() const
{
    // A share of the page rather than of the whole window, so that the cards fit beside the
    // side panel and only scroll sideways in a narrow window.
    return qMax(ConnectedDeviceCard::kMinimumWidth, int(0.9 * width()) - 2 * kGap);
}

void DevicesPage::rebuild(const TavolinList &records)
{
    // Cards of records that left go; the others keep their card, link and values.
    QSet<Tavolin *> present;
    for (const TavolinPtr &record : records)
        present.insert(record.get());
    for (auto it = m_strips.begin(); it != m_strips.end();) {
        if (!present.contains(it.key())) {
            m_cards.remove(it.key());
            if (QWidget *controls = m_replayControls.take(it.key()))
                controls->deleteLater();
            it.value()->deleteLater();
            it = m_strips.erase(it);
        } else {
            ++it;
        }
    }
    int position = m_serverNotice ? 1 : 0;
    for (const TavolinPtr &record : records) {
        QWidget *&stripWidget = m_strips[record.get()];
        if (!stripWidget) {
            auto *card = new ConnectedDeviceCard(record, m_manager);
            card->setFixedWidth(cardWidth());
            m_cards.insert(record.get(), card);
            stripWidget = strip(card);
            if (ReplayControls *controls = ReplayControls::forRecord(record, kGap)) {
                controls->setFixedWidth(kGap + cardWidth());
                m_replayControls.insert(record.get(), controls);
            }
        }
        if (QWidget *controls = m_replayControls.value(record.get()))
            m_column->insertWidget(position++, controls, 0, Qt::AlignLeft);
        m_column->insertWidget(position++, stripWidget);
    }
    m_newDeviceStrip->setVisible(records.size() < DeviceManager::kMaxDevices);
}

void DevicesPage::resizeEvent(QResizeEvent *event)
{
    const int width = cardWidth();
    for (QWidget *stripWidget : std::as_const(m_strips)) {
        cardOf(stripWidget)->setFixedWidth(width);
        cardOf(stripWidget)->parentWidget()->adjustSize();
    }
    for (QWidget *controls : std::as_const(m_replayControls))
        controls->setFixedWidth(kGap + width);
    m_newDeviceCard->setFixedWidth(width);
    m_newDeviceCard->parentWidget()->adjustSize();
    QWidget::resizeEvent(event);
}

void DevicesPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void DevicesPage::retranslate()
{
    if (m_serverNotice)
        m_serverNotice->setText(
            trKey("devices.serverNotRunning", {{QStringLiteral("error"), m_serverError}}));
}

void DevicesPage::showError(const QString &text)
{
    SnackBar::Options red;
    red.background = QColor(0xd3, 0x2f, 0x2f);
    red.durationMs = 5000;
    red.persistent = true;
    red.actionLabel = trKey("message.understood");
    SnackBar::show(this, text, red);
}

void DevicesPage::openConnectingDialog()
{
    QPointer<DevicesPage> self(this);
    const auto scan = [self](std::optional<Transport> mode) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto scanning = self->scanDevices(mode);
        co_await scanning;
    };
    auto *dialog = new TavolinConnectingDialog(
        m_manager.scanList(), scan,
        [self](TavolinPtr record, std::optional<Transport> mode) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto connecting = self->connectDevice(std::move(record), mode);
            co_await connecting;
        },
        scan, [] {});
    dialog->showOver(this, false);
}

QCoro::Task<> DevicesPage::scanDevices(std::optional<Transport> mode)
{
    if (!mode)
        co_return;
    QPointer<DevicesPage> self(this);
    auto scanning = m_manager.scan(*mode);
    const std::optional<DeviceManager::ScanFailure> failure = co_await scanning;
    if (!failure || !self)
        co_return;
    const QHash<QString, QString> error{{QStringLiteral("error"), failure->error}};
    if (failure->bluetoothUnavailable)
        self->showError(trKey("message.bluetoothDisabled"));
    else if (*mode == Transport::Ble)
        self->showError(trKey("message.bluetoothScanFailed", error));
    else
        self->showError(trKey("message.usbScanFailed", error));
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
    const QHash<QString, QString> name{{QStringLiteral("name"), record->name}};
    switch (result) {
    case DeviceManager::ConnectResult::AlreadyConnected:
        SnackBar::show(self, trKey("message.alreadyConnected", name), SnackBar::Options{});
        break;
    case DeviceManager::ConnectResult::Unreachable:
        SnackBar::show(self, trKey("message.bleConnectFailed", name), SnackBar::Options{});
        break;
    case DeviceManager::ConnectResult::Connected:
    case DeviceManager::ConnectResult::TooManyDevices: // the add-device card is hidden then
    case DeviceManager::ConnectResult::NoDriver:
        break;
    }
}
