#include "pages/connected_device_card.h"

#include "base/localization.h"
#include "base/log_categories.h"
#include "components/brand_colors.h"
#include "components/breakable_text.h"
#include "components/plain_tool_tip.h"
#include "components/snack_bar.h"
#include "components/spinner.h"
#include "components/tavolin_dialogs.h"
#include "components/tavolin_setting_dialog.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "pages/live_section.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>

#include <optional>
#include <utility>

namespace
{

QLabel *statusLabel(ui::Pair pair, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(uiFont(16));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(ui::textSheet(pair));
    return label;
}

constexpr int kRadius = 10;

} // namespace

ConnectedDeviceCard::ConnectedDeviceCard(TavolinPtr tavolin, DevicesFront &manager,
                                         QWidget *parent)
    : QWidget(parent), m_tavolin(std::move(tavolin)), m_manager(manager),
      m_link(manager.linkFor(*m_tavolin)), m_header(new DeviceCardHeader(*m_tavolin, this))
{
    setFixedHeight(kCompactHeight);
    buildBody();
    if (m_link) {
        m_live = new LiveSection(*m_link);
        m_bodyStack->insertWidget(1, m_live);
        connect(m_link, &LinkFront::changed, this, &ConnectedDeviceCard::refresh);
        connect(m_link, &LinkFront::stateChanged, this, &ConnectedDeviceCard::refresh);
        connect(m_link, &LinkFront::configRefused, this, [this](int acc, int gyr, int rate) {
            SnackBar::show(this,
                           TrText{"message.configRefused",
                                  {{QStringLiteral("name"), m_tavolin->name},
                                   {QStringLiteral("acc"), QString::number(acc)},
                                   {QStringLiteral("gyr"), QString::number(gyr)},
                                   {QStringLiteral("rate"), QString::number(rate)}}},
                           SnackBar::Options{});
        });
        connect(m_retry, &QPushButton::clicked, m_link, &LinkFront::retry);
        // The live section reads the link: it goes with the link, before a timer or a paint of
        // its own reaches a link that is gone (the card itself goes on a later turn).
        connect(m_link, &QObject::destroyed, this, [this] {
            m_bodyStack->setCurrentIndex(0);
            delete std::exchange(m_live, nullptr);
        });
    }
    connect(&m_manager.devices(), &DeviceStateNotifier::stateChanged, this,
            &ConnectedDeviceCard::refresh);
    connect(m_header->copyButton(), &QToolButton::clicked, this, &ConnectedDeviceCard::copyName);
    connect(m_header->editButton(), &QToolButton::clicked, this, &ConnectedDeviceCard::editName);
    connect(m_header->settingsButton(), &QToolButton::clicked, this,
            &ConnectedDeviceCard::openSettings);
    connect(m_header->disconnectButton(), &QPushButton::clicked, this,
            &ConnectedDeviceCard::askToDisconnect);
    m_flash.setInterval(kFlashMs / 8);
    connect(&m_flash, &QTimer::timeout, this, [this] {
        if (++m_flashTicks == 8)
            m_flash.stop();
        update();
    });
    retranslate();
}

void ConnectedDeviceCard::buildBody()
{
    m_body = new QWidget(this);
    m_bodyStack = new QStackedLayout(m_body);
    auto *waiting = new QWidget;
    auto *waitingLayout = new QHBoxLayout(waiting);
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(new Spinner(32));
    m_waitingText = statusLabel(ui::Pair::Page, waiting);
    m_waitingText->setWordWrap(false);
    waitingLayout->addWidget(m_waitingText);
    waitingLayout->addStretch(1);
    m_bodyStack->addWidget(waiting);

    auto *failed = new QWidget;
    auto *failedLayout = new QHBoxLayout(failed);
    failedLayout->setContentsMargins(ui::space::kSmall, 0, ui::space::kSmall, 0);
    failedLayout->setSpacing(ui::space::kPage);
    m_failedText = statusLabel(ui::Pair::Failure, failed);
    m_failedText->setFont(uiFont(14));
    m_failedText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    failedLayout->addWidget(m_failedText, 1);
    m_retry = new QPushButton;
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setFont(uiFont(16, QFont::Medium));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setStyleSheet(ui::buttonSheet(ui::Pair::Retry, ui::Button::Regular));
    failedLayout->addWidget(m_retry);
    m_bodyStack->addWidget(failed);
}

QPainterPath ConnectedDeviceCard::outline(QSizeF size, double tabWidth)
{
    const double w = size.width();
    const double h = size.height();
    const double d = 2 * kRadius;
    QPainterPath path;
    path.moveTo(0, kRadius);
    path.arcTo(QRectF(0, 0, d, d), 180, -90);
    if (tabWidth >= w - 1) {
        // The tab spans the card: a plain rounded top.
        path.lineTo(w - kRadius, 0);
        path.arcTo(QRectF(w - d, 0, d, d), 90, -90);
    } else {
        path.lineTo(tabWidth - kRadius, 0);
        path.arcTo(QRectF(tabWidth - d, 0, d, d), 90, -90);
        path.lineTo(tabWidth, kHeaderHeight);
        path.lineTo(w - kRadius, kHeaderHeight);
        path.arcTo(QRectF(w - d, kHeaderHeight, d, d), 90, -90);
    }
    path.lineTo(w, h - kRadius);
    path.arcTo(QRectF(w - d, h - d, d, d), 0, -90);
    path.lineTo(kRadius, h);
    path.arcTo(QRectF(0, h - d, d, d), 270, -90);
    path.closeSubpath();
    return path;
}

void ConnectedDeviceCard::placeHeader()
{
    m_header->place(width() - kShadow);
    m_header->clip(cardOutline());
}

QPainterPath ConnectedDeviceCard::cardOutline() const
{
    return outline(QSizeF(width() - kShadow, height() - kShadow), m_header->width());
}

void ConnectedDeviceCard::resizeEvent(QResizeEvent *event)
{
    placeHeader();
    m_body->setGeometry(ui::space::kLarge, kHeaderHeight + ui::space::kSmall,
                        width() - kShadow - 2 * ui::space::kLarge,
                        height() - kShadow - kHeaderHeight - ui::space::kMedium);
    QWidget::resizeEvent(event);
}

void ConnectedDeviceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = cardOutline();
    // A soft shadow below the outline, then the white card.
    for (int i = kShadow; i >= 1; --i)
        painter.fillPath(path.translated(0, i), ui::kShadow);
    painter.fillPath(path, ui::kSurface);
    // Flashing: a thick orange outline, every other tick.
    if (m_flash.isActive() && m_flashTicks % 2 == 0)
        painter.strokePath(path, QPen(kBrandOrange, 6));
}

void ConnectedDeviceCard::flash()
{
    m_flashTicks = 0;
    m_flash.start();
    update();
}

void ConnectedDeviceCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void ConnectedDeviceCard::retranslate()
{
    m_header->retranslate();
    m_retry->setText(trKey("devices.retry"));
    if (m_live)
        m_live->update();
    m_headerStale = true; // the actions' words changed
    refresh();
}

QString ConnectedDeviceCard::stateText() const
{
    if (!m_link)
        return QString();
    const DeviceState &state = m_link->state();
    switch (state.phase) {
    case DeviceState::Phase::Connecting: {
        const char *step = state.step == QLatin1String("_connectTav")     ? "devices.stepStarting"
                           : state.step == QLatin1String("_getTavConfig") ? "devices.stepReading"
                                                                          : "devices.stepOpening";
        return trKey("devices.stateConnecting", {{QStringLiteral("step"), trKey(step)}});
    }
    case DeviceState::Phase::Reconnecting:
        return trKey("devices.stateReconnecting",
                     {{QStringLiteral("attempt"), QString::number(state.attempt)},
                      {QStringLiteral("seconds"), QString::number(state.nextTrySeconds)}});
    case DeviceState::Phase::Failed: {
        const QHash<QString, QString> error{{QStringLiteral("error"), state.detail}};
        switch (state.failure) {
        case DeviceState::Failure::OpenFailed:
            return trKey("devices.failureOpen", error);
        case DeviceState::Failure::NotBack:
            return trKey("devices.failureNotBack", {{QStringLiteral("minutes"),
                                                     QString::number(state.giveUpSeconds / 60.0)}});
        case DeviceState::Failure::StartFailed:
        case DeviceState::Failure::None:
            return trKey("devices.failureStart", error);
        }
        return QString();
    }
    case DeviceState::Phase::Stalled:
        return trKey("devices.stateStalled");
    case DeviceState::Phase::Streaming:
        return QString();
    }
    return QString();
}

QString ConnectedDeviceCard::badgeText() const
{
    switch (m_link ? m_link->state().phase : DeviceState::Phase::Connecting) {
    case DeviceState::Phase::Connecting:
        return trKey("devices.badgeConnecting");
    case DeviceState::Phase::Streaming:
        switch (m_link->state().heldBack) {
        case DeviceState::HeldBack::None:
            return trKey("devices.badgeStreaming");
        case DeviceState::HeldBack::Paused:
            return trKey("devices.badgePaused");
        case DeviceState::HeldBack::NotYet:
            return trKey("devices.badgeStartsLater");
        case DeviceState::HeldBack::Ended:
            return trKey("devices.badgePlayedToTheEnd");
        }
        break;
    case DeviceState::Phase::Stalled:
        return trKey("devices.badgeStalled");
    case DeviceState::Phase::Reconnecting:
        return trKey("devices.badgeReconnecting");
    case DeviceState::Phase::Failed:
        return trKey("devices.badgeFailed");
    }
    return QString();
}

DeviceCardHeader::Badge ConnectedDeviceCard::badge() const
{
    using Tone = DeviceCardHeader::Tone;
    const DeviceState::Phase phase =
        m_link ? m_link->state().phase : DeviceState::Phase::Connecting;
    switch (phase) {
    case DeviceState::Phase::Streaming:
        // A recording that has nothing of its device now streams nothing: no green dot.
        if (m_link->state().heldBack != DeviceState::HeldBack::None)
            return {Tone::Idle, badgeText(), std::nullopt};
        return {Tone::Ok, badgeText(), m_tavolin->dataRate};
    case DeviceState::Phase::Connecting:
    case DeviceState::Phase::Reconnecting:
        return {Tone::Busy, badgeText(), std::nullopt};
    case DeviceState::Phase::Stalled:
        return {Tone::Warn, badgeText(), std::nullopt};
    case DeviceState::Phase::Failed:
        return {Tone::Error, badgeText(), std::nullopt};
    }
    return {};
}

void ConnectedDeviceCard::refresh()
{
    // Every device's change refreshes every card: the header is placed again only when what it
    // shows has changed.
    const DeviceState::Phase phase =
        m_link ? m_link->state().phase : DeviceState::Phase::Connecting;
    if (m_header->setContent(m_tavolin->name, m_tavolin->displayAddress(), badge()))
        m_headerStale = true;
    const QString text = stateText();
    m_header->setStateToolTip(plainToolTip(text));
    const bool live =
        m_live && (phase == DeviceState::Phase::Streaming || phase == DeviceState::Phase::Stalled);
    const bool failed = phase == DeviceState::Phase::Failed;
    m_bodyStack->setCurrentIndex(live ? 1 : failed ? 2 : 0);
    const QString wrapped = breakableText(text);
    m_waitingText->setText(wrapped);
    m_failedText->setText(wrapped);
    if (std::exchange(m_headerStale, false))
        placeHeader();
    update();
}

void ConnectedDeviceCard::copyName()
{
    QApplication::clipboard()->setText(m_tavolin->name);
    SnackBar::show(this, TrText{"devices.nameCopied"}, SnackBar::Options{});
}

void ConnectedDeviceCard::editName()
{
    auto *dialog = new TavNamingDialog(m_tavolin->name, m_tavolin->defaultName);
    connect(dialog, &ModalDialog::finished, this, [this](const QVariant &result) {
        if (result.typeId() == QMetaType::QString)
            m_manager.renameDevice(m_tavolin, result.toString());
    });
    dialog->showOver(this);
}

void ConnectedDeviceCard::openSettings()
{
    QPointer<LinkFront> link = m_link;
    auto *dialog = new TavolinSettingDialog(
        *m_tavolin,
        [link](int acc, int gyr, int rate) {
            if (link)
                link->updateConfig(acc, gyr, rate);
        },
        [] {}, this);
    dialog->showOver(this);
}

void ConnectedDeviceCard::askToDisconnect()
{
    auto *dialog = new TavDisconnectDialog(m_tavolin->name);
    connect(dialog, &ModalDialog::finished, this, [this](const QVariant &result) {
        if (result.typeId() != QMetaType::Bool || !result.toBool())
            return;
        // The card goes away with its record; the manager outlives it.
        m_manager.disconnectDevice(m_tavolin);
    });
    dialog->showOver(this);
}
