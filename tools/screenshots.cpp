// Renders the main window in both languages to PNG files, on the offscreen platform, with
// simulated devices: the devices page with a USB and a BLE card, the connecting dialog while
// searching and with devices found, the settings dialog, and the coding page.
//   tavolin_screenshots OUTPUT_DIR

#include "app/app_context.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/side_rail.h"
#include "components/tavolin_connecting_dialog.h"
#include "components/tavolin_setting_dialog.h"
#include "components/ui_font.h"
#include "components/url_launcher.h"
#include "main/home_page.h"
#include "main/tavolin_app.h"
#include "pages/connected_device_card.h"
#include "pages/devices_page.h"
#include "pages/new_device_card.h"
#include "utils/hidapi/hid.h"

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

QString g_output;
TavolinApp *g_window = nullptr;

bool save(const QString &name)
{
    const QString file =
        QStringLiteral("%1/%2-%3.png").arg(g_output, name, Localization::instance().locale());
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

void connectFirst(AppContext &context, DevicesPage *page, Transport mode)
{
    QCoro::waitFor(page->scanDevices(mode));
    const ScanList entries = context.scanList().state();
    if (!entries.isEmpty())
        QCoro::waitFor(page->connectDevice(entries.first().second, mode));
}

void tap(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
    QApplication::setFont(uiFont(14));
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
    options.port = 0;
    options.bleBackend = QStringLiteral("simulated");
    const auto context = AppContext::start(options);

    TavolinApp window(*context, std::make_shared<UrlLauncher>());
    g_window = &window;
    window.resize(1500, 864);
    window.show();
    QTest::qWait(300);
    DevicesPage *page = window.devicesPage();
    connectFirst(*context, page, Transport::Usb);
    connectFirst(*context, page, Transport::Ble);
    QTest::qWait(4000); // both links ready and streaming

    for (const QString &locale : Localization::supportedLocales()) {
        Localization::instance().setLocale(locale);
        tap(window.homePage()->sideRail()->stopWidgets()[0]);
        QTest::qWait(600);
        if (!save(QStringLiteral("devices")))
            return 1;

        tap(page->cards().first()->settingsButton());
        QTest::qWait(200);
        if (!save(QStringLiteral("settings-dialog")))
            return 1;
        tap(find<TavolinSettingDialog>()->cancelButton());

        // Scroll down to the add-device card, open the dialog and search.
        page->newDeviceCard()->parentWidget()->parentWidget()->parentWidget()->show();
        page->openConnectingDialog();
        auto *dialog = find<TavolinConnectingDialog>();
        tap(dialog->bleButton());
        QTest::qWait(150);
        if (!save(QStringLiteral("connecting-searching")))
            return 1;
        QTest::qWait(5600);
        dialog->picker()->activated(1);
        QTest::qWait(100);
        if (!save(QStringLiteral("connecting-found")))
            return 1;
        tap(dialog->cancelButton());

        tap(window.homePage()->sideRail()->stopWidgets()[1]);
        QTest::qWait(600);
        if (!save(QStringLiteral("coding")))
            return 1;
    }
    return 0;
}
