#include "pages/connected_device_card.h"

#include "base/localization.h"
#include "base/log_categories.h"
#include "components/brand_colors.h"
#include "components/breakable_text.h"
#include "components/elided_label.h"
#include "components/plain_tool_tip.h"
#include "components/snack_bar.h"
#include "components/spinner.h"
#include "components/svg_icon.h"
#include "components/tavolin_dialogs.h"
#include "components/tavolin_setting_dialog.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "devices/replay_driver.h"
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

#include <algorithm>
#include <optional>
#include <utility>

namespace
{

QWidget *headerPiece(QWidget *parent, const QColor &background)
{
    auto *piece = new QWidget(parent);
    piece->setAttribute(Qt::WA_StyledBackground);
    piece->setStyleSheet(QStringLiteral("background: %1;").arg(ui::css(background)));
    return piece;
}

QToolButton *iconButton(const char *icon, const QColor &colour, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(tintedSvg(QString::fromLatin1(icon), QSize(22, 22), colour, 2.0)));
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(uiFont(16));
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 2px solid transparent; background: transparent; "
                       "color: %1; padding: 4px; border-radius: 6px; }"
                       "QToolButton:hover { background: rgba(0,0,0,20); }"
                       "QToolButton:focus { border-color: %2; }")
            .arg(ui::css(ui::kInk), ui::css(ui::kFocus)));
    return button;
}

QLabel *statusLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(uiFont(16));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(ui::css(ui::kInk)));
    return label;
}

ElidedLabel *elidingLabel(QWidget *parent, const QFont &font)
{
    auto *label = new ElidedLabel(parent);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(ui::css(ui::kInk)));
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The badge's look for each phase: the dot's colour and the chip's tint.
struct BadgeLook {
    QColor dot;
    QColor tint;
};

BadgeLook badgeLook(DeviceState::Phase phase)
{
    switch (phase) {
    case DeviceState::Phase::Streaming:
        return {QColor(0x2e, 0x9d, 0x4f), QColor(0xe3, 0xf3, 0xe6)};
    case DeviceState::Phase::Connecting:
    case DeviceState::Phase::Reconnecting:
        return {kBrandOrange, QColor(0xfd, 0xf0, 0xdf)};
    case DeviceState::Phase::Stalled:
        return {kBrandOrange, ui::kActionsYellow};
    case DeviceState::Phase::Failed:
        return {ui::kDangerInk, QColor(0xfb, 0xe4, 0xe2)};
    }
    return {};
}

constexpr int kRadius = 10;
// Between Disconnect and the card's right edge.
constexpr int kHeaderEnd = 12;

} // namespace

ConnectedDeviceCard::ConnectedDeviceCard(TavolinPtr tavolin, DeviceManager &manager,
                                         QWidget *parent)
    : QWidget(parent), m_tavolin(std::move(tavolin)), m_manager(manager),
      m_link(manager.linkFor(*m_tavolin))
{
    setFixedHeight(kCompactHeight);
    buildHeader();

    m_body = new QWidget(this);
    m_bodyStack = new QStackedLayout(m_body);
    auto *waiting = new QWidget;
    auto *waitingLayout = new QHBoxLayout(waiting);
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(new Spinner(32));
    m_waitingText = statusLabel(waiting);
    m_waitingText->setWordWrap(false);
    waitingLayout->addWidget(m_waitingText);
    waitingLayout->addStretch(1);
    m_bodyStack->addWidget(waiting);

    auto *failed = new QWidget;
    auto *failedLayout = new QHBoxLayout(failed);
    failedLayout->setContentsMargins(8, 0, 8, 0);
    failedLayout->setSpacing(24);
    m_failedText = statusLabel(failed);
    m_failedText->setFont(uiFont(14));
    m_failedText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_failedText->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(ui::css(ui::kDangerInk)));
    failedLayout->addWidget(m_failedText, 1);
    m_retry = new QPushButton;
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setFont(uiFont(16, QFont::Medium));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: 2px solid %1; "
                       "border-radius: 6px; padding: 8px 22px; }"
                       "QPushButton:hover { background: #2d6679; }"
                       "QPushButton:focus { border-color: %2; }")
            .arg(ui::css(ui::kTealInk), ui::css(kBrandOrange)));
    failedLayout->addWidget(m_retry);
    m_bodyStack->addWidget(failed);

    if (m_link) {
        m_live = new LiveSection(*m_link);
        m_bodyStack->insertWidget(1, m_live);
        connect(m_link, &DeviceLink::changed, this, &ConnectedDeviceCard::refresh);
        connect(m_link, &DeviceLink::stateChanged, this, &ConnectedDeviceCard::refresh);
        connect(m_link, &DeviceLink::configRefused, this, [this](int acc, int gyr, int rate) {
            SnackBar::show(this,
                           TrText{"message.configRefused",
                                  {{QStringLiteral("name"), m_tavolin->name},
                                   {QStringLiteral("acc"), QString::number(acc)},
                                   {QStringLiteral("gyr"), QString::number(gyr)},
                                   {QStringLiteral("rate"), QString::number(rate)}}},
                           SnackBar::Options{});
        });
        connect(m_retry, &QPushButton::clicked, m_link, &DeviceLink::retry);
        // The live section reads the link: it goes with the link, before a timer or a paint of
        // its own reaches a link that is gone (the card itself goes on a later turn).
        connect(m_link, &QObject::destroyed, this, [this] {
            m_bodyStack->setCurrentIndex(0);
            delete std::exchange(m_live, nullptr);
        });
    }
    connect(&m_manager.devices(), &DeviceStateNotifier::stateChanged, this,
            &ConnectedDeviceCard::refresh);
    m_flash.setInterval(kFlashMs / 8);
    connect(&m_flash, &QTimer::timeout, this, [this] {
        if (++m_flashTicks == 8)
            m_flash.stop();
        update();
    });
    retranslate();
}

void ConnectedDeviceCard::buildHeader()
{
    m_nameTab = headerPiece(this, kBrandOrange);
    m_actionsTab = headerPiece(this, ui::kActionsYellow);
    m_stateTab = headerPiece(this, Qt::white);
    m_disconnectTab = headerPiece(this, ui::kAddressGrey);

    auto *name = new QHBoxLayout(m_nameTab);
    name->setContentsMargins(16, 2, 6, 2);
    name->setSpacing(4);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    m_name = elidingLabel(m_nameTab, uiFont(17, QFont::Bold));
    lines->addWidget(m_name);
    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(4);
    auto *transport = new QLabel(m_nameTab);
    // A recording's device shows the transport it was recorded over.
    const auto recorded = RecordedDevice::of(*m_tavolin);
    const std::optional<Transport> over =
        recorded ? std::optional(recorded->device().transport) : m_tavolin->connectMode;
    transport->setPixmap(tintedSvg(over == Transport::Usb ? QStringLiteral(":/icons/usb.svg")
                                                          : QStringLiteral(":/icons/bluetooth.svg"),
                                   QSize(15, 15), ui::kInk, 2.0));
    transport->setStyleSheet(QStringLiteral("background: transparent;"));
    transport->setToolTip(m_tavolin->connectModeText());
    addressRow->addWidget(transport);
    m_address = elidingLabel(m_nameTab, uiFont(13));
    addressRow->addWidget(m_address, 1);
    lines->addLayout(addressRow);
    name->addLayout(lines, 1);
    m_copy = iconButton(":/icons/copy.svg", ui::kInk, m_nameTab);
    name->addWidget(m_copy);

    auto *actions = new QHBoxLayout(m_actionsTab);
    actions->setContentsMargins(8, 0, 8, 0);
    actions->setSpacing(4);
    m_edit = iconButton(":/icons/edit.svg", ui::kInk, m_actionsTab);
    m_settings = iconButton(":/icons/settings.svg", ui::kInk, m_actionsTab);
    actions->addWidget(m_edit);
    actions->addWidget(m_settings);
    actions->addStretch(1); // Rename in its place without Settings too
    // A recording plays at the ranges and rate it was made with.
    m_settings->setVisible(!recorded);
    if (recorded)
        connect(recorded->player().get(), &RecordingPlayer::stateChanged, this,
                &ConnectedDeviceCard::refresh);

    auto *state = new QHBoxLayout(m_stateTab);
    state->setContentsMargins(8, 0, 8, 0);
    m_stateBadge = new QLabel(m_stateTab);
    m_stateBadge->setObjectName(QStringLiteral("stateBadge"));
    m_stateBadge->setFont(uiFont(14, QFont::Medium));
    m_stateBadge->setTextFormat(Qt::RichText);
    state->addWidget(m_stateBadge);
    state->addStretch(1);

    auto *disconnect = new QHBoxLayout(m_disconnectTab);
    disconnect->setContentsMargins(8, 0, 8, 0);
    m_disconnect = new QPushButton;
    m_disconnect->setFont(uiFont(16));
    m_disconnect->setCursor(Qt::PointingHandCursor);
    m_disconnect->setStyleSheet(
        QStringLiteral("QPushButton { border: 2px solid transparent; background: transparent; "
                       "color: %1; padding: 4px 8px; border-radius: 6px; }"
                       "QPushButton:hover { background: rgba(0,0,0,20); }"
                       "QPushButton:focus { border-color: %2; }")
            .arg(ui::css(ui::kDangerInk), ui::css(ui::kFocus)));
    disconnect->addWidget(m_disconnect);

    connect(m_copy, &QToolButton::clicked, this, &ConnectedDeviceCard::copyName);
    connect(m_edit, &QToolButton::clicked, this, &ConnectedDeviceCard::editName);
    connect(m_settings, &QToolButton::clicked, this, &ConnectedDeviceCard::openSettings);
    connect(m_disconnect, &QPushButton::clicked, this, &ConnectedDeviceCard::askToDisconnect);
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

namespace
{

int piecesWidth(QWidget *piece)
{
    piece->layout()->invalidate();
    return piece->layout()->sizeHint().width();
}

void setActionsStyle(QToolButton *edit, QToolButton *settings, Qt::ToolButtonStyle style)
{
    for (QToolButton *button : {edit, settings})
        if (button->toolButtonStyle() != style)
            button->setToolButtonStyle(style);
}

} // namespace

QString ConnectedDeviceCard::badgeHtml(const QColor &dot, const QString &word,
                                       std::optional<int> rate)
{
    QString html = QStringLiteral("<span style=\"color: %1\">●</span>&nbsp;%2")
                       .arg(ui::css(dot), word.toHtmlEscaped());
    if (rate)
        html += QStringLiteral("&nbsp;·&nbsp;%1&nbsp;Hz").arg(*rate);
    return html;
}

const ConnectedDeviceCard::HeaderWidths &ConnectedDeviceCard::fixedWidths()
{
    // Measured once, with every text the header's pieces can hold in either language, so that
    // no name, state or language moves a button.
    static const HeaderWidths widths = [this] {
        HeaderWidths out;
        const QString badgeBefore = m_stateBadge->text();
        for (const QString &locale : Localization::supportedLocales()) {
            const QHash<QString, QString> texts = Localization::load(locale);
            m_edit->setText(texts.value(QStringLiteral("devices.editName")));
            m_settings->setText(texts.value(QStringLiteral("devices.settings")));
            setActionsStyle(m_edit, m_settings, Qt::ToolButtonTextBesideIcon);
            out.words = qMax(out.words, piecesWidth(m_actionsTab));
            m_disconnect->setText(texts.value(QStringLiteral("devices.disconnect")));
            out.disconnect = qMax(out.disconnect, piecesWidth(m_disconnectTab));
            for (const char *key :
                 {"devices.badgeConnecting", "devices.badgeStalled", "devices.badgeReconnecting",
                  "devices.badgeFailed", "devices.badgePaused", "devices.badgeStartsLater",
                  "devices.badgePlayedToTheEnd"}) {
                m_stateBadge->setText(
                    badgeHtml(Qt::black, texts.value(QString::fromLatin1(key)), std::nullopt));
                out.state = qMax(out.state, piecesWidth(m_stateTab));
            }
            m_stateBadge->setText(
                badgeHtml(Qt::black, texts.value(QStringLiteral("devices.badgeStreaming")), 1000));
            out.state = qMax(out.state, piecesWidth(m_stateTab));
        }
        setActionsStyle(m_edit, m_settings, Qt::ToolButtonIconOnly);
        out.icons = piecesWidth(m_actionsTab);
        m_stateBadge->setText(badgeBefore);
        retranslateButtons();
        return out;
    }();
    return widths;
}

void ConnectedDeviceCard::measureHeader()
{
    m_widths = fixedWidths();
    m_minimumWidth = kMinNameTabWidth + m_widths.icons + m_widths.state + m_widths.disconnect +
                     kHeaderEnd + kShadow;
}

void ConnectedDeviceCard::layoutHeader()
{
    // The pieces' places depend on the card's width alone: the name tab is as wide as the room
    // leaves (within its bounds), the badge has the room of the widest one, and Disconnect
    // keeps clear of the card's edge.
    const int room = width() - kShadow - kHeaderEnd;
    const int disconnectWidth = m_widths.disconnect;
    const int fixed = m_widths.state + disconnectWidth;
    // The actions carry their words where the card is wide enough, else only their icons.
    const bool words = room - m_widths.words - fixed >= kMaxNameTabWidth;
    setActionsStyle(m_edit, m_settings,
                    words ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    const int actionsWidth = words ? m_widths.words : m_widths.icons;
    // Narrower than its minimum the card cuts the name rather than lose an action.
    const int nameWidth =
        std::clamp(room - actionsWidth - fixed, kMinNameTabWidth, kMaxNameTabWidth);
    // What the name leaves goes to the badge: Disconnect stays at the end.
    const int stateWidth = qMax(m_widths.state, room - nameWidth - actionsWidth - disconnectWidth);
    int x = 0;
    for (const auto &[piece, pieceWidth] :
         {std::pair{m_nameTab, nameWidth}, std::pair{m_actionsTab, actionsWidth},
          std::pair{m_stateTab, stateWidth}, std::pair{m_disconnectTab, disconnectWidth}}) {
        piece->setGeometry(x, 0, pieceWidth, kHeaderHeight);
        x += pieceWidth;
    }
    m_tabWidth = x;
    const QRegion clip(cardOutline().toFillPolygon().toPolygon());
    for (QWidget *piece : {m_nameTab, m_actionsTab, m_stateTab, m_disconnectTab})
        piece->setMask(clip.translated(-piece->pos()));
}

QPainterPath ConnectedDeviceCard::cardOutline() const
{
    return outline(QSizeF(width() - kShadow, height() - kShadow), m_tabWidth);
}

void ConnectedDeviceCard::resizeEvent(QResizeEvent *event)
{
    layoutHeader();
    m_body->setGeometry(16, kHeaderHeight + 8, width() - kShadow - 32,
                        height() - kShadow - kHeaderHeight - 12);
    QWidget::resizeEvent(event);
}

void ConnectedDeviceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = cardOutline();
    // A soft shadow below the outline, then the white card.
    for (int i = kShadow; i >= 1; --i)
        painter.fillPath(path.translated(0, i), QColor(0, 0, 0, 10));
    painter.fillPath(path, Qt::white);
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

void ConnectedDeviceCard::retranslateButtons()
{
    m_disconnect->setText(trKey("devices.disconnect"));
    m_edit->setText(trKey("devices.editName"));
    m_settings->setText(trKey("devices.settings"));
}

void ConnectedDeviceCard::retranslate()
{
    retranslateButtons();
    m_retry->setText(trKey("devices.retry"));
    m_copy->setToolTip(trKey("devices.copyName"));
    m_edit->setToolTip(trKey("devices.editName"));
    m_settings->setToolTip(trKey("devices.settings"));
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
            return trKey("devices.failureNotBack");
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

RecordingPlayer::Silence ConnectedDeviceCard::replaySilence() const
{
    const auto recorded = RecordedDevice::of(*m_tavolin);
    return recorded ? recorded->player()->silenceOf(recorded->device())
                    : RecordingPlayer::Silence::None;
}

QString ConnectedDeviceCard::badgeText() const
{
    switch (m_link ? m_link->state().phase : DeviceState::Phase::Connecting) {
    case DeviceState::Phase::Connecting:
        return trKey("devices.badgeConnecting");
    case DeviceState::Phase::Streaming:
        switch (replaySilence()) {
        case RecordingPlayer::Silence::None:
            return trKey("devices.badgeStreaming");
        case RecordingPlayer::Silence::Paused:
            return trKey("devices.badgePaused");
        case RecordingPlayer::Silence::NotYet:
            return trKey("devices.badgeStartsLater");
        case RecordingPlayer::Silence::Ended:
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

void ConnectedDeviceCard::refresh()
{
    // Every device's change refreshes every card: the header is measured and laid out again, and
    // the badge restyled (which repolishes it), only when what they show has changed.
    const DeviceState::Phase phase =
        m_link ? m_link->state().phase : DeviceState::Phase::Connecting;
    // A recording that has nothing of its device now streams nothing: no green dot.
    const bool held =
        phase == DeviceState::Phase::Streaming && replaySilence() != RecordingPlayer::Silence::None;
    const BadgeLook look = held ? BadgeLook{ui::kMutedInk, ui::kButtonGrey} : badgeLook(phase);
    const QString badge = badgeHtml(look.dot, badgeText(),
                                    phase == DeviceState::Phase::Streaming && !held
                                        ? std::optional(m_tavolin->dataRate)
                                        : std::nullopt);
    const QString badgeStyle =
        QStringLiteral("color: %1; background: %2; border-radius: 12px; padding: 3px 10px;")
            .arg(ui::css(ui::kInk), ui::css(look.tint));
    const bool headerChanged = m_headerStale || m_name->fullText() != m_tavolin->name ||
                               m_address->fullText() != m_tavolin->displayAddress() ||
                               m_stateBadge->text() != badge;
    if (headerChanged) {
        m_name->setFullText(m_tavolin->name);
        m_address->setFullText(m_tavolin->displayAddress());
        m_stateBadge->setText(badge);
    }
    if (m_stateBadge->styleSheet() != badgeStyle)
        m_stateBadge->setStyleSheet(badgeStyle);
    const QString text = stateText();
    m_stateBadge->setToolTip(plainToolTip(text));
    const bool live =
        m_live && (phase == DeviceState::Phase::Streaming || phase == DeviceState::Phase::Stalled);
    const bool failed = phase == DeviceState::Phase::Failed;
    m_bodyStack->setCurrentIndex(live ? 1 : failed ? 2 : 0);
    const QString wrapped = breakableText(text);
    m_waitingText->setText(wrapped);
    m_failedText->setText(wrapped);
    if (headerChanged) {
        m_headerStale = false;
        measureHeader();
        layoutHeader();
    }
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
    QPointer<DeviceLink> link = m_link;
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
