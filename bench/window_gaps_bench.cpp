// The real window, with the core on its own thread, played four looping sensors of a recording
// and used as a teacher uses it: resized, switched between its languages, each dialog opened and
// closed, USB and Bluetooth searched, a sensor disconnected, a USB sensor connected and
// disconnected, and the first sensor connected again. Each step is stamped on the monotonic clock
// so that bench/run_window_gaps.py can lay the gaps a WebSocket client saw (bench_gap_client)
// over them; the resident memory is taken after each round.
//   bench_window_gaps --port P --recording FILE [--minutes M]
// Prints one line of JSON: {"phases":[{"name","start","end"}...],"rssMiB":[...],"rounds":N},
// times in microseconds of CLOCK_MONOTONIC. With --minutes, the rounds go on for that long.

#include "app/app_context.h"
#include "app/core_front.h"
#include "base/localization.h"
#include "base/settings.h"
#include "components/tavolin_connecting_dialog.h"
#include "components/tavolin_dialogs.h"
#include "components/tavolin_setting_dialog.h"
#include "components/ui_font.h"
#include "components/ui_palette.h"
#include "components/url_launcher.h"
#include "devices/replay_driver.h"
#include "main/tavolin_app.h"
#include "pages/connected_device_card.h"
#include "pages/devices_page.h"
#include "pages/recording_bar.h"
#include "utils/hidapi/hid.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <ctime>

namespace
{

qint64 nowMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before they are multiplied. 12 s and 345,678,901 ns give
    // 12,345,678; the division drops what is below a microsecond.
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Takes the second word of the VmRSS line, a count of kB, once runs of blanks are collapsed:
// "VmRSS:   204800 kB" gives 200.0. The result is 0 when the file cannot be opened or has no such
// line.
double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.simplified().split(' ').value(1).toDouble() / 1024;
    return 0;
}

// Claims that every address can be opened and reports success without opening it, so that a click
// on a link starts no browser during the measurement.
class NoBrowser : public UrlLauncher
{
public:
    bool canLaunch(const QUrl &) const override { return true; }
    bool launch(const QUrl &) const override { return true; }
};

// The steps, each stamped.
class Phases
{
public:
    // The step runs to its end before the closing stamp is read, so a phase includes all the
    // waiting done inside it. Phases are listed in the order they ran. A double holds whole
    // microseconds exactly up to 2^53, far beyond any uptime.
    template <typename Step> void run(const char *name, Step &&step)
    {
        const qint64 start = nowMicros();
        step();
        m_list.append(QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                                  {QStringLiteral("start"), double(start)},
                                  {QStringLiteral("end"), double(nowMicros())}});
    }
    QJsonArray list() const { return m_list; }

private:
    QJsonArray m_list;
};

// Searches the descendants of each top-level widget, which finds a dialog through the window that
// is its parent. Hidden widgets are passed over, so a dialog that was closed but not yet deleted
// is not taken for an open one. Null when none is visible.
template <typename T> T *shown()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        for (T *found : widget->findChildren<T *>())
            if (found->isVisible())
                return found;
    return nullptr;
}

// Ignores null, so the result of a lookup can be passed straight in. The click is delivered before
// this returns, along with whatever the widget's handlers do, even a nested event loop.
void tap(QWidget *widget)
{
    if (widget)
        QTest::mouseClick(widget, Qt::LeftButton);
}

// Waits until `done` holds, 10 s at most.
template <typename Done> bool waitFor(Done &&done)
{
    // Events are handled during the wait, so the window keeps painting. False means that time ran
    // out; the start-up check acts on that, while a phase simply ends about 10 s later.
    return QTest::qWaitFor(std::forward<Done>(done), 10000);
}

TavolinConnectingDialog *openConnectingDialog(DevicesPage *page)
{
    page->openConnectingDialog();
    QTest::qWait(150);
    return shown<TavolinConnectingDialog>();
}

// A search of `transport` in the connecting dialog, to what it found; the dialog is left open.
TavolinConnectingDialog *search(DevicesPage *page, Transport transport)
{
    TavolinConnectingDialog *dialog = openConnectingDialog(page);
    if (!dialog)
        return nullptr;
    tap(dialog->modeButton(transport));
    // The condition is tested before any waiting, so this counts on the search having begun by the
    // time the tap returns.
    waitFor([dialog] { return !dialog->isSearching(); });
    return dialog;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_LOGGING_RULES", "*.info=false");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{QStringLiteral("port"), QStringLiteral("port"), QStringLiteral("port")},
         {QStringLiteral("recording"), QStringLiteral("file"), QStringLiteral("file")},
         {QStringLiteral("minutes"), QStringLiteral("rounds for this long"), QStringLiteral("m"),
          QStringLiteral("0")}});
    parser.process(app);
    QTemporaryDir home;
    // Settings and logs go to a temporary directory, which keeps the run away from the user's own.
    // It is declared before the context and the window, so it is removed after they are destroyed.
    Settings::useFile(home.filePath(QStringLiteral("settings.ini")));
    QApplication::setFont(uiFont(14));
    ui::applyApplicationStyle(app);
    Localization::instance().setLocale(QStringLiteral("en-US"));
    HID::setMessageWriter([](const QString &) {});

    AppContext::Options options;
    options.logPath = home.filePath(QStringLiteral("debug.log"));
    options.oldLogPath = home.filePath(QStringLiteral("debug.log.old"));
    options.port = quint16(parser.value(QStringLiteral("port")).toUInt());
    options.ownThread = true;
    options.bleBackend = QStringLiteral("simulated");
    options.hidApi = std::make_shared<HidApi>(QStringLiteral(TAVSIM_HIDAPI_PATH));
    options.libusbLibrary = QStringLiteral(TAVSIM_USB_PATH);
    const auto context = AppContext::start(options);
    // Port 0 means the server is not listening, and a client would then have no stream to compare
    // with the phases.
    if (!context->serverPort()) {
        std::fprintf(stderr, "bench_window_gaps: the port is taken\n");
        return 1;
    }
    // The front refers to the context and the window to the front. This order of declaration
    // destroys them the other way round, each before what it uses.
    CoreFront core(*context);
    TavolinApp window(core, std::make_shared<NoBrowser>());
    window.resize(1366, 692);
    window.show();
    QTest::qWait(300);
    DevicesPage *page = window.devicesPage();
    DevicesFront &devices = core.devices();

    // The recording's sensors, looping, connected on the core's thread.
    const QString path = parser.value(QStringLiteral("recording"));
    AppContext *raw = context.get();
    // Blocks here in a nested event loop until the coroutine has finished on the core's thread.
    // The device manager belongs to that thread, so main touches it only inside functions sent to
    // coreObject().
    const QList<TavolinPtr> replayed = QCoro::waitFor(awaitOn<QList<TavolinPtr>>(
        context->coreObject(), [raw, path]() -> QCoro::Task<QList<TavolinPtr>> {
            std::shared_ptr<RecordingPlayer> player;
            try {
                player = co_await RecordingPlayer::open(path, raw->deviceManager().clock(), true);
            } catch (const RecordingError &error) {
                std::fprintf(stderr, "bench_window_gaps: %s\n", error.what());
                // The empty list makes main return 1 below.
                co_return {};
            }
            const QList<TavolinPtr> records = ReplayDriver::records(player);
            for (const TavolinPtr &record : records)
                co_await raw->deviceManager().connectDevice(record);
            co_return records;
        }));
    // Connection results are not looked at above; a sensor that failed shows up here as a missing
    // card. The empty list is tested first because zero cards would match zero records.
    if (replayed.isEmpty() || !waitFor([&] { return page->cards().size() == replayed.size(); }))
        return 1;
    QTest::qWait(1000);

    Phases phases;
    // The first entry is taken before any round, so three rounds give four values.
    QJsonArray rss{rssMiB()};
    // 0.5 minutes becomes 30,000,000 microseconds. The time is checked only between rounds: the
    // default of 0 still plays one, and a round under way is finished.
    const qint64 endAt =
        nowMicros() + qint64(parser.value(QStringLiteral("minutes")).toDouble() * 60e6);
    int rounds = 0;
    do {
        phases.run("steady", [] { QTest::qWait(2000); });
        phases.run("resize", [&] {
            const QList<QSize> sizes{{1024, 600}, {1920, 1000}, {1366, 692}, {1280, 720}};
            for (int i = 0; i < 24; ++i) {
                window.resize(sizes[i % sizes.size()]);
                QTest::qWait(60);
            }
            // The loop ends on i = 23, which is 1280 x 720, so the starting size is put back for
            // the phases that follow.
            window.resize(1366, 692);
            QTest::qWait(200);
        });
        phases.run("language", [] {
            for (int i = 0; i < 4; ++i) {
                // Even turns choose zh-TW and odd ones en-US, so the fourth leaves the window in
                // the language it started with.
                Localization::instance().setLocale(i % 2 ? QStringLiteral("en-US")
                                                         : QStringLiteral("zh-TW"));
                QTest::qWait(300);
            }
        });
        phases.run("dialogs", [&] {
            ConnectedDeviceCard *card = page->cards().value(0);
            if (!card)
                return;
            // Each dialog gets 250 ms to appear and is then cancelled, the disconnect one
            // included, so the card is still there for the next tap.
            tap(card->settingsButton());
            QTest::qWait(250);
            if (auto *dialog = shown<TavolinSettingDialog>())
                tap(dialog->cancelButton());
            tap(card->editButton());
            QTest::qWait(250);
            if (auto *dialog = shown<TavNamingDialog>())
                tap(dialog->cancelButton());
            tap(card->disconnectButton());
            QTest::qWait(250);
            if (auto *dialog = shown<TavDisconnectDialog>())
                tap(dialog->cancelButton());
            if (auto *dialog = openConnectingDialog(page))
                tap(dialog->closeButton());
            // Qt's folder dialog runs an event loop of its own; it is closed from a timer.
            QTimer::singleShot(600, [] {
                // The timer has to be set before the tap: the folder dialog's own loop holds the
                // tap until the dialog closes, and it is that loop which fires the timer.
                if (QWidget *modal = QApplication::activeModalWidget())
                    modal->close();
            });
            tap(page->recordingBar()->folderButton());
            QTest::qWait(250);
        });
        phases.run("usbScan", [&] { tap(search(page, Transport::Usb)->closeButton()); });
        phases.run("bleScan", [&] { tap(search(page, Transport::Ble)->closeButton()); });
        // One sensor leaves (the user's disconnect) to make room for a USB one, which comes and
        // goes; then the first is connected again.
        phases.run("disconnect", [&] {
            // "reconnect" brings back replayed.last(), so this relies on the last card being that
            // sensor.
            tap(page->cards().last()->disconnectButton());
            QTest::qWait(200);
            tap(shown<TavDisconnectDialog>()->confirmButton());
            waitFor([&] { return page->cards().size() == replayed.size() - 1; });
        });
        phases.run("connect", [&] {
            TavolinConnectingDialog *dialog = search(page, Transport::Usb);
            // QComboBox emits activated for a user's choice, not for an index set by code, so it
            // is emitted by hand. Index 1 is the second entry.
            emit dialog->picker()->activated(1);
            tap(dialog->confirmButton());
            waitFor([&] {
                const auto cards = page->cards();
                // A card alone is not enough: the phase lasts until the new sensor has a link and
                // more than 10 events have come through it.
                return cards.size() == replayed.size() && cards.last()->link() &&
                       cards.last()->link()->eventCount() > 10;
            });
        });
        phases.run("disconnectUsb", [&] {
            // Goes through the front, without the dialog. The page's cards are waited for
            // separately.
            QCoro::waitFor(devices.disconnectDevice(page->cards().last()->tavolin()));
            waitFor([&] { return page->cards().size() == replayed.size() - 1; });
        });
        phases.run("reconnect", [&] {
            const TavolinPtr again = replayed.last();
            // Only starts the connection; the returned task is not awaited, and the card count
            // tells when it is done.
            callOn(context->coreObject(),
                   [raw, again] { raw->deviceManager().connectDevice(again); });
            waitFor([&] { return page->cards().size() == replayed.size(); });
        });
        rss.append(rssMiB());
        ++rounds;
    } while (nowMicros() < endAt);

    const QJsonObject out{{QStringLiteral("phases"), phases.list()},
                          {QStringLiteral("rssMiB"), rss},
                          {QStringLiteral("rounds"), rounds}};
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    // The application's exec() is never called: the waits above ran the event loop.
    window.closeWithoutAsking();
    return 0;
}
