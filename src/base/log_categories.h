#pragma once

#include <QLoggingCategory>

// One category per logger name and layer: a layer logs under its own variable, which may share
// its logger name with another layer's (the devices layer writes "DevicesPage" lines, as the
// log's readers know them). Debug output (the FINEST and FINE levels) is off by default, as the
// root threshold is INFO; QT_LOGGING_RULES="main.debug=true" and the like turn it on, for every
// variable of that name.
Q_DECLARE_LOGGING_CATEGORY(lcMain)
Q_DECLARE_LOGGING_CATEGORY(lcTavServer)
Q_DECLARE_LOGGING_CATEGORY(lcAppState)
Q_DECLARE_LOGGING_CATEGORY(lcTavolin)
Q_DECLARE_LOGGING_CATEGORY(lcBleService)
Q_DECLARE_LOGGING_CATEGORY(lcDevicesPage)
Q_DECLARE_LOGGING_CATEGORY(lcDevices)
Q_DECLARE_LOGGING_CATEGORY(lcDeviceScan)
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
Q_DECLARE_LOGGING_CATEGORY(lcStores)
Q_DECLARE_LOGGING_CATEGORY(lcConnectingDialog)
Q_DECLARE_LOGGING_CATEGORY(lcCodingPage)
