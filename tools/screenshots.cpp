// Renders the main window in both languages to PNG files, on the offscreen platform, with
// simulated devices, as a window filling a 1366 x 768 and a 1920 x 1080 screen: the devices page
// with four streaming cards and their strip charts, the connecting dialog at each step, the
// settings, rename and disconnect dialogs, the coding page after START found no browser, and
// the cards in the states a device goes through.
//   tavolin_screenshots OUTPUT_DIR

#include "app/app_context.h"
#include "app/core_front.h"
#include "app/window_geometry.h"
#include "base/localization.h"
#include "base/settings.h"
#include "ble_backends/simulated_ble_backend.h"
#include "components/side_rail.h"
#include "components/tavolin_connecting_dialog.h"
#include "components/tavolin_dialogs.h"
#include "components/tavolin_setting_dialog.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/url_launcher.h"
#include "main/home_page.h"
#include "main/tavolin_app.h"
#include "pages/coding_page.h"
#include "pages/connected_device_card.h"
#include "pages/devices_page.h"
#include "utils/hidapi/hid.h"

#include "tavsim_hid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>

namespace
{

// The system's clock, until hurry(): from then on it runs `factor` times as fast, so that a sensor
// that was looked for its whole give-up time can be shown without waiting for it.
class HurriedClock final : public Clock
{
public:
    qint64 nowNs() const override
    {
        return m_virtualBaseNs + (Clock::system().nowNs() - m_realBaseNs) * m_factor;
    }
    void singleShot(int ms, QObject *context, std::function<void()> slot) override
    {
        Clock::system().singleShot(realMs(ms), context, std::move(slot));
    }
    void hurry(int factor)
    {
        m_virtualBaseNs = nowNs();
        m_realBaseNs = Clock::system().nowNs();
        m_factor = factor;
    }

protected:
    void arm(Timer &timer, int ms) override { nativeOf(timer).start(realMs(ms)); }
    void disarm(Timer &timer) override { nativeOf(timer).stop(); }

private:
    int realMs(int ms) const { return ms / m_factor; }

    qint64 m_realBaseNs = Clock::system().nowNs();
    qint64 m_virtualBaseNs = m_realBaseNs;
    int m_factor = 1;
};

// A desktop where no browser opens, so that the coding page shows the editor's address.
class NoBrowser : public UrlLauncher
{
public:
    bool canLaunch(const QUrl &) const override { return false; }
    bool launch(const QUrl &) const override { return false; }
};

struct Screen {
    QString name;
    QSize size;
};

QString g_output;
QString g_screen;
TavolinApp *g_window = nullptr;

bool save(const QString &name)
{
    const QString file = QStringLiteral("%1/%2-%3-%4.png")
                             .arg(g_output, name, g_screen, Localization::instance().locale());
    if (!g_window->grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

template <typename T> T *find()
{
    const auto all = g_window->findChildren<T *>();
    for (T *widget : all)
        if (widget->isVisible())
            return widget;
    return nullptr;
}

void tap(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Connects what a scan of `mode` finds, at 100 Hz.
void connectAll(DevicesFront &devices, DevicesPage *page, Transport mode)
{
    QCoro::waitFor(page->scanDevices(mode));
    for (const ScanEntry &entry : ScanList(devices.scanList().state())) {
        QCoro::waitFor(page->connectDevice(entry.second, mode));
        QTest::qWait(mode == Transport::Ble ? 2500 : 1500); // started and configured
        if (LinkFront *link = devices.linkFor(*entry.second))
            link->updateConfig(entry.second->accScale, entry.second->gyrScale, 100);
    }
}

bool devicesAndDialogs(DevicesPage *page)
{
    tap(g_window->homePage()->sideRail()->stopWidgets()[0]);
    QTest::qWait(600);
    if (!save(QStringLiteral("devices")))
        return false;
    ConnectedDeviceCard *card = page->cards().first();

    tap(card->settingsButton());
    QTest::qWait(200);
    if (!save(QStringLiteral("settings-dialog")))
        return false;
    tap(find<TavolinSettingDialog>()->cancelButton());
    tap(card->editButton());
    QTest::qWait(200);
    if (!save(QStringLiteral("rename-dialog")))
        return false;
    tap(find<TavNamingDialog>()->cancelButton());
    tap(card->disconnectButton());
    QTest::qWait(200);
    if (!save(QStringLiteral("disconnect-dialog")))
        return false;
    tap(find<TavDisconnectDialog>()->cancelButton());

    page->openConnectingDialog();
    auto *dialog = find<TavolinConnectingDialog>();
    QTest::qWait(200);
    if (!save(QStringLiteral("connecting-open")))
        return false;
    tap(dialog->modeButton(Transport::Ble));
    QTest::qWait(300);
    if (!save(QStringLiteral("connecting-searching")))
        return false;
    if (!QTest::qWaitFor([dialog] { return !dialog->isSearching(); }, 10000) ||
        !save(QStringLiteral("connecting-none-found")))
        return false;
    tap(dialog->modeButton(Transport::Usb));
    if (!QTest::qWaitFor([dialog] { return !dialog->isSearching(); }, 10000))
        return false;
    dialog->picker()->showPopup();
    QTest::qWait(200);
    if (!save(QStringLiteral("connecting-found")))
        return false;
    dialog->picker()->hidePopup();
    tap(dialog->cancelButton());

    tap(g_window->homePage()->sideRail()->stopWidgets()[1]);
    QTest::qWait(600);
    tap(g_window->findChild<CodingPage *>()->startButton());
    QTest::qWait(100);
    return save(QStringLiteral("coding"));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
    QApplication::setFont(uiFont(14));
    ui::applyApplicationStyle(app);
    g_output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(g_output);
    QTemporaryDir settingsDir;
    Settings::useFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    Settings::instance().setValue(Settings::Key::HidapiLibrary, QStringLiteral(TAVSIM_HIDAPI_PATH));
    Settings::instance().setValue(Settings::Key::LibusbLibrary, QStringLiteral(TAVSIM_USB_PATH));
    HID::setMessageWriter([](const QString &) {});
    AppContext::Options options;
    options.logPath = settingsDir.filePath(QStringLiteral("debug.log"));
    options.oldLogPath = settingsDir.filePath(QStringLiteral("debug.log.old"));
    // The port a user sees, so that the status line shows the address Scratch reads.
    options.port = AppContext::kServerPort;
    options.bleBackend = QStringLiteral("simulated");
    HurriedClock clock;
    options.clock = &clock;
    const auto context = AppContext::start(options);
    if (!context->serverPort()) {
        std::fprintf(stderr, "tavolin_screenshots: port %d is taken; close Tavolin App first\n",
                     int(AppContext::kServerPort));
        return 1;
    }
    auto *ble = qobject_cast<SimulatedBleBackend *>(context->bleBackend());
    const QString third = QStringLiteral("187723572702990");
    ble->addDevice(QStringLiteral("Tavolin Motion Sensor"), third, 7);

    CoreFront core(*context);
    DevicesFront &devices = core.devices();
    TavolinApp window(core, std::make_shared<NoBrowser>());
    g_window = &window;
    // The window filling each screen, below its title bar and above a 40 px taskbar.
    const QList<Screen> screens{
        {QStringLiteral("1366x768"), QSize(1366, 768 - 40 - int(kTitleBarAllowance))},
        {QStringLiteral("1920x1080"), QSize(1920, 1080 - 40 - int(kTitleBarAllowance))}};
    window.resize(screens.first().size);
    window.show();
    QTest::qWait(300);
    DevicesPage *page = window.devicesPage();
    connectAll(devices, page, Transport::Usb);
    connectAll(devices, page, Transport::Ble);
    // A name as a class gives it, emoji and all.
    devices.renameDevice(page->cards()[1]->tavolin(), QStringLiteral("Team 🚀 7"));
    QTest::qWait(5500); // the charts fill

    for (const Screen &screen : screens) {
        g_screen = screen.name;
        window.resize(screen.size);
        for (const QString &locale : Localization::supportedLocales()) {
            Localization::instance().setLocale(locale);
            QTest::qWait(300);
            if (!devicesAndDialogs(page))
                return 1;
        }
    }

    // The states a device can be in: one streaming, one looked for again after it went away, one
    // that did not come back in time (with Retry), and a USB device that sends nothing ("No data").
    const QList<ConnectedDeviceCard *> cards = page->cards();
    const TavolinPtr lost = cards[2]->tavolin();
    const auto reconnect = [&](const TavolinPtr &record, Transport transport) {
        QCoro::waitFor(devices.disconnectDevice(record));
        QCoro::waitFor(page->scanDevices(transport));
        for (const ScanEntry &entry : ScanList(devices.scanList().state()))
            if (entry.second->address == record->address)
                QCoro::waitFor(page->connectDevice(entry.second, transport));
    };
    const TavolinPtr silent = cards[0]->tavolin();
    const TavolinPtr gone = cards[3]->tavolin();
    tavsim_hid_set_streaming(0);
    reconnect(silent, Transport::Usb);
    reconnect(gone, Transport::Ble);
    QTest::qWait(1000);
    // Two minutes of looking for the sensor in a second or two; then the cards count their
    // rates in real seconds again.
    clock.hurry(100);
    ble->setReachable(gone->address, false);
    ble->dropConnection(gone->address);
    QTest::qWaitFor(
        [&] {
            const LinkFront *link = devices.linkFor(*gone);
            return link && link->state().phase == DeviceState::Phase::Failed;
        },
        30000);
    clock.hurry(1);
    // Looked for again, after a few tries.
    ble->setReachable(lost->address, false);
    ble->dropConnection(lost->address);
    QTest::qWaitFor(
        [&] {
            const LinkFront *link = devices.linkFor(*lost);
            return link && link->state().attempt >= 4;
        },
        30000);
    tap(window.homePage()->sideRail()->stopWidgets()[0]);
    for (const Screen &screen : screens) {
        g_screen = screen.name;
        window.resize(screen.size);
        for (const QString &locale : Localization::supportedLocales()) {
            Localization::instance().setLocale(locale);
            QTest::qWait(600);
            if (!save(QStringLiteral("device-states")))
                return 1;
        }
    }
    return 0;
}
