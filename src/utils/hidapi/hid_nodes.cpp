#include "utils/hidapi/hid_nodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{

std::optional<int> readNumber(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int value = in.readAll().trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The USB device that a hidraw node belongs to is the first of its sysfs parents with a bus
// number and an address: node -> HID device -> USB interface -> USB device.
std::optional<UsbLocation> fromSysfs(const QString &node, const QString &sysfsRoot)
{
    const QString device =
        QFileInfo(sysfsRoot + QStringLiteral("/class/hidraw/") + node + QStringLiteral("/device"))
            .canonicalFilePath();
    if (device.isEmpty())
        return std::nullopt;
    for (QDir dir(device); dir.absolutePath().startsWith(sysfsRoot) && !dir.isRoot();) {
        const std::optional<int> bus = readNumber(dir.filePath(QStringLiteral("busnum")));
        const std::optional<int> address = readNumber(dir.filePath(QStringLiteral("devnum")));
        if (bus && address)
            return UsbLocation{quint8(*bus), quint8(*address)};
        if (!dir.cdUp())
            break;
    }
    return std::nullopt;
}

} // namespace

std::optional<UsbLocation> usbLocationOfHidPath(const QByteArray &path, const QString &sysfsRoot)
{
    static const QRegularExpression hidraw(QStringLiteral("^/dev/(hidraw[0-9]+)$"));
    static const QRegularExpression libusb(
        QStringLiteral("^([0-9a-fA-F]{4}):([0-9a-fA-F]{4}):([0-9a-fA-F]{2})$"));
    const QString text = QString::fromLocal8Bit(path);
    if (const auto match = hidraw.match(text); match.hasMatch())
        return fromSysfs(match.captured(1), QFileInfo(sysfsRoot).canonicalFilePath());
    if (const auto match = libusb.match(text); match.hasMatch()) {
        const int bus = match.captured(1).toInt(nullptr, 16);
        const int address = match.captured(2).toInt(nullptr, 16);
        if (bus <= 0xff && address <= 0xff)
            return UsbLocation{quint8(bus), quint8(address)};
    }
    return std::nullopt;
}
