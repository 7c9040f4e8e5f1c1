#include "pages/devices_page.h"

#include "components/snack_bar.h"
#include "components/tavolin_connecting_dialog.h"
#include "main/log_categories.h"
#include "pages/connected_device_card.h"
#include "pages/new_device_card.h"
#include "utils/libusb/quick_usb.h"
#include "utils/localization.h"
#include "utils/ui_font.h"

#include <QCoro/QCoroTimer>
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

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

DevicesPage::DevicesPage(const QString &serverError, DeviceLinkDependencies dependencies,
                         DeviceScanListStateNotifier *scanList, QWidget *parent)
    : QWidget(parent), m_serverError(serverError), m_dependencies(std::move(dependencies)),
      m_devices(m_dependencies.devices ? *m_dependencies.devices : deviceProvider()),
      m_scanList(scanList ? *scanList : deviceScanListProvider())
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
    outer->addWidget(scroll);

    connect(&m_devices, &DeviceStateNotifier::stateChanged, this, &DevicesPage::rebuild);
    rebuild(m_devices.state());
    retranslate();
}

BleService &DevicesPage::ble()
{
    return m_dependencies.ble ? *m_dependencies.ble : BleService::instance();
}

QList<ConnectedDeviceCard *> DevicesPage::cards() const
{
    QList<ConnectedDeviceCard *> out;
    for (const TavolinPtr &record : m_devices.state())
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
            auto *card = new ConnectedDeviceCard(record, m_dependencies);
            card->setFixedWidth(cardWidth());
            m_cards.insert(record.get(), card);
            stripWidget = strip(card);
        }
        m_column->insertWidget(position++, stripWidget);
    }
    m_newDeviceStrip->setVisible(records.size() < kMaxDevices);
}

void DevicesPage::resizeEvent(QResizeEvent *event)
{
    const int width = cardWidth();
    for (QWidget *stripWidget : std::as_const(m_strips)) {
        cardOf(stripWidget)->setFixedWidth(width);
        cardOf(stripWidget)->parentWidget()->adjustSize();
    }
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
    const auto scan = [self](QString mode) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            auto scanning = self->scanDevices(mode);
            co_await scanning;
        } catch (const std::exception &error) {
            // A USB scan that fails: the user is told why.
            qCWarning(lcDevicesPage).noquote()
                << QStringLiteral("USB scan failed: ") + errorText(error);
            if (self)
                self->showError(
                    trKey("message.usbScanFailed", {{QStringLiteral("error"), errorText(error)}}));
        }
    };
    auto *dialog = new TavolinConnectingDialog(
        m_scanList, scan,
        [self](TavolinPtr record, QString mode) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto connecting = self->connectDevice(std::move(record), std::move(mode));
            co_await connecting;
        },
        scan, [] {});
    dialog->showOver(this, false);
}

QCoro::Task<> DevicesPage::scanDevices(QString mode)
{
    qCDebug(lcDevicesPage).noquote() << QStringLiteral("_scanDevices Mode: ") + mode;
    if (mode == QLatin1String("BLE")) {
        auto scanning = scanBle(this);
        co_await scanning;
    } else if (mode == QLatin1String("USB")) {
        QPointer<DevicesPage> self(this);
        DeviceScanListStateNotifier &scanList = m_scanList;
        auto init = QuickUsb::init();
        co_await init;
        auto listing = QuickUsb::getDevicesWithDescription();
        const QList<UsbDeviceDescription> devices = co_await listing;
        qCDebug(lcDevicesPage).noquote()
            << QStringLiteral("_scanDevices QuickUsb.getDevicesWithDescription ") +
                   toString(devices);
        scanList.updateScanListWithUsb(devices);
        auto settle = QCoro::sleepFor(std::chrono::milliseconds(kUsbScanSettleMs));
        co_await settle;
        auto exit = QuickUsb::exit();
        co_await exit;
    }
}

QCoro::Task<> DevicesPage::scanBle(QPointer<DevicesPage> self)
{
    BleService &ble = self->ble();
    DeviceScanListStateNotifier &scanList = self->m_scanList;
    QList<BlueScanResultPtr> found;
    try {
        // Listen before starting, so that no result of this scan is missed.
        const auto collect = QObject::connect(
            &ble, &BleService::scanResultsChanged, self.data(),
            [&found](const QList<BlueScanResultPtr> &results) {
                for (const BlueScanResultPtr &result : results) {
                    const bool known =
                        std::any_of(found.begin(), found.end(), [&](const BlueScanResultPtr &r) {
                            return r->deviceId == result->deviceId;
                        });
                    if (known)
                        continue;
                    found.append(result);
                    qCDebug(lcDevicesPage).noquote()
                        << QStringLiteral("Found BLE device: %1 (%2)")
                               .arg(result->name.isEmpty() ? QStringLiteral("Unknown")
                                                           : result->name,
                                    result->deviceId);
                }
            });
        try {
            auto start = ble.startScan();
            co_await start;
        } catch (...) {
            QObject::disconnect(collect);
            throw;
        }
        qCDebug(lcDevicesPage) << "Started BLE scan";
        auto ended = ble.waitForScanEnd();
        co_await ended;
        QObject::disconnect(collect);
        qCDebug(lcDevicesPage).noquote()
            << QStringLiteral("BLE scan completed with %1 devices").arg(found.size());
        scanList.updateScanListWithBle(found);
    } catch (const std::exception &error) {
        const QString text = errorText(error);
        qCCritical(lcDevicesPage).noquote() << QStringLiteral("BLE scan failed: ") + text;
        if (self)
            self->showError(
                text.contains(QLatin1String("Bluetooth is not available"))
                    ? trKey("message.bluetoothDisabled")
                    : trKey("message.bluetoothScanFailed", {{QStringLiteral("error"), text}}));
        scanList.updateScanListWithBle({});
    }
}

QCoro::Task<> DevicesPage::connectDevice(TavolinPtr record, QString mode)
{
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("onConnected %1, mode: %2").arg(record->toString(), mode);
    if (mode != QLatin1String("USB") && mode != QLatin1String("BLE"))
        co_return;
    const TavolinList &connected = m_devices.state();
    const bool already = std::any_of(connected.begin(), connected.end(), [&](const TavolinPtr &r) {
        return r->connectMode == mode && r->address == record->address;
    });
    if (already) {
        SnackBar::show(this,
                       trKey("message.alreadyConnected", {{QStringLiteral("name"), record->name}}),
                       SnackBar::Options{});
        co_return;
    }
    if (mode == QLatin1String("USB")) {
        m_devices.addConnectedDevice(record);
        co_return;
    }
    QPointer<DevicesPage> self(this);
    DeviceStateNotifier &devices = m_devices;
    auto connecting = ble().connectDevice(record->address);
    const bool ok = co_await connecting;
    if (!ok) {
        qCWarning(lcDevicesPage).noquote()
            << QStringLiteral("BLE connection failed: %1 (%2)").arg(record->name, record->address);
        if (self)
            SnackBar::show(
                self, trKey("message.bleConnectFailed", {{QStringLiteral("name"), record->name}}),
                SnackBar::Options{});
        co_return;
    }
    qCInfo(lcDevicesPage).noquote()
        << QStringLiteral("BLE device connected: %1 (%2)").arg(record->name, record->address);
    devices.addConnectedDevice(record);
}
