#pragma once

#include "base/native_library.h"

#include <memory>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// The libusb-1.0 entry points of one loaded library, each resolved at its first use.
class Libusb
{
public:
    // The default library file name on this platform.

    explicit Libusb(const QString &fileName);
    QString fileName() const { return m_library.fileName(); }

    int init();
    void exit();
    long getDeviceList(libusb_device ***list);
    void freeDeviceList(libusb_device **list, int unrefDevices);
    int getDeviceDescriptor(libusb_device *device, unsigned char *descriptor18);
    quint8 getDeviceAddress(libusb_device *device);
    quint8 getBusNumber(libusb_device *device);
    int open(libusb_device *device, libusb_device_handle **handle);
    void close(libusb_device_handle *handle);
    int getStringDescriptorAscii(libusb_device_handle *handle, quint8 index, unsigned char *data,
                                 int length);

private:
    NativeLibrary m_library;
};
