#include "components/tavolin_connecting_dialog.h"

#include "base/localization.h"
#include "base/log_categories.h"
#include "components/spinner.h"
#include "components/svg_icon.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"
#include "devices/device_manager.h"
#include "quick_blue_plus/blue_types.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

constexpr int kCloseDelayMs = 1000;
constexpr int kWidth = 640;
constexpr QSize kBarsSize(22, 18);
constexpr int kSearchSlot = 40; // the refresh button or the spinner in its place

QPushButton *newModeButton()
{
    auto *button = new QPushButton;
    button->setFont(uiFont(24));
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(28, 28));
    button->setMinimumSize(200, 64);
    return button;
}

void styleModeButton(QPushButton *button, const TransportLook &look, bool highlighted)
{
    const ui::Pair pair = highlighted ? ui::Pair::Accent : ui::Pair::Secondary;
    button->setIcon(
        QIcon(tintedSvg(QString::fromLatin1(look.icon), QSize(28, 28), ui::look(pair).text, 2.0)));
    button->setStyleSheet(ui::buttonSheet(pair, ui::Button::Regular));
}

// Signal strength as four rising bars, the received ones filled.
QIcon barsIcon(int bars)
{
    QPixmap pixmap(kBarsSize * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const double height = 5 + i * 4.3;
        painter.setBrush(i < bars ? ui::kTealInk : ui::kTrack);
        painter.drawRoundedRect(QRectF(i * 5.5, kBarsSize.height() - height, 4, height), 1, 1);
    }
    return QIcon(pixmap);
}

} // namespace

TavolinConnectingDialog::TavolinConnectingDialog(DeviceScanListStateNotifier &scanList,
                                                 const DeviceStateNotifier &connected,
                                                 Scan onToggled, Connect onConnected,
                                                 Scan onRefresh, std::function<void()> onClose,
                                                 QWidget *parent)
    : ModalDialog(parent), m_scanList(scanList), m_connected(connected),
      m_onToggled(std::move(onToggled)), m_onConnected(std::move(onConnected)),
      m_onRefresh(std::move(onRefresh)), m_onClose(std::move(onClose)),
      m_selectedDevice(Tavolin::blank()), m_picker(new QComboBox), m_refresh(new QPushButton),
      m_searchSpinner(new Spinner(26)), m_searchSlot(new QStackedWidget), m_status(new QLabel),
      m_connectSpinner(new Spinner(22))
{
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(44, 44, 44, 28);
    column->setSpacing(18);

    auto *title = new QLabel(trKey("dialog.selectDeviceType"));
    title->setFont(uiFont(24));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(ui::textSheet(ui::Pair::Cream));
    column->addWidget(title);

    auto *toggler = new QHBoxLayout;
    toggler->setSpacing(20);
    toggler->addStretch(1);
    for (const TransportLook &look : transportLooks()) {
        m_modes.append({&look, newModeButton()});
        toggler->addWidget(m_modes.back().button);
    }
    toggler->addStretch(1);
    column->addLayout(toggler);

    auto *pickerRow = new QHBoxLayout;
    m_picker->setFont(uiFont(16));
    m_picker->setIconSize(kBarsSize);
    // The picker keeps its width whatever it lists.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(20);
    m_picker->setMinimumHeight(40);
    pickerRow->addWidget(m_picker, 1);
    m_refresh->setIcon(QIcon(tintedSvg(QStringLiteral(":/icons/refresh.svg"), QSize(24, 24),
                                       ui::look(ui::Pair::MutedOnCream).text, 2.0)));
    m_refresh->setIconSize(QSize(24, 24));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setToolTip(trKey("dialog.searchAgain"));
    m_refresh->setStyleSheet(ui::roundSheet(kSearchSlot));
    // The refresh button and the spinner share one slot, so the row never changes width.
    m_searchSlot->setFixedSize(kSearchSlot, kSearchSlot);
    QSizePolicy keepSlot = m_searchSlot->sizePolicy();
    keepSlot.setRetainSizeWhenHidden(true);
    m_searchSlot->setSizePolicy(keepSlot);
    m_searchSlot->addWidget(m_refresh);
    auto *spinnerHolder = new QWidget;
    auto *spinnerLayout = new QHBoxLayout(spinnerHolder);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_searchSpinner, 0, Qt::AlignCenter);
    m_searchSlot->addWidget(spinnerHolder);
    pickerRow->addWidget(m_searchSlot);
    column->addLayout(pickerRow);

    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setFont(uiFont(16));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    // Room for two lines whatever it says.
    m_status->setFixedHeight(2 * QFontMetrics(m_status->font()).lineSpacing() + 4);
    column->addWidget(m_status);

    auto *row = new QHBoxLayout;
    row->setSpacing(ui::space::kLarge);
    row->addStretch(1);
    row->addWidget(confirmButton());
    QSizePolicy keepRoom = m_connectSpinner->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_connectSpinner->setSizePolicy(keepRoom);
    row->addWidget(m_connectSpinner);
    row->addWidget(cancelButton());
    row->addStretch(1);
    column->addLayout(row);

    QPointer<TavolinConnectingDialog> self(this);
    for (const ModeButton &mode : m_modes)
        connect(mode.button, &QPushButton::clicked, this,
                [self, transport = mode.look->transport] { toggled(self, transport); });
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
        m_selectedDevice = index >= 1 && index <= m_offered.size() &&
                                   !m_connected.holds(*m_offered[index - 1].second)
                               ? m_offered[index - 1].second
                               : Tavolin::blank();
        render();
    });
    render();
    setFixedHeight(sizeHint().height());
}

QPushButton *TavolinConnectingDialog::modeButton(Transport transport) const
{
    for (const ModeButton &mode : m_modes)
        if (mode.look->transport == transport)
            return mode.button;
    return nullptr;
}

int TavolinConnectingDialog::signalBars(int rssi)
{
    if (rssi >= -60)
        return 4;
    if (rssi >= -70)
        return 3;
    if (rssi >= -80)
        return 2;
    return rssi >= -90 ? 1 : 0;
}

QString TavolinConnectingDialog::entryLabel(const ScanEntry &entry)
{
    const Tavolin &record = *entry.second;
    // The name a teacher gave the sensor ("Group 7") is what the class knows it by.
    const QString remembered = DeviceManager::rememberedName(record);
    const QString name = remembered.isEmpty() || remembered == entry.first
                             ? entry.first
                             : QStringLiteral("%1 (%2)").arg(remembered, entry.first);
    const TransportLook *look = transportLook(record.connectMode);
    const QString address = look ? look->entryAddress(record.displayAddress()) : QString();
    return address.isEmpty() ? name : QStringLiteral("%1 · %2").arg(name, address);
}

QString TavolinConnectingDialog::modeText(const char *TransportLook::*key) const
{
    const TransportLook *look = transportLook(m_mode);
    return look ? trKey(look->*key) : QString();
}

QString TavolinConnectingDialog::statusText() const
{
    switch (m_search) {
    case Search::NotStarted:
        return QString();
    case Search::Running:
        return trKey("dialog.statusSearching");
    case Search::Found:
        return freeCount() == 1 ? trKey("dialog.foundOne")
                                : trKey("dialog.foundMany",
                                        {{QStringLiteral("count"), QString::number(freeCount())}});
    case Search::AllConnected:
        return modeText(&TransportLook::allConnected);
    case Search::NoneFound:
        return modeText(&TransportLook::noneFound);
    case Search::Failed:
        return trKey("dialog.searchFailed");
    }
    return QString();
}

void TavolinConnectingDialog::render()
{
    const bool searching = isSearching();
    for (const auto &[look, button] : m_modes) {
        button->setText(QStringLiteral(" ") + trKey(look->label));
        styleModeButton(button, *look, m_mode == look->transport);
        // While one transport is searched for, the others cannot be chosen.
        button->setEnabled(!(searching && m_mode && *m_mode != look->transport));
    }

    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    const QHash<QString, QString> type{{QStringLiteral("type"), modeText(&TransportLook::label)}};
    addPlaceholder(m_picker, !m_mode     ? trKey("dialog.chooseTransport")
                             : searching ? trKey("dialog.searching", type)
                                         : trKey("dialog.selectPlaceholder", type));
    int shown = 0;
    for (qsizetype i = 0; i < m_offered.size(); ++i) {
        const ScanEntry &entry = m_offered[i];
        qCDebug(lcConnectingDialog).noquote()
            << QStringLiteral("dev: {%1: %2}").arg(entry.first, entry.second->toString());
        const auto found = std::dynamic_pointer_cast<const BlueScanResult>(entry.second->device);
        if (m_connected.holds(*entry.second)) {
            m_picker->addItem(
                trKey("dialog.connectedEntry", {{QStringLiteral("device"), entryLabel(entry)}}));
            if (auto *model = qobject_cast<QStandardItemModel *>(m_picker->model()))
                model->item(m_picker->count() - 1)->setEnabled(false);
        } else if (found) {
            m_picker->addItem(barsIcon(signalBars(found->rssi)), entryLabel(entry));
            m_picker->setItemData(
                int(i) + 1,
                trKey("dialog.signal", {{QStringLiteral("rssi"), QString::number(found->rssi)}}),
                Qt::ToolTipRole);
        } else {
            m_picker->addItem(entryLabel(entry));
        }
        if (*entry.second == *m_selectedDevice)
            shown = int(i) + 1;
    }
    m_picker->setCurrentIndex(searching ? 0 : shown);
    m_picker->setEnabled(!searching && !m_offered.isEmpty());
    m_searchSlot->setCurrentIndex(searching ? 1 : 0);
    // Searching again means something once a transport is chosen.
    m_searchSlot->setVisible(m_mode.has_value());
    m_status->setText(statusText());
    m_status->setStyleSheet(ui::textSheet(
        m_search == Search::NoneFound || m_search == Search::Failed ? ui::Pair::FailureOnCream
                                                                    : ui::Pair::Cream));
    confirmButton()->setEnabled(m_selectedDevice->device && !m_isConnecting);
    m_connectSpinner->setVisible(m_isConnecting);
}

qsizetype TavolinConnectingDialog::freeCount() const
{
    return std::count_if(m_offered.begin(), m_offered.end(), [this](const ScanEntry &entry) {
        return !m_connected.holds(*entry.second);
    });
}

QCoro::Task<> TavolinConnectingDialog::toggled(QPointer<TavolinConnectingDialog> self,
                                               Transport mode)
{
    self->m_mode = mode;
    qCDebug(lcConnectingDialog).noquote()
        << QStringLiteral("onToggled start ") + transportText(mode);
    auto searching = runSearch(self, self->m_onToggled);
    co_await searching;
}

QCoro::Task<> TavolinConnectingDialog::refresh(QPointer<TavolinConnectingDialog> self)
{
    auto searching = runSearch(self, self->m_onRefresh);
    co_await searching;
}

QCoro::Task<> TavolinConnectingDialog::runSearch(QPointer<TavolinConnectingDialog> self, Scan scan)
{
    // A new search offers only what it finds: nothing is chosen until it ends.
    const int number = ++self->m_searchNumber;
    self->m_search = Search::Running;
    self->m_offered.clear();
    self->m_selectedDevice = Tavolin::blank();
    self->render();
    bool ran = false;
    try {
        auto scanning = scan(self->m_mode);
        ran = co_await scanning;
    } catch (const std::exception &error) {
        qCWarning(lcConnectingDialog).noquote()
            << QStringLiteral("Scan failed: ") + QString::fromUtf8(error.what());
    }
    if (!self || number != self->m_searchNumber)
        co_return;
    if (ran) {
        for (const ScanEntry &entry : self->m_scanList.state())
            if (entry.second->connectMode == self->m_mode)
                self->m_offered.append(entry);
        // A connected Bluetooth sensor no longer advertises, so no scan finds it.
        for (const TavolinPtr &record : self->m_connected.state()) {
            const bool found = std::any_of(
                self->m_offered.begin(), self->m_offered.end(),
                [&](const ScanEntry &entry) { return entry.second->address == record->address; });
            if (record->connectMode == self->m_mode && !found)
                self->m_offered.append({record->name, record});
        }
    }
    const qsizetype free = self->freeCount();
    self->m_search = !ran                        ? Search::Failed
                     : self->m_offered.isEmpty() ? Search::NoneFound
                     : free == 0                 ? Search::AllConnected
                                                 : Search::Found;
    // A single device found is the one the user wants.
    if (free == 1)
        for (const ScanEntry &entry : self->m_offered)
            if (!self->m_connected.holds(*entry.second))
                self->m_selectedDevice = entry.second;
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
