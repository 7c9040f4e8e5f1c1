#include "main/headless_bridge.h"

#include "stores/device_scan_list_state_notifier.h"
#include "utils/libusb/quick_usb.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

HeadlessBridge::HeadlessBridge(QObject *parent) : QObject(parent)
{
    watchSignals();
}

HeadlessBridge::~HeadlessBridge() = default;

void HeadlessBridge::watchSignals()
{
    // A signal handler may only write to a pipe; the event loop does the rest.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        shutDown();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QCoro::Task<QList<TavolinPtr>> HeadlessBridge::findUsb()
{
    QList<TavolinPtr> found;
    try {
        auto init = QuickUsb::init();
        co_await init;
        auto listing = QuickUsb::getDevicesWithDescription();
        const QList<UsbDeviceDescription> devices = co_await listing;
        deviceScanListProvider().updateScanListWithUsb(devices);
        auto exit = QuickUsb::exit();
        co_await exit;
        for (const ScanEntry &entry : deviceScanListProvider().state())
            found.append(entry.second);
        if (found.isEmpty())
            say(QStringLiteral("No Tavolin device is attached by USB."));
    } catch (const std::exception &error) {
        say(QStringLiteral("USB scan failed: ") + QString::fromUtf8(error.what()));
    }
    co_return found;
}

QCoro::Task<QList<TavolinPtr>> HeadlessBridge::findBle()
{
    QList<TavolinPtr> found;
    BleService &ble = BleService::instance();
    try {
        auto start = ble.startScan();
        co_await start;
        say(QStringLiteral("Scanning for Bluetooth devices..."));
        auto ended = ble.waitForScanEnd();
        co_await ended;
        deviceScanListProvider().updateScanListWithBle(ble.scanResults());
        for (const ScanEntry &entry : deviceScanListProvider().state())
            found.append(entry.second);
        if (found.isEmpty())
            say(QStringLiteral("No Tavolin device was found over Bluetooth."));
    } catch (const std::exception &error) {
        say(QStringLiteral("Bluetooth scan failed: ") + QString::fromUtf8(error.what()));
    }
    co_return found;
}

QCoro::Task<bool> HeadlessBridge::start(QStringList targets)
{
    QList<TavolinPtr> chosen;
    const bool all = targets.contains(QStringLiteral("all"));
    if (all || targets.contains(QStringLiteral("usb"))) {
        auto usb = findUsb();
        chosen += co_await usb;
    }
    QStringList wantedBle;
    for (const QString &target : targets)
        if (target.startsWith(QLatin1String("ble:")))
            wantedBle << target.mid(4);
    if (all || !wantedBle.isEmpty()) {
        auto bleScan = findBle();
        const QList<TavolinPtr> seen = co_await bleScan;
        for (const TavolinPtr &record : seen)
            if (all || wantedBle.contains(record->address) || wantedBle.contains(record->name))
                chosen.append(record);
        for (const QString &wanted : wantedBle) {
            const bool matched = std::any_of(seen.begin(), seen.end(), [&](const TavolinPtr &r) {
                return r->address == wanted || r->name == wanted;
            });
            if (!matched)
                say(QStringLiteral("No Bluetooth Tavolin device named or with the id %1 was found.")
                        .arg(wanted));
        }
    }

    for (const TavolinPtr &record : chosen) {
        if (int(m_links.size()) >= kMaxDevices) {
            say(QStringLiteral("At most %1 devices can be connected; %2 was left out.")
                    .arg(kMaxDevices)
                    .arg(record->name));
            continue;
        }
        if (record->connectMode == QLatin1String("BLE")) {
            auto connecting = BleService::instance().connectDevice(record->address);
            if (!co_await connecting) {
                say(QStringLiteral("Could not connect to %1 (%2).")
                        .arg(record->name, record->displayAddress()));
                continue;
            }
        }
        deviceProvider().addConnectedDevice(record);
        auto link = std::make_unique<DeviceLink>(record);
        DeviceLink *raw = link.get();
        connect(raw, &DeviceLink::deviceLost, this, [this, raw](const QString &name) {
            say(QStringLiteral("%1 disconnected.").arg(name));
            std::erase_if(m_links, [raw](const auto &l) { return l.get() == raw; });
        });
        m_links.push_back(std::move(link));
        say(QStringLiteral("Connected %1 (%2 %3).")
                .arg(record->name, record->connectMode, record->displayAddress()));
    }
    if (m_links.empty()) {
        say(QStringLiteral("No Tavolin device could be connected."));
        co_return false;
    }
    say(QStringLiteral("Streaming %1 device(s) to the WebSocket clients. Press Ctrl-C to stop.")
            .arg(m_links.size()));
    co_return true;
}

QCoro::Task<> HeadlessBridge::shutDown()
{
    if (m_shuttingDown)
        co_return;
    m_shuttingDown = true;
    say(QStringLiteral("Stopping: disconnecting %1 device(s).").arg(m_links.size()));
    for (const auto &link : m_links) {
        auto done = link->disconnectDevice();
        co_await done;
    }
    m_links.clear();
    QCoreApplication::exit(0);
}
