#pragma once

#include <QLoggingCategory>

// One category per logger name. Debug output (the FINEST and FINE levels) is off by default, as the
// root threshold is INFO; QT_LOGGING_RULES="main.debug=true" and the like turn it on.
Q_DECLARE_LOGGING_CATEGORY(lcMain)
Q_DECLARE_LOGGING_CATEGORY(lcTavServer)
Q_DECLARE_LOGGING_CATEGORY(lcAppState)
Q_DECLARE_LOGGING_CATEGORY(lcTavolin)
Q_DECLARE_LOGGING_CATEGORY(lcBleService)
Q_DECLARE_LOGGING_CATEGORY(lcDevicesPage)
Q_DECLARE_LOGGING_CATEGORY(lcConnectingDialog)
Q_DECLARE_LOGGING_CATEGORY(lcCodingPage)
