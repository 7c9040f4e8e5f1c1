#pragma once

#include "app/core_thread.h"
#include "app/recorder.h"
#include "base/clock.h"
#include "base/log_sink.h"
#include "ble_backends/ble_backend.h"
#include "devices/device_manager.h"
#include "server/tav_server.h"
#include "stores/device_scan_list_state_notifier.h"
#include "stores/device_state_notifier.h"
#include "stores/event_channels.h"
#include "utils/ble_service.h"
#include "utils/hidapi/hid_api.h"

#include <QObject>
#include <QTimer>

#include <memory>

// Everything the application runs on besides the window, created in order by main() and handed
// to what uses it: the log file, the event channels, the device stores, the local data server,
// the BLE backend and service, the device manager (USB, BLE and recordings played back) and the
// recorder. Destroyed in the reverse order. With Options::ownThread, all but the log file live on
// a thread of their own (coreObject() tells which): only calls that are made on that thread
// (callOn(), postTo()) may use them.
class AppContext
{
public:
    static constexpr quint16 kServerPort = 50500;
    static constexpr int kPortRetryMs = 2000;

    struct Options {
        QString logPath = QStringLiteral("./debug.log");
        QString oldLogPath = QStringLiteral("./debug.log.old");
        // When set and logPath cannot be opened for appending (a read-only working directory),
        // both log files go into this folder, which is created when missing.
        QString fallbackLogFolder;
        quint16 port = kServerPort;
        // How long the data server gathers samples before it writes them to its clients.
        int batchMs = TavServer::kDefaultBatchMs;
        // "simulated" or "qt_bluetooth"; empty for the one the settings name.
        QString bleBackend;
        BleService::Timeouts bleTimeouts;
        // The hidapi to open USB devices with; empty for the one the settings name.
        std::shared_ptr<HidApi> hidApi;
        // The libusb to list USB devices with (a file name or path); empty for the one the
        // settings name.
        QString libusbLibrary;
        int usbScanSettleMs = 2000;
        // What the core takes its time and timers from; the system's steady clock when null.
        Clock *clock = nullptr;
        // The core on a thread of its own (the window's arrangement), rather than on the caller's.
        bool ownThread = false;
    };

    // Rotates and opens the log file, routes every log record to it, logs the BLE start-up line
    // and starts the data server on 127.0.0.1, then the device side. A port that cannot be bound
    // is logged and leaves the application running without the server (see serverError()). A log
    // moved to the fallback folder is announced on the first console line.
    static std::unique_ptr<AppContext> start(const Options &options);
    ~AppContext();

    // The log file in use.
    QString logPath() const { return m_logPath; }
    Clock &clock() const { return *m_clock; }

    EventChannel &notifications() { return m_core->notifications; }
    EventChannel &samples() { return m_core->samples; }
    DeviceStateNotifier &devices() { return m_core->devices; }
    DeviceScanListStateNotifier &scanList() { return m_core->scanList; }
    // Created at its first use, as it takes over the BLE channels' connector messages.
    BleService &ble() { return m_core->ble(); }
    // What answers the BLE plugin channels: Qt Bluetooth, or the simulated devices (whose
    // fault controls the screenshot renderer uses).
    BleBackend *bleBackend() const { return m_core->bleBackend.get(); }
    DeviceManager &deviceManager() { return *m_core->deviceManager; }
    TavServer &server() { return *m_core->server; }
    Recorder &recorder() { return *m_core->recorder; }
    // An object of the core's thread, to run calls on.
    const QObject *coreObject() const { return m_core->server.get(); }
    // Empty while the server runs; otherwise why it could not start.
    QString serverError() const;
    quint16 serverPort() const;
    // When the server could not start because its port is in use (another copy of the app, or a
    // connection that still holds the port for a minute after it closed), tries the port again
    // every `intervalMs` until the server listens, which it logs as at start-up. A port refused
    // for another reason is not tried again.
    void retryServerWhilePortInUse(int intervalMs = kPortRetryMs);

private:
    // What runs on the core's thread, made and destroyed there.
    struct Core {
        Core(const Options &options, Clock &clock);
        ~Core();
        // Starts the data server, logged when it listens; false with serverError set otherwise.
        bool startServer();
        void logServerFailure() const;
        void retryServerWhilePortInUse(int intervalMs);
        BleService &ble();

        Clock &clock;
        EventChannel notifications; // raw BLE notifications, on their way to the device links
        EventChannel samples;       // decoded samples, on their way to the WebSocket clients
        DeviceStateNotifier devices;
        DeviceScanListStateNotifier scanList;
        std::unique_ptr<TavServer> server;
        quint16 requestedPort = kServerPort;
        QString serverError;
        quint16 serverPort = 0;
        QTimer portRetry;
        BleChannels bleChannels; // between the BLE service and the backend; outlives both
        std::unique_ptr<BleBackend> bleBackend;
        BleService::Timeouts bleTimeouts;
        std::unique_ptr<BleService> bleService;
        std::unique_ptr<DeviceManager> deviceManager;
        std::unique_ptr<Recorder> recorder;
    };

    AppContext() = default;

    QString m_logPath;
    Clock *m_clock = &Clock::system();
    std::unique_ptr<LogSink> m_sink;
    std::unique_ptr<CoreThread> m_thread; // null when the core runs on the caller's thread
    std::unique_ptr<Core> m_core;
};

// Without a display, use the offscreen platform rather than abort at start-up.
void chooseDisplayPlatform();
