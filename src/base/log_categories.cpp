#include "base/log_categories.h"

Q_LOGGING_CATEGORY(lcMain, "main", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTavServer, "TavServer", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAppState, "app_state", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTavolin, "Tavolin", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBleService, "BleService", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDevicesPage, "DevicesPage", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDevices, "DevicesPage", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDeviceScan, "app_state", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindow, "main", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStores, "main", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConnectingDialog, "TavolinConnectingDialog", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCodingPage, "CodingPage", QtInfoMsg)
