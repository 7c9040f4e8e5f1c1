#pragma once

#include <QString>

// The Tavolin sensor's GATT services and characteristics: samples are notified on the first
// pair, configuration messages are written to the second.
inline const QString kNotifyService = QStringLiteral("00001600-0000-1000-8000-00805f9b34fb");
inline const QString kNotifyCharacteristic = QStringLiteral("00001601-0000-1000-8000-00805f9b34fb");
inline const QString kWriteService = QStringLiteral("0000fff0-0000-1000-8000-00805f9b34fb");
inline const QString kWriteCharacteristic = QStringLiteral("0000fff6-0000-1000-8000-00805f9b34fb");
