#include "pages/connected_device_card.h"

#include "base/color_snippet.h"
#include "base/localization.h"
#include "base/log_categories.h"
#include "components/elided_label.h"
#include "components/snack_bar.h"
#include "components/spinner.h"
#include "components/svg_icon.h"
#include "components/tavolin_dialogs.h"
#include "components/tavolin_setting_dialog.h"
#include "components/ui_font.h"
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

namespace
{

QWidget *headerPiece(QWidget *parent, const char *background, bool roundedTopRight = false)
{
    auto *piece = new QWidget(parent);
    piece->setAttribute(Qt::WA_StyledBackground);
    piece->setStyleSheet(
        QStringLiteral("background: %1;%2")
            .arg(colorConvert(QString::fromLatin1(background)).name(),
                 roundedTopRight ? QStringLiteral(" border-top-right-radius: 10px;") : QString()));
    return piece;
}

QToolButton *iconButton(const char *icon, const QColor &colour, QWidget *parent,
                        const QString &text = {})
{
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(tintedSvg(QString::fromLatin1(icon), QSize(22, 22), colour, 2.0)));
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(uiFont(16));
    button->setToolButtonStyle(text.isNull() ? Qt::ToolButtonIconOnly
                                             : Qt::ToolButtonTextBesideIcon);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; background: transparent; color: #303841; padding: 6px; }"
        "QToolButton:hover { background: rgba(0,0,0,20); border-radius: 6px; }"));
    return button;
}

QLabel *statusLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(uiFont(16));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #303841; background: transparent;"));
    return label;
}

ElidedLabel *elidingLabel(QWidget *parent, const QFont &font, const QString &colour)
{
    auto *label = new ElidedLabel(parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

ConnectedDeviceCard::ConnectedDeviceCard(TavolinPtr tavolin, DeviceManager &manager,
                                         QWidget *parent)
    : QWidget(parent), m_tavolin(std::move(tavolin)), m_manager(manager),
      m_link(manager.linkFor(*m_tavolin))
{
    setFixedHeight(kHeight);
    setMinimumWidth(kMinimumWidth);
    buildHeader();

    m_body = new QWidget(this);
    m_bodyStack = new QStackedLayout(m_body);
    auto *waiting = new QWidget;
    auto *waitingLayout = new QVBoxLayout(waiting);
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(new Spinner(40), 0, Qt::AlignCenter);
    m_waitingText = statusLabel(waiting);
    waitingLayout->addWidget(m_waitingText);
    waitingLayout->addStretch(1);
    m_bodyStack->addWidget(waiting);

    auto *failed = new QWidget;
    auto *failedLayout = new QHBoxLayout(failed);
    failedLayout->setContentsMargins(24, 0, 24, 0);
    failedLayout->setSpacing(24);
    m_failedText = statusLabel(failed);
    m_failedText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_failedText->setStyleSheet(QStringLiteral("color: #b3261e; background: transparent;"));
    failedLayout->addWidget(m_failedText, 1);
    m_retry = new QPushButton;
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setFont(uiFont(16, QFont::Medium));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #214e5e; border: none; border-radius: 6px; "
        "padding: 10px 22px; } QPushButton:hover { background: #2d6679; }"));
    failedLayout->addWidget(m_retry);
    m_bodyStack->addWidget(failed);

    if (m_link) {
        m_live = new LiveSection(*m_link);
        m_bodyStack->insertWidget(1, m_live);
        connect(m_link, &DeviceLink::changed, this, &ConnectedDeviceCard::refresh);
        connect(m_link, &DeviceLink::stateChanged, this, &ConnectedDeviceCard::refresh);
        connect(m_link, &DeviceLink::configRefused, this, [this](int acc, int gyr, int rate) {
            SnackBar::show(
                this,
                trKey("message.configRefused", {{QStringLiteral("name"), m_tavolin->name},
                                                {QStringLiteral("acc"), QString::number(acc)},
                                                {QStringLiteral("gyr"), QString::number(gyr)},
                                                {QStringLiteral("rate"), QString::number(rate)}}),
                SnackBar::Options{});
        });
        connect(m_retry, &QPushButton::clicked, m_link, &DeviceLink::retry);
    }
    m_stalledBadge = new QLabel(m_body);
    m_stalledBadge->setObjectName(QStringLiteral("stalledBadge"));
    m_stalledBadge->setFont(uiFont(14, QFont::Medium));
    m_stalledBadge->setStyleSheet(QStringLiteral(
        "color: #303841; background: #f8e7ae; border-radius: 6px; padding: 4px 10px;"));
    connect(&m_manager.devices(), &DeviceStateNotifier::stateChanged, this,
            &ConnectedDeviceCard::refresh);
    retranslate();
    refresh();
}

void ConnectedDeviceCard::buildHeader()
{
    // Drawn in this order; later pieces cover earlier ones.
    m_addressBox = headerPiece(this, "#d0c9be");
    m_nameTab = headerPiece(this, "#f09224");
    m_actionsTab = headerPiece(this, "#f8e7ae");
    m_badge = headerPiece(this, "#ffffff", true);

    auto *address = new QHBoxLayout(m_addressBox);
    // The mode badge covers the box's first 37 pixels.
    address->setContentsMargins(632 - 595 + 12, 0, 8, 0);
    m_address = elidingLabel(m_addressBox, uiFont(16), QStringLiteral("#303841"));
    address->addWidget(m_address, 1);
    auto *divider = new QWidget;
    divider->setFixedSize(1, 40);
    divider->setStyleSheet(QStringLiteral("background: rgba(0,0,0,40);"));
    address->addWidget(divider);
    m_disconnect = new QPushButton;
    m_disconnect->setFont(uiFont(16));
    m_disconnect->setCursor(Qt::PointingHandCursor);
    m_disconnect->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; color: #b3261e; padding: 6px 8px; }"
        "QPushButton:hover { background: rgba(0,0,0,20); border-radius: 6px; }"));
    address->addWidget(m_disconnect);

    auto *name = new QHBoxLayout(m_nameTab);
    name->setContentsMargins(16, 0, 6, 0);
    m_name = elidingLabel(m_nameTab, uiFont(18, QFont::Bold), QStringLiteral("white"));
    name->addWidget(m_name, 1);
    m_copy = iconButton(":/icons/copy.svg", Qt::white, m_nameTab);
    name->addWidget(m_copy);

    auto *actions = new QHBoxLayout(m_actionsTab);
    actions->setContentsMargins(8, 0, 8, 0);
    const QColor dark = colorConvert(QStringLiteral("#303841"));
    m_edit = iconButton(":/icons/edit.svg", dark, m_actionsTab, QStringLiteral(""));
    m_settings = iconButton(":/icons/settings.svg", dark, m_actionsTab, QStringLiteral(""));
    actions->addWidget(m_edit);
    actions->addWidget(m_settings);

    auto *badge = new QHBoxLayout(m_badge);
    badge->setContentsMargins(16, 0, 16, 0);
    const bool usb = m_tavolin->connectMode == Transport::Usb;
    const QColor active = colorConvert(QStringLiteral("#214e5e"));
    const QColor inactive(0, 0, 0, 97);
    auto *usbIcon = iconButton(":/icons/usb.svg", usb ? active : inactive, m_badge);
    auto *bleIcon = iconButton(":/icons/bluetooth.svg", usb ? inactive : active, m_badge);
    usbIcon->setEnabled(usb);
    bleIcon->setEnabled(m_tavolin->connectMode == Transport::Ble);
    badge->addWidget(usbIcon);
    badge->addWidget(bleIcon);

    connect(m_copy, &QToolButton::clicked, this, &ConnectedDeviceCard::copyName);
    connect(m_edit, &QToolButton::clicked, this, &ConnectedDeviceCard::editName);
    connect(m_settings, &QToolButton::clicked, this, &ConnectedDeviceCard::openSettings);
    connect(m_disconnect, &QPushButton::clicked, this, &ConnectedDeviceCard::askToDisconnect);
}

QPainterPath ConnectedDeviceCard::outline(int width)
{
    const double w = width;
    QPainterPath path;
    path.moveTo(0, 10);
    path.arcTo(QRectF(0, 0, 20, 20), 180, -90);
    path.lineTo(855, 0);
    path.arcTo(QRectF(845, 0, 20, 20), 90, -90);
    path.lineTo(kStepX, kHeaderHeight);
    path.lineTo(w - 10, kHeaderHeight);
    path.arcTo(QRectF(w - 20, kHeaderHeight, 20, 20), 90, -90);
    path.lineTo(w, 210);
    path.arcTo(QRectF(w - 20, 200, 20, 20), 0, -90);
    path.lineTo(10, 220);
    path.arcTo(QRectF(0, 200, 20, 20), 270, -90);
    path.closeSubpath();
    return path;
}

void ConnectedDeviceCard::resizeEvent(QResizeEvent *event)
{
    m_addressBox->setGeometry(595, 0, kStepX - 595, kHeaderHeight);
    m_nameTab->setGeometry(0, 0, 243, kHeaderHeight);
    m_actionsTab->setGeometry(243, 0, 251, kHeaderHeight);
    m_badge->setGeometry(494, 0, 138, kHeaderHeight);
    m_body->setGeometry(16, kHeaderHeight + 16, width() - 60 - 32, kHeight - kHeaderHeight - 32);
    const QRegion clip(outline(width()).toFillPolygon().toPolygon());
    for (QWidget *piece : {m_addressBox, m_nameTab, m_actionsTab, m_badge})
        piece->setMask(clip.translated(-piece->pos()));
    refresh();
    QWidget::resizeEvent(event);
}

void ConnectedDeviceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline(width() - 6);
    // A soft shadow below the outline, then the white card.
    for (int i = 4; i >= 1; --i) {
        painter.fillPath(path.translated(0, i), QColor(0, 0, 0, 10));
    }
    painter.fillPath(path, Qt::white);
}

void ConnectedDeviceCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void ConnectedDeviceCard::retranslate()
{
    m_disconnect->setText(trKey("devices.disconnect"));
    m_retry->setText(trKey("devices.retry"));
    m_copy->setToolTip(trKey("devices.copyName"));
    m_edit->setText(QLatin1Char(' ') + trKey("devices.editName"));
    m_settings->setText(QLatin1Char(' ') + trKey("devices.settings"));
    if (m_live)
        m_live->update();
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

void ConnectedDeviceCard::refresh()
{
    m_name->setFullText(m_tavolin->name);
    m_address->setFullText(m_tavolin->displayAddress());
    const DeviceState::Phase phase =
        m_link ? m_link->state().phase : DeviceState::Phase::Connecting;
    const bool live =
        m_live && (phase == DeviceState::Phase::Streaming || phase == DeviceState::Phase::Stalled);
    const bool failed = phase == DeviceState::Phase::Failed;
    m_bodyStack->setCurrentIndex(live ? 1 : failed ? 2 : 0);
    const QString text = stateText();
    m_waitingText->setText(text);
    m_failedText->setText(text);
    m_stalledBadge->setVisible(phase == DeviceState::Phase::Stalled);
    if (m_stalledBadge->isVisible()) {
        m_stalledBadge->setText(text);
        m_stalledBadge->adjustSize();
        m_stalledBadge->move(m_body->width() - m_stalledBadge->width(), 0);
        m_stalledBadge->raise();
    }
}

void ConnectedDeviceCard::copyName()
{
    QApplication::clipboard()->setText(m_tavolin->name);
    SnackBar::show(this, trKey("devices.nameCopied"), SnackBar::Options{});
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
