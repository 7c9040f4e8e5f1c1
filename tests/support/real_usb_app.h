#pragma once

#include "app/app_context.h"
#include "base/settings.h"

#include <QDir>
#include <QFile>

#include <memory>

// The folder that the VM of scripts/vm/run.sh shares with the host (a temporary folder elsewhere).
inline QString vmShareFolder()
{
    return qEnvironmentVariable("TAVOLIN_VM_SHARE", QDir::tempPath());
}

// The app's device side and data server as they run with real USB sensors: Debian's hidapi
// (hidraw backend) and libusb, the simulated Bluetooth backend (the VM has no Bluetooth), no
// pause after a USB scan, and the settings and a fresh log in the share folder under names that
// start with `prefix`.
inline std::unique_ptr<AppContext> startAppWithRealUsb(const QString &prefix)
{
    Settings::useFile(vmShareFolder() + QLatin1Char('/') + prefix + QStringLiteral("settings.ini"));
    Settings::instance().setValue(Settings::Key::HidapiLibrary,
                                  QStringLiteral("libhidapi-hidraw.so.0"));
    Settings::instance().setValue(Settings::Key::LibusbLibrary, QStringLiteral("libusb-1.0.so.0"));
    AppContext::Options options;
    options.logPath = vmShareFolder() + QLatin1Char('/') + prefix + QStringLiteral("debug.log");
    options.oldLogPath = options.logPath + QStringLiteral(".old");
    QFile::remove(options.logPath);
    options.bleBackend = QStringLiteral("simulated");
    options.usbScanSettleMs = 0;
    return AppContext::start(options);
}
