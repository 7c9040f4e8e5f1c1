#pragma once

#include <QByteArray>
#include <QString>

// The ranges and data rate a device samples with.
struct DeviceConfig {
    int accScale = 2;
    int gyrScale = 250;
    int dataRate = 10;

    bool operator==(const DeviceConfig &) const = default;
};

// The USB feature report that wakes the sensor's HID interface.
inline const QByteArray kUsbFeatureReport = QByteArray::fromHex("000100c20100000008");
constexpr int kUsbReportSize = 33;

// Bytes as the log shows them: [0, 1, 0, 194].
QString byteList(const QByteArray &bytes);
// The 33-byte USB output report carrying `payload`.
QByteArray usbReport(const QByteArray &payload);
// The USB set-configuration report and the BLE configuration message for a configuration.
QByteArray usbSetConfigReport(int accScale, int gyrScale, int dataRate);
QByteArray bleConfigMessage(int accScale, int gyrScale, int dataRate);
