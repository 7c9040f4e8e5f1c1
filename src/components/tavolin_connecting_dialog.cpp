#include "components/tavolin_connecting_dialog.h"

#include "base/color_snippet.h"
#include "base/localization.h"
#include "base/log_categories.h"
#include "components/spinner.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace
{

constexpr int kCloseDelayMs = 1000;

QPushButton *modeButton(const char *iconPath)
{
    auto *button = new QPushButton;
    button->setFont(uiFont(24));
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(28, 28));
    button->setMinimumSize(200, 64);
    button->setProperty("iconPath", QString::fromLatin1(iconPath));
    return button;
}

void styleModeButton(QPushButton *button, bool highlighted)
{
    const QColor foreground =
        highlighted ? QColor(Qt::white) : colorConvert(QStringLiteral("#87979e"));
    const QColor background = highlighted ? colorConvert(QStringLiteral("#f09224"))
                                          : colorConvert(QStringLiteral("#eeeeee"));
    button->setIcon(
        QIcon(tintedSvg(button->property("iconPath").toString(), QSize(28, 28), foreground, 2.0)));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; "
                       "padding: 8px 22px; }"
                       "QPushButton:disabled { color: #c4cbce; background: #f3f3f3; }")
            .arg(foreground.name(), background.name()));
}

} // namespace

TavolinConnectingDialog::TavolinConnectingDialog(DeviceScanListStateNotifier &scanList,
                                                 Scan onToggled, Connect onConnected,
                                                 Scan onRefresh, std::function<void()> onClose,
                                                 QWidget *parent)
    : ModalDialog(parent), m_scanList(scanList), m_onToggled(std::move(onToggled)),
      m_onConnected(std::move(onConnected)), m_onRefresh(std::move(onRefresh)),
      m_onClose(std::move(onClose)), m_selectedDevice(Tavolin::blank()),
      m_usb(modeButton(":/icons/usb.svg")), m_ble(modeButton(":/icons/bluetooth.svg")),
      m_picker(new QComboBox), m_refresh(new QPushButton), m_searchSpinner(new Spinner(26)),
      m_connectSpinner(new Spinner(22))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(44, 44, 44, 28);
    column->setSpacing(22);

    auto *title = new QLabel(trKey("dialog.selectDeviceType"));
    title->setFont(uiFont(24));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    auto *toggler = new QHBoxLayout;
    toggler->setSpacing(20);
    toggler->addStretch(1);
    toggler->addWidget(m_usb);
    toggler->addWidget(m_ble);
    toggler->addStretch(1);
    column->addLayout(toggler);

    auto *pickerRow = new QHBoxLayout;
    m_picker->setFont(uiFont(16));
    m_picker->setMinimumWidth(420);
    pickerRow->addWidget(m_picker, 1);
    m_refresh->setIcon(QIcon(tintedSvg(QStringLiteral(":/icons/refresh.svg"), QSize(24, 24),
                                       colorConvert(QStringLiteral("#87979e")), 2.0)));
    m_refresh->setIconSize(QSize(24, 24));
    m_refresh->setFixedSize(40, 40);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; } QPushButton:hover { "
                       "background: rgba(0,0,0,15); border-radius: 20px; }"));
    pickerRow->addWidget(m_refresh);
    pickerRow->addWidget(m_searchSpinner);
    column->addLayout(pickerRow);

    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addStretch(1);
    row->addWidget(confirmButton());
    row->addWidget(m_connectSpinner);
    row->addWidget(cancelButton());
    row->addStretch(1);
    column->addLayout(row);

    QPointer<TavolinConnectingDialog> self(this);
    connect(m_usb, &QPushButton::clicked, this, [self] { toggled(self, Transport::Usb); });
    connect(m_ble, &QPushButton::clicked, this, [self] { toggled(self, Transport::Ble); });
    connect(m_refresh, &QPushButton::clicked, this, [self] { refresh(self); });
    connect(confirmButton(), &QPushButton::clicked, this, [self] { confirm(self); });
    connect(cancelButton(), &QPushButton::clicked, this, [this] {
        const auto onClose = m_onClose;
        finish();
        onClose();
    });
    connect(this, &ModalDialog::closePressed, this,
            [this] { QTimer::singleShot(kCloseDelayMs, QCoreApplication::instance(), m_onClose); });
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const ScanList &entries = m_scanList.state();
        m_selectedDevice =
            index >= 1 && index <= entries.size() ? entries[index - 1].second : Tavolin::blank();
        render();
    });
    connect(&m_scanList, &DeviceScanListStateNotifier::stateChanged, this,
            &TavolinConnectingDialog::render);
    render();
}

QString TavolinConnectingDialog::modeLabel() const
{
    return m_mode == Transport::Ble ? trKey("dialog.bluetooth") : trKey("dialog.usb");
}

void TavolinConnectingDialog::render()
{
    m_usb->setText(QStringLiteral(" ") + trKey("dialog.usb"));
    m_ble->setText(QStringLiteral(" ") + trKey("dialog.bluetooth"));
    styleModeButton(m_usb, m_togglerMode == Transport::Usb);
    styleModeButton(m_ble, m_togglerMode == Transport::Ble);
    m_usb->setEnabled(!(m_isSearching && m_mode == Transport::Ble));
    m_ble->setEnabled(!(m_isSearching && m_mode == Transport::Usb));

    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    const QHash<QString, QString> type{{QStringLiteral("type"), modeLabel()}};
    m_picker->addItem(trKey(m_isSearching ? "dialog.searching" : "dialog.selectPlaceholder", type));
    int shown = 0;
    const ScanList &entries = m_scanList.state();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        qCDebug(lcConnectingDialog).noquote()
            << QStringLiteral("dev: {%1: %2}").arg(entries[i].first, entries[i].second->toString());
        m_picker->addItem(QStringLiteral("TAVOLIN ") + entries[i].second->displayAddress());
        if (*entries[i].second == *m_selectedDevice)
            shown = int(i) + 1;
    }
    m_picker->setCurrentIndex(m_isSearching ? 0 : shown);
    m_picker->setEnabled(!m_isSearching);
    m_refresh->setVisible(!m_isSearching);
    m_searchSpinner->setVisible(m_isSearching);
    confirmButton()->setEnabled(m_selectedDevice->device && !m_isConnecting);
    m_connectSpinner->setVisible(m_isConnecting);
}

QCoro::Task<> TavolinConnectingDialog::toggled(QPointer<TavolinConnectingDialog> self,
                                               Transport mode)
{
    self->m_togglerMode = mode;
    self->m_mode = mode;
    qCDebug(lcConnectingDialog).noquote()
        << QStringLiteral("onToggled start ") + transportText(mode);
    auto scanning = search(self, self->m_onToggled);
    co_await scanning;
}

QCoro::Task<> TavolinConnectingDialog::refresh(QPointer<TavolinConnectingDialog> self)
{
    auto scanning = search(self, self->m_onRefresh);
    co_await scanning;
}

QCoro::Task<> TavolinConnectingDialog::search(QPointer<TavolinConnectingDialog> self, Scan scan)
{
    self->m_isSearching = true;
    self->render();
    try {
        auto scanning = scan(self->m_mode);
        co_await scanning;
    } catch (const std::exception &error) {
        qCWarning(lcConnectingDialog).noquote()
            << QStringLiteral("Scan failed: ") + QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    self->m_isSearching = false;
    self->render();
}

QCoro::Task<> TavolinConnectingDialog::confirm(QPointer<TavolinConnectingDialog> self)
{
    self->m_isConnecting = true;
    self->render();
    const auto onClose = self->m_onClose;
    try {
        auto connecting = self->m_onConnected(self->m_selectedDevice, self->m_mode);
        co_await connecting;
        if (self)
            self->finish();
        onClose();
    } catch (const std::exception &error) {
        qCWarning(lcConnectingDialog).noquote()
            << QStringLiteral("Connect failed: ") + QString::fromUtf8(error.what());
        if (self) {
            self->m_isConnecting = false;
            self->render();
        }
    }
}
