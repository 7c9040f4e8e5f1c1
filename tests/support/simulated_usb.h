#pragma once

// The simulated USB sensors for a test; the test defines TAVSIM_USB_PATH and TAVSIM_HIDAPI_PATH.

#include "base/settings.h"
#include "utils/hidapi/hid.h"
#include "utils/hidapi/hid_api.h"

#include <memory>

// Keeps the settings in `settingsFile`, where the libusb stand-in is named to list the sensors,
// keeps HID's messages off the console, and gives the hidapi stand-in to open the sensors with.
inline std::shared_ptr<HidApi> useSimulatedUsb(const QString &settingsFile)
{
    Settings::useFile(settingsFile);
    Settings::instance().setValue(Settings::Key::LibusbLibrary, QStringLiteral(TAVSIM_USB_PATH));
    HID::setMessageWriter([](const QString &) {});
    return std::make_shared<HidApi>(QStringLiteral(TAVSIM_HIDAPI_PATH));
}
