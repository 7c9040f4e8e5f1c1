#pragma once

#include "utils/libusb/libusb.h"
#include "utils/libusb/usb_device.h"

#include <QCoro/QCoroTask>

#include <memory>

// USB enumeration on the current libusb table. The work runs on a worker thread and is awaited.
class QuickUsbDesktop
{
public:
    virtual ~QuickUsbDesktop() = default;

    QCoro::Task<bool> init();
    QCoro::Task<QList<UsbDeviceDescription>> getDevicesWithDescription();
    QCoro::Task<> exit();

    // The table every operation uses; set by each construction of QuickUsbLinux. One per process,
    // as libusb's default context is.
    static std::shared_ptr<Libusb> currentTable();
    static void setCurrentTable(std::shared_ptr<Libusb> table);

    // The enumeration itself, on the calling thread.
    static QList<UsbDeviceDescription> enumerate(Libusb &libusb);

protected:
    static std::optional<QString>
    getStringDescriptorASCII(Libusb &libusb, libusb_device_handle *handle, quint8 index);
};

// Locates and loads libusb: "lib/utils/libusb/" + `fileName` (the one from the settings when
// empty) when that file exists under the working directory, else the file name through the
// system's search. Throws LibraryLoadError when it cannot be loaded.
class QuickUsbLinux : public QuickUsbDesktop
{
public:
    explicit QuickUsbLinux(const QString &fileName = {});
    static QString locate(const QString &fileName);
};

// The enumeration facade: each operation loads (or finds loaded) libusb, `library` or the one
// the settings name, then delegates.
class QuickUsb
{
public:
    static QCoro::Task<bool> init(QString library = {});
    static QCoro::Task<QList<UsbDeviceDescription>> getDevicesWithDescription(QString library = {});
    static QCoro::Task<> exit(QString library = {});
};
