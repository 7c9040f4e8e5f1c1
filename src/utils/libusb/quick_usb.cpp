#include "utils/libusb/quick_usb.h"

#include "base/settings.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace
{

std::mutex g_tableMutex;
std::shared_ptr<Libusb> g_table;

// Loading an already loaded library gives that same library: keep one table per file.
std::shared_ptr<Libusb> tableFor(const QString &path)
{
    std::lock_guard lock(g_tableMutex);
    if (!g_table || g_table->fileName() != path)
        return std::make_shared<Libusb>(path);
    return g_table;
}

// Releases a device list on every path.
struct DeviceList {
    Libusb &libusb;
    libusb_device **list = nullptr;
    ~DeviceList()
    {
        if (list)
            libusb.freeDeviceList(list, 1);
    }
};

// Closes an open device handle on every path.
struct OpenDevice {
    Libusb &libusb;
    libusb_device_handle *handle = nullptr;
    ~OpenDevice()
    {
        if (handle)
            libusb.close(handle);
    }
};

constexpr int kDescriptorSize = 18;
constexpr int kStringSize = 256;

} // namespace

std::shared_ptr<Libusb> QuickUsbDesktop::currentTable()
{
    std::lock_guard lock(g_tableMutex);
    return g_table;
}

void QuickUsbDesktop::setCurrentTable(std::shared_ptr<Libusb> table)
{
    std::lock_guard lock(g_tableMutex);
    g_table = std::move(table);
}

QCoro::Task<bool> QuickUsbDesktop::init()
{
    // Awaited through a local: GCC 12 may destroy temporaries in a co_await expression twice.
    const auto table = currentTable();
    auto done = QtConcurrent::run([table] { return table->init() == 0; });
    co_return co_await done;
}

QCoro::Task<QList<UsbDeviceDescription>> QuickUsbDesktop::getDevicesWithDescription()
{
    const auto table = currentTable();
    auto done = QtConcurrent::run([table] { return enumerate(*table); });
    co_return co_await done;
}

QCoro::Task<> QuickUsbDesktop::exit()
{
    const auto table = currentTable();
    auto done = QtConcurrent::run([table] { table->exit(); });
    co_await done;
}

QList<UsbDeviceDescription> QuickUsbDesktop::enumerate(Libusb &libusb)
{
    QList<UsbDeviceDescription> result;
    DeviceList devices{libusb};
    if (libusb.getDeviceList(&devices.list) < 0 || !devices.list)
        return result;
    unsigned char descriptor[kDescriptorSize];
    for (libusb_device **entry = devices.list; *entry; ++entry) {
        libusb_device *device = *entry;
        const quint8 address = libusb.getDeviceAddress(device);
        std::fill(std::begin(descriptor), std::end(descriptor), 0);
        if (libusb.getDeviceDescriptor(device, descriptor) != 0)
            continue;
        const auto word = [&](int offset) {
            return quint16(descriptor[offset] | (descriptor[offset + 1] << 8));
        };
        UsbDeviceDescription description;
        OpenDevice open{libusb};
        if (libusb.open(device, &open.handle) == 0 && open.handle) {
            const auto text = [&](int offset) -> std::optional<QString> {
                return descriptor[offset]
                           ? getStringDescriptorASCII(libusb, open.handle, descriptor[offset])
                           : std::nullopt;
            };
            description.manufacturer = text(14);
            description.product = text(15);
            description.serialNumber = text(16);
        } else {
            open.handle = nullptr;
        }
        description.device = std::make_shared<UsbDevice>(
            QString::number(address), word(8), word(10), descriptor[17],
            libusb.getBusNumber(device), description.serialNumber.value_or(QString()));
        result.append(description);
    }
    return result;
}

std::optional<QString> QuickUsbDesktop::getStringDescriptorASCII(Libusb &libusb,
                                                                 libusb_device_handle *handle,
                                                                 quint8 index)
{
    unsigned char buffer[kStringSize] = {};
    const int length = libusb.getStringDescriptorAscii(handle, index, buffer, kStringSize);
    if (length <= 0)
        return std::nullopt;
    const auto *end = std::find(buffer, buffer + std::min(length, kStringSize), 0);
    return QString::fromUtf8(reinterpret_cast<const char *>(buffer), end - buffer);
}

QuickUsbLinux::QuickUsbLinux(const QString &fileName)
{
    setCurrentTable(tableFor(locate(
        fileName.isEmpty() ? Settings::instance().value(Settings::Key::LibusbLibrary).toString()
                           : fileName)));
}

QString QuickUsbLinux::locate(const QString &fileName)
{
    const QFileInfo bundled(
        QDir::current().filePath(QStringLiteral("lib/utils/libusb/") + fileName));
    return bundled.exists() ? bundled.absoluteFilePath() : fileName;
}

QCoro::Task<bool> QuickUsb::init(QString library)
{
    QuickUsbLinux usb(library);
    auto done = usb.init();
    co_return co_await done;
}

QCoro::Task<QList<UsbDeviceDescription>> QuickUsb::getDevicesWithDescription(QString library)
{
    QuickUsbLinux usb(library);
    auto done = usb.getDevicesWithDescription();
    co_return co_await done;
}

QCoro::Task<> QuickUsb::exit(QString library)
{
    QuickUsbLinux usb(library);
    auto done = usb.exit();
    co_await done;
}
